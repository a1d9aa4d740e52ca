/*
 * Exercises the message queue of TMessages through the shared fixture. Rows added to 'Messages'
 * show up as in-memory entries, with only the head of each queue held as a pending entry. An order
 * is served by handing out its head and calling Delete, which finishes the row and loads the next
 * row of that queue as the new head. Each test checks the table through SQL, the memory through
 * Entries, Entry and the type counts, and the log lines the host records. The failure tests add
 * SQLite triggers that abort inserts or deletes, which drives the error paths of Append,
 * AppendList, Delete and FinishWith.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "project/automate/flagsxml.h"
#include "gwybase/src/project/dispatcher/messages_fixture.h"

using TMessagesQueueTest = TMessagesTest;

TEST_F(TMessagesQueueTest, OneQueueServesItsRowsOneAfterTheOtherInRefOrder)
{
    const int32_t first = Add(1);
    const int32_t second = Add(2);
    const int32_t third = Add(3);
    // Only the first of the three rows of one queue is held in memory. The type count for 3 still
    // sees all three rows, and so does GetTypeCount(0).
    EXPECT_EQ(Entries(), std::vector<int32_t>{first});
    EXPECT_EQ(Queue().GetTypeCount(3), 3);
    EXPECT_EQ(Queue().GetTypeCount(0), 3);

    // HandOut takes the head before Delete finishes it. The next row of the queue is then loaded
    // as a pending head that carries its own client.
    HandOut(first);
    Queue().Delete(first, 1);
    EXPECT_EQ(Entries(), std::vector<int32_t>{second});
    ASSERT_NE(Entry(second), nullptr);
    EXPECT_TRUE(Entry(second)->Pending);
    EXPECT_EQ(Entry(second)->Client, 2);
    EXPECT_EQ(Queue().GetTypeCount(3), 2);
    // The number after the dot is the second argument of Delete: Delete(first, 1) logs "5.1", and
    // Delete(head, 4) further down logs "5.4".
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(first) + " deleted by automate: 5.1"));

    HandOut(second);
    Queue().Delete(second, 1);
    EXPECT_EQ(Entries(), std::vector<int32_t>{third});
    HandOut(third);
    Queue().Delete(third, 1);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Queue().GetTypeCount(0), 0);
    EXPECT_EQ(Queue().GetLastDeleted(), third);
    // History is off here, so finished rows leave the table entirely. Compare the MessageHistory
    // test, where the finished row stays.
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "0");
}

TEST_F(TMessagesQueueTest, TwoLanesAreTwoQueues)
{
    const int32_t laneOne = Add(1, 22, 1, 0, 33, 0);
    const int32_t laneTwo = Add(1, 22, 2, 0, 33, 0);
    // These two rows differ only in the third argument, yet each is the head of its own queue, so
    // both are entries at once.
    EXPECT_EQ(Entries(), (std::vector<int32_t>{laneOne, laneTwo}));
    EXPECT_NE(Entry(laneOne)->Key(), Entry(laneTwo)->Key());
}

TEST_F(TMessagesQueueTest, QueueKeyWrapsInThirtyTwoBits)
{
    // Each argument fills one byte, highest first: 1·16777216 + 2·65536 + 3·256 + 4 = 16909060.
    EXPECT_EQ(TQueuedMessage::MakeKey(1, 2, 3, 4), 16777216u + 2 * 65536u + 3 * 256u + 4u);
    // 256 needs a ninth bit in the top byte, which falls out of 32 bits and leaves 0. -1 keeps
    // only its low byte, which gives 0xFF000000.
    EXPECT_EQ(TQueuedMessage::MakeKey(256, 0, 0, 0), 0u);
    EXPECT_EQ(TQueuedMessage::MakeKey(-1, 0, 0, 0), 0xFF000000u);
}

TEST_F(TMessagesQueueTest, DueTimesUnderOneSecondAheadAreReadyAtOnce)
{
    const int64_t halfSecond = int64_t{1} << 28;
    // A past due time, now, and now plus halfSecond are all stored with ExecuteTime 0 and get an
    // entry at once, so none of them becomes a timed row.
    for (const int64_t due : {InSeconds(-60), xtime(true).value, xtime(true).value + halfSecond}) {
        const int32_t ref = Add(1, 3, 0, due);
        EXPECT_EQ(Value("SELECT ExecuteTime FROM 'Messages' WHERE Ref=" + std::to_string(ref) + ";"), "0");
        ASSERT_NE(Entry(ref), nullptr);
        // Each row is served before the loop goes on, so the next row added is again the head and
        // has an entry.
        HandOut(ref);
        Queue().Delete(ref, 1);
    }
}

TEST_F(TMessagesQueueTest, InstanceZeroOnlyForTheLoadBalancedAutomates)
{
    EXPECT_NE(Add(1, 22, 0, 0, 33, 0), 0);
    EXPECT_NE(Add(1, 23, 0, 0, 34, 0), 0);
    testing::internal::CaptureStderr();
    // Instance 0 with automate 5 is refused with an exception. A line naming automate 5 goes to
    // stderr, and no row is stored: the count stays at the two accepted rows.
    EXPECT_THROW(Add(1, 3, 0, 0, 5, 0), TMyException);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("automate: 5 :3\n"), std::string::npos);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "2");
}

TEST_F(TMessagesQueueTest, KindNamesAreStoredAndAnUnknownKindHasNone)
{
    const int32_t known = Add(1, 29);
    const int32_t unknown = Add(1, 77);
    EXPECT_EQ(Value("SELECT MessageType FROM 'Messages' WHERE Ref=" + std::to_string(known) + ";"),
              "guest wakeup change");
    // An unknown kind still stores its row, with an empty MessageType.
    EXPECT_EQ(Value("SELECT MessageType FROM 'Messages' WHERE Ref=" + std::to_string(unknown) + ";"), "");
    EXPECT_EQ(Queue().GetTypeName(8), "guest wakeup change");
    EXPECT_EQ(Queue().GetTypeName(40), "esb");
    // The store line goes out at level 6 and the command XML at level 7.
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(known) +
                                    " stored 'guest wakeup change' resno: 0 client: 1 automate: 5.1"));
    EXPECT_TRUE(host.HasLine(7, "database: ref: " + std::to_string(known) + " <Flags/>"));
}

TEST_F(TMessagesQueueTest, DeleteWithoutEntryOnlyFinishesTheRow)
{
    const int32_t head = Add(1);
    const int32_t waiting = Add(2);
    // The waiting row has no entry, so Delete removes only its row. The head stays, the log line
    // lacks the "by automate" part, and the type count keeps its 2.
    Queue().Delete(waiting, 7);
    EXPECT_EQ(Entries(), std::vector<int32_t>{head});
    EXPECT_EQ(Queue().GetTypeCount(3), 2);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "1");
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(waiting) + " deleted"));
}

TEST_F(TMessagesQueueTest, DelQueueRefusesPendingAndUnknownEntries)
{
    const int32_t ref = Add(1);
    // The entry of ref is still pending, so DelQueue refuses it. An unknown ref is refused as well
    // and reported on stderr.
    EXPECT_THROW(Queue().DelQueue(ref), TMyException);
    testing::internal::CaptureStderr();
    EXPECT_THROW(Queue().DelQueue(ref + 100), TMyException);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TMessages::DelQueues Ref " + std::to_string(ref + 100) +
                                                          " not found\n"),
              std::string::npos);
}

TEST_F(TMessagesQueueTest, CountLeavesFinishedRowsOutAndTimedAndParkedRowsIn)
{
    // With MessageHistory on, finished rows stay in the table until Flush moves them into
    // history.messages.
    config->SetValue("Debug", "MessageHistory", "1");
    const int32_t done = Add(1);
    Add(1, 3, 0, InSeconds(3600));
    Add(1, 3, 0, 0, 99, 1);
    HandOut(done);
    Queue().Delete(done, 1);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "3");
    // Count leaves out the finished row and counts the timed row and the row added with 99 and 1:
    // 3 rows in the table, 2 counted.
    EXPECT_EQ(Queue().Count(0), 2);
    EXPECT_TRUE(Queue().HasMessages(3, 1));
    EXPECT_FALSE(Queue().HasMessages(4, 0));
    Queue().Flush();
    EXPECT_EQ(Value("SELECT count(*) FROM 'history.messages';"), "1");
}

TEST_F(TMessagesQueueTest, ChangesReachTheRowAndTheQueueEntry)
{
    const int32_t ref = Add(1);
    TFlagsXml flags;
    flags.AddText("RN", "101");
    // ChangeResNo with flags writes both ResNo and Command, in the row and in the entry alike.
    EXPECT_TRUE(Queue().ChangeResNo(ref, 4711, &flags));
    EXPECT_EQ(Value("SELECT ResNo||'/'||Command FROM 'Messages';"), "4711/" + flags.ToString());
    EXPECT_EQ(Entry(ref)->ResNo, 4711);
    EXPECT_EQ(Entry(ref)->Command, flags.ToString());
    // Null flags clear the command.
    EXPECT_TRUE(Queue().ChangeFlags(ref, nullptr));
    EXPECT_EQ(Value("SELECT Command FROM 'Messages';"), "");
    EXPECT_EQ(Entry(ref)->Command, "");
    // ChangeResNo with null flags changes only ResNo and leaves the cleared command as it is.
    EXPECT_TRUE(Queue().ChangeResNo(ref, 5, nullptr));
    EXPECT_EQ(Value("SELECT ResNo FROM 'Messages';"), "5");
    EXPECT_EQ(Entry(ref)->ResNo, 5);
    EXPECT_EQ(Entry(ref)->Command, "");
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(ref) + " changed resno to: 4711 and command flags"));
}

TEST_F(TMessagesQueueTest, GetNextCommandReadsTheNextRowOfTheQueue)
{
    const int32_t first = Queue().Append(22, 33, 0, 1, 1, "<Flags><RN>1</RN></Flags>", "", 0, 0, 0);
    Queue().Append(22, 33, 0, 2, 1, "<Flags><RN>2</RN></Flags>", "", 0, 0, 0);
    const int32_t third = Queue().Append(22, 33, 0, 1, 1, "<Flags><RN>3</RN></Flags>", "", 0, 0, 0);
    int32_t ref = first;
    TFlagsXml command;
    // The search starts after ref and skips the row whose fourth Append argument is 2, so it lands
    // on third. A second call finds nothing and leaves ref unchanged. Entries are never touched.
    ASSERT_TRUE(Queue().GetNextCommand(ref, 33, 0, 22, 1, 1, command));
    EXPECT_EQ(ref, third);
    EXPECT_EQ(command.GetText("RN"), "3");
    EXPECT_FALSE(Queue().GetNextCommand(ref, 33, 0, 22, 1, 1, command));
    EXPECT_EQ(ref, third);
    EXPECT_EQ(Entries(), std::vector<int32_t>{first});
}

TEST_F(TMessagesQueueTest, FollowUpCarriesTheBufferedOrder)
{
    const int32_t ref = Queue().Append(3, 5, 1, 7, 2, "<Flags/>", "<F><A>1</A></F>", 42, 0, 0);
    const TQueuedMessage buffered = *Entry(ref);
    TFlagsXml command;
    command.AddText("RM", "12");
    // The follow-up takes Client, QueueClient, ResNo and Flags from the buffered order and the
    // command from its argument, which gives "7/2/42/…".
    Queue().Append(4, 6, 1, &buffered, &command);
    EXPECT_EQ(Value("SELECT Client||'/'||QueueClient||'/'||ResNo||'/'||Command||'/'||Flags FROM 'Messages' "
                    "WHERE Automate=6;"),
              "7/2/42/" + command.ToString() + "/<F><A>1</A></F>");
    TFlagsXml second;
    second.AddText("XX", "1");
    // A third argument replaces the flags taken from the buffered order.
    Queue().Append(4, 8, 1, &buffered, &command, &second);
    EXPECT_EQ(Value("SELECT Flags FROM 'Messages' WHERE Automate=8;"), second.ToString());
    // A null buffered order or a null command throws and stores nothing, so the count stays at 3.
    EXPECT_THROW(Queue().Append(4, 6, 1, nullptr, &command), TMyException);
    EXPECT_THROW(Queue().Append(4, 6, 1, &buffered, nullptr), TMyException);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "3");
}

class TMessagesFailureTest : public TMessagesTest {
protected:
    // Inserts of orders with the command "fail" are refused by the database.
    void RefuseFailingCommands()
    {
        // Exec returns 0 on success. The trigger aborts only inserts whose Command is 'fail'.
        ASSERT_EQ(master.GetConnection()->Exec("CREATE TRIGGER refuse BEFORE INSERT ON 'Messages' WHEN "
                                               "NEW.Command='fail' BEGIN SELECT RAISE(ABORT,'refused'); END;"),
                  0);
    }
};

TEST_F(TMessagesFailureTest, FailedAppendThrowsOrReturnsZeroBySwitch)
{
    // Queue() runs first so that the table exists before the trigger is created on it.
    Queue();
    RefuseFailingCommands();
    EXPECT_THROW(Queue().Append(3, 5, 1, 1, 0, "fail", "", 0, 0, 0), TMyException);
    EXPECT_TRUE(host.HasLine(2, "database: message append failed - refused"));
    // The switch takes effect only after Restart. From then on a failed append returns 0 and adds
    // neither an entry nor a count.
    config->SetValue("Debug", "MessageException", "false");
    Restart();
    EXPECT_EQ(Queue().Append(3, 5, 1, 1, 0, "fail", "", 0, 0, 0), 0);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Queue().GetTypeCount(0), 0);
}

TEST_F(TMessagesFailureTest, AppendListStoresAllOrNothing)
{
    // Both a null list and an empty list succeed without writing.
    EXPECT_TRUE(Queue().AppendList(nullptr));
    const std::vector<TPendingMessage> none;
    EXPECT_TRUE(Queue().AppendList(&none));

    const std::vector<TPendingMessage> good{{22, 33, 1, 1, "<a/>", 10, 0, 0}, {22, 33, 1, 2, "<b/>", 11, 0, 0}};
    EXPECT_TRUE(Queue().AppendList(&good));
    EXPECT_EQ(Entries().size(), 2u);
    // Each element concatenates AutomateClass, QueueClient and ResNo, for example 0, 1 and 10 give
    // "0110".
    EXPECT_EQ(Value("SELECT group_concat(AutomateClass||QueueClient||ResNo) FROM 'Messages';"), "0110,0211");
    EXPECT_EQ(Queue().GetTypeCount(22), 2);

    RefuseFailingCommands();
    const std::vector<TPendingMessage> broken{
        {23, 34, 1, 1, "<c/>", 12, 0, 0}, {22, 33, 1, 1, "<d/>", 13, 0, 0}, {23, 34, 1, 1, "fail", 14, 0, 0}};
    // The third element fails, so the two stored before it are taken back. The counts for 22 and
    // 23 keep their earlier values.
    EXPECT_FALSE(Queue().AppendList(&broken));
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "2");
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(Queue().GetTypeCount(22), 2);
    EXPECT_EQ(Queue().GetTypeCount(23), 0);
    EXPECT_EQ(Queue().GetTypeCount(0), 2);
}

// A write of another thread on the shared connection while the list is being stored must
// not be taken back by the list's rollback.
TEST_F(TMessagesFailureTest, AppendListRollbackKeepsOtherThreadsWrites)
{
    Queue();
    RefuseFailingCommands();
    std::future<void> writer;
    // The hook fires at the first level-6 " stored " line, while the list's transaction is still
    // open. It starts a config write on another thread and waits up to 300 ms for it.
    host.OnLog = [&](int32_t level, const xstring& text) {
        if (level != 6 || writer.valid() || text.find(" stored ") == std::string::npos)
            return;
        writer = std::async(std::launch::async, [&] { config->SetValue("Test", "Other", "kept"); });
        // Done at once on an unguarded handle; waits for the transaction's end otherwise.
        writer.wait_for(std::chrono::milliseconds(300));
    };
    const std::vector<TPendingMessage> broken{{22, 33, 1, 1, "<c/>", 12, 0, 0}, {22, 33, 1, 1, "fail", 13, 0, 0}};
    EXPECT_FALSE(Queue().AppendList(&broken));
    // The writer must have started, or the test would prove nothing.
    ASSERT_TRUE(writer.valid());
    writer.get();
    host.OnLog = nullptr;
    std::string value;
    config->GetValue("Test", "Other", value, "");
    // The other thread's value survives the rollback, while no message row does.
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "0");
}

TEST_F(TMessagesQueueTest, IsQueueEmptyOnlyTriesTheLock)
{
    EXPECT_TRUE(Queue().IsQueueEmpty());
    Add(1);
    EXPECT_FALSE(Queue().IsQueueEmpty());
}

// While another thread holds the queue lock, IsQueueEmpty answers false at once and Count
// still counts.
TEST_F(TMessagesQueueTest, IsQueueEmptyAndCountDoNotWaitForTheQueueLock)
{
    TMessages& queue = Queue();
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        // The holder keeps the queue lock until release is set, and held tells the test when the
        // lock is taken.
        scope_lock lock(queue);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto answers = std::async(std::launch::async, [&] { return std::make_pair(queue.IsQueueEmpty(), queue.Count(0)); });
    // The answers must come within 10 seconds while the lock is held. Otherwise the calls wait for
    // the lock.
    const bool answered = answers.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered);
    // Under the held lock IsQueueEmpty answers false even though the queue is empty. Once the lock
    // is free it answers true.
    EXPECT_EQ(answers.get(), std::make_pair(false, int64_t{0}));
    EXPECT_TRUE(queue.IsQueueEmpty());
}

TEST_F(TMessagesQueueTest, DeletingAPendingHeadTakesItOutOfMemory)
{
    const int32_t head = Add(1);
    const int32_t next = Add(2);
    // Delete with 0 on a head that was never handed out does not throw. It drops the head from
    // memory and its row, and promotes next.
    EXPECT_NO_THROW(Queue().Delete(head, 0));
    EXPECT_EQ(Entries(), std::vector<int32_t>{next});
    EXPECT_TRUE(Entry(next)->Pending);
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
    EXPECT_EQ(Value("SELECT group_concat(Ref) FROM 'Messages';"), std::to_string(next));
}

TEST_F(TMessagesFailureTest, AFailedFinishIsLoggedAndTheQueueMovesOn)
{
    const int32_t head = Add(1);
    const int32_t next = Add(2);
    // The trigger aborts every delete from here on.
    ASSERT_EQ(master.GetConnection()->Exec("CREATE TRIGGER keep BEFORE DELETE ON 'Messages' "
                                           "BEGIN SELECT RAISE(ABORT,'kept'); END;"),
              0);
    HandOut(head);
    Queue().Delete(head, 4);
    // The failed finish is logged at level 2 with the database's message, and the entry still
    // moves on to the next row.
    EXPECT_TRUE(host.HasLine(2, "database: ref: " + std::to_string(head) + " deleted by automate: 5.4 failed - kept"));
    EXPECT_EQ(Entries(), std::vector<int32_t>{next});
}

TEST(TQueuedMessageTest, RowWithoutRefGivesAnEmptyEntry)
{
    // An empty result yields a zeroed entry whose key is 0 and which counts as pending.
    SQLite::TSQLResult row;
    const TQueuedMessage empty = TQueuedMessage::FromRow(row);
    EXPECT_EQ(empty.Ref, 0);
    EXPECT_EQ(empty.Automate, 0);
    EXPECT_EQ(empty.MessageID, 0);
    EXPECT_TRUE(empty.Command.empty());
    EXPECT_EQ(empty.Key(), 0u);
    EXPECT_TRUE(empty.Pending);
}

// The finish of a handed-out order stores its follow-ups and the work of the caller and
// removes its row, all or nothing; the Delete that ends the work then writes nothing more.
TEST_F(TMessagesFailureTest, FinishWithRemovesTheRowTogetherWithItsFollowUpsAndDeleteWritesNothing)
{
    const int32_t head = Add(1);
    const int32_t next = Add(2);
    HandOut(head);
    const std::vector<TPendingMessage> followUps{{22, 33, 1, 1, "<a/>", 10, 0, 0}};
    const std::string both = std::to_string(head) + "," + std::to_string(next);

    // A callback that returns false takes everything back: both rows stay, and no follow-up is
    // stored or counted.
    EXPECT_FALSE(Queue().FinishWith(head, followUps, [] { return false; }));
    EXPECT_EQ(Value("SELECT group_concat(Ref) FROM 'Messages';"), both);
    EXPECT_EQ(Queue().GetTypeCount(22), 0);

    const auto changeNext = [&] {
        // The callback writes on the same connection inside the transaction of FinishWith.
        return master.GetConnection()->Exec("UPDATE 'Messages' SET ResNo=7 WHERE Ref=?;", {int64_t{next}}) == 0;
    };
    // In one step the head's row goes, the follow-up row is stored, and the caller's update lands.
    ASSERT_TRUE(Queue().FinishWith(head, followUps, changeNext));
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages' WHERE Ref=" + std::to_string(head) + ";"), "0");
    EXPECT_EQ(Value("SELECT ResNo FROM 'Messages' WHERE Ref=" + std::to_string(next) + ";"), "7");
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages' WHERE MessageID=22 AND Automate=33;"), "1");

    // A write now would fail and say so.
    ASSERT_EQ(master.GetConnection()->Exec("CREATE TRIGGER keep BEFORE DELETE ON 'Messages' "
                                           "BEGIN SELECT RAISE(ABORT,'kept'); END;"),
              0);
    // Any delete would now fail. The success line at level 6 shows that this Delete wrote nothing
    // after FinishWith.
    Queue().Delete(head, 4);
    EXPECT_TRUE(host.HasLine(6, "database: ref: " + std::to_string(head) + " deleted by automate: 5.4"));
    const std::vector<int32_t> entries = Entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), next), entries.end());
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
    EXPECT_EQ(Queue().GetTypeCount(22), 1);
}
