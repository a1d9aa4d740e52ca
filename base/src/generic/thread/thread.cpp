#include "generic/thread/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "generic/exception/myexception.h"
#include "generic/exception/shared_lock.h"
#include "platform/critical_section.h"

namespace {

using TRegistryMap = std::map<uint32_t, XThread*>;

// The process-wide registry: thread id -> running XThread, and its lock.
std::unique_ptr<platform::TCriticalSection> RegistryLock = std::make_unique<platform::TCriticalSection>();
std::unique_ptr<TRegistryMap> Registry = std::make_unique<TRegistryMap>();

// The XThread of the calling thread while it is registered; read by the signal handler.
thread_local XThread* CurrentThread = nullptr;

// Set while the calling thread reports a fatal error, which it does holding the registry lock.
thread_local bool ReportingFatal = false;

// Set on the reporter thread of the fatal signals.
thread_local bool InReporter = false;

// How long a signal handler waits for the end hook before the process ends.
constexpr int LastWordsWaitMs = 5000;

constexpr int FatalSignals[] = {SIGSEGV, SIGABRT, SIGTERM, SIGILL, SIGFPE};
constexpr size_t AltStackSize = 64 * 1024;

const char* SignalText(int signal)
{
    switch (signal) {
    case SIGILL:
        return "'illegal instruction'";
    case SIGFPE:
        return "'floating-point error'";
    case SIGSEGV:
        return "'illegal storage access'";
    case SIGTERM:
        return "'termination request'";
    case SIGABRT:
        return "'abnormal termination'";
    default:
        return "'unknown signal'";
    }
}

// Text of a fatal report, such as: thread 0x1A2C detected 'illegal storage access'.
// Async-signal-safe: no allocation, no locks.
size_t FormatFatalText(char* out, size_t size, uint32_t id, int signal)
{
    size_t length = 0;
    auto append = [&](const char* text) {
        while (*text && length + 1 < size)
            out[length++] = *text++;
    };
    append("thread 0x");
    char digits[9];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[id & 0xF];
        id >>= 4;
    } while (id != 0);
    while (count > 0 && length + 1 < size)
        out[length++] = digits[--count];
    append(" detected ");
    append(SignalText(signal));
    out[length] = 0;
    return length;
}

// Start gate of a thread that found the registry lock taken while it started (besides the
// class's open, started and cancelled).
constexpr int GateAwaitsRegistry = 3;

// Registers the calling thread; false when the registry is gone or the id is taken. An open
// gate becomes GateAwaitsRegistry when the lock is held by another thread.
bool RegisterThread(uint32_t id, XThread* thread, std::atomic<int>& gate, int open)
{
    if (!RegistryLock)
        return false;
    std::unique_lock<platform::TCriticalSection> lock(*RegistryLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        gate.compare_exchange_strong(open, GateAwaitsRegistry);
        lock.lock();
    }
    return Registry->emplace(id, thread).second;
}

// Removes the entry of id when it belongs to thread.
void UnregisterThread(uint32_t id, const XThread* thread)
{
    if (!RegistryLock)
        return;
    scope_lock lock(RegistryLock);
    const auto found = Registry->find(id);
    if (found != Registry->end() && found->second == thread)
        Registry->erase(found);
}

// A stack for signal handlers of the calling thread, unless it has one already.
class TAltStack {
public:
    TAltStack()
    {
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        void* memory = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = AltStackSize;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, AltStackSize);
            return;
        }
        memory_ = memory;
    }
    TAltStack(const TAltStack&) = delete;
    TAltStack& operator=(const TAltStack&) = delete;
    // Runs only when the thread returns normally; a thread parked after a fatal signal
    // keeps its stack.
    ~TAltStack()
    {
        if (!memory_)
            return;
        stack_t stack{};
        stack.ss_flags = SS_DISABLE;
        sigaltstack(&stack, nullptr);
        munmap(memory_, AltStackSize);
    }

private:
    void* memory_ = nullptr;
};

} // namespace

// Fatal signals on XThreads. The handler only uses async-signal-safe calls: it hands the
// signal to a reporter thread through a pipe and parks the faulting thread for good. The
// reporter runs the report (OnFatalError) in a normal context.
struct XThread::TFatalSignals {
    struct TMessage {
        uint32_t id;
        XThread* thread;
        int signal;
    };

    static inline int pipe_[2] = {-1, -1};
    // The reporter's answer once it ran the end hook for a process about to die.
    static inline int done_[2] = {-1, -1};
    static inline std::atomic<void (*)()> beforeEnd_{nullptr};
    static inline struct sigaction previous_[NSIG];

    static void InstallOnce()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            if (pipe2(pipe_, O_CLOEXEC) == 0 && pipe2(done_, O_CLOEXEC) == 0)
                std::thread(&TFatalSignals::ReporterLoop).detach();
            for (const int signal : FatalSignals) {
                struct sigaction action{};
                action.sa_sigaction = &TFatalSignals::Handler;
                action.sa_flags = SA_SIGINFO | SA_ONSTACK;
                sigemptyset(&action.sa_mask);
                sigaction(signal, &action, &previous_[signal]);
            }
        });
    }

    static void Handler(int signal, siginfo_t* info, void* context)
    {
        XThread* const self = CurrentThread;
        // A termination request sent to the whole process is not a fault of this thread.
        const bool ours = self && (signal != SIGTERM || info->si_code == SI_TKILL);
        if (!ours) {
            Chain(signal, info, context);
            return;
        }
        const TMessage message{self->ThreadId.load(), self, signal};
        if (pipe_[1] < 0 || write(pipe_[1], &message, sizeof(message)) != sizeof(message)) {
            char text[128];
            const size_t length = FormatFatalText(text, sizeof(text) - 1, message.id, signal);
            text[length] = '\n';
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, length + 1);
        }
        // The thread never runs again: its state may be broken.
        sigset_t all;
        sigfillset(&all);
        for (;;)
            sigsuspend(&all);
    }

    // Passes a signal that is not ours to the disposition found at installation.
    static void Chain(int signal, siginfo_t* info, void* context)
    {
        const struct sigaction& old = previous_[signal];
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
            old.sa_sigaction(signal, info, context);
        } else if (old.sa_handler == SIG_IGN) {
            return;
        } else if (old.sa_handler == SIG_DFL) {
            // The process ends here: what it has to say goes out first.
            LastWords(signal);
            struct sigaction fallback{};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(signal, &fallback, nullptr);
            raise(signal); // delivered with the default action once the handler returns
        } else {
            old.sa_handler(signal);
        }
    }

    // Async-signal-safe: hands the end hook to the reporter and waits for it a bounded time.
    // A fault of the reporter itself (it runs the hook) does not wait for itself.
    static void LastWords(int signal)
    {
        if (!beforeEnd_.load() || pipe_[1] < 0 || done_[0] < 0 || InReporter)
            return;
        const TMessage message{0, nullptr, signal};
        if (write(pipe_[1], &message, sizeof(message)) != sizeof(message))
            return;
        pollfd done{done_[0], POLLIN, 0};
        if (poll(&done, 1, LastWordsWaitMs) == 1) {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = read(done_[0], &byte, 1);
        }
    }

    static void ReporterLoop()
    {
        InReporter = true;
        for (;;) {
            TMessage message{};
            const ssize_t got = read(pipe_[0], &message, sizeof(message));
            if (got != sizeof(message))
                continue;
            if (!message.thread) {
                if (void (*const hook)() = beforeEnd_.load())
                    hook();
                [[maybe_unused]] const ssize_t sent = write(done_[1], "x", 1);
                continue;
            }
            XThread* reported = nullptr;
            try {
                scope_lock lock(RegistryLock);
                if (FindRegistered(message.id) == message.thread) {
                    message.thread->parked_ = true;
                    message.thread->ReportFatal(message.signal);
                    reported = message.thread;
                }
            } catch (const std::exception&) {
                // registry gone: nothing to report to
            }
            // The parked thread counts as ended with the signal as exit code.
            if (!reported)
                continue;
            platform::TThread* handle = nullptr;
            while (!(handle = reported->handleView_.load())) // Create is about to store it
                std::this_thread::yield();
            handle->MarkEnded(static_cast<uint32_t>(message.signal));
        }
    }
};

XThread::XThread()
    : name_("XThread")
{
}

XThread::~XThread()
{
    StopThread();
    UnregisterThread(ThreadId, this);
    ThreadHandle.reset();
}

void XThread::StopThread()
{
    if (!ThreadHandle)
        return;
    if (!StoppedEvent.IsSet()) {
        Terminate(2000, nullptr);
        if (!StoppedEvent.IsSet()) {
            std::printf("XThread still active, dont terminated ...%p:%s current State: %d\n",
                        static_cast<const void*>(ThreadHandle.get()), GetName().c_str(), State.load());
            std::fflush(stdout);
        }
    }
    // The thread must not outlive the object it runs on.
    ThreadHandle->Wait(platform::INFINITE);
}

std::string XThread::GetName() const
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

void XThread::SetName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = name;
}

bool XThread::Create(uint32_t stackSize)
{
    CreatorThreadId = platform::GetCurrentThreadId();
    if (State != STATE_NEW)
        return false;
    XCHECK(ThreadHandle==0);
    startGate_ = GATE_OPEN;
    ThreadHandle = platform::TThread::Start(&XThread::ThreadEntry, this, stackSize);
    if (!ThreadHandle)
        return false;
    handleView_ = ThreadHandle.get();
    // Inside a fatal report the new thread cannot register before the report is over, and
    // waiting for it here would never end: it runs once the report has given the lock back.
    if (ReportingFatal)
        return true;
    if (StartedEvent.Wait(500))
        return true;
    // Slow start. A thread that only waits for a processor (a busy machine) starts soon:
    // wait for it. One that waits for the registry lock, which a fatal report holds, may in
    // turn wait for locks the caller holds: cancel its start.
    while (startGate_ == GATE_OPEN) {
        if (StartedEvent.Wait(10))
            return true;
    }
    // Either it has passed the gate and runs, or it ends without running the body; only
    // then may the caller treat the object as unused.
    if (startGate_.exchange(GATE_CANCELLED) == GATE_STARTED) {
        StartedEvent.Wait(platform::INFINITE);
        return true;
    }
    ThreadHandle->Wait(platform::INFINITE);
    handleView_ = nullptr;
    ThreadHandle.reset();
    return false;
}

uint32_t XThread::ThreadEntry(void* argument) { return static_cast<XThread*>(argument)->Run(); }

uint32_t XThread::Run()
{
    ThreadId = platform::GetCurrentThreadId();
    const bool registered = RegisterThread(ThreadId, this, startGate_, GATE_OPEN);
    TFatalSignals::InstallOnce();
    TAltStack altStack;
    if (registered)
        CurrentThread = this;
    State = STATE_RUNNING;
    if (startGate_.exchange(GATE_STARTED) == GATE_CANCELLED) {
        CurrentThread = nullptr;
        State = STATE_NEW;
        UnregisterThread(ThreadId, this);
        return 0;
    }
    StartedEvent.Set();
    try {
        Execute();
    } catch (const std::exception& error) {
        OnException(error.what());
        return EndAborted();
    } catch (...) {
        return EndAborted();
    }
    CurrentThread = nullptr;
    OnTerminated();
    State = STATE_FINISHED;
    StoppedEvent.Set();
    return 0;
}

// The body ended by an exception: the thread ends as after an abnormal-termination signal.
uint32_t XThread::EndAborted()
{
    CurrentThread = nullptr;
    OnTerminated();
    State = STATE_ABORTED;
    StoppedEvent.Set();
    if (RegistryLock) {
        scope_lock lock(RegistryLock);
        if (FindRegistered(ThreadId) == this) {
            ReportFatal(SIGABRT);
            return SIGABRT;
        }
    }
    State = STATE_FINISHED;
    StoppedEvent.Set();
    return 0;
}

void XThread::ReportFatal(int signal)
{
    struct TReporting {
        TReporting() { ReportingFatal = true; }
        ~TReporting() { ReportingFatal = false; }
    } const reporting;
    char text[128];
    FormatFatalText(text, sizeof(text), ThreadId, signal);
    OnFatalError(signal, text);
    Registry->erase(ThreadId);
}

void XThread::SetBeforeFatalEnd(void (*hook)())
{
    TFatalSignals::InstallOnce();
    TFatalSignals::beforeEnd_ = hook;
}

void XThread::OnFatalError(int /*signal*/, const std::string& text)
{
    std::fprintf(stderr, "%s %s\n", text.c_str(), GetName().c_str());
    std::fflush(stderr);
    State = STATE_ABORTED;
    StoppedEvent.Set();
}

bool XThread::Terminate(uint32_t milliseconds, platform::TEvent* event)
{
    if (!ThreadHandle)
        return true;
    const int32_t state = State;
    if (state != STATE_RUNNING && state != STATE_SUSPENDED)
        return true;
    {
        std::lock_guard<std::mutex> lock(suspendMutex_);
        TerminateFlag = true;
    }
    OnStop();
    if (event)
        event->Set();
    Resume();
    if (!ThreadHandle->Wait(milliseconds))
        return false;
    return StoppedEvent.Wait(5000);
}

void XThread::SuspendPoint()
{
    std::unique_lock<std::mutex> lock(suspendMutex_);
    resumed_.wait(lock, [this] { return State != STATE_SUSPENDED || TerminateFlag; });
}

XThread* XThread::FindRegistered(uint32_t id)
{
    const auto found = Registry->find(id);
    return found == Registry->end() ? nullptr : found->second;
}

void XThread::SuspendById(uint32_t id)
{
    scope_lock lock(RegistryLock);
    XThread* const thread = FindRegistered(id);
    if (!thread)
        return;
    std::lock_guard<std::mutex> suspendLock(thread->suspendMutex_);
    int32_t running = STATE_RUNNING;
    if (!thread->TerminateFlag)
        thread->State.compare_exchange_strong(running, STATE_SUSPENDED);
}

void XThread::ResumeById(uint32_t id)
{
    scope_lock lock(RegistryLock);
    XThread* const thread = FindRegistered(id);
    if (thread)
        thread->Resume();
}

// Suspended -> running, and wake the suspend point.
void XThread::Resume()
{
    {
        std::lock_guard<std::mutex> lock(suspendMutex_);
        int32_t suspended = STATE_SUSPENDED;
        State.compare_exchange_strong(suspended, STATE_RUNNING);
    }
    resumed_.notify_all();
}

bool XThread::GetThreadInfos(std::vector<TThreadInfo>& list, bool withTimes)
{
    scope_lock lock(RegistryLock);
    list.clear();
    for (const auto& [id, thread] : *Registry) {
        TThreadInfo info;
        info.ThreadId = id;
        info.ThreadHandle = thread->handleView_;
        info.CreatorThreadId = thread->CreatorThreadId;
        info.State = thread->State;
        info.Name = thread->GetName();
        info.Priority = 0; // threads run at the normal priority
        if (withTimes && info.ThreadHandle) {
            const platform::TThreadTimes times = info.ThreadHandle->GetTimes();
            info.CreationTime = times.Creation;
            info.ExitTime = times.Exit;
            info.KernelTime = times.Kernel;
            info.UserTime = times.User;
        }
        list.push_back(std::move(info));
    }
    return !list.empty();
}

bool XThread::CompareKernelTime(const TThreadInfo& a, const TThreadInfo& b)
{
    return a.KernelTime > b.KernelTime;
}

bool XThread::CompareUserTime(const TThreadInfo& a, const TThreadInfo& b) { return a.UserTime > b.UserTime; }

void XThread::ClearRegistry()
{
    Registry.reset();
    RegistryLock.reset();
}
