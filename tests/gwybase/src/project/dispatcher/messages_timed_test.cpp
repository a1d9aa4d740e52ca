/*
 * Covers orders with a due time. Such a row waits in 'Messages' without a queue entry, while the
 * scheduler task "_timed_message" is set for the earliest timed row. ReleaseTimedMessage copies
 * the row as a new ready ref and finishes the timed row, all or nothing. Further tests cover
 * LoadActiveOrders, which rebuilds the entries from the table on each activation, construction
 * without a usable table, and destruction, which stops the dispatcher thread made by the host and
 * archives history.
 */
#include <atomic>
#include <string>

#include "gwybase/src/project/dispatcher/messages_fixture.h"

using TMessagesTimedTest = TMessagesTest;

TEST_F(TMessagesTimedTest, TimedOrderWaitsInTheTableAndIsReleasedAsANewRef)
{
    const int32_t timed = Add(1, 3, 0, InSeconds(90));
    // A timed row gets no entry and no type count. Only the scheduler task, about 90 seconds out,
    // stands for it.
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Queue().GetTypeCount(3), 0);
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 90.0, 2.0);
    // The timed store line goes on past "(timed ", so only its start is compared, through rfind at
    // position 0.
    const std::string stored = "database: ref: " + std::to_string(timed) +
                               " stored 'roomstatus change' resno: 0 client: 1 automate: 5.1 (timed ";
    bool logged = false;
    for (const auto& [level, line] : host.Lines)
        logged = logged || (level == 6 && line.rfind(stored, 0) == 0);
    EXPECT_TRUE(logged);

    // The release stores a copy with a higher ref and ExecuteTime 0. With history off it removes
    // the timed row, and the log points back to it with "#".
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
    ASSERT_EQ(Entries().size(), 1u);
    const int32_t released = Entries()[0];
    EXPECT_GT(released, timed);
    EXPECT_EQ(Value("SELECT group_concat(Ref) FROM 'Messages';"), std::to_string(released));
    EXPECT_EQ(Value("SELECT ExecuteTime||Command FROM 'Messages';"), "0<Flags/>");
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(released) +
                                    " stored 'roomstatus change' resno: 0 client: 1 automate: 5.1 #" +
                                    std::to_string(timed)));
}

TEST_F(TMessagesTimedTest, TheTaskTargetsTheEarliestTimedRow)
{
    const int32_t later = Add(1, 3, 0, InSeconds(60));
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 60.0, 2.0);
    // A nearer row moves the task from about 60 to about 30 seconds. Releasing that row moves the
    // task back to the later one.
    const int32_t earlier = Add(2, 4, 0, InSeconds(30));
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 30.0, 2.0);
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(earlier));
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 60.0, 2.0);
    EXPECT_EQ(Value("SELECT Ref FROM 'Messages' WHERE ExecuteTime>0;"), std::to_string(later));
}

TEST_F(TMessagesTimedTest, AnOverdueRowIsReleasedFiveSecondsLater)
{
    Queue();
    // The row is written directly, 30 seconds overdue, without going through the queue.
    const std::string sql = "INSERT INTO 'Messages' (Client,TimeStamp,MessageID,Automate,AutomateClass,QueueClient,"
                            "ResNo,ExecuteTime) VALUES (1,'x',3,5,1,0,0," +
                            std::to_string(InSeconds(-30)) + ");";
    ASSERT_EQ(master.GetConnection()->Exec(sql), 0);
    Queue().ScheduleTimedMessage();
    // An overdue row is not released at once: the task is set about five seconds ahead.
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 5.0, 1.0);
}

TEST_F(TMessagesTimedTest, RowsOverdueAtStartAreReadyWithTheirOwnRef)
{
    const int32_t timed = Add(1, 3, 0, InSeconds(3600));
    ASSERT_EQ(master.GetConnection()->Exec("UPDATE 'Messages' SET ExecuteTime=" + std::to_string(InSeconds(-10)) + ";"),
              0);
    // The task of the first queue is removed so that the Restart decides alone whether a task is
    // set.
    scheduler.RemoveTask("_timed_message");
    Restart();
    // A row that is overdue when the queue starts keeps its own ref and becomes an entry at once.
    // No task remains, and TimedTaskDelay gives -1000.
    EXPECT_EQ(Entries(), std::vector<int32_t>{timed});
    EXPECT_EQ(TimedTaskDelay(), -1000);
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
}

TEST_F(TMessagesTimedTest, AReleasedRowThatIsGoneStoresNothing)
{
    const int32_t timed = Add(1, 3, 0, InSeconds(90));
    // The row is deleted behind the queue's back before its release.
    ASSERT_EQ(master.GetConnection()->Exec("DELETE FROM 'Messages';"), 0);
    scheduler.RemoveTask("_timed_message");
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "0");
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(TimedTaskDelay(), -1000);
}

TEST_F(TMessagesTimedTest, ReleaseKeepsTheFinishedRowWithHistory)
{
    // With history on, the release keeps the timed row and marks it finished with a NULL TimeStamp
    // instead of deleting it.
    config->SetValue("Debug", "MessageHistory", "true");
    const int32_t timed = Add(1, 3, 0, InSeconds(90));
    const int32_t later = Add(2, 3, 0, InSeconds(600));
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
    EXPECT_EQ(Value("SELECT TimeStamp IS NULL FROM 'Messages' WHERE Ref=" + std::to_string(timed) + ";"), "1");
    // The finished row is not released again; the task moves on to the next timed row.
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 600.0, 2.0);
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
    // The second release of the same ref stores no second copy: one ready copy exists, and the
    // later row is still the only timed one.
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages' WHERE TimeStamp NOT NULL AND ExecuteTime=0;"), "1");
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
    EXPECT_EQ(Value("SELECT Ref FROM 'Messages' WHERE ExecuteTime>0;"), std::to_string(later));
}

// A release whose copy or whose finish fails leaves the timed row as it was and nothing
// else: no second copy on the next try, no lost order.
TEST_F(TMessagesTimedTest, AFailedReleaseStoresNothingAndKeepsTheTimedRow)
{
    struct Case {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        {"finish fails", "BEFORE DELETE ON Messages BEGIN SELECT RAISE(ABORT,'kept'); END;"},
        {"copy fails", "BEFORE INSERT ON Messages BEGIN SELECT RAISE(ABORT,'refused'); END;"},
    };
    // With exceptions off, a failed release is only logged, so the loop can check what it left
    // behind.
    config->SetValue("Debug", "MessageException", "false");
    Queue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table.
        ASSERT_EQ(master.GetConnection()->Exec("DELETE FROM 'Messages';"), 0);
        const int32_t timed = Add(1, 3, 0, InSeconds(90));
        ASSERT_EQ(master.GetConnection()->Exec(std::string("CREATE TRIGGER refuse ") + c.trigger), 0);

        // Whether the copy or the finish fails, the timed row stays timed, no entry or count
        // appears, a line goes out at level 2, and the task stays at about 90 seconds.
        Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
        EXPECT_EQ(Value("SELECT group_concat(Ref) FROM 'Messages';"), std::to_string(timed));
        EXPECT_EQ(Value("SELECT ExecuteTime>0 FROM 'Messages';"), "1");
        EXPECT_TRUE(Entries().empty());
        EXPECT_EQ(Queue().GetTypeCount(3), 0);
        EXPECT_EQ(Queue().GetTypeCount(0), 0);
        bool logged = false;
        const std::string failed = "database: ref: " + std::to_string(timed) + " release failed - ";
        for (const auto& [level, line] : host.Lines)
            logged = logged || (level == 2 && line.rfind(failed, 0) == 0);
        EXPECT_TRUE(logged);
        EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 90.0, 2.0);

        ASSERT_EQ(master.GetConnection()->Exec("DROP TRIGGER refuse;"), 0);
        // Once the trigger is gone, the retry stores exactly one ready copy, and the sum of
        // ExecuteTime over all rows is 0.
        Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
        EXPECT_EQ(Value("SELECT count(*)||'/'||sum(ExecuteTime) FROM 'Messages';"), "1/0");
        EXPECT_EQ(Entries().size(), 1u);
        EXPECT_EQ(Queue().GetTypeCount(3), 1);
        // The copy is served so that the next case starts with an empty queue.
        HandOut(Entries()[0]);
        Queue().Delete(Entries()[0], 1);
    }
}

TEST_F(TMessagesTimedTest, LoadActiveOrdersLoadsOneHeadPerQueue)
{
    const int32_t head = Add(1, 3);
    Add(2, 3);
    Add(3, 3);
    const int32_t other = Add(1, 4, 0, 0, 1, 1);
    Add(1, 3, 0, InSeconds(600));
    const int32_t special = Add(1, 0, 0, 0, 7, 1);
    HandOut(head);
    // Loaded is cleared so that only the loads of this call are compared.
    host.Loaded.clear();

    // Only one head per queue is loaded: head and other. The handed-out head is pending again. The
    // log counts all six rows, the timed row and the row of automate 7 included, and that row gets
    // no entry.
    ASSERT_TRUE(Queue().LoadActiveOrders());
    EXPECT_EQ(Entries(), (std::vector<int32_t>{head, other}));
    EXPECT_TRUE(Entry(head)->Pending);
    // The host sees one removal and one load per automate with rows.
    EXPECT_EQ(host.Removed, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}}));
    EXPECT_EQ(host.Loaded, (std::vector<std::vector<int32_t>>{{5, 1, 0}, {7, 1, 0}}));
    EXPECT_TRUE(host.HasLine(6, "gwy active orders: 6"));
    EXPECT_EQ(Queue().GetTypeCount(3), 3);
    EXPECT_EQ(Queue().GetTypeCount(4), 1);
    EXPECT_EQ(Queue().GetTypeCount(0), 5);
    EXPECT_EQ(Entry(special), nullptr);
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 600.0, 2.0);
}

namespace {

// Stands for the thread of an automate that did not stop in time; never started.
class TKeptAutomateThread : public XThread {
protected:
    void Execute() override {}
};

} // namespace

// Each activation reloads the queue: the handed-out head of an automate that stopped goes with
// the old entries; that of one that did not stop stays while its thread runs and goes once it
// ended.
TEST_F(TMessagesTimedTest, ActivationsKeepAHandedOutEntryOnlyWhileItsAutomateRuns)
{
    // kept is never started; it is only placed into the host's sets.
    const TKeptAutomateThread kept;
    const int32_t head = Add(1);
    for (int cycle = 1; cycle <= 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_NE(Entry(head), nullptr);
        HandOut(head);
        // From cycle 10 the host reports kept as running. Its handed-out entry is counted as
        // abandoned until Running is cleared at cycle 50, so the expected count is 1 for cycles 10
        // to 49 and 0 otherwise.
        host.LeftRunning = cycle == 10 ? &kept : nullptr;
        if (cycle == 10)
            host.Running.insert(&kept);
        if (cycle == 50)
            host.Running.clear();
        ASSERT_TRUE(Queue().LoadActiveOrders());
        EXPECT_EQ(Queue().CountAbandoned(), cycle >= 10 && cycle < 50 ? 1u : 0u);
    }
    // Every one of the 100 activations removes once.
    EXPECT_EQ(host.Removed.size(), 100u);
}

TEST_F(TMessagesTimedTest, LoadActiveOrdersWithoutADatabaseChangesNothing)
{
    const int32_t head = Add(1);
    Add(1, 3, 0, InSeconds(600));
    // With the connection closed, the reload fails and keeps the entries, the counts and the task.
    // Each other call that needs the table returns false or 0.
    master.GetConnection()->Close();
    EXPECT_FALSE(Queue().LoadActiveOrders());
    EXPECT_EQ(Entries(), std::vector<int32_t>{head});
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
    EXPECT_NEAR(static_cast<double>(TimedTaskDelay()), 600.0, 2.0);
    // A null list writes nothing, so it succeeds even without a database.
    EXPECT_TRUE(Queue().AppendList(nullptr));
    EXPECT_FALSE(Queue().ChangeFlags(head, nullptr));
    EXPECT_FALSE(Queue().ChangeResNo(head, 5, nullptr));
    const std::vector<TPendingMessage> list{{22, 33, 1, 1, "<a/>", 10, 0, 0}};
    EXPECT_FALSE(Queue().AppendList(&list));
    EXPECT_EQ(Queue().Count(0), 0);
    EXPECT_FALSE(Queue().HasMessages(3, 0));
}

TEST_F(TMessagesTimedTest, ConstructionFailsWithoutAUsableTable)
{
    // The file lies in a folder that does not exist.
    TSQLBase closed(folder.File("missing/data.gwy"));
    host.Master = &closed;
    try {
        TMessages broken(host);
        FAIL() << "no exception";
    } catch (const TMyException& error) {
        // Construction throws, and the message names the 'Messages' table.
        EXPECT_NE(std::string(error.what()).find("SQL Database 'Messages' failed"), std::string::npos);
    }
}

// Waits until the queue's running and changed events are both set, as the dispatcher
// thread does, and ends on a stop request.
class TWaitingDispatcher : public XThread {
public:
    TWaitingDispatcher(TMessages& messages, std::atomic<bool>& ended) : Messages(messages), Ended(ended) {}
    ~TWaitingDispatcher() override { Terminate(1000, nullptr); }

protected:
    // Each wait ends after at most 100 ms, so a stop request is seen within about 200 ms. Ended is
    // set only once the loop is left.
    void Execute() override
    {
        while (!IsTerminated()) {
            Messages.GetRunningEvent().Wait(100);
            Messages.GetChangedEvent().Wait(100);
        }
        Ended = true;
    }

private:
    TMessages& Messages;
    std::atomic<bool>& Ended;
};

TEST_F(TMessagesTimedTest, DestructionStopsTheDispatcherThreadAndArchives)
{
    config->SetValue("Debug", "MessageHistory", "1");
    std::atomic<bool> ended{false};
    // The host builds this thread as the dispatcher of the queue.
    host.MakeDispatcher = [&](TMessages& queue) -> std::unique_ptr<XThread> {
        return std::make_unique<TWaitingDispatcher>(queue, ended);
    };
    const int32_t ref = Add(1);
    Add(1, 3, 0, InSeconds(600));
    HandOut(ref);
    Queue().Delete(ref, 1);
    // The dispatcher thread still runs while the queue lives.
    EXPECT_FALSE(ended);
    // Destroying the queue ends the thread and removes the task. It moves the finished row into
    // history and keeps the timed row in 'Messages'.
    messages.reset();
    EXPECT_TRUE(ended);
    EXPECT_EQ(TimedTaskDelay(), -1000);
    EXPECT_EQ(Value("SELECT count(*) FROM 'history.messages';"), "1");
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "1");
}
