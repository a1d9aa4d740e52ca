/*
 * Checks single rows of the message queue: what Append stores and returns, how Done, SetCommand,
 * SetResNo and the delete and count calls change or read rows, and how GetNext walks a queue. The
 * fixture's Column and Type helpers read one column, or its SQLite storage type, of the row with a
 * given Ref. Finish marks a row finished in the same way Done does when history is kept. Texts
 * reach SQLite as given, and under concurrent inserts on one handle each Append returns the Ref of
 * its own row.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/regex.h"
#include "gwybase/src/project/sqlite/messages_test_base.h"

namespace {

class TSQLMessagesRowsTest : public TSQLMessagesTestBase {
protected:
    std::string Column(int64_t ref, const std::string& column)
    {
        return Value("SELECT " + column + " FROM Messages WHERE Ref=" + std::to_string(ref) + ";");
    }
    std::string Type(int64_t ref, const std::string& column)
    {
        // typeof shows whether SQLite stored the value as integer or as text.
        return Column(ref, "typeof(" + column + ")");
    }
    void Finish(int64_t ref) { master.Execute("UPDATE Messages SET TimeStamp=NULL WHERE Ref=" + std::to_string(ref) + ";"); }
};

TEST_F(TSQLMessagesRowsTest, AppendStoresEveryColumn)
{
    // The arguments, as read back: MessageID 21, Client 2, QueueClient 3, Command, Flags, Automate
    // 6, AutomateClass 1, MessageType, ResNo and ExecuteTime.
    const int64_t ref = messages->Append(21, 2, 3, "<C/>", "F1", 6, 1, "Posting", 4294967295u, 0);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(Column(ref, "Client||'|'||MessageID||'|'||MessageType||'|'||Command||'|'||Flags||'|'||Automate||'|'||"
                          "AutomateClass||'|'||QueueClient||'|'||ResNo||'|'||ExecuteTime"),
              "2|21|Posting|<C/>|F1|6|1|3|4294967295|0");
    // ResNo 4294967295, the largest uint32, is kept whole, and both numbers are stored as
    // integers.
    EXPECT_EQ(Type(ref, "ExecuteTime"), "integer");
    EXPECT_EQ(Type(ref, "ResNo"), "integer");
    // Refs rise by one per append, and a negative client is stored as -1.
    EXPECT_EQ(messages->Append(21, -1, 3, "", "", 6, 1, "", 0, 0), ref + 1);
    EXPECT_EQ(Column(ref + 1, "Client"), "-1");
}

TEST_F(TSQLMessagesRowsTest, AppendWithADueTimeIsDelayed)
{
    const int64_t due = InMinutes(60);
    const int64_t ref = Add(1, 1, due);
    EXPECT_EQ(Column(ref, "ExecuteTime"), std::to_string(due));
    // A row with a due time is not a queue head.
    EXPECT_EQ(messages->GetQueueHeads().RowCount(), 0);
    const int64_t negative = Add(1, 1, -5);
    // A negative due time is stored as given.
    EXPECT_EQ(Column(negative, "ExecuteTime"), "-5");
}

TEST_F(TSQLMessagesRowsTest, TimeStampHasPointsBetweenDateParts)
{
    const int64_t ref = Add(1);
    const std::string stamp = Column(ref, "TimeStamp");
    // The stamp has points between the date parts, three digits of milliseconds and nothing after.
    EXPECT_TRUE(platform::TRegex(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\z)", 0).Search(stamp)) << stamp;
}

// Texts go in as bound values: quotes and SQL in them are stored as they are.
TEST_F(TSQLMessagesRowsTest, TextsAreStoredUnchanged)
{
    const std::string hostile = "O'Neil'); DELETE FROM Messages; --";
    const int64_t keep = Add(1);
    const int64_t ref = messages->Append(1, 1, 1, hostile, hostile, 5, 0, hostile, 0, 0);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(Column(ref, "Command"), hostile);
    EXPECT_EQ(Column(ref, "Flags"), hostile);
    EXPECT_EQ(Column(ref, "MessageType"), hostile);
    ASSERT_TRUE(messages->SetCommand(static_cast<uint32_t>(keep), hostile + "2"));
    EXPECT_EQ(Column(keep, "Command"), hostile + "2");
    ASSERT_TRUE(messages->SetCommandAndResNo(static_cast<uint32_t>(keep), 99, "a'b"));
    EXPECT_EQ(Column(keep, "Command||'/'||ResNo"), "a'b/99");
    // There are still two rows, so the DELETE inside the text never ran.
    EXPECT_EQ(Value("SELECT count(*) FROM Messages;"), "2");
}

// Each thread must get back the Ref of its own row while the others insert on the same handle.
TEST_F(TSQLMessagesRowsTest, AppendReturnsItsOwnRefUnderConcurrentInserts)
{
    constexpr int kThreads = 4;
    constexpr int kRows = 50;
    std::vector<std::vector<int64_t>> refs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own TSQLBase on the master's handle and inserts a foreign row
            // before each Append, so another insert always lands near the one whose Ref Append
            // returns.
            TSQLBase other(&master);
            for (int i = 0; i < kRows; ++i) {
                other.Execute("INSERT INTO 'Messages' (Client,MessageID,Automate,AutomateClass,QueueClient) "
                              "VALUES(9,9,9,9,9);");
                refs[t].push_back(messages->Append(1, 1, 1, "t" + std::to_string(t), "", 5, 0, "", 0, 0));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each returned Ref must hold the Command its own thread wrote, for 4 threads of 50 rows each.
    for (int t = 0; t < kThreads; ++t)
        for (int64_t ref : refs[t])
            ASSERT_EQ(Column(ref, "Command"), "t" + std::to_string(t)) << ref;
}

TEST_F(TSQLMessagesRowsTest, GetNextFollowsTheQueueInRefOrder)
{
    const int64_t first = Add(7, 1);
    Add(8, 1);                          // other message type
    Add(7, 1, InMinutes(5));            // delayed
    const int64_t second = Add(7, 2);   // other client
    const int64_t third = Add(7, 1);

    // With the fifth argument 0, the next ready type-7 row after first is second, from client 2;
    // the type-8 row and the delayed row are passed over.
    SQLite::TSQLResult next = messages->GetNext(static_cast<uint32_t>(first), 5, 0, 7, 0, 1);
    ASSERT_EQ(next.RowCount(), 1);
    EXPECT_EQ(next.ColumnCount(), 12);
    EXPECT_EQ(std::string(next.Get("Ref")), std::to_string(second));

    // With the fifth argument 1, the client 2 row is passed over and third comes next.
    next = messages->GetNext(static_cast<uint32_t>(first), 5, 0, 7, 1, 1);
    ASSERT_EQ(next.RowCount(), 1);
    EXPECT_EQ(std::string(next.Get("Ref")), std::to_string(third));

    // No ready type-7 row follows third, and setting the third argument to 1 or the sixth to 2
    // matches none of the stored rows.
    EXPECT_EQ(messages->GetNext(static_cast<uint32_t>(third), 5, 0, 7, 0, 1).RowCount(), 0);
    EXPECT_EQ(messages->GetNext(0, 5, 1, 7, 0, 1).RowCount(), 0);
    EXPECT_EQ(messages->GetNext(0, 5, 0, 7, 0, 2).RowCount(), 0);
}

// With history kept, a finished order stays in the table; it must not run a second time.
TEST_F(TSQLMessagesRowsTest, GetNextSkipsAFinishedHistoryRow)
{
    Restart(true);
    const int64_t current = Add(20);
    const int64_t charged = Add(20);
    const int64_t waiting = Add(20);
    ASSERT_TRUE(messages->Done(static_cast<uint32_t>(charged)));
    SQLite::TSQLResult next = messages->GetNext(static_cast<uint32_t>(current), 5, 0, 20, 0, 1);
    ASSERT_EQ(next.RowCount(), 1);
    EXPECT_EQ(std::string(next.Get("Ref")), std::to_string(waiting));
}

TEST_F(TSQLMessagesRowsTest, DoneDeletesOrKeepsByTheHistorySwitch)
{
    const int64_t deleted = Add(1);
    // Without history, Done deletes the row.
    EXPECT_TRUE(messages->Done(static_cast<uint32_t>(deleted)));
    EXPECT_EQ(Value("SELECT count(*) FROM Messages;"), "0");

    Restart(true);
    const int64_t kept = Add(1);
    EXPECT_EQ(messages->Count(0), 1);
    EXPECT_TRUE(messages->Done(static_cast<uint32_t>(kept)));
    // With history the row stays, marked finished, and drops out of Count.
    EXPECT_EQ(Column(kept, "TimeStamp IS NULL"), "1");
    EXPECT_EQ(messages->Count(0), 0);
    EXPECT_TRUE(messages->Done(999)); // matches no row, still ran
}

TEST_F(TSQLMessagesRowsTest, GetMessageReplacesTheCallersResult)
{
    const int64_t ref = Add(3, 4, 0, 55);
    SQLite::TSQLResult result;
    // The call fills the caller's result object.
    ASSERT_TRUE(messages->GetMessage(static_cast<uint32_t>(ref), result));
    EXPECT_EQ(result.RowCount(), 1);
    EXPECT_STREQ(result.Get("ResNo"), "55");
    // A missing Ref returns false and leaves the result empty rather than holding the old row.
    EXPECT_FALSE(messages->GetMessage(static_cast<uint32_t>(ref + 1), result));
    EXPECT_EQ(result.RowCount(), 0);
}

TEST_F(TSQLMessagesRowsTest, SetResNoChangesOnlyThatRow)
{
    const int64_t ref = Add(1, 1, 0, 10);
    const int64_t other = Add(1, 1, 0, 10);
    // 4000000000 is beyond int32 and is stored intact; only the named row changes.
    EXPECT_TRUE(messages->SetResNo(static_cast<uint32_t>(ref), 4000000000u));
    EXPECT_EQ(Column(ref, "ResNo"), "4000000000");
    EXPECT_EQ(Column(other, "ResNo"), "10");
    // An unknown Ref still returns true.
    EXPECT_TRUE(messages->SetResNo(12345, 1));
}

TEST_F(TSQLMessagesRowsTest, DeleteDelayedOfMatchesReservationClientAndType)
{
    struct TCase {
        int32_t client;
        int32_t messageId;
        const char* left; // message ids of the rows that stay, by Ref order
    };
    // Zero for client or message type matches any, and only delayed rows of ResNo 50 can go.
    // Worked: for client 2 and any type, the delayed rows of message 2 and message 3 from client 2
    // go, which leaves 1,1,2,3,1,2.
    const TCase cases[] = {
        {0, 0, "1,1,2,3"},      // every delayed row of ResNo 50
        {2, 0, "1,1,2,3,1,2"},  // only client 2
        {0, 2, "1,1,2,3,1,3"},  // only message type 2
        {1, 1, "1,1,2,3,2,2,3"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.left);
        master.Execute("DELETE FROM Messages;");
        Add(1, 1, 0, 50);                // ready: stays
        Add(1, 1, InMinutes(5), 51);     // other reservation
        Add(2, 2, 0, 50);                // ready
        Add(3, 1, InMinutes(5), 51);
        Add(1, 1, InMinutes(5), 50);
        Add(2, 2, InMinutes(5), 50);
        Add(2, 1, InMinutes(5), 50);
        Add(3, 2, InMinutes(5), 50);
        messages->DeleteDelayedOf(test.client, 50, test.messageId);
        EXPECT_EQ(Value("SELECT group_concat(MessageID, ',') FROM (SELECT MessageID FROM Messages ORDER BY Ref);"),
                  test.left);
    }
}

TEST_F(TSQLMessagesRowsTest, FirstRefFindsAnyStoredRowOfTheType)
{
    // No row of type 4 exists yet.
    EXPECT_FALSE(messages->GetFirstRef(4, 0));
    const int64_t finished = Add(4, 2);
    Finish(finished);
    // A finished row still counts; the second argument picks a client, and 0 means any.
    EXPECT_TRUE(messages->GetFirstRef(4, 0));
    EXPECT_TRUE(messages->GetFirstRef(4, 2));
    EXPECT_FALSE(messages->GetFirstRef(4, 1));
    Add(5, 1, InMinutes(5));
    // A delayed row counts too.
    EXPECT_TRUE(messages->GetFirstRef(5, 1));
}

TEST_F(TSQLMessagesRowsTest, CountSkipsFinishedRows)
{
    Add(1, 1);
    Add(1, 1, InMinutes(5));
    Add(1, 2);
    Finish(Add(1, 1));
    // Finished rows are left out and delayed ones counted; the argument picks a client, and 0
    // counts all three.
    EXPECT_EQ(messages->Count(0), 3);
    EXPECT_EQ(messages->Count(1), 2);
    EXPECT_EQ(messages->Count(2), 1);
    EXPECT_EQ(messages->Count(3), 0);
}

} // namespace
