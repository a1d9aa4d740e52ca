/*
 * Exercises XThreadPool with jobs that record into a shared journal: the number of handlers stays
 * within the maximum, queued jobs run by priority, jobs are found by name, Stop notifies running
 * jobs and drops queued ones, and a handler can move to another pool or be replaced after its job
 * aborts. Blocking jobs wait on the journal's release event, so a test can keep handlers busy and
 * then let them go. Each job's destructor counts in deleted, which is how tests see that the pool
 * has finished with a job. Handler threads are counted through the XThread registry by name
 * prefix.
 */
#include "generic/thread/threadpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "generic/exception/myexception.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

namespace {

// Shared record of what the jobs did.
struct TJournal {
    // Guards order and notified, which handler threads append to.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<uint16_t> notified;
    std::atomic<int> deleted{0};
    std::atomic<int> running{0};
    // Set by the test or by Notify; blocking jobs wait on it for at most 10000 ms.
    platform::TEvent release;
};

class TTestJob : public XThreadJob {
public:
    // blocks makes Execute wait for release before recording; name is what Match and GetName
    // report.
    TTestJob(TJournal& journal, int priority, bool blocks, std::string name = "job")
        : XThreadJob(priority), journal_(journal), blocks_(blocks), name_(std::move(name))
    {
    }
    // Counting here lets tests see that the pool has deleted a finished or dropped job.
    ~TTestJob() override { ++journal_.deleted; }

    void Execute() override
    {
        ++journal_.running;
        if (blocks_)
            journal_.release.Wait(10000);
        std::lock_guard<std::mutex> lock(journal_.mutex);
        // Priority is the constructor's value, so order shows which job ran when.
        journal_.order.push_back(Priority);
    }
    void Notify(uint16_t code) override
    {
        {
            std::lock_guard<std::mutex> lock(journal_.mutex);
            journal_.notified.push_back(code);
        }
        // Setting release frees any blocking job, so a notified job ends without waiting out its
        // 10000 ms.
        journal_.release.Set();
    }
    void OnFatalError() override {}
    bool Match(const std::string& key) override { return key == name_; }
    std::string GetName() override { return name_; }

private:
    TJournal& journal_;
    bool blocks_;
    std::string name_;
};

// rfind at position 0 is a prefix test, so "XThreadJobHandler import" counts as well as the bare
// name.
size_t RegisteredHandlers()
{
    std::vector<TThreadInfo> list;
    XThread::GetThreadInfos(list, false);
    return std::count_if(list.begin(), list.end(),
                         [](const TThreadInfo& info) { return info.Name.rfind("XThreadJobHandler", 0) == 0; });
}

} // namespace

TEST(XThreadPoolTest, ZeroMaximumThrows)
{
    testing::internal::CaptureStderr();
    try {
        // A maximum of 0 throws from the constructor; stderr is captured around it and then
        // discarded.
        XThreadPool pool(1, 0);
        FAIL() << "no exception";
    } catch (const TMyException& error) {
        EXPECT_EQ(error.Message(), "MaxThreadsCount!=0");
        EXPECT_EQ(error.Function(), "XThreadPool");
    }
    testing::internal::GetCapturedStderr();
}

TEST(XThreadPoolTest, NeverMoreHandlersThanMaximum)
{
    TJournal journal;
    {
        XThreadPool pool(5, 2);
        // Asking for 5 with a maximum of 2 still gives only 2 handlers.
        EXPECT_EQ(RegisteredHandlers(), 2u);
        for (int i = 0; i < 6; ++i)
            pool.AddJob(new TTestJob(journal, i, true));
        // Two jobs block in Execute while four stay queued; no third handler starts for them.
        ASSERT_TRUE(WaitFor([&] { return journal.running == 2; }));
        EXPECT_EQ(RegisteredHandlers(), 2u);
        EXPECT_FALSE(pool.CanAcceptJob());
        EXPECT_FALSE(pool.AllIdle());
        journal.release.Set();
        ASSERT_TRUE(WaitFor([&] { return journal.deleted == 6; }));
        EXPECT_EQ(RegisteredHandlers(), 2u);
        // deleted can reach 6 before the handlers count as idle again, so both are polled.
        ASSERT_TRUE(WaitFor([&] { return pool.AllIdle() && pool.CanAcceptJob(); }));
    }
    // Destroying the pool removes all its handlers from the registry.
    EXPECT_EQ(RegisteredHandlers(), 0u);
}

TEST(XThreadPoolTest, JobsRunByPriority)
{
    TJournal journal;
    XThreadPool pool(1, 1);
    // The single handler is kept busy so the next three jobs are queued together.
    pool.AddJob(new TTestJob(journal, 100, true));
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    pool.AddJob(new TTestJob(journal, 1, false));
    pool.AddJob(new TTestJob(journal, 5, false));
    pool.AddJob(new TTestJob(journal, 3, false));
    // A null job is ignored: only 4 deletions are awaited and order gets 4 entries.
    pool.AddJob(nullptr);
    journal.release.Set();
    ASSERT_TRUE(WaitFor([&] { return journal.deleted == 4; }));
    std::lock_guard<std::mutex> lock(journal.mutex);
    // Queued jobs run highest priority first: 5, 3, 1 after the 100 already running.
    EXPECT_EQ(journal.order, (std::vector<int>{100, 5, 3, 1}));
}

TEST(XThreadPoolTest, FindJobAndRename)
{
    TJournal journal;
    XThreadPool pool(1, 2);
    pool.AddJob(new TTestJob(journal, 1, true, "import"));
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    XThreadJobHandler* handler = pool.FindJob("import");
    ASSERT_NE(handler, nullptr);
    // While a job runs, its handler's name has the job's name after a space; it goes back to the
    // bare name when the job ends.
    EXPECT_EQ(handler->GetName(), "XThreadJobHandler import");
    EXPECT_EQ(pool.FindJob("export"), nullptr);
    journal.release.Set();
    ASSERT_TRUE(WaitFor([&] { return journal.deleted == 1; }));
    EXPECT_EQ(handler->GetName(), "XThreadJobHandler");
}

TEST(XThreadPoolTest, StopNotifiesRunningJobsAndDropsQueued)
{
    TJournal journal;
    XThreadPool pool(1, 1);
    pool.AddJob(new TTestJob(journal, 1, true));
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    pool.AddJob(new TTestJob(journal, 2, false));
    // Stop(1) notifies the running job with code 1, which lets it finish, and deletes the queued
    // one without running it before returning.
    pool.Stop(1);
    EXPECT_TRUE(pool.AllIdle());
    EXPECT_EQ(journal.deleted, 2);
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.notified, std::vector<uint16_t>{1});
    EXPECT_EQ(journal.order, std::vector<int>{1});
}

TEST(XThreadPoolTest, StopTwoEndsHandlers)
{
    TJournal journal;
    XThreadPool pool(2, 2);
    EXPECT_EQ(RegisteredHandlers(), 2u);
    // Stop(2) ends the handlers: afterwards every registered thread is FINISHED.
    pool.Stop(2);
    std::vector<TThreadInfo> list;
    XThread::GetThreadInfos(list, false);
    for (const TThreadInfo& info : list)
        EXPECT_EQ(info.State, XThread::STATE_FINISHED) << info.Name;
}

TEST(XThreadPoolTest, WaitIdleWritesProgress)
{
    TJournal journal;
    XThreadPool pool(1, 1);
    pool.AddJob(new TTestJob(journal, 1, true));
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    testing::internal::CaptureStdout();
    // The handler is still busy, so WaitIdle writes its progress line once and returns.
    pool.WaitIdle(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cleanup pending threads ...\n");
    // Releasing lets the job end before the pool is destroyed.
    journal.release.Set();
}

TEST(XThreadPoolTest, HandlerMovesToOtherPool)
{
    TJournal journal;
    XThreadPool first(1, 1);
    // second starts with no handlers, so the moved one is its only one.
    XThreadPool second(0, 1);
    first.AddJob(new TTestJob(journal, 1, true, "move me"));
    ASSERT_TRUE(WaitFor([&] { return journal.running == 1; }));
    XThreadJobHandler* handler = first.FindJob("move me");
    ASSERT_NE(handler, nullptr);
    // Moved while busy: first gets a free slot back and second is full.
    handler->MoveToPool(&second);
    EXPECT_EQ(first.FindJob("move me"), nullptr);
    EXPECT_EQ(second.FindJob("move me"), handler);
    EXPECT_TRUE(first.CanAcceptJob());
    EXPECT_FALSE(second.CanAcceptJob());
    journal.release.Set();
    ASSERT_TRUE(WaitFor([&] { return journal.deleted == 1; }));
    // It now serves the second pool.
    second.AddJob(new TTestJob(journal, 7, false));
    ASSERT_TRUE(WaitFor([&] { return journal.deleted == 2; }));
    EXPECT_EQ(RegisteredHandlers(), 1u);
}

namespace {

// A job that throws out of Execute: its handler thread aborts.
class TThrowingJob : public TTestJob {
public:
    TThrowingJob(TJournal& journal, platform::TEvent& fatal) : TTestJob(journal, 1, false), fatal_(fatal) {}
    void Execute() override { throw std::runtime_error("job failed"); }
    // Sets fatal, so the test knows the pool has called the job while its handler aborts.
    void OnFatalError() override { fatal_.Set(); }

private:
    platform::TEvent& fatal_;
};

} // namespace

TEST(XThreadPoolTest, AbortedHandlerIsReplacedForNextJob)
{
    TJournal journal;
    platform::TEvent fatal;
    XThreadPool pool(1, 1);
    testing::internal::CaptureStderr();
    pool.AddJob(new TThrowingJob(journal, fatal));
    ASSERT_TRUE(fatal.Wait(kTestPatienceMs));
    const std::string errors = testing::internal::GetCapturedStderr();
    // The report line names the handler thread after the abort text.
    EXPECT_NE(errors.find("detected 'abnormal termination' XThreadJobHandler"), std::string::npos) << errors;
    // The only handler died with its job: the next job gets a new handler.
    pool.AddJob(new TTestJob(journal, 2, false));
    // Two deletions cover the throwing job and the new one, which ran on a fresh handler.
    ASSERT_TRUE(WaitFor([&] { return journal.deleted == 2; }));
    // Not under the journal's lock: fatal reports run under the registry lock.
    EXPECT_EQ(RegisteredHandlers(), 1u);
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, std::vector<int>{2});
}
