/*
 * Runs the log's writer thread. It waits for the log's wake event and lets lines gather for a
 * moment. It then swaps the whole queue out under the log's lock, appends it to the main file and
 * the extra files, and runs the hooks. WriteNow files lines from a calling thread and marks them
 * Written, so the next batch only runs the hooks for them. WriteLock and then FileLock keep
 * batches and WriteNow in order, while the targets have a lock of their own.
 */
#include "generic/log/log_handler.h"

#include <algorithm>
#include <mutex>

#include "generic/exception/shared_lock.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log.h"
#include "platform/timing.h"

namespace {

// "[level] YYYY.MM.DD hh:mm:ss.mmm text" and the line end.
xstring FormatLine(const TLogEntry& entry, const char* end)
{
    xstring line = "[";
    line += std::to_string(entry.Level);
    line += entry.Time.Format("] %Y.%m.%d %H:%M:%S.%s ");
    line += entry.Text;
    line += end;
    return line;
}

// The entry still goes to the file of the channel mask.
bool ToFile(const TLogEntry& entry, uint64_t mask) { return !entry.Written && (entry.Mask & mask) != 0; }

void WriteLine(FILE* file, const xstring& line) { std::fwrite(line.data(), 1, line.size(), file); }

constexpr uint32_t LastRoundLockWait = 500; // ms the final round waits for a busy log lock
constexpr uint32_t BatchGatherMs = 450;      // ms a woken writer waits for more lines

} // namespace

TLogHandler::TLogHandler(TLog& owner)
    : Owner(owner)
{
    SetName("TLogHandler");
    // The main target is added here and RemoveTarget starts past it, so Targets.front() always
    // exists.
    Targets.push_back(TLogTarget{LOG_MAIN_CHANNEL, DefaultFileName()});
}

TLogHandler::~TLogHandler() { StopThread(); }

xstring TLogHandler::DefaultFileName()
{
    const XFileSystem files;
    xstring name = files.GetApplicationPath(true);
    // The name is cut at its first dot: "my.app" gives "my.log" in the application directory.
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return files.GetApplicationDirectory() + name + ".log";
}

void TLogHandler::SetFlags(bool fileLogging, bool secondFlag)
{
    scope_lock lock(WriteLock);
    FileLogging = fileLogging;
    SecondFlag = secondFlag;
}

void TLogHandler::SetHooks(bool on)
{
    scope_lock lock(WriteLock);
    Hooks = on;
}

void TLogHandler::SetMainFileName(const xstring& name)
{
    scope_lock lock(TargetsLock);
    Targets.front().FileName = name;
}

xstring TLogHandler::GetMainFileName() const
{
    scope_lock lock(TargetsLock);
    return Targets.front().FileName;
}

uint64_t TLogHandler::AddTarget(const xstring& name)
{
    scope_lock lock(TargetsLock);
    for (const TLogTarget& target : Targets) {
        if (target.FileName == name)
            return target.Mask;
    }
    // Each new mask doubles the last one: 0x100 main, then 0x200, 0x400. A name already registered
    // gets its old mask back.
    const uint64_t mask = Targets.back().Mask * 2;
    Targets.push_back(TLogTarget{mask, name});
    return mask;
}

void TLogHandler::RemoveTarget(uint64_t mask)
{
    scope_lock lock(TargetsLock);
    const auto found = std::find_if(Targets.begin() + 1, Targets.end(),
                                    [mask](const TLogTarget& target) { return target.Mask == mask; });
    if (found != Targets.end())
        Targets.erase(found);
}

void TLogHandler::Execute()
{
    platform::TEvent& wake = Owner.WakeEvent;
    std::vector<TLogEntry> batch;
    platform::Sleep(250);
    for (;;) {
        SuspendPoint();
        wake.Wait(platform::INFINITE);
        if (!Active) {
            // Reset before the pause, so that a Resume during it is not lost.
            wake.Reset();
            platform::Sleep(1000);
            Owner.FlushEcho();
            continue;
        }
        // Lines logged meanwhile go into the same batch.
        platform::Sleep(BatchGatherMs);
        Owner.FlushEcho();
        std::vector<xstring> critical;
        {
            // SetFlags and SetHooks take WriteLock as well, so flags and hooks never change in the
            // middle of a batch.
            scope_lock lock(WriteLock);
            bool taken = false;
            {
                scope_lock files(FileLock);
                // When the log's lock is busy nothing is taken, and the queue waits for the next
                // round.
                taken = TakeQueue(batch);
                if (taken)
                    WriteBatch(batch);
            }
            if (taken) {
                // Critical texts are copied out so that OnCriticalWritten can run after WriteLock
                // is let go, and may log again.
                for (const TLogEntry& entry : batch)
                    if (entry.Level == 1)
                        critical.push_back(entry.Text);
                if (Hooks) {
                    for (const TLogEntry& entry : batch)
                        Owner.OnEntry(entry);
                    Owner.OnBatchWritten();
                }
            }
        }
        for (const xstring& text : critical)
            Owner.OnCriticalWritten(text);
        batch.clear(); // kept as the spare list for the next swap
        if (IsTerminated())
            break;
    }
}

bool TLogHandler::TakeQueue(std::vector<TLogEntry>& batch)
{
    std::unique_lock<platform::TCriticalSection> lock(Owner.Lock, std::try_to_lock);
    // The last round before the end waits a little for a busy lock so that the queue
    // is still written.
    const uint64_t giveUp = platform::GetTickCount64() + LastRoundLockWait;
    // Only a terminating writer retries, every 10 ms up to LastRoundLockWait; a running one tries
    // once and leaves the lines for its next round.
    while (!lock.owns_lock() && IsTerminated() && platform::GetTickCount64() < giveUp) {
        platform::Sleep(10);
        lock.try_lock();
    }
    if (!lock.owns_lock())
        return false;
    // The first swap hands the owner a vector with room for 100 entries; later swaps hand back the
    // cleared batch with its capacity.
    if (batch.capacity() == 0)
        batch.reserve(100);
    batch.swap(Owner.Queue);
    // Reset only after a successful take, so a busy lock leaves the event set and the writer comes
    // round again.
    Owner.WakeEvent.Reset();
    return true;
}

bool TLogHandler::LockWithin(std::unique_lock<platform::TCriticalSection>& lock, uint64_t giveUp)
{
    // Polls every 10 ms; with giveUp 1000 ms ahead, that is about 100 tries.
    while (!lock.try_lock()) {
        if (platform::GetTickCount64() >= giveUp)
            return false;
        platform::Sleep(10);
    }
    return true;
}

void TLogHandler::TakeUnwritten(std::vector<TLogEntry>& pending)
{
    for (TLogEntry& entry : Owner.Queue) {
        if (entry.Written)
            continue;
        pending.push_back(entry);
        entry.Written = true;
    }
}

bool TLogHandler::WriteNow(uint32_t waitLimitMs)
{
    if (!Active)
        return true;
    // One deadline covers both locks: with a 1000 ms limit, time spent waiting for FileLock is
    // taken off the wait for the log's lock.
    const uint64_t giveUp =
        waitLimitMs == platform::INFINITE ? UINT64_MAX : platform::GetTickCount64() + waitLimitMs;
    const auto take = [giveUp](std::unique_lock<platform::TCriticalSection>& lock) {
        if (giveUp != UINT64_MAX)
            return LockWithin(lock, giveUp);
        lock.lock();
        return true;
    };
    std::vector<TLogEntry> pending;
    std::unique_lock<platform::TCriticalSection> files(FileLock, std::defer_lock);
    if (!take(files))
        return false;
    {
        std::unique_lock<platform::TCriticalSection> lock(Owner.Lock, std::defer_lock);
        if (!take(lock))
            return false;
        // The log's lock is let go before the files are written, so loggers are not held up.
        // FileLock stays held, so the writer cannot file newer lines in between.
        TakeUnwritten(pending);
    }
    WriteBatch(pending);
    return true;
}

void TLogHandler::WriteBatch(const std::vector<TLogEntry>& batch)
{
    // With file logging off or no main name, the extra files get nothing either.
    if (!FileLogging || batch.empty())
        return;
    const xstring main = GetMainFileName();
    if (main.empty())
        return;
    WriteMainFile(batch, main);
    WriteExtraFiles(batch);
}

FILE* TLogHandler::OpenMainFile(const xstring& path)
{
    // Up to five tries 100 ms apart. OnFileError runs on the third and fourth failure only, so at
    // most twice per batch.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (FILE* file = std::fopen(path.c_str(), "a+"))
            return file;
        if (attempt == 3 || attempt == 4)
            Owner.OnFileError(path);
        if (attempt < 5)
            platform::Sleep(100);
    }
    return nullptr;
}

void TLogHandler::WriteMainFile(const std::vector<TLogEntry>& batch, const xstring& path)
{
    // The main file is not opened, and so not created, for a batch with no line for it.
    if (std::none_of(batch.begin(), batch.end(), [](const TLogEntry& entry) { return ToFile(entry, LOG_MAIN_CHANNEL); }))
        return;
    FILE* file = OpenMainFile(path);
    if (!file)
        return;
    for (const TLogEntry& entry : batch) {
        // Main-file lines end in CR LF, extra-file lines in CR only.
        if (ToFile(entry, LOG_MAIN_CHANNEL))
            WriteLine(file, FormatLine(entry, "\r\n"));
    }
    std::fclose(file);
}

void TLogHandler::WriteExtraFiles(const std::vector<TLogEntry>& batch)
{
    scope_lock lock(TargetsLock);
    for (size_t index = 1; index < Targets.size(); ++index) {
        const TLogTarget& target = Targets[index];
        FILE* file = nullptr;
        for (const TLogEntry& entry : batch) {
            if (!ToFile(entry, target.Mask))
                continue;
            // An extra file is opened at its first line in the batch; when the open fails it is
            // tried again for each later line.
            if (!file)
                file = std::fopen(target.FileName.c_str(), "a+");
            if (file)
                WriteLine(file, FormatLine(entry, "\r"));
        }
        if (file)
            std::fclose(file);
    }
}
