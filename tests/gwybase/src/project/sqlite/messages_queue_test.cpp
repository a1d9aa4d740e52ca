/*
 * Checks the SQLite message queue through TSQLMessagesTestBase. The base supplies the master
 * connection and the messages object, Add to append a row with an optional due time, client and
 * ResNo, and Restart to build the queue again with or without history. A row is ready when its
 * ExecuteTime is 0, delayed when it holds a due time, and finished when its TimeStamp is NULL;
 * queue heads, the list, the delayed lookups and the archive are checked against those states. The
 * archive tests show that the copy into history.messages and the delete from Messages succeed or
 * fail together. The last test runs the calls before the master is open.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/exception/myexception.h"
#include "gwybase/src/project/sqlite/golden_file.h"
#include "gwybase/src/project/sqlite/messages_test_base.h"

namespace {

class TSQLMessagesQueueTest : public TSQLMessagesTestBase {};

// The queue's table, views and index as SQLite keeps them, against golden/messages_schema.golden.
TEST_F(TSQLMessagesQueueTest, CreatesTableViewsAndIndex)
{
    // A sorted map keyed by type and name gives the golden comparison a stable order.
    std::map<std::string, std::string> stored;
    SQLite::TSQLResult objects;
    master.Execute("SELECT type,name,sql FROM sqlite_master WHERE sql NOT NULL;", &objects);
    for (const auto& row : objects.Rows())
        stored[row[0] + " " + row[1]] = row[2];
    ExpectGolden(TGoldenEntries(stored.begin(), stored.end()), "messages_schema.golden",
                 "The message queue's schema: type and name, the statement SQLite keeps.");
}

TEST_F(TSQLMessagesQueueTest, ExistingViewAndRowsSurviveARestart)
{
    // Replaces the view with a different body; after the restart this body is still there, so an
    // existing view is not rebuilt.
    master.Execute("DROP VIEW 'Messages.List'; CREATE VIEW 'Messages.List' AS SELECT 1 AS MessageID, 2 AS Orders;");
    const int64_t ref = Add(3);
    Restart(false);
    EXPECT_EQ(Value("SELECT sql FROM sqlite_master WHERE name='Messages.List';"),
              "CREATE VIEW 'Messages.List' AS SELECT 1 AS MessageID, 2 AS Orders");
    EXPECT_EQ(Refs("Messages"), std::to_string(ref));
}

TEST_F(TSQLMessagesQueueTest, RestartReleasesPastDueRowsOnly)
{
    const int64_t past = Add(1, 1, InMinutes(-5));
    const int64_t future = InMinutes(5);
    const int64_t later = Add(1, 1, future);
    Restart(false);
    // The past-due row gets ExecuteTime 0 and becomes the queue head, while the future row keeps
    // its due time.
    EXPECT_EQ(Value("SELECT ExecuteTime FROM Messages WHERE Ref=" + std::to_string(past) + ";"), "0");
    EXPECT_EQ(Value("SELECT ExecuteTime FROM Messages WHERE Ref=" + std::to_string(later) + ";"),
              std::to_string(future));
    EXPECT_EQ(Refs("Messages.QueueHeads"), std::to_string(past));
}

TEST_F(TSQLMessagesQueueTest, QueueHeadsAreTheSmallestReadyRefOfEachQueue)
{
    const int64_t finished = Add(7);
    // TimeStamp NULL marks the row finished, so it is no head even though its Ref is the smallest.
    master.Execute("UPDATE Messages SET TimeStamp=NULL WHERE Ref=" + std::to_string(finished) + ";");
    Add(7, 1, InMinutes(10));              // delayed: never a head
    const int64_t headA = Add(7);
    Add(7);
    Add(7, 2);                             // another client, same queue
    const int64_t headB = Add(8);

    SQLite::TSQLResult heads = messages->GetQueueHeads();
    // Two heads come back, headA then headB, each with 12 columns.
    ASSERT_EQ(heads.RowCount(), 2);
    EXPECT_EQ(heads.ColumnCount(), 12);
    EXPECT_EQ(std::string(heads.Get("Ref")), std::to_string(headA));
    ASSERT_TRUE(heads.Next());
    EXPECT_EQ(std::string(heads.Get("Ref")), std::to_string(headB));
}

TEST_F(TSQLMessagesQueueTest, ListCountsReadyRowsPerMessageType)
{
    Add(4, 1, InMinutes(10));
    // A delayed row is not counted.
    EXPECT_EQ(messages->GetList().RowCount(), 0);
    Add(4);
    Add(4);
    Add(9);
    // Message 4 has two ready rows and message 9 has one; the delayed row of message 4 is still
    // left out.
    SQLite::TSQLResult list = messages->GetList();
    ASSERT_EQ(list.RowCount(), 2);
    ASSERT_EQ(list.ColumnCount(), 2);
    EXPECT_STREQ(list.Get("MessageID"), "4");
    EXPECT_STREQ(list.Get("Orders"), "2");
    ASSERT_TRUE(list.Next());
    EXPECT_STREQ(list.Get("MessageID"), "9");
    EXPECT_STREQ(list.Get("Orders"), "1");
}

TEST_F(TSQLMessagesQueueTest, NextDelayedIsTheEarliestDueTime)
{
    uint32_t ref = 77;
    int64_t executeTime = 77;
    Add(1);
    // With only a ready row there is nothing delayed: the call returns false and sets both outputs
    // to 0.
    EXPECT_FALSE(messages->GetNextDelayed(ref, executeTime));
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(executeTime, 0);

    const int64_t late = InMinutes(30);
    const int64_t early = InMinutes(10);
    Add(1, 1, late);
    // The earlier due time wins, though its row was added later and has the larger Ref.
    const int64_t earlyRef = Add(1, 1, early);
    EXPECT_TRUE(messages->GetNextDelayed(ref, executeTime));
    EXPECT_EQ(ref, static_cast<uint32_t>(earlyRef));
    EXPECT_EQ(executeTime, early);
}

TEST_F(TSQLMessagesQueueTest, DeleteDelayedKeepsReadyRows)
{
    const int64_t ready = Add(1);
    Add(1, 1, InMinutes(10));
    Add(2, 3, InMinutes(20));
    messages->DeleteDelayed();
    // Both delayed rows go, across message types and clients; only the ready row stays.
    EXPECT_EQ(Refs("Messages"), std::to_string(ready));
}

TEST_F(TSQLMessagesQueueTest, ArchiveMovesFinishedRowsWithTheirRefs)
{
    Restart(true);
    const int64_t first = Add(1);
    const int64_t open = Add(1);
    // MessageID 2, client 3, no due time and ResNo 4711, as the check below reads back.
    const int64_t second = Add(2, 3, 0, 4711);
    ASSERT_TRUE(messages->Done(static_cast<uint32_t>(first)));
    ASSERT_TRUE(messages->Done(static_cast<uint32_t>(second)));

    messages->ArchiveDone();
    // The open row stays, and both finished rows move over with their Refs kept.
    EXPECT_EQ(Refs("Messages"), std::to_string(open));
    EXPECT_EQ(Refs("history.messages"), std::to_string(first) + "," + std::to_string(second));
    EXPECT_EQ(Value("SELECT Client||'/'||ResNo||'/'||MessageID||'/'||Command FROM 'history.messages' WHERE Ref=" +
                    std::to_string(second) + ";"),
              "3/4711/2/cmd");

    // Nothing finished now, but the history holds rows: it stays.
    messages->ArchiveDone();
    EXPECT_TRUE(master.GetConnection()->ExistTable("history.messages"));
    EXPECT_EQ(Refs("history.messages"), std::to_string(first) + "," + std::to_string(second));
}

TEST_F(TSQLMessagesQueueTest, ArchiveDropsAnEmptyHistory)
{
    // An empty history table exists before the archive.
    master.GetConnection()->CreateTable("history.messages", LayoutHistoryMessages, false);
    Add(1);
    messages->ArchiveDone();
    EXPECT_FALSE(master.GetConnection()->ExistTable("history.messages"));
    // The ready row is not archived.
    EXPECT_EQ(Value("SELECT count(*) FROM Messages;"), "1");
}

TEST_F(TSQLMessagesQueueTest, ArchiveDeletesNothingThatWasNotCopied)
{
    Restart(true);
    // A history table with only a Ref column cannot take the copy.
    master.Execute("CREATE TABLE 'history.messages' (Ref INTEGER);");
    const int64_t ref = Add(1);
    messages->Done(static_cast<uint32_t>(ref));
    messages->ArchiveDone();
    // The finished row is still in Messages, and nothing reached history.
    EXPECT_EQ(Refs("Messages", "WHERE TimeStamp IS NULL"), std::to_string(ref));
    EXPECT_EQ(Value("SELECT count(*) FROM 'history.messages';"), "0");
}

// Copy and delete go together: when the delete fails, the copy is undone, so the next
// archive does not copy the same rows a second time.
TEST_F(TSQLMessagesQueueTest, ArchiveUndoesTheCopyWhenTheDeleteFails)
{
    Restart(true);
    // Makes every delete from Messages fail.
    master.Execute("CREATE TRIGGER 'keep' BEFORE DELETE ON 'Messages' BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    const int64_t ref = Add(1);
    messages->Done(static_cast<uint32_t>(ref));
    messages->ArchiveDone();
    // The history table made for the copy goes with it.
    EXPECT_FALSE(master.GetConnection()->ExistTable("history.messages"));
    EXPECT_EQ(Refs("Messages", "WHERE TimeStamp IS NULL"), std::to_string(ref));

    master.Execute("DROP TRIGGER 'keep';");
    messages->ArchiveDone();
    // Once deletes work again, the row is archived exactly once.
    EXPECT_EQ(Refs("history.messages"), std::to_string(ref));
    EXPECT_EQ(Value("SELECT count(*) FROM Messages;"), "0");
}

TEST(TSQLMessagesNoHandleTest, StatementsGiveNeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("data.gwy"));
    // The master is not open when this object is built.
    TSQLMessages messages(&master, true);
    uint32_t ref = 1;
    int64_t executeTime = 1;
    EXPECT_EQ(messages.GetQueueHeads().RowCount(), 0);
    EXPECT_EQ(messages.GetList().RowCount(), 0);
    EXPECT_FALSE(messages.GetNextDelayed(ref, executeTime));
    // ref is set to 0 even though no statement ran.
    EXPECT_EQ(ref, 0u);
    messages.DeleteDelayed();
    messages.ArchiveDone();
    EXPECT_FALSE(messages.Done(1));
    EXPECT_EQ(messages.Count(0), 0);
    EXPECT_EQ(messages.GetNext(0, 1, 0, 1, 0, 1).RowCount(), 0);
    // Append reports the missing handle by throwing, where the other calls return neutral values.
    try {
        messages.Append(1, 1, 1, "", "", 1, 0, "", 0, 0);
        ADD_FAILURE() << "Append without a handle must throw";
    } catch (const TMyException& error) {
        EXPECT_EQ(error.Message(), "SQLHandle");
        EXPECT_EQ(error.Function(), "Lock");
    }
    // Opened later, the same object works without being rebuilt.
    ASSERT_TRUE(master.Open());
    // Built on the now open master; the Append below goes through the object made before Open.
    TSQLMessages built(&master, false);
    EXPECT_GT(messages.Append(1, 1, 1, "", "", 1, 0, "", 0, 0), 0);
}

} // namespace
