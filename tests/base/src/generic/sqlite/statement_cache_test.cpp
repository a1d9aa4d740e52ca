/*
 * Checks that a connection reuses a prepared statement when the same SQL text comes again, and
 * that the statement cache keeps, resets, bounds and finalizes those statements. The fixture opens
 * a connection on a temp file with one table. LiveStatements counts the statements still prepared
 * on the raw handle, so each test can compare that count with how many statements should be kept
 * after its calls. The last test drives the cache on its own through Take, Return and Clear on a
 * raw sqlite3 handle.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/sqlite/sqlite.h"
#include "generic/sqlite/statement_cache.h"

using namespace SQLite;

namespace {

// Statements not yet finalized on the handle.
int LiveStatements(sqlite3* handle)
{
    // Walks the handle's statement list, starting from nullptr and passing each statement back in
    // to get the next; a handle with nothing prepared gives 0.
    int count = 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement;
         statement = sqlite3_next_stmt(handle, statement))
        ++count;
    return count;
}

class TStatementReuseTest : public testing::Test {
protected:
    // Each test starts from a new file holding the empty table t, with an integer column a and a
    // text column b.
    void SetUp() override
    {
        ASSERT_EQ(db.Open(folder.File("data.gwy"), false), 0);
        ASSERT_EQ(db.Exec("CREATE TABLE t (a INTEGER, b TEXT);"), 0);
    }

    // Renders the rows in insertion order as "a=b;"; the first test expects a NULL b to show as an
    // empty text ("2=;").
    std::string Rows()
    {
        std::string text;
        const TSQLResult result = db.Query("SELECT a, b FROM t ORDER BY rowid;");
        for (const auto& row : result.Rows())
            text += row[0] + "=" + row[1] + ";";
        return text;
    }

    TSqlTestFolder folder;
    TSQLConnection db;
};

} // namespace

TEST_F(TStatementReuseTest, RepeatedTextIsPreparedOnceAndStartsUnbound)
{
    const std::string insert = "INSERT INTO t VALUES (?, ?);";
    ASSERT_EQ(db.Exec(insert, {int64_t{1}, std::string("one")}), 0);
    // The CREATE TABLE of SetUp was a schema change, so the one live statement here is the insert.
    const int afterFirst = LiveStatements(db.Handle());
    EXPECT_EQ(afterFirst, 1);
    // Fewer values than "?": the second stays NULL, not the value of the run before.
    ASSERT_EQ(db.Exec(insert, {int64_t{2}}), 0);
    ASSERT_EQ(db.Exec(insert, {int64_t{3}, std::string("three")}), 0);
    // The count stays the same after two more runs of the same text, so those runs reused the kept
    // statement instead of preparing a new one.
    EXPECT_EQ(LiveStatements(db.Handle()), afterFirst);
    EXPECT_EQ(Rows(), "1=one;2=;3=three;");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE b IS NULL;").Get(0), std::string("1"));
}

TEST_F(TStatementReuseTest, FailedRunIsNotKeptAndTheTextStillWorks)
{
    ASSERT_EQ(db.Exec("CREATE UNIQUE INDEX t_a ON t(a);"), 0);
    const std::string insert = "INSERT INTO t VALUES (?, ?);";
    ASSERT_EQ(db.Exec(insert, {int64_t{1}, std::string("one")}), 0);
    // The duplicate key fails with SQLITE_CONSTRAINT as the return code; the next insert of the
    // same text must still succeed, and the same failure must come back again after it.
    EXPECT_EQ(db.Exec(insert, {int64_t{1}, std::string("again")}), SQLITE_CONSTRAINT);
    EXPECT_EQ(db.Exec(insert, {int64_t{2}, std::string("two")}), 0);
    EXPECT_EQ(db.Exec(insert, {int64_t{1}, std::string("again")}), SQLITE_CONSTRAINT);
    EXPECT_EQ(Rows(), "1=one;2=two;");
}

TEST_F(TStatementReuseTest, ReusedStatementsHoldNoLockAfterTheirRun)
{
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES (1, 'one'), (2, 'two');"), 0);
    // A kept statement that was not reset would keep the file locked for reading.
    EXPECT_EQ(db.Query("SELECT a FROM t WHERE a > ?;", {int64_t{0}}).RowCount(), 2);
    // A second connection can write only while no other connection holds a shared lock, so a
    // successful insert here shows the kept SELECT was reset after its run.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder.File("data.gwy").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO t VALUES (3, 'three');", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(db.Query("SELECT a FROM t WHERE a > ?;", {int64_t{0}}).RowCount(), 3);
}

TEST_F(TStatementReuseTest, SchemaChangeDropsKeptStatements)
{
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES (1, 'one');"), 0);
    EXPECT_EQ(db.Query("SELECT * FROM t;").ColumnCount(), 2);
    EXPECT_EQ(db.Query("SELECT a FROM t WHERE a=?;", {int64_t{1}}).RowCount(), 1);
    // Two statements are kept: the plain SELECT * and the parameterised look-up.
    EXPECT_EQ(LiveStatements(db.Handle()), 2);
    struct Case {
        const char* change;
        int columns;
    };
    const Case cases[] = {
        {"ALTER TABLE t ADD COLUMN c TEXT;", 3},
        {"CREATE INDEX t_b ON t(b);", 3},
        {"DROP INDEX t_b;", 3},
        {"CREATE VIEW v AS SELECT a FROM t;", 3},
    };
    // ALTER TABLE raises SELECT * to 3 columns; the index and view changes that follow leave it at
    // 3.
    for (const Case& c : cases) {
        ASSERT_EQ(db.Exec(c.change), 0) << c.change;
        // The next run finds nothing kept from before the change.
        const TSQLResult all = db.Query("SELECT * FROM t;");
        EXPECT_EQ(all.ColumnCount(), c.columns) << c.change;
        // Only the SELECT * just run is live, because the change dropped the kept look-up. The
        // next line prepares the look-up again and must still find the row.
        EXPECT_EQ(LiveStatements(db.Handle()), 1) << c.change;
        EXPECT_EQ(db.Query("SELECT a FROM t WHERE a=?;", {int64_t{1}}).RowCount(), 1);
    }
}

TEST_F(TStatementReuseTest, OnlyTextsOfOneStatementAreKept)
{
    const TSQLResult result = db.Query("INSERT INTO t VALUES (1, 'one'); SELECT a FROM t;");
    EXPECT_EQ(result.Get(0), std::string("1"));
    // A text with two statements runs both and returns the last one's result, but leaves nothing
    // kept; the text below, one statement with trailing blanks, is kept.
    EXPECT_EQ(LiveStatements(db.Handle()), 0);
    db.Query("SELECT a FROM t;   \n");
    EXPECT_EQ(LiveStatements(db.Handle()), 1);
}

TEST_F(TStatementReuseTest, KeptStatementsAreBounded)
{
    // Running 20 more distinct texts than the capacity leaves exactly kDefaultCapacity statements
    // live.
    for (size_t i = 0; i < TSQLStatementCache::kDefaultCapacity + 20; ++i)
        db.Query("SELECT " + std::to_string(i) + ";");
    EXPECT_EQ(LiveStatements(db.Handle()), static_cast<int>(TSQLStatementCache::kDefaultCapacity));
}

TEST_F(TStatementReuseTest, CloseFinalizesThemSoTheFileIsReleased)
{
    // In exclusive mode the file stays locked until the handle really closes, so the outside
    // insert can succeed only if Close finalized every kept statement first.
    ASSERT_TRUE(db.SetExclusive(true));
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES (?, ?);", {int64_t{1}, std::string("one")}), 0);
    ASSERT_EQ(db.Query("SELECT a FROM t WHERE a=?;", {int64_t{1}}).RowCount(), 1);
    db.Close();
    // The exclusive lock goes only when the handle is really closed.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder.File("data.gwy").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO t VALUES (2, 'two');", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(db.Open(folder.File("data.gwy"), false), 0);
    EXPECT_EQ(Rows(), "1=one;2=two;");
}

TEST_F(TStatementReuseTest, SharesUseTheOwnersStatementsFromManyThreads)
{
    TSQLShareConnection share(&db);
    constexpr int kPerThread = 300;
    const std::string insert = "INSERT INTO t VALUES (?, ?);";
    auto work = [&](TSQLBaseConnection& connection, int first) {
        for (int i = first; i < first + kPerThread; ++i) {
            ASSERT_EQ(connection.Exec(insert, {int64_t{i}, std::to_string(i)}), 0);
            const TSQLResult row = connection.Query("SELECT b FROM t WHERE a=?;", {int64_t{i}});
            ASSERT_EQ(row.Get(0), std::to_string(i));
        }
    };
    // The two threads insert disjoint key ranges (0 to 299 and 300 to 599) through the owner and
    // the share, using the same two texts.
    std::thread ownerThread(work, std::ref(static_cast<TSQLBaseConnection&>(db)), 0);
    std::thread shareThread(work, std::ref(static_cast<TSQLBaseConnection&>(share)), kPerThread);
    ownerThread.join();
    shareThread.join();
    // Every insert from both threads landed: 2 × 300 = 600 distinct keys.
    EXPECT_EQ(db.Query("SELECT count(DISTINCT a) FROM t;").Get(0), std::to_string(2 * kPerThread));
    // The insert, the look-up and the count, once each.
    EXPECT_EQ(LiveStatements(db.Handle()), 3);
}

TEST(TSQLStatementCacheTest, EvictsTheLeastRecentlyUsedIdleStatement)
{
    TSqlTestFolder folder;
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(folder.File("cache.db").c_str(), &handle), SQLITE_OK);
    {
        // A cache of capacity 2. Take hands out a kept statement and marks it in use, so a second
        // Take of the same text gives nullptr until Return.
        TSQLStatementCache cache(2);
        auto prepare = [&](const char* sql) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
            return statement;
        };
        cache.Return("SELECT 1;", prepare("SELECT 1;"), true);
        cache.Return("SELECT 2;", prepare("SELECT 2;"), true);
        sqlite3_stmt* one = cache.Take("SELECT 1;"); // now the most recent
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(cache.Take("SELECT 1;"), nullptr); // in use
        cache.Return("SELECT 1;", one, true);
        // Returning SELECT 1 made it the most recent, so adding SELECT 3 to a full cache evicts
        // SELECT 2, the least recently used.
        cache.Return("SELECT 3;", prepare("SELECT 3;"), true);
        EXPECT_EQ(cache.Size(), 2u);
        EXPECT_EQ(cache.Take("SELECT 2;"), nullptr);
        sqlite3_stmt* three = cache.Take("SELECT 3;");
        ASSERT_NE(three, nullptr);
        // Cleared while in use: finalized when it comes back, not kept.
        cache.Clear();
        cache.Return("SELECT 3;", three, true);
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_EQ(LiveStatements(handle), 0);
    }
    // sqlite3_close returns SQLITE_OK only when no prepared statement remains, so this also checks
    // that the cache finalized every statement it held.
    EXPECT_EQ(sqlite3_close(handle), SQLITE_OK);
}
