/*
 * Tests row edits made from outside the dispatcher through TMessages::EditRows. Each edit names
 * the rows it touches with a SELECT of Refs, then runs its own statement. After an edit, queue
 * heads and per-type counts follow the rows' new state. Rows already handed out make the whole
 * edit fail, and a failing in-transaction step rolls it back.
 */
#include <gtest/gtest.h>

#include "messages_fixture.h"

namespace {

// A change of rows from outside the dispatcher, with the statement's own parameters.
TMessages::TRowEdit Edit(const std::string& where, SQLite::TSQLParams params, const std::string& statement,
                         SQLite::TSQLParams statementParams)
{
    TMessages::TRowEdit edit;
    // With where "Ref=?" this becomes "SELECT Ref FROM 'Messages' WHERE Ref=?;", so the Refs are
    // read with the same parameters the statement uses.
    edit.Touched = "SELECT Ref FROM 'Messages' WHERE " + where + ";";
    edit.TouchedParams = std::move(params);
    edit.Statement = statement;
    edit.StatementParams = std::move(statementParams);
    return edit;
}

TEST_F(TMessagesTest, RowsMovedToAnotherTypeAreHeadsAndCountedThere)
{
    const int32_t first = Add(1, 3);
    const int32_t second = Add(1, 3);
    // Both rows are type 3, so second waits behind first and only first is a head.
    ASSERT_EQ(Entries(), std::vector<int32_t>{first});
    TMessages::TRowEdit edit =
        Edit("Ref=?", {int64_t{second}}, "UPDATE 'Messages' SET MessageID=7 WHERE Ref=?;", {int64_t{second}});
    ASSERT_TRUE(Queue().EditRows(edit));
    std::vector<int32_t> heads = Entries();
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(heads, (std::vector<int32_t>{first, second}));
    EXPECT_EQ(Queue().GetTypeCount(3), 1);
    EXPECT_EQ(Queue().GetTypeCount(7), 1);
    EXPECT_EQ(Entry(second)->MessageID, 7);
}

TEST_F(TMessagesTest, HeldRowsRefuseTheEditAndAFailingStepRollsItBack)
{
    const int32_t held = Add(1, 3);
    const int32_t waiting = Add(1, 4);
    HandOut(held);
    // A where of "1" touches every row, including the one already handed out.
    TMessages::TRowEdit all = Edit("1", {}, "DELETE FROM 'Messages';", {});
    EXPECT_FALSE(Queue().EditRows(all));
    // HeldRef names the handed-out row that refused the edit, and no row is deleted.
    EXPECT_EQ(all.HeldRef, held);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "2");

    TMessages::TRowEdit failing =
        Edit("Ref=?", {int64_t{waiting}}, "DELETE FROM 'Messages' WHERE Ref=?;", {int64_t{waiting}});
    // A false return fails the edit and rolls back the delete, and HeldRef stays 0 because no row
    // was held.
    failing.InTransaction = [](SQLite::TSQLBaseConnection&) { return false; };
    EXPECT_FALSE(Queue().EditRows(failing));
    EXPECT_EQ(failing.HeldRef, 0);
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "2");
    ASSERT_NE(Entry(waiting), nullptr);

    TMessages::TRowEdit single =
        Edit("Ref=?", {int64_t{waiting}}, "DELETE FROM 'Messages' WHERE Ref=?;", {int64_t{waiting}});
    EXPECT_TRUE(Queue().EditRows(single));
    EXPECT_EQ(Entries(), std::vector<int32_t>{held});
    // The successful delete leaves the held entry not pending.
    EXPECT_FALSE(Entry(held)->Pending);
}

TEST_F(TMessagesTest, ReleaseOfATimedRowDeletedFromOutsideDoesNothing)
{
    const int32_t timed = Add(1, 3, 0, InSeconds(600));
    // A delay above 500 seconds shows the row waits on a scheduled "_timed_message" task.
    ASSERT_GT(TimedTaskDelay(), 500);
    TMessages::TRowEdit edit =
        Edit("Ref=?", {int64_t{timed}}, "DELETE FROM 'Messages' WHERE Ref=?;", {int64_t{timed}});
    EXPECT_TRUE(Queue().EditRows(edit));
    // Releasing the already deleted row adds back neither a database row nor a queue entry.
    Queue().ReleaseTimedMessage(static_cast<unsigned long>(timed));
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "0");
    EXPECT_TRUE(Entries().empty());
}

} // namespace
