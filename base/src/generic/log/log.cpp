#include "generic/log/log.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "generic/exception/shared_lock.h"
#include "generic/log/log_handler.h"
#include "generic/string/xstream.h"
#include "platform/timing.h"

std::atomic<bool> ConsoleEcho{true};

namespace {

// The logs of the process, written out before a fatal signal ends it.
struct TLiveLogs {
    // Taken with a bound by trying it (a timed wait on a mutex is not seen by every
    // thread checker).
    platform::TCriticalSection Lock;
    std::set<TLog*> Logs;
};

// Never destroyed: a signal may end the process while its statics go.
TLiveLogs& LiveLogs()
{
    static TLiveLogs* const logs = new TLiveLogs;
    return *logs;
}

void FlushLiveLogs()
{
    TLiveLogs& live = LiveLogs();
    std::unique_lock<platform::TCriticalSection> lock(live.Lock, std::defer_lock);
    if (!TLogHandler::LockWithin(lock, platform::GetTickCount64() + TLog::FlushWaitLimitMs))
        return;
    for (TLog* log : live.Logs)
        log->Flush();
}

} // namespace

TLog::TLog(int32_t maximum)
    : Maximum(maximum)
{
    Queue.reserve(100);
    TLiveLogs& live = LiveLogs();
    scope_lock lock(live.Lock);
    live.Logs.insert(this);
}

TLog::~TLog()
{
    {
        TLiveLogs& live = LiveLogs();
        scope_lock lock(live.Lock);
        live.Logs.erase(this);
    }
    Stop();
}

void TLog::Start(bool fileLogging, bool secondFlag)
{
    TLogHandler* writer = nullptr;
    {
        scope_lock lock(Lock);
        if (!Writer) {
            Writer = std::make_shared<TLogHandler>(*this);
            writerView_ = Writer.get();
            Writer->Create(0x10000);
        }
        writer = Writer.get();
    }
    writer->SetFlags(fileLogging, secondFlag);
    XThread::SetBeforeFatalEnd(&FlushLiveLogs);
}

void TLog::Stop()
{
    std::shared_ptr<TLogHandler> writer;
    {
        scope_lock lock(Lock);
        if (!Writer)
            return;
        writer = std::move(Writer);
        writerView_ = nullptr;
    }
    // The writer wakes, writes what is queued and ends.
    writer->SetActive(true);
    writer->Terminate(2000, &WakeEvent);
    writer->SetMainFileName("");
    writer.reset();
    FlushEcho();
    scope_lock lock(Lock);
    Queue.clear();
}

namespace {

// Echo lines of this level or a more urgent one are written at once.
constexpr int32_t kEchoAtOnceLevel = TLog::WriteAtOnceLevel;
// Held-back echo text beyond this is written at once.
constexpr size_t kEchoHoldLimit = 64 * 1024;
// Echo text waiting for a console that does not read stops growing here: later lines are
// left out of the echo (never out of the file) until the console reads again.
constexpr size_t kEchoBacklogLimit = 4 * 1024 * 1024;

} // namespace

void TLog::Echo(const xstring& text, int32_t level)
{
    bool now = true;
    {
        scope_lock lock(EchoLock);
        if (!EchoBuffer.empty() && EchoBuffer.size() + text.size() >= kEchoBacklogLimit) {
            ++EchoLeftOut;
        } else {
            EchoBuffer.append(text);
            EchoBuffer.push_back('\n');
            now = level <= kEchoAtOnceLevel || text.empty() || EchoBuffer.size() > kEchoHoldLimit || !writerView_;
        }
    }
    if (!now)
        return;
    // A thread writing to the console already writes these lines too before it lets go: one
    // that stopped reading holds up that thread only.
    std::unique_lock<platform::TCriticalSection> writing(EchoWriteLock, std::try_to_lock);
    if (writing.owns_lock())
        WriteEcho(writing);
}

void TLog::FlushEcho()
{
    std::unique_lock<platform::TCriticalSection> writing(EchoWriteLock);
    WriteEcho(writing);
}

void TLog::WriteEcho(std::unique_lock<platform::TCriticalSection>& writing)
{
    for (;;) {
        std::string lines;
        {
            scope_lock lock(EchoLock);
            lines.swap(EchoBuffer);
            if (EchoLeftOut != 0) {
                lines += "(" + std::to_string(EchoLeftOut) +
                         " lines left out here while the console did not read; the log file has them)\n";
                EchoLeftOut = 0;
            }
            // Let go while nothing is held back: a line added after this finds the lock free.
            if (lines.empty()) {
                writing.unlock();
                return;
            }
        }
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
    }
}

void TLog::Log(const xstring& text, int32_t level, uint64_t mask)
{
    if (!text.empty() && mask != 0) {
        std::shared_ptr<TLogHandler> writer;
        {
            scope_lock lock(Lock);
            Queue.push_back(TLogEntry{xtime(xtime::Now()), level, mask, text});
            if (Queue.size() > static_cast<size_t>(Maximum) && Maximum >= 0) {
                const size_t drop = Queue.size() / 10 + 1;
                Queue.erase(Queue.begin(), Queue.begin() + static_cast<std::ptrdiff_t>(drop));
            }
            WakeEvent.Set();
            if (level <= WriteAtOnceLevel)
                writer = Writer;
        }
        if (writer)
            writer->WriteNow();
        // Outside the log's locks: the hook may log again, urgent lines too.
        if (level == 1)
            OnCritical(text);
    }
    // Echoed once it is in the file: whoever reads the console may rely on that.
    if (ConsoleEcho && mask == LOG_MAIN_CHANNEL)
        Echo(text, level);
}

bool TLog::Flush()
{
    std::shared_ptr<TLogHandler> writer;
    {
        std::unique_lock<platform::TCriticalSection> lock(Lock, std::defer_lock);
        if (!TLogHandler::LockWithin(lock, platform::GetTickCount64() + FlushWaitLimitMs))
            return false;
        writer = Writer;
    }
    return !writer || writer->WriteNow(FlushWaitLimitMs);
}

void TLog::Log(const xstream& text, int32_t level, uint64_t mask) { Log(xstring(text.c_str()), level, mask); }

void TLog::SetFileName(const xstring& name)
{
    scope_lock lock(Lock);
    if (!name.empty() && Writer)
        Writer->SetMainFileName(name);
}

xstring TLog::GetFileName() const
{
    scope_lock lock(Lock);
    return Writer ? Writer->GetMainFileName() : xstring();
}

uint64_t TLog::AddLogFile(const xstring& name)
{
    scope_lock lock(Lock);
    if (!Writer || name.empty())
        return 0;
    return Writer->AddTarget(name);
}

void TLog::RemoveLogFile(uint64_t mask)
{
    scope_lock lock(Lock);
    if (Writer && mask != 0)
        Writer->RemoveTarget(mask);
}

void TLog::Suspend()
{
    if (TLogHandler* writer = writerView_)
        writer->SetActive(false);
}

void TLog::Resume()
{
    if (TLogHandler* writer = writerView_)
        writer->SetActive(true);
    WakeEvent.Set();
}

void TLog::SetHooks(bool on)
{
    if (TLogHandler* writer = writerView_)
        writer->SetHooks(on);
}

bool TLog::IsEmpty()
{
    const std::unique_lock<platform::TCriticalSection> lock(Lock, std::try_to_lock);
    return lock.owns_lock() && Queue.empty();
}

bool TLog::WaitEmpty()
{
    for (int attempt = 0; attempt < 9; ++attempt) {
        if (IsEmpty())
            return true;
        platform::Sleep(100);
    }
    return IsEmpty();
}
