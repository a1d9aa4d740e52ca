/*
 * Exercises XThread through a subclass that counts or records each callback it gets: start and
 * normal end, Terminate with and without a wake event, timeouts, exceptions and raised signals in
 * the body, suspend and resume, the registry listing and destruction of a thread that ignores its
 * stop request. Two scoped helpers capture stderr and stdout so tests can compare the report text
 * exactly. Several tests park a fatal report inside OnFatalError to show that the report holds the
 * registry lock, which delays other threads' registration. Tests wait with kTestPatienceMs or
 * WaitFor instead of fixed sleeps.
 */
#include "generic/thread/thread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

namespace {

// Standard error captured until Take, or until the scope ends: a failed assertion in
// between leaves no capture behind for the next test.
class TThreadStderr {
public:
    // Capture begins at construction, so the object must exist before the thread whose output it
    // should catch is created.
    TThreadStderr() { testing::internal::CaptureStderr(); }
    ~TThreadStderr()
    {
        // Ending an untaken capture here means an early return from a failed ASSERT still stops
        // the capture before the next test begins.
        if (!taken_)
            testing::internal::GetCapturedStderr();
    }
    TThreadStderr(const TThreadStderr&) = delete;
    TThreadStderr& operator=(const TThreadStderr&) = delete;
    // Stops the capture and returns its text; after this the destructor leaves the capture alone.
    std::string Take()
    {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

// Standard output sent through a pipe while the object lives; a reader thread keeps what
// arrives and sets an event once a given text has arrived.
class TStdoutWatch {
public:
    // awaited is searched for in everything read so far, not just the last chunk, so it is found
    // even when it arrives split across two reads.
    TStdoutWatch(std::string awaited, platform::TEvent& arrived) : awaited_(std::move(awaited)), arrived_(arrived)
    {
        int ends[2];
        // When the pipe cannot be made, saved_ stays -1 and no reader starts, so Restore does
        // nothing and Take returns an empty string.
        if (::pipe(ends) != 0)
            return;
        // Flushing first sends output buffered before the redirection to the real stdout instead
        // of into the pipe.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        // The reader owns the read end and closes it after read returns 0 or an error.
        reader_ = std::thread([this, input = ends[0]] { Read(input); });
    }
    ~TStdoutWatch() { Restore(); }
    TStdoutWatch(const TStdoutWatch&) = delete;
    TStdoutWatch& operator=(const TStdoutWatch&) = delete;

    // Ends the redirection and returns everything that was written.
    std::string Take()
    {
        // Restore joins the reader, so text_ is complete before it is copied.
        Restore();
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    // Runs on reader_ until every write end of the pipe is closed; each chunk is appended under
    // the lock that Take also uses.
    void Read(int input)
    {
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(input, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buffer, static_cast<size_t>(got));
            if (text_.find(awaited_) != std::string::npos)
                arrived_.Set();
        }
        ::close(input);
    }
    void Restore()
    {
        // Restore is reached from both Take and the destructor; -1 means the redirection is
        // already gone.
        if (saved_ == -1)
            return;
        std::fflush(stdout);
        // The pipe's last write end goes, so the reader sees its end.
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        // From here a second Restore returns at once, so the reader is never joined twice.
        saved_ = -1;
        // The join returns once the reader has drained the pipe and seen end of file, which the
        // dup2 above makes possible.
        reader_.join();
    }

    const std::string awaited_;
    platform::TEvent& arrived_;
    int saved_ = -1;
    std::thread reader_;
    // Guards text_ between the reader thread and Take.
    std::mutex mutex_;
    std::string text_;
};

// XThread whose body is a supplied function and whose callbacks only count or record what XThread
// passed them.
class TTestThread : public XThread {
public:
    explicit TTestThread(std::function<void(TTestThread&)> body) : body_(std::move(body))
    {
        // Tests compare this name against the fatal report line and the thread infos.
        SetName("TTestThread");
    }
    // StopThread runs here, in the derived destructor, while body_ and the counters the thread
    // uses still exist.
    ~TTestThread() override { StopThread(); }

    platform::TEvent Wake;
    // The counters are atomic because the worker thread writes them while the test thread reads
    // them.
    std::atomic<int> executed{0};
    std::atomic<int> terminated{0};
    std::atomic<int> stopped{0};
    std::atomic<int> fatalSignal{0};
    // The two strings are plain; tests read them only after waiting for the thread's handle.
    std::string exceptionText;
    std::string fatalText;
    // Called first thing in OnFatalError, on the failing thread; tests use it to hold the report
    // open or to act from inside it.
    std::function<void()> onFatal;

    using XThread::SuspendPoint;

    // Waits on the wake event until terminated.
    void Loop()
    {
        // The flag is checked after each wake, so Terminate has to set Wake for the loop to end;
        // without it the thread waits forever.
        while (!IsTerminated()) {
            // A SuspendById request takes effect here, not inside the wait below.
            SuspendPoint();
            Wake.Wait(platform::INFINITE);
            // Reset after each wake so the next pass blocks again instead of spinning.
            Wake.Reset();
        }
    }

protected:
    void Execute() override
    {
        // Counted before the body, so tests can tell a thread that started from one that never
        // ran.
        ++executed;
        body_(*this);
    }
    void OnTerminated() override { ++terminated; }
    void OnStop() override { ++stopped; }
    void OnException(const std::string& text) override { exceptionText = text; }
    void OnFatalError(int signal, const std::string& text) override
    {
        if (onFatal)
            onFatal();
        fatalText = text;
        fatalSignal = signal;
        // The base handler still runs after the values are recorded.
        XThread::OnFatalError(signal, text);
    }

private:
    std::function<void(TTestThread&)> body_;
};

// Formats an id in upper-case hex with a 0x prefix, the form the fatal report uses; 255 gives
// "0xFF", and 16 chars hold even "0xFFFFFFFF".
std::string Hex(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", id);
    return text;
}

// Reads the registry without time data; tests use it to show that an aborted thread has left the
// registry.
bool IsRegistered(uint32_t id)
{
    std::vector<TThreadInfo> list;
    XThread::GetThreadInfos(list, false);
    return std::any_of(list.begin(), list.end(), [id](const TThreadInfo& info) { return info.ThreadId == id; });
}

} // namespace

TEST(XThreadTest, RunsBodyAndEndsFinished)
{
    TTestThread thread([](TTestThread&) {});
    EXPECT_EQ(thread.GetState(), XThread::STATE_NEW);
    // The test expects Create to return only after the started event is set, as the next check
    // shows.
    ASSERT_TRUE(thread.Create(0x10000));
    EXPECT_TRUE(thread.GetStartedEvent().IsSet());
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_EQ(thread.GetCreatorThreadId(), platform::GetCurrentThreadId());
    ASSERT_TRUE(thread.GetStoppedEvent().Wait(kTestPatienceMs));
    EXPECT_EQ(thread.GetState(), XThread::STATE_FINISHED);
    EXPECT_EQ(thread.executed, 1);
    EXPECT_EQ(thread.terminated, 1);
    ASSERT_TRUE(thread.GetThreadHandle()->Wait(kTestPatienceMs));
    // A normal end gives exit code 0, and id, handle and exit code stay readable after the thread
    // finished.
    EXPECT_EQ(thread.GetThreadHandle()->ExitCode(), 0u);
    // A thread object starts once.
    EXPECT_FALSE(thread.Create(0x10000));
    // Terminate of a finished thread calls nothing.
    EXPECT_TRUE(thread.Terminate(100));
    EXPECT_EQ(thread.stopped, 0);
}

TEST(XThreadTest, TerminateOfNewThreadReturnsAtOnce)
{
    TTestThread thread([](TTestThread&) {});
    // A thread never created has nothing to wait for; the flag is not even set, as the last check
    // shows.
    EXPECT_TRUE(thread.Terminate(100));
    EXPECT_EQ(thread.stopped, 0);
    EXPECT_FALSE(thread.IsTerminated());
}

TEST(XThreadTest, TerminateWakesThreadThroughEvent)
{
    TTestThread thread([](TTestThread& self) { self.Loop(); });
    ASSERT_TRUE(thread.Create(0x10000));
    EXPECT_EQ(thread.GetState(), XThread::STATE_RUNNING);
    // Passing Wake lets Terminate wake the Loop, which then sees the flag and returns; OnStop runs
    // exactly once.
    EXPECT_TRUE(thread.Terminate(5000, &thread.Wake));
    EXPECT_EQ(thread.stopped, 1);
    EXPECT_EQ(thread.GetState(), XThread::STATE_FINISHED);
    EXPECT_TRUE(thread.GetStoppedEvent().IsSet());
}

TEST(XThreadTest, TerminateTimesOutOnThreadThatDoesNotEnd)
{
    platform::TEvent release;
    TTestThread thread([&release](TTestThread&) { release.Wait(platform::INFINITE); });
    ASSERT_TRUE(thread.Create(0x10000));
    // The 50 ms run out while the body waits on release, so Terminate returns false yet leaves the
    // terminate flag set.
    EXPECT_FALSE(thread.Terminate(50));
    EXPECT_TRUE(thread.IsTerminated());
    // Letting the body return now ends the thread before the object is destroyed.
    release.Set();
    EXPECT_TRUE(thread.GetStoppedEvent().Wait(kTestPatienceMs));
}

TEST(XThreadTest, ExceptionInExecuteAbortsThread)
{
    TTestThread thread([](TTestThread&) { throw std::runtime_error("bad thing"); });
    // Capture starts before Create so the report written on the thread is caught.
    TThreadStderr captured;
    ASSERT_TRUE(thread.Create(0x10000));
    ASSERT_TRUE(thread.GetThreadHandle()->Wait(kTestPatienceMs));
    const std::string errors = captured.Take();
    EXPECT_EQ(thread.exceptionText, "bad thing");
    EXPECT_EQ(thread.GetState(), XThread::STATE_ABORTED);
    EXPECT_TRUE(thread.GetStoppedEvent().IsSet());
    EXPECT_EQ(thread.terminated, 1);
    // An exception escaping the body is reported as SIGABRT with the same 'abnormal termination'
    // text as a raised abort.
    EXPECT_EQ(thread.fatalSignal, SIGABRT);
    const std::string text = "thread " + Hex(thread.GetThreadId()) + " detected 'abnormal termination'";
    EXPECT_EQ(thread.fatalText, text);
    // The stderr line is the report text followed by a space and the thread's name.
    EXPECT_EQ(errors, text + " TTestThread\n");
    // The handle's exit code is the signal number.
    EXPECT_EQ(thread.GetThreadHandle()->ExitCode(), static_cast<uint32_t>(SIGABRT));
    EXPECT_FALSE(IsRegistered(thread.GetThreadId()));
}

TEST(XThreadTest, UnknownExceptionAbortsWithoutOnException)
{
    // An int carries no message, so exceptionText stays empty while the thread still aborts as
    // with SIGABRT.
    TTestThread thread([](TTestThread&) { throw 42; });
    TThreadStderr captured;
    ASSERT_TRUE(thread.Create(0x10000));
    ASSERT_TRUE(thread.GetThreadHandle()->Wait(kTestPatienceMs));
    captured.Take();
    EXPECT_EQ(thread.exceptionText, "");
    EXPECT_EQ(thread.GetState(), XThread::STATE_ABORTED);
    EXPECT_EQ(thread.fatalSignal, SIGABRT);
}

// One fatal signal and the quoted name its report uses.
struct TSignalCase {
    int signal;
    const char* text;
};

class XThreadSignalTest : public testing::TestWithParam<TSignalCase> {};

TEST_P(XThreadSignalTest, FatalSignalIsReportedAndThreadEnds)
{
    const TSignalCase& param = GetParam();
    // raise sends the signal to the calling thread, so the report is made on the worker, not on
    // the test thread.
    TTestThread thread([&param](TTestThread&) { raise(param.signal); });
    TThreadStderr captured;
    ASSERT_TRUE(thread.Create(0x10000));
    ASSERT_TRUE(thread.GetThreadHandle()->Wait(kTestPatienceMs));
    const std::string errors = captured.Take();
    const std::string text = "thread " + Hex(thread.GetThreadId()) + " detected " + param.text;
    EXPECT_EQ(thread.fatalSignal, param.signal);
    EXPECT_EQ(thread.fatalText, text);
    EXPECT_EQ(errors, text + " TTestThread\n");
    EXPECT_EQ(thread.GetState(), XThread::STATE_ABORTED);
    EXPECT_TRUE(thread.GetStoppedEvent().IsSet());
    EXPECT_EQ(thread.GetThreadHandle()->ExitCode(), static_cast<uint32_t>(param.signal));
    EXPECT_FALSE(IsRegistered(thread.GetThreadId()));
    // The body never returned.
    EXPECT_EQ(thread.terminated, 0);
    // Terminate of an aborted thread returns true at once.
    EXPECT_TRUE(thread.Terminate(100));
}

INSTANTIATE_TEST_SUITE_P(XThreadSignals, XThreadSignalTest,
                         testing::Values(TSignalCase{SIGSEGV, "'illegal storage access'"},
                                         TSignalCase{SIGILL, "'illegal instruction'"},
                                         TSignalCase{SIGFPE, "'floating-point error'"},
                                         TSignalCase{SIGTERM, "'termination request'"},
                                         TSignalCase{SIGABRT, "'abnormal termination'"}));

TEST(XThreadTest, SignalOnForeignThreadKeepsDefaultAction)
{
    // The threadsafe style starts the test binary again for the death test, so the child does not
    // begin as a fork of this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts one XThread, then raises SIGTERM on a plain std::thread; the process must
    // die by SIGTERM rather than have the signal reported as a thread fault.
    EXPECT_EXIT(
        {
            TTestThread thread([](TTestThread&) {}); // installs the handlers
            thread.Create(0x10000);
            thread.GetThreadHandle()->Wait(kTestPatienceMs);
            std::thread([] { raise(SIGTERM); }).join();
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST(XThreadTest, SlowStartIsCancelledBeforeCreateFails)
{
    // A fatal report holds the registry lock, so a new thread cannot register.
    platform::TEvent reporting;
    platform::TEvent release;
    // Throwing sends blocker into its fatal report, where onFatal parks it until release is set.
    TTestThread blocker([](TTestThread&) { throw std::runtime_error("hold"); });
    blocker.onFatal = [&] {
        reporting.Set();
        release.Wait(platform::INFINITE);
    };
    TThreadStderr captured;
    ASSERT_TRUE(blocker.Create(0x10000));
    // Only after this is the report known to be under way, so late.Create below is sure to meet
    // the held lock.
    ASSERT_TRUE(reporting.Wait(kTestPatienceMs));

    // The lock is given back after Create's 500 ms wait for the start has passed: the late
    // thread has not started by then, and Create must not return before it has ended.
    const uint64_t releaseAt = platform::GetTickCount64() + 1500;
    // Release comes from another thread because the test thread is blocked inside late.Create;
    // WaitFor's 10000 ms bound the wait.
    std::thread releaser([&] {
        WaitFor([&] { return platform::GetTickCount64() >= releaseAt; }, 10000);
        release.Set();
    });
    TTestThread late([](TTestThread&) {});
    EXPECT_FALSE(late.Create(0x10000));
    // releaseAt lies 1000 ms past Create's 500 ms wait, so this fails if Create gave up without
    // waiting for the cancelled thread.
    EXPECT_GE(platform::GetTickCount64(), releaseAt);
    // A cancelled start leaves no handle and the state NEW.
    EXPECT_EQ(late.GetThreadHandle(), nullptr);
    EXPECT_EQ(late.GetState(), XThread::STATE_NEW);
    releaser.join();
    // Capture is taken only after blocker has ended, so its whole report is inside it.
    ASSERT_TRUE(blocker.GetThreadHandle()->Wait(kTestPatienceMs));
    captured.Take();
    EXPECT_EQ(late.executed, 0);
    // Nothing of the cancelled start is left: the object can start again.
    ASSERT_TRUE(late.Create(0x10000));
    ASSERT_TRUE(late.GetStoppedEvent().Wait(kTestPatienceMs));
    EXPECT_EQ(late.executed, 1);
}

// A fatal report holds the registry lock; a thread started from inside it (an emergency
// shutdown starts its watchdog there) registers and runs once the report is over.
TEST(XThreadTest, AThreadStartedInsideAFatalReportRunsOnceTheReportIsOver)
{
    // Declared before faulty, so it is destroyed after faulty, whose onFatal refers to it.
    TTestThread later([](TTestThread&) {});
    // -1 until onFatal has run, then 1 or 0 for Create's result.
    std::atomic<int> created{-1};
    TTestThread faulty([](TTestThread&) { throw std::runtime_error("fault"); });
    // Create runs on faulty's thread inside its fatal report, while the registry lock is held.
    faulty.onFatal = [&] { created = later.Create(0x10000) ? 1 : 0; };
    TThreadStderr captured;
    ASSERT_TRUE(faulty.Create(0x10000));
    ASSERT_TRUE(WaitFor([&] { return created.load() != -1; }));
    // Create succeeds even though the new thread cannot register until the report ends.
    EXPECT_EQ(created.load(), 1);
    ASSERT_TRUE(later.GetStoppedEvent().Wait(kTestPatienceMs));
    EXPECT_EQ(later.executed, 1);
    ASSERT_TRUE(faulty.GetThreadHandle()->Wait(kTestPatienceMs));
    captured.Take();
}

TEST(XThreadTest, SuspendPausesUntilResume)
{
    std::atomic<int> passes{0};
    // Same loop as Loop but counting passes, so the test can tell where the thread stopped.
    TTestThread thread([&passes](TTestThread& self) {
        while (!self.IsTerminated()) {
            self.SuspendPoint();
            ++passes;
            self.Wake.Wait(platform::INFINITE);
            self.Wake.Reset();
        }
    });
    ASSERT_TRUE(thread.Create(0x10000));
    // One pass means the thread is waiting on Wake, past its first suspend point.
    ASSERT_TRUE(WaitFor([&] { return passes == 1; }));
    // The state changes at once while the thread still waits on Wake; it actually stops at its
    // next SuspendPoint.
    XThread::SuspendById(thread.GetThreadId());
    EXPECT_EQ(thread.GetState(), XThread::STATE_SUSPENDED);
    thread.Wake.Set(); // the thread passes its wait and stops at the suspend point
    XThread::ResumeById(thread.GetThreadId());
    EXPECT_EQ(thread.GetState(), XThread::STATE_RUNNING);
    // After resume the thread leaves the suspend point, counts the second pass and waits again.
    ASSERT_TRUE(WaitFor([&] { return passes == 2; }));
    // Unknown ids and threads in other states are left alone.
    XThread::ResumeById(thread.GetThreadId());
    EXPECT_EQ(thread.GetState(), XThread::STATE_RUNNING);
    XThread::SuspendById(0);
    // Terminate resumes a suspended thread before it waits.
    XThread::SuspendById(thread.GetThreadId());
    // Terminate has to resume first, or the thread stays parked at its suspend point and never
    // sees the flag.
    EXPECT_TRUE(thread.Terminate(5000, &thread.Wake));
    EXPECT_EQ(thread.GetState(), XThread::STATE_FINISHED);
}

TEST(XThreadTest, ThreadInfosListRegisteredThreads)
{
    // Starts non-empty to show that with no thread registered the list is cleared and false is
    // returned.
    std::vector<TThreadInfo> list(3);
    EXPECT_FALSE(XThread::GetThreadInfos(list, true));
    EXPECT_TRUE(list.empty());

    TTestThread first([](TTestThread& self) { self.Loop(); });
    TTestThread second([](TTestThread& self) { self.Loop(); });
    ASSERT_TRUE(first.Create(0x10000));
    // A stack size of 0 is accepted too.
    ASSERT_TRUE(second.Create(0));
    ASSERT_TRUE(XThread::GetThreadInfos(list, false));
    ASSERT_EQ(list.size(), 2u);
    // Entries come sorted by ascending thread id.
    EXPECT_LT(list[0].ThreadId, list[1].ThreadId);
    for (const TThreadInfo& info : list) {
        EXPECT_TRUE(info.ThreadId == first.GetThreadId() || info.ThreadId == second.GetThreadId());
        EXPECT_EQ(info.Name, "TTestThread");
        EXPECT_EQ(info.State, XThread::STATE_RUNNING);
        EXPECT_EQ(info.CreatorThreadId, platform::GetCurrentThreadId());
        EXPECT_NE(info.ThreadHandle, nullptr);
        // With false, none of the four time fields is filled, so they all stay 0.
        EXPECT_EQ(info.CreationTime + info.ExitTime + info.KernelTime + info.UserTime, 0u);
    }
    // Taken after both threads started, so every creation time must be at or before it.
    const uint64_t before = platform::GetSystemTimeAsFileTime();
    ASSERT_TRUE(XThread::GetThreadInfos(list, true));
    for (const TThreadInfo& info : list) {
        EXPECT_GT(info.CreationTime, 0u);
        EXPECT_LE(info.CreationTime, before);
        // Running threads have no exit time yet.
        EXPECT_EQ(info.ExitTime, 0u);
    }
    EXPECT_TRUE(first.Terminate(5000, &first.Wake));
    EXPECT_TRUE(second.Terminate(5000, &second.Wake));
}

TEST(XThreadTest, CompareTimesSortsLargerFirst)
{
    std::vector<TThreadInfo> list(3);
    list[0].KernelTime = 5;
    // 0xFFFFFFFFFF needs more than 32 bits and must still sort first.
    list[1].KernelTime = 0xFFFFFFFFFFull;
    list[2].KernelTime = 7;
    list[0].UserTime = 3;
    list[1].UserTime = 1;
    list[2].UserTime = 2;
    std::sort(list.begin(), list.end(), XThread::CompareKernelTime);
    EXPECT_EQ(list[0].KernelTime, 0xFFFFFFFFFFull);
    // Sorted order is 0xFFFFFFFFFF, 7, 5: the smallest ends last.
    EXPECT_EQ(list[2].KernelTime, 5u);
    std::sort(list.begin(), list.end(), XThread::CompareUserTime);
    // User times sort the same way, 3, 2, 1, regardless of the kernel order just made.
    EXPECT_EQ(list[0].UserTime, 3u);
    EXPECT_EQ(list[2].UserTime, 1u);
}

TEST(XThreadTest, DestructorWaitsForThreadThatIgnoresTerminate)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    platform::TEvent reported;
    // The watch starts before the thread so the destructor's message reaches the pipe; its arrival
    // sets reported, which lets the body end.
    TStdoutWatch watch("XThread still active, dont terminated ...", reported);
    {
        TTestThread thread([ended, &reported](TTestThread& self) {
            // Sees the terminate flag, then ignores it until the destructor has given up its
            // 2000 ms wait and said so.
            WaitFor([&self] { return self.IsTerminated(); });
            reported.Wait(kTestPatienceMs);
            *ended = true;
        });
        // Leaving the scope runs the destructor, which sets the terminate flag, gives up its 2000
        // ms wait, writes its message and then still waits for the body to return.
        ASSERT_TRUE(thread.Create(0x10000));
    }
    const std::string output = watch.Take();
    EXPECT_TRUE(*ended);
    EXPECT_NE(output.find("XThread still active, dont terminated ..."), std::string::npos);
    // The message also carries the thread's name and its state value.
    EXPECT_NE(output.find(":TTestThread current State: 1\n"), std::string::npos);
}
