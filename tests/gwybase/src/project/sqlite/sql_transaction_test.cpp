#include <gtest/gtest.h>

#include <thread>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/exception/shared_lock.h"
#include "platform/event.h"
#include "project/sqlite/sql.h"
#include "base/src/generic/thread/wait_for.h"

namespace {

class TSQLTransactionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        ASSERT_EQ(master.Execute("CREATE TABLE t (who TEXT);"), 0);
    }

    std::string Rows()
    {
        SQLite::TSQLResult result;
        master.Execute("SELECT group_concat(who, ',') FROM (SELECT who FROM t ORDER BY who);", &result);
        return result.Get(0) ? result.Get(0) : "";
    }

    // Thread A runs a transaction on one object; thread B writes through another object on
    // the same handle while it is open. B's statement must wait for A's end, never run
    // inside A's transaction.
    void RunTwoThreads(bool commit, bool& otherFinishedInside)
    {
        TSQLBase first(&master);
        TSQLBase second(&master);
        platform::TEvent started;
        platform::TEvent otherDone;
        std::thread a([&] {
            // The object's lock before the transaction's handle mutex, as the stores take them.
            scope_lock own(first);
            TSQLTransaction transaction(first);
            ASSERT_TRUE(transaction.IsActive());
            first.Execute("INSERT INTO t VALUES('A');");
            started.Set();
            // B can only finish here if its statement ran inside this transaction.
            otherFinishedInside = otherDone.Wait(300);
            if (commit)
                EXPECT_TRUE(transaction.Commit());
            else
                transaction.Rollback();
        });
        std::thread b([&] {
            ASSERT_TRUE(started.Wait(kTestPatienceMs));
            EXPECT_EQ(second.Execute("INSERT INTO t VALUES('B');"), 0);
            otherDone.Set();
        });
        a.join();
        b.join();
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
};

} // namespace

TEST_F(TSQLTransactionTest, RollbackKeepsAnotherThreadsStatement)
{
    bool inside = true;
    RunTwoThreads(false, inside);
    EXPECT_FALSE(inside);
    EXPECT_EQ(Rows(), "B");
}

TEST_F(TSQLTransactionTest, CommitThenAnotherThreadsStatement)
{
    bool inside = true;
    RunTwoThreads(true, inside);
    EXPECT_FALSE(inside);
    EXPECT_EQ(Rows(), "A,B");
}

TEST_F(TSQLTransactionTest, EndsWithTheScope)
{
    // The object's lock before the transactions' handle mutex, as the stores take them.
    scope_lock own(master);
    {
        TSQLTransaction transaction(master);
        ASSERT_TRUE(transaction.IsActive());
        master.Execute("INSERT INTO t VALUES('x');");
    }
    EXPECT_EQ(Rows(), "");
    {
        TSQLTransaction transaction(master.GetConnection());
        master.Execute("INSERT INTO t VALUES('y');");
        EXPECT_TRUE(transaction.Commit());
        EXPECT_FALSE(transaction.IsActive());
        EXPECT_FALSE(transaction.Commit());
    }
    EXPECT_EQ(Rows(), "y");
    // A transaction can start again after the handle's mutex was released.
    TSQLTransaction again(master);
    EXPECT_TRUE(again.IsActive());
}

TEST_F(TSQLTransactionTest, InactiveWithoutConnection)
{
    TSQLBase closed(folder.File("closed.gwy"));
    TSQLTransaction transaction(closed);
    EXPECT_FALSE(transaction.IsActive());
    EXPECT_FALSE(transaction.Commit());
    TSQLTransaction none(nullptr);
    EXPECT_FALSE(none.IsActive());
}

TEST_F(TSQLTransactionTest, NestedBeginFailsAndLeavesTheOuterOne)
{
    scope_lock own(master);
    TSQLTransaction outer(master);
    ASSERT_TRUE(outer.IsActive());
    master.Execute("INSERT INTO t VALUES('o');");
    testing::internal::CaptureStderr();
    {
        TSQLTransaction inner(master);
        EXPECT_FALSE(inner.IsActive());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outer.Commit());
    EXPECT_EQ(Rows(), "o");
}

// Once the transaction has ended (committed, or never begun) other threads' statements on
// the handle run at once, even while the helper object still lives.
TEST_F(TSQLTransactionTest, HandleIsFreeOnceTheTransactionEnds)
{
    enum class End { Commit, FailedBegin };
    for (const End end : {End::Commit, End::FailedBegin}) {
        TSQLBase first(&master);
        TSQLBase second(&master);
        platform::TEvent ended;
        platform::TEvent otherDone;
        bool otherRan = false;
        testing::internal::CaptureStderr();
        std::thread a([&] {
            if (end == End::FailedBegin) {
                ASSERT_EQ(first.Execute("BEGIN TRANSACTION;"), 0);
            }
            TSQLTransaction transaction(first);
            if (end == End::Commit) {
                ASSERT_TRUE(transaction.IsActive());
                ASSERT_TRUE(transaction.Commit());
            } else {
                ASSERT_FALSE(transaction.IsActive());
            }
            ended.Set();
            otherRan = otherDone.Wait(10000);
        });
        std::thread b([&] {
            ASSERT_TRUE(ended.Wait(kTestPatienceMs));
            EXPECT_EQ(second.Execute("SELECT 1;"), 0);
            otherDone.Set();
        });
        a.join();
        b.join();
        testing::internal::GetCapturedStderr();
        if (end == End::FailedBegin)
            master.Execute("ROLLBACK TRANSACTION;");
        EXPECT_TRUE(otherRan) << (end == End::Commit ? "commit" : "failed begin");
    }
}
