/*
 * Tests TScheduler, which keeps a list of named tasks with due times and runs each functor on its
 * task thread once due, deleting it afterwards. TTestScheduler exposes LastId and WaitTime, adds
 * AddTaskAt to insert a task at an exact due time, and reads the task list under the scheduler
 * lock through Rows and Names. TBlocker holds the task thread inside one task so that others queue
 * behind it. The fixture turns console echo off and lets a test capture the log text written to
 * standard output. Cases cover due-time order, flags that skip or replace same-named tasks,
 * removal by name or pattern, failures, id wrap-around, watchdog events, shutdown, crashes and
 * daylight-saving shifts.
 */
#include "generic/task/scheduler.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/log/log.h"
#include "base/src/generic/thread/registry_holder.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

namespace {

// A functor that runs a body and counts its own deletion.
class TTestFunctor : public FunctionPointer::TFunctor {
public:
    // deleted is optional; when given, the destructor counts into it, which shows when the
    // scheduler has freed the functor.
    TTestFunctor(std::function<void()> body, std::atomic<int>* deleted = nullptr)
        : body_(std::move(body)), deleted_(deleted)
    {
    }
    ~TTestFunctor() override
    {
        if (deleted_)
            ++*deleted_;
    }
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
    std::atomic<int>* deleted_;
};

// Returns a raw pointer whose ownership passes to the scheduler: even functors it refuses to add
// are deleted (see SkipWhenRunningOrPending).
FunctionPointer::TFunctor* Task(std::function<void()> body, std::atomic<int>* deleted = nullptr)
{
    return new TTestFunctor(std::move(body), deleted);
}

class TTestScheduler : public TScheduler {
public:
    using TScheduler::TScheduler;
    using TScheduler::LastId;
    using TScheduler::WaitTime;

    // A task with a given due time, inserted as AddTask does.
    void AddTaskAt(FunctionPointer::TFunctor* functor, const xtime& due, const std::string& name)
    {
        auto task = std::make_unique<TTask>();
        // Fills the same fields AddTask does. DSTStamp records the daylight-saving state at
        // insertion so later shifts can be detected.
        task->Functor.reset(functor);
        task->DueTime = due;
        task->DSTStamp = xtime::IsDST();
        task->Name = name;
        // Pre-increment: with LastId at 0 the first task gets id 1.
        task->Id = ++LastId;
        InsertTask(std::move(task));
        // Wakes the task thread so it recomputes its wait for the new task.
        WakeEvent.Set();
    }

    struct TRow {
        std::string name;
        int32_t state;
        int64_t due;
        uint32_t id;
    };
    std::vector<TRow> Rows()
    {
        // The scheduler itself is the lock; GetTasks is read only while it is held, and the list
        // comes back in due-time order.
        scope_lock lock(*this);
        std::vector<TRow> rows;
        for (const auto& task : GetTasks())
            rows.push_back({task->Name, task->State, task->DueTime.value, task->Id});
        return rows;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const TRow& row : Rows())
            names.push_back(row.name);
        return names;
    }
};

// A task that runs until released.
struct TBlocker {
    platform::TEvent running;
    platform::TEvent release;
    void Body()
    {
        running.Set();
        // Bounded to 10000 ms so a failing test cannot hold the task thread forever.
        release.Wait(10000);
    }
};

class TSchedulerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // ConsoleEcho is global, so it is saved here and restored in TearDown.
        echo_ = ConsoleEcho;
        ConsoleEcho = false;
    }
    void TearDown() override { ConsoleEcho = echo_; }
    // Log texts of the main channel go to standard output while this runs.
    void CaptureLog()
    {
        ConsoleEcho = true;
        testing::internal::CaptureStdout();
    }
    std::string CapturedLog()
    {
        ConsoleEcho = false;
        return testing::internal::GetCapturedStdout();
    }

    bool echo_ = false;
    TLog log_{51200};
};

} // namespace

TEST_F(TSchedulerTest, TaskDueAtOnceRuns)
{
    TTestScheduler scheduler(&log_);
    platform::TEvent ran;
    std::atomic<int> deleted{0};
    // Delay 0 means due at once.
    ASSERT_TRUE(scheduler.AddTask(Task([&] { ran.Set(); }, &deleted), 0, "now", 1));
    EXPECT_TRUE(ran.Wait(kTestPatienceMs));
    // A finished task leaves the list, and its functor is deleted exactly once.
    ASSERT_TRUE(WaitFor([&] { return scheduler.Rows().empty(); }));
    EXPECT_EQ(deleted, 1);
    platform::TEvent negative;
    // A negative delay is treated as already due.
    ASSERT_TRUE(scheduler.AddTask(Task([&] { negative.Set(); }), -100, "negative", 1));
    EXPECT_TRUE(negative.Wait(kTestPatienceMs));
}

// A start of the task thread given up while the registry was held past the start wait
// is tried again: tasks run.
// A task runs once its due time has come, never before, for delays in whole seconds and in
// fractions of one: also when the task thread looks at it less than a second before, as it
// does after running another task then.
TEST_F(TSchedulerTest, NoTaskRunsBeforeItsDueTime)
{
    constexpr int64_t S = xtime::OneSecond;
    const struct {
        const char* name;
        int64_t seconds; // through AddTask; 0: at offset through AddTaskAt
        int64_t offset;
    } cases[] = {
        {"in 1 s", 1, 0},
        {"in 2 s", 2, 0},
        {"in a quarter second", 0, S / 4},
        {"in 1.5 s", 0, S + S / 2},
    };
    TTestScheduler scheduler(&log_);
    std::mutex mutex;
    std::map<std::string, int64_t> ranAt;
    std::map<std::string, int64_t> earliest;
    for (const auto& c : cases) {
        const std::string name = c.name;
        // name is captured by value because each loop pass has its own name.
        const auto record = [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ranAt[name] = xtime::Now();
        };
        const int64_t now = xtime::Now();
        if (c.seconds > 0) {
            // earliest is taken before AddTask reads the clock, so the real due time is at least
            // this value and the check stays valid.
            earliest[name] = now + c.seconds * S;
            ASSERT_TRUE(scheduler.AddTask(Task(record), c.seconds, name, TASK_NO_LOG));
        } else {
            earliest[name] = now + c.offset;
            scheduler.AddTaskAt(Task(record), xtime(earliest[name]), name);
        }
        // Another task half a second before wakes the task thread while this one is ahead.
        if (earliest[name] - S / 2 > now)
            scheduler.AddTaskAt(Task([] {}), xtime(earliest[name] - S / 2), "_earlier");
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ranAt.size() == std::size(cases);
    }));
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, due] : earliest)
        EXPECT_GE(ranAt[name], due) << name << " ran " << double(due - ranAt[name]) / S << " s early";
}

// The task thread sleeps until the next task is due, also when that is less than a second or
// a millisecond away: it neither wakes before to run it early nor polls meanwhile.
TEST_F(TSchedulerTest, WaitLastsUntilTheNextTaskIsDue)
{
    constexpr int64_t S = xtime::OneSecond;
    TTestScheduler scheduler(&log_);
    // Offsets range from a ten-thousandth of a second to ten seconds, including just under one
    // second.
    for (const int64_t offset : {S / 10000, S / 4, S / 2, S - 1, S + S / 2, 10 * S}) {
        SCOPED_TRACE(offset);
        const int64_t due = xtime::Now() + offset;
        scheduler.AddTaskAt(Task([] {}), xtime(due), "_next");
        // WaitTime is in milliseconds; the expression below converts it to xtime units before
        // comparing.
        const uint32_t wait = scheduler.WaitTime();
        const int64_t after = xtime::Now();
        // The task is removed so the next offset is the only one pending.
        scheduler.RemoveTask("_next");
        // A task already run leaves nothing to wait for (an endless wait).
        EXPECT_GE(after + int64_t(wait) * S / 1000, due) << wait << " ms";
    }
}

TEST_F(TSchedulerTest, TaskThreadWhoseStartWasGivenUpIsStartedAgain)
{
    TRegistryHolder holder;
    ASSERT_TRUE(holder.Create(0x10000));
    ASSERT_TRUE(holder.Reporting.Wait(kTestPatienceMs));
    // Given back once the first start has waited its 500 ms: that start is cancelled.
    const uint64_t releaseAt = platform::GetTickCount64() + 1500;
    std::thread releaser([&] {
        WaitFor([&] { return platform::GetTickCount64() >= releaseAt; }, kTestPatienceMs);
        holder.Release.Set();
    });
    TTestScheduler scheduler(&log_);
    // The constructor returns before the registry is given back; joining makes sure it has been
    // released before the checks.
    releaser.join();
    EXPECT_FALSE(scheduler.IsStopped());
    platform::TEvent ran;
    ASSERT_TRUE(scheduler.AddTask(Task([&] { ran.Set(); }), 0, "now", 1));
    EXPECT_TRUE(ran.Wait(kTestPatienceMs));
    ASSERT_TRUE(holder.GetStoppedEvent().Wait(kTestPatienceMs));
}

TEST_F(TSchedulerTest, NullFunctorIsRefused)
{
    TTestScheduler scheduler(&log_);
    EXPECT_FALSE(scheduler.AddTask(nullptr, 0, "none", 1));
    // A refused null functor leaves nothing pending.
    EXPECT_FALSE(scheduler.HasPendingTasks());
}

TEST_F(TSchedulerTest, MemberFunctorRuns)
{
    struct TTarget {
        platform::TEvent called;
        void Fire() { called.Set(); }
    } target;
    // No log is given; tasks still run.
    TTestScheduler scheduler(nullptr);
    scheduler.AddTask(new FunctionPointer::TSimpleFunctor<TTarget, void>(&target, &TTarget::Fire), 0, "member", 1);
    EXPECT_TRUE(target.called.Wait(kTestPatienceMs));
}

TEST_F(TSchedulerTest, AdditionIsLoggedUnlessNoLog)
{
    TTestScheduler scheduler(&log_);
    CaptureLog();
    // Times taken just before and after the call, so the second the scheduler formats matches one
    // of them.
    const xtime before(true, 3600);
    scheduler.AddTask(Task([] {}), 3600, "_timed_message", 1);
    const xtime after(true, 3600);
    scheduler.AddTask(Task([] {}), 3600, "_quiet", TASK_NO_LOG);
    const std::string text = CapturedLog();
    const std::string first = "task: 1 to process at " + before.Format("%Y.%m.%d %H:%M:%S ") + "_timed_message\n";
    const std::string second = "task: 1 to process at " + after.Format("%Y.%m.%d %H:%M:%S ") + "_timed_message\n";
    // The log must hold exactly the one addition line, since the TASK_NO_LOG task adds none.
    EXPECT_TRUE(text == first || text == second) << text;
}

TEST_F(TSchedulerTest, EqualDueTimesRunInOrderAdded)
{
    TTestScheduler scheduler(&log_);
    TBlocker blocker;
    // The blocker occupies the task thread so all six tasks below are queued before any of them
    // runs.
    scheduler.AddTask(Task([&] { blocker.Body(); }), 0, "blocker", 1);
    ASSERT_TRUE(blocker.running.Wait(kTestPatienceMs));
    std::mutex mutex;
    std::vector<int> order;
    const xtime due(true, 0);
    xtime earlier = due;
    // One second before the others and added last, yet it must run first; the five equal ones then
    // run in the order they were added.
    earlier.AddSeconds(-1);
    for (int i = 1; i <= 5; ++i) {
        scheduler.AddTaskAt(Task([&, i] {
                                std::lock_guard<std::mutex> lock(mutex);
                                order.push_back(i);
                            }),
                            due, "equal");
    }
    scheduler.AddTaskAt(Task([&] {
                            std::lock_guard<std::mutex> lock(mutex);
                            order.push_back(0);
                        }),
                        earlier, "earlier");
    blocker.release.Set();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 6;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(TSchedulerTest, SkipWhenRunningOrPending)
{
    TTestScheduler scheduler(&log_);
    TBlocker blocker;
    scheduler.AddTask(Task([&] { blocker.Body(); }), 0, "_x", 1);
    ASSERT_TRUE(blocker.running.Wait(kTestPatienceMs));
    EXPECT_TRUE(scheduler.IsTaskRunning("_x"));
    std::atomic<int> deleted{0};
    // Flags 22 while a same-named task runs: nothing is added.
    EXPECT_TRUE(scheduler.AddTask(Task([] {}, &deleted), 10, "_x", 22));
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(scheduler.HasPendingTasks());
    // Flags 24 with a pending same-named task: nothing is added.
    scheduler.AddTask(Task([] {}), 100, "_y", 1);
    EXPECT_TRUE(scheduler.AddTask(Task([] {}, &deleted), 200, "_y", 24));
    EXPECT_EQ(deleted, 2);
    // The running _x stays listed next to the pending _y.
    EXPECT_EQ(scheduler.Names(), (std::vector<std::string>{"_x", "_y"}));
    blocker.release.Set();
}

TEST_F(TSchedulerTest, ReplaceAllRemovesPendingAndLogsEach)
{
    TTestScheduler scheduler(&log_);
    scheduler.AddTask(Task([] {}), 100, "_y", 1);
    scheduler.AddTask(Task([] {}), 200, "_y", 1);
    CaptureLog();
    // With flags 22 both pending _y tasks are deleted, and each deletion is logged, before the new
    // one is added with id 3.
    EXPECT_TRUE(scheduler.AddTask(Task([] {}), 300, "_y", 22));
    const std::string text = CapturedLog();
    // Position 0: the captured log starts with these lines.
    EXPECT_EQ(text.find("task: 1 deleted\ntask: 2 deleted\ntask: 3 to process at "), 0u) << text;
    const auto rows = scheduler.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 3u);
}

TEST_F(TSchedulerTest, ReplaceEarlierKeepsLaterTasks)
{
    TTestScheduler scheduler(&log_);
    scheduler.AddTask(Task([] {}), 50, "_z", 1);
    scheduler.AddTask(Task([] {}), 200, "_z", 1);
    scheduler.AddTask(Task([] {}), 60, "_other", 1);
    // The same-named task due at 50 s (id 1) is dropped, while the one at 200 s (id 2) stays;
    // order by due time is _other at 60, id 4 at 100, id 2 at 200.
    scheduler.AddTask(Task([] {}), 100, "_z", TASK_REPLACE_EARLIER);
    auto rows = scheduler.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "_other");
    EXPECT_EQ(rows[1].id, 4u);
    EXPECT_EQ(rows[2].id, 2u);
    // Flag 4 removes those due at or after the new one.
    scheduler.AddTask(Task([] {}), 150, "_z", TASK_REPLACE_LATER);
    rows = scheduler.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].id, 4u);
    EXPECT_EQ(rows[2].id, 5u);
}

TEST_F(TSchedulerTest, RemoveByPatternSparesRunningTask)
{
    TTestScheduler scheduler(&log_);
    TBlocker blocker;
    scheduler.AddTask(Task([&] { blocker.Body(); }), 0, "_x_running", 1);
    ASSERT_TRUE(blocker.running.Wait(kTestPatienceMs));
    scheduler.AddTask(Task([] {}), 100, "_x_connect", 1);
    scheduler.AddTask(Task([] {}), 100, "_x_device_1_2_setup_", 1);
    scheduler.AddTask(Task([] {}), 100, "_xy", 1);
    scheduler.AddTask(Task([] {}), 100, "_rbox", 1);
    // "_x_*" matches names starting with "_x_": both pending ones go, the running one stays, and
    // "_xy" is spared for lacking the underscore.
    scheduler.RemoveTask("_x_*");
    EXPECT_EQ(scheduler.Names(), (std::vector<std::string>{"_x_running", "_xy", "_rbox"}));
    EXPECT_TRUE(scheduler.IsTaskRunning("_x_running"));
    scheduler.RemoveTask("_rbo"); // exact names only without '*'
    EXPECT_EQ(scheduler.Names().size(), 3u);
    scheduler.RemoveTask("_rbox");
    EXPECT_EQ(scheduler.Names(), (std::vector<std::string>{"_x_running", "_xy"}));
    // "*" clears every pending task; the running task is still not touched.
    scheduler.RemoveTask("*");
    EXPECT_EQ(scheduler.Names(), std::vector<std::string>{"_x_running"});
    blocker.release.Set();
    ASSERT_TRUE(WaitFor([&] { return scheduler.Rows().empty(); }));
}

TEST_F(TSchedulerTest, ThrowingTaskIsMarkedFailedAndLogged)
{
    TTestScheduler scheduler(&log_);
    CaptureLog();
    // TASK_NO_LOG silences only the addition line; the failure and the later deletion are still
    // logged.
    scheduler.AddTask(Task([] { throw std::runtime_error("no database"); }), 0, "_broken", TASK_NO_LOG);
    ASSERT_TRUE(WaitFor([&] {
        const auto rows = scheduler.Rows();
        // A failed task stays listed with state FAILED until removed, counting as neither running
        // nor pending.
        return rows.size() == 1 && rows[0].state == TTask::FAILED;
    }));
    EXPECT_FALSE(scheduler.IsTaskRunning("_broken"));
    EXPECT_FALSE(scheduler.HasPendingTasks());
    scheduler.RemoveTask("_broken");
    EXPECT_TRUE(scheduler.Rows().empty());
    EXPECT_EQ(CapturedLog(), "task: 1 _broken failed: no database\ntask: 1 deleted\n");
}

TEST_F(TSchedulerTest, DeleteTaskByIdNeedsForceForPending)
{
    TTestScheduler scheduler(&log_);
    scheduler.AddTask(Task([] {}), 100, "_p", 1);
    // Without force a pending task stays; with force, id 0 matches no task.
    scheduler.DeleteTask(1, false);
    EXPECT_EQ(scheduler.Rows().size(), 1u);
    scheduler.DeleteTask(0, true);
    EXPECT_EQ(scheduler.Rows().size(), 1u);
    scheduler.DeleteTask(1, true);
    EXPECT_TRUE(scheduler.Rows().empty());
}

TEST_F(TSchedulerTest, ExistTaskBefore)
{
    TTestScheduler scheduler(&log_);
    scheduler.Shutdown(); // due tasks stay pending
    EXPECT_TRUE(scheduler.IsStopped());
    scheduler.AddTask(Task([] {}), 0, "_due", 1);
    scheduler.AddTask(Task([] {}), 100, "_later", 1);
    // ExistTaskBefore asks for a same-named task due within the given number of seconds from now:
    // _later at 100 s is outside 0 and inside 101.
    EXPECT_TRUE(scheduler.ExistTaskBefore("_due", 0));
    EXPECT_FALSE(scheduler.ExistTaskBefore("_later", 0));
    EXPECT_TRUE(scheduler.ExistTaskBefore("_later", 101));
    EXPECT_FALSE(scheduler.ExistTaskBefore("_none", 1000));
}

TEST_F(TSchedulerTest, IdsWrapAfterLargest)
{
    TTestScheduler scheduler(&log_);
    // Next ids are 0x7FFFFFFE, then wrap to 1 instead of reaching 0x7FFFFFFF.
    scheduler.LastId = 0x7FFFFFFD;
    scheduler.AddTask(Task([] {}), 100, "_a", 1);
    scheduler.AddTask(Task([] {}), 100, "_b", 1);
    const auto rows = scheduler.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 0x7FFFFFFEu);
    EXPECT_EQ(rows[1].id, 1u);
}

TEST_F(TSchedulerTest, TasksAddAndRemoveTasksWhileRunning)
{
    TTestScheduler scheduler(&log_);
    platform::TEvent second;
    scheduler.AddTask(Task([&] {
                          scheduler.RemoveTask("_self"); // a running task is not removed
                          // Adding a task from inside a running task must not block on the
                          // scheduler.
                          scheduler.AddTask(Task([&] { second.Set(); }), 0, "_follow", 1);
                      }),
                      0, "_self", 1);
    EXPECT_TRUE(second.Wait(kTestPatienceMs));
}

TEST_F(TSchedulerTest, WatchdogEventsFollowEachTask)
{
    TTestScheduler scheduler(&log_);
    TTaskHandler& handler = *scheduler.GetTaskHandler();
    EXPECT_EQ(handler.GetName(), "TTaskHandler");
    TBlocker blocker;
    scheduler.AddTask(Task([&] { blocker.Body(); }), 0, "_watched", 1);
    ASSERT_TRUE(blocker.running.Wait(kTestPatienceMs));
    // TaskStartedEvent is set while a task runs; after it ends, TaskFinishedEvent is set and the
    // start event is cleared.
    EXPECT_TRUE(handler.TaskStartedEvent.IsSet());
    EXPECT_FALSE(handler.TaskFinishedEvent.IsSet());
    blocker.release.Set();
    EXPECT_TRUE(handler.TaskFinishedEvent.Wait(kTestPatienceMs));
    EXPECT_FALSE(handler.TaskStartedEvent.IsSet());
}

TEST_F(TSchedulerTest, ShutdownRetriesWhileTaskRuns)
{
    TTestScheduler scheduler(&log_);
    platform::TEvent running;
    std::atomic<uint64_t> shutdownAt{0};
    // The task outlasts the first 1000 ms try of Shutdown, whenever that begins.
    scheduler.AddTask(Task([&] {
                          running.Set();
                          // Waits until 2500 ms after Shutdown began; the 20000 ms cap only bounds
                          // a failure.
                          WaitFor([&] { return shutdownAt != 0 && platform::GetTickCount64() >= shutdownAt + 2500; },
                                  20000);
                      }),
                      0, "_slow", TASK_NO_LOG);
    ASSERT_TRUE(running.Wait(kTestPatienceMs));
    EXPECT_FALSE(scheduler.IsStopped());
    CaptureLog();
    shutdownAt = platform::GetTickCount64();
    scheduler.Shutdown();
    // Shutdown logs only this notice and returns with the scheduler stopped, although the task
    // outlasted its first try.
    EXPECT_EQ(CapturedLog(), "shutdown scheduler ... wait for pending operations ...\n");
    EXPECT_TRUE(scheduler.IsStopped());
}

TEST_F(TSchedulerTest, FatalSignalOnTaskThreadIsLoggedForWatchdog)
{
    TTestScheduler scheduler(&log_);
    TTaskHandler& handler = *scheduler.GetTaskHandler();
    // Standard error is captured to keep crash output out of the test log.
    testing::internal::CaptureStderr();
    CaptureLog();
    scheduler.AddTask(Task([] { raise(SIGSEGV); }), 0, "_crash", TASK_NO_LOG);
    // The task thread's handle becomes signalled once the thread has ended after the signal.
    ASSERT_TRUE(handler.GetThreadHandle()->Wait(5000));
    const std::string logged = CapturedLog();
    testing::internal::GetCapturedStderr();
    char id[16];
    // Formatted as hexadecimal to match the thread id in the log line.
    std::snprintf(id, sizeof(id), "0x%X", handler.GetThreadId());
    EXPECT_EQ(logged, std::string("thread ") + id + " detected 'illegal storage access'\n");
    EXPECT_TRUE(handler.TaskStartedEvent.IsSet());
    // The thread ends aborted, and the scheduler counts as stopped.
    EXPECT_EQ(handler.GetState(), XThread::STATE_ABORTED);
    EXPECT_TRUE(scheduler.IsStopped());
}

TEST_F(TSchedulerTest, DaylightSavingShiftKeepsRealDelay)
{
    const char* original = std::getenv("TZ");
    const std::string saved = original ? original : "";
    struct Case {
        const char* before; // time zone when the tasks are added
        const char* after;  // time zone when the scheduler looks again
        bool dst;           // daylight saving in effect afterwards
        int64_t shift;      // seconds the task with a real delay moves
    };
    const Case cases[] = {
        {"STD0", "STD0DST,0/0,J365/25", true, 3600},  // daylight saving begins
        {"STD0DST,0/0,J365/25", "STD0", false, -3600}, // daylight saving ends
    };
    for (const Case& c : cases) {
        setenv("TZ", c.before, 1);
        tzset();
        {
            TTestScheduler scheduler(&log_);
            scheduler.Shutdown(); // no thread reads the clock while TZ changes
            scheduler.AddTask(Task([] {}), 7200, "_delay", 1);
            // _delay keeps a real delay of 7200 s, while _wall keeps its wall-clock due time of
            // 7300 s.
            scheduler.AddTask(Task([] {}), 7300, "_wall", TASK_KEEP_WALL_CLOCK);
            const auto before = scheduler.Rows();
            setenv("TZ", c.after, 1);
            tzset();
            ASSERT_EQ(xtime::IsDST(), c.dst) << c.after;
            // Adding a task makes the scheduler compare each task's DSTStamp with the current
            // state.
            scheduler.AddTask(Task([] {}), 90000, "_new", 1); // looks at the next due task
            const auto after = scheduler.Rows();
            ASSERT_EQ(after.size(), 3u);
            // Re-sorted by the new due times.
            const auto& delay = after[0].name == "_delay" ? after[0] : after[1];
            const auto& wall = after[0].name == "_wall" ? after[0] : after[1];
            // When daylight saving begins, _delay moves from 7200 to 10800 s, past _wall at 7300;
            // when it ends, it moves to 3600 s and stays first.
            EXPECT_EQ(after[0].name, c.shift > 0 ? "_wall" : "_delay") << c.after;
            EXPECT_EQ(wall.due, before[1].due) << c.after;
            EXPECT_EQ(delay.due - before[0].due, c.shift * xtime::OneSecond) << c.after;
            EXPECT_EQ(after[2].name, "_new");
        }
    }
    // TZ is restored, or unset if it was unset, so later tests see the original zone.
    if (original)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
