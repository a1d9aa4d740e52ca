/*
 * Runs routines on pthreads behind a TThread handle that shares a reference-counted state with the
 * new thread, so either side may end first. Entry runs the routine, then stores CPU times, the
 * exit code and the returned flag before setting the ended event. GetTimes reads live clocks until
 * the routine has returned. Times are in 100 ns units, and wall times count from 1601.
 */
#include "platform/thread.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/event.h"

namespace platform {

namespace {

// A nonzero stack request below 1 MiB is raised to it; 0 keeps the pthread default.
constexpr size_t MinimumStackSize = 1024 * 1024;
constexpr uint64_t FileTimeOf1970 = 116444736000000000ull; // 100 ns units from 1601

uint64_t ToHundredNanoseconds(const timespec& value)
{
    // Example: 2 s and 250 ns give 20000002; nanoseconds below 100 are dropped.
    return static_cast<uint64_t>(value.tv_sec) * 10000000ull +
           static_cast<uint64_t>(value.tv_nsec) / 100;
}

// Kernel (system) time of a thread from /proc, in 100 ns units; 0 when unreadable.
uint64_t ReadKernelTime(uint32_t threadId)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", threadId);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[1024];
    const size_t length = std::fread(line, 1, sizeof(line) - 1, file);
    std::fclose(file);
    line[length] = 0;
    // Fields after the command name, which ends with the last ')': state is field 3,
    // utime 14 and stime 15.
    const char* cursor = std::strrchr(line, ')');
    // The command name may itself contain ')' or spaces, which is why the search starts from the
    // end.
    if (!cursor)
        return 0;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // The scan skips fields 3 to 13 and reads utime and stime, both in clock ticks.
    if (std::sscanf(cursor + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Example: 250 ticks at 100 ticks per second give 25000000, which is 2.5 s.
    return ticks > 0 ? stime * 10000000ull / static_cast<unsigned long long>(ticks) : 0;
}

} // namespace

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint64_t GetSystemTimeAsFileTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeOf1970 + ToHundredNanoseconds(now);
}

struct TThread::TState {
    Routine routine = nullptr;
    void* argument = nullptr;
    pthread_t native{};
    std::atomic<uint32_t> threadId{0};
    TEvent ended;
    std::atomic<bool> returned{false};
    std::atomic<uint32_t> exitCode{0};
    mutable std::mutex timesMutex;
    TThreadTimes times;
};

TThread::TThread(std::shared_ptr<TState> state) : state_(std::move(state)) {}

void* TThread::Entry(void* raw)
{
    // The new thread holds its own reference, so the state outlives a detached handle.
    std::unique_ptr<std::shared_ptr<TState>> holder(static_cast<std::shared_ptr<TState>*>(raw));
    // The heap copy is freed at once; this local shared_ptr keeps the state alive until the thread
    // finishes.
    const std::shared_ptr<TState> state = *holder;
    holder.reset();
    state->threadId = GetCurrentThreadId();
    const uint32_t code = state->routine(state->argument);
    {
        std::lock_guard<std::mutex> lock(state->timesMutex);
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        const uint64_t total = ToHundredNanoseconds(cpu);
        // Kernel time is capped at the total so the user-time subtraction cannot wrap.
        state->times.Kernel = std::min(total, ReadKernelTime(state->threadId));
        state->times.User = total - state->times.Kernel;
        state->times.Exit = GetSystemTimeAsFileTime();
    }
    // The code and flag are stored before the event is set, so a waiter it releases reads the
    // final exit code.
    state->exitCode = code;
    state->returned = true;
    state->ended.Set();
    return nullptr;
}

std::unique_ptr<TThread> TThread::Start(Routine routine, void* argument, size_t stackSize)
{
    auto state = std::make_shared<TState>();
    state->routine = routine;
    state->argument = argument;
    state->times.Creation = GetSystemTimeAsFileTime();

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    if (stackSize != 0)
        pthread_attr_setstacksize(&attributes, std::max(stackSize, MinimumStackSize));
    auto holder = std::make_unique<std::shared_ptr<TState>>(state);
    const int result = pthread_create(&state->native, &attributes, &TThread::Entry, holder.get());
    pthread_attr_destroy(&attributes);
    if (result != 0)
        return nullptr;
    // On any earlier return, the holder still owns the heap copy and frees it.
    holder.release(); // the new thread owns it now
    return std::unique_ptr<TThread>(new TThread(std::move(state)));
}

TThread::~TThread()
{
    // A returned thread is joined. One still running, even one only marked ended, is detached and
    // keeps the state alive through its own reference.
    if (state_->returned)
        pthread_join(state_->native, nullptr);
    else
        pthread_detach(state_->native);
}

bool TThread::Wait(uint32_t milliseconds) const { return state_->ended.Wait(milliseconds); }

bool TThread::IsEnded() const { return state_->ended.IsSet(); }

uint32_t TThread::ExitCode() const { return state_->exitCode; }

// Sets the event and code without the routine returning. returned stays false, so GetTimes keeps
// reading live clocks and the destructor detaches.
void TThread::MarkEnded(uint32_t exitCode)
{
    {
        std::lock_guard<std::mutex> lock(state_->timesMutex);
        state_->times.Exit = GetSystemTimeAsFileTime();
    }
    state_->exitCode = exitCode;
    state_->ended.Set();
}

TThreadTimes TThread::GetTimes() const
{
    std::lock_guard<std::mutex> lock(state_->timesMutex);
    TThreadTimes times = state_->times;
    if (state_->returned)
        return times;
    clockid_t clock;
    timespec cpu{};
    if (pthread_getcpuclockid(state_->native, &clock) == 0 && clock_gettime(clock, &cpu) == 0) {
        const uint64_t total = ToHundredNanoseconds(cpu);
        times.Kernel = std::min(total, ReadKernelTime(state_->threadId));
        times.User = total - times.Kernel;
    }
    return times;
}

// Reads 0 until the new thread stores its id at the start of Entry.
uint32_t TThread::GetThreadId() const { return state_->threadId; }

} // namespace platform
