/*
 * Checks TSchedulerTasks on a live TScheduler: a task due at once runs, and removing by a pattern
 * ending in '*' drops the task under that prefix but keeps one whose name only shares leading
 * digits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/src/generic/thread/wait_for.h"
#include "generic/task/scheduler.h"
#include "project/rat/rat_tasks.h"

namespace {

class TFlag {
public:
    void Set() { set = true; }
    // Atomic because WaitFor polls it while the scheduled functor may set it.
    std::atomic<bool> set{false};
};

} // namespace

TEST(SchedulerTasksTest, AddsRunsAndRemovesByPatternOnTheRealScheduler)
{
    TScheduler scheduler(nullptr);
    TSchedulerTasks tasks(scheduler);
    TFlag ran;
    TFlag never;
    // Delay 0 makes this task due at once; the two 3600 tasks stay pending for the whole test, so
    // `never` must stay false.
    tasks.AddTask(std::make_unique<FunctionPointer::TSimpleFunctor<TFlag>>(&ran, &TFlag::Set), 0, "_rbox_connect", 8);
    tasks.AddTask(std::make_unique<FunctionPointer::TSimpleFunctor<TFlag>>(&never, &TFlag::Set), 3600,
                  "_rbox_device_5_7_setup_", 6);
    tasks.AddTask(std::make_unique<FunctionPointer::TSimpleFunctor<TFlag>>(&never, &TFlag::Set), 3600,
                  "_rbox_device_5_70_setup_", 6);
    EXPECT_TRUE(WaitFor([&] { return ran.set.load(); }));
    // The test expects this pattern to remove the 5_7 task only; after "5_7" the other name
    // continues with '0', not '_'.
    tasks.RemoveTask("_rbox_device_5_7_*");
    EXPECT_FALSE(scheduler.ExistTaskBefore("_rbox_device_5_7_setup_", 7200));
    EXPECT_TRUE(scheduler.ExistTaskBefore("_rbox_device_5_70_setup_", 7200)) << "sid 70 is not sid 7";
    // Shutdown stops the scheduler before `never` is read.
    scheduler.Shutdown();
    EXPECT_FALSE(never.set);
}
