#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/exception/myexception.h"
#include "generic/sqlite/sqlite.h"

using namespace SQLite;

namespace {

class TSQLConnectionTest : public testing::Test {
protected:
    // SetUp opens data.gwy read/write. The folder is declared before db, so db is destroyed,
    // closing its file, before the folder is removed.
    void SetUp() override { ASSERT_EQ(db.Open(folder.File("data.gwy"), false), 0); }

    TSqlTestFolder folder;
    TSQLConnection db;
};

// A second, plain connection on the same file (own cache), for locks from outside.
struct TRawConnection {
    // Uses plain sqlite3 calls, so this connection gets none of the wrapper's setup and no busy
    // handler. The open's result is not checked; the tests assert on Exec's return instead.
    explicit TRawConnection(const std::string& file)
    {
        sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~TRawConnection() { sqlite3_close(handle); }
    int Exec(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr); }
    sqlite3* handle = nullptr;
};

// Measures on the steady clock, which changes to the system clock cannot move, and truncates to
// whole milliseconds.
long long MillisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_F(TSQLConnectionTest, QueryKeepsOnlyTheLastStatementsRows)
{
    // Both statements run, but only the last statement's rows are kept: one row, with columns b
    // and c, and the cursor already at row 0.
    TSQLResult result = db.Query("SELECT 1 AS a; SELECT 2 AS b, 3 AS c;");
    EXPECT_EQ(db.LastResult, 0);
    ASSERT_EQ(result.RowCount(), 1);
    EXPECT_EQ(result.ColumnCount(), 2);
    EXPECT_EQ(result.CurrentRow(), 0);
    EXPECT_STREQ(result.ColumnName(0), "b");
    EXPECT_STREQ(result.ColumnName(1), "c");
    // A column index past the end, and a name that belongs only to the earlier statement, both
    // give null rather than throwing.
    EXPECT_EQ(result.ColumnName(2), nullptr);
    EXPECT_STREQ(result.Get(0), "2");
    EXPECT_STREQ(result.Get(1), "3");
    EXPECT_STREQ(result.Get("c"), "3");
    EXPECT_EQ(result.Get("a"), nullptr);
}

TEST_F(TSQLConnectionTest, QueryWithoutRowsHasColumnsButNoNames)
{
    ASSERT_EQ(db.Exec("CREATE TABLE t (Value TEXT, n INTEGER);"), 0);
    TSQLResult result = db.Query("SELECT Value, n FROM t;");
    // The column count comes from the statement even with no rows, but the name list is empty when
    // no row came back.
    EXPECT_EQ(result.ColumnCount(), 2);
    EXPECT_TRUE(result.ColumnNames().empty());
    EXPECT_EQ(result.RowCount(), 0);
    // With no rows the cursor sits at -1, First fails and every Get gives null.
    EXPECT_EQ(result.CurrentRow(), -1);
    EXPECT_FALSE(result.First());
    EXPECT_EQ(result.Get(0), nullptr);
}

TEST_F(TSQLConnectionTest, ResultRowsNullsAndExactNames)
{
    ASSERT_EQ(db.Exec("CREATE TABLE t (Value TEXT, n INTEGER);"
                      "INSERT INTO t VALUES(NULL, 1);INSERT INTO t VALUES('x', 2);"),
              0);
    TSQLResult result = db.Query("SELECT Value, n FROM t ORDER BY n;");
    ASSERT_EQ(result.RowCount(), 2);
    // SQL NULL reads back as an empty string. A missing column gives null instead, so the two stay
    // distinguishable.
    EXPECT_STREQ(result.Get("Value"), "");
    // Name lookup is case-sensitive: "value" does not find "Value". An empty name and indices on
    // either side of the range also give null.
    EXPECT_EQ(result.Get("value"), nullptr);
    EXPECT_EQ(result.Get(""), nullptr);
    EXPECT_EQ(result.Get(2), nullptr);
    EXPECT_EQ(result.Get(-1), nullptr);
    // Next moves to the following row and fails past the last one. First rewinds to row 0.
    ASSERT_TRUE(result.Next());
    EXPECT_STREQ(result.Get("Value"), "x");
    EXPECT_FALSE(result.Next());
    ASSERT_TRUE(result.First());
    EXPECT_STREQ(result.Get("n"), "1");

    TSQLResult moved;
    // Move assignment takes the rows and leaves the source with zero rows. Clear then resets rows,
    // columns and the cursor to the empty state.
    moved = std::move(result);
    EXPECT_EQ(moved.RowCount(), 2);
    EXPECT_EQ(result.RowCount(), 0);
    moved.Clear();
    EXPECT_EQ(moved.RowCount(), 0);
    EXPECT_EQ(moved.ColumnCount(), 0);
    EXPECT_EQ(moved.CurrentRow(), -1);
}

TEST_F(TSQLConnectionTest, ExecReportsErrorsOnOneLine)
{
    ASSERT_EQ(db.Exec("SELECT 1;"), 0);
    // A null statement runs nothing and returns the last code unchanged: 0 here, and 1 at the end
    // after the syntax error.
    EXPECT_EQ(db.Exec(static_cast<const char*>(nullptr)), 0);
    testing::internal::CaptureStderr();
    // A failure prints one line: the prefix, the code, sqlite's message, then "->" and the SQL
    // text. ErrorMessage returns only sqlite's message.
    EXPECT_EQ(db.Exec("SELEC 1;"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "database error: 1 near \"SELEC\": syntax error -> SELEC 1;\n");
    EXPECT_EQ(db.LastResult, 1);
    EXPECT_EQ(db.ErrorMessage(), "near \"SELEC\": syntax error");
    EXPECT_EQ(db.Exec(static_cast<const char*>(nullptr)), 1);
}

TEST_F(TSQLConnectionTest, BoundValuesStayOutOfTheSqlAndTheErrorLine)
{
    ASSERT_EQ(db.Exec("CREATE TABLE t (Name TEXT UNIQUE, n INTEGER);"), 0);
    // The name contains quotes and a statement separator. Bound as a parameter, it is stored
    // literally and the table survives to answer the later query.
    const std::string name = "O'Neil'); DROP TABLE t; --";
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES(?, ?);", {name, int64_t{7}}), 0);
    testing::internal::CaptureStderr();
    // Inserting the same name again breaks UNIQUE and returns SQLITE_CONSTRAINT, code 19. The
    // error line shows the SQL with its placeholders but never the bound value.
    EXPECT_EQ(db.Exec("INSERT INTO t VALUES(?, ?);", {name, nullptr}), SQLITE_CONSTRAINT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("database error: 19 ", 0), 0u) << err;
    EXPECT_NE(err.find("-> INSERT INTO t VALUES(?, ?);\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("O'Neil"), std::string::npos);

    TSQLResult result = db.Query("SELECT n FROM t WHERE Name=?;", {name});
    ASSERT_EQ(result.RowCount(), 1);
    EXPECT_STREQ(result.Get(0), "7");
}

TEST_F(TSQLConnectionTest, StepErrorIsTheQueryResult)
{
    // abs() of the smallest integer fails while stepping, after a first row came.
    TSQLResult result = db.Query("SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775808);");
    // An error while stepping discards the row already collected. The result is empty as if no row
    // came, and LastResult keeps the step's code.
    EXPECT_EQ(db.LastResult, SQLITE_ERROR);
    EXPECT_EQ(result.RowCount(), 0);
    EXPECT_EQ(result.CurrentRow(), -1);
    EXPECT_FALSE(result.First());

    // Prepare errors: silent, code kept, no rows of earlier statements.
    testing::internal::CaptureStderr();
    // A prepare error in a later statement also drops the first statement's rows. Unlike Exec's
    // errors, this one prints nothing.
    result = db.Query("SELECT 1; SELEC 2;");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(db.LastResult, SQLITE_ERROR);
    EXPECT_EQ(result.RowCount(), 0);
}

TEST_F(TSQLConnectionTest, TrailingBlanksKeepTheLastRows)
{
    // The blanks after the last semicolon form no statement, so they do not replace the SELECT's
    // row with an empty result.
    TSQLResult result = db.Query("SELECT 5 AS v;\n  ");
    ASSERT_EQ(result.RowCount(), 1);
    EXPECT_STREQ(result.Get("v"), "5");
}

TEST_F(TSQLConnectionTest, SecondOpenThrows)
{
    try {
        // Calling Open on a connection that is already open throws TMyException naming Open and
        // leaves the first file open. After Close, the same object can open another file.
        db.Open(folder.File("other.gwy"), false);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "!SQLHandle");
        EXPECT_EQ(e.Function(), "Open");
    }
    EXPECT_TRUE(db.IsOpen());
    db.Close();
    EXPECT_EQ(db.Open(folder.File("other.gwy"), false), 0);
}

TEST_F(TSQLConnectionTest, OpenModes)
{
    // Read/write handles are serialized (a mutex of their own) and take a busy handler;
    // read-only handles have no mutex and refuse writes.
    EXPECT_NE(sqlite3_db_mutex(db.Handle()), nullptr);
    TSQLConnection reader;
    ASSERT_EQ(reader.Open(folder.File("data.gwy"), true), 0);
    EXPECT_EQ(sqlite3_db_mutex(reader.Handle()), nullptr);
    EXPECT_EQ(sqlite3_db_readonly(reader.Handle(), "main"), 1);
    EXPECT_EQ(sqlite3_db_readonly(db.Handle(), "main"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.Exec("CREATE TABLE t (n INTEGER);"), SQLITE_READONLY);
    // Standard error is captured here only to hide the error line for the refused write.
    testing::internal::GetCapturedStderr();
    // A second read/write connection of the process shares the first one's cache: a table
    // that the first writes is locked for it at once, without the busy handler's waits.
    TSQLConnection writer;
    ASSERT_EQ(writer.Open(folder.File("data.gwy"), false), 0);
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER); BEGIN; INSERT INTO t VALUES(1);"), 0);
    // A counting handler in place of the waiting one tells whether the busy handler is asked.
    int busyCalls = 0;
    // Replaces the writer's own busy handler for the rest of the test. Returning 0 makes sqlite
    // give up at the first call.
    sqlite3_busy_handler(
        writer.Handle(),
        [](void* calls, int) {
            ++*static_cast<int*>(calls);
            return 0;
        },
        &busyCalls);
    // db's uncommitted insert holds the table lock, so the writer's read fails.
    writer.Query("SELECT n FROM t;");
    EXPECT_EQ(writer.LastResult, SQLITE_LOCKED);
    EXPECT_EQ(busyCalls, 0);
    // Ends db's open transaction while all three handles are still alive.
    ASSERT_EQ(db.Exec("COMMIT;"), 0);
}

TEST(TSQLConnectionNameTest, LatinOneNameIsOpenedAsUtf8)
{
    TSqlTestFolder folder;
    TSQLConnection db;
    ASSERT_EQ(db.Open(folder.File("caf\xe9.gwy"), false), 0);
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER);"), 0);
    EXPECT_TRUE(std::filesystem::exists(folder.File("caf\xc3\xa9.gwy")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("caf\xe9.gwy")));
}

TEST_F(TSQLConnectionTest, OpenFailureLeavesNoHandle)
{
    TSQLConnection other;
    EXPECT_EQ(other.Open(folder.File("missing/data.gwy"), false), SQLITE_CANTOPEN);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(other.Open(folder.File("absent.gwy"), true), SQLITE_CANTOPEN);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(TSQLConnectionTest, BusyHandlerWaitsTwentySixTimesThenGivesUp)
{
    // The raw connection's exclusive transaction blocks db's insert, so db's busy handler keeps
    // retrying until it gives up with SQLITE_BUSY.
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER);"), 0);
    TRawConnection other(folder.File("data.gwy"));
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE;"), 0);
    int code = 0;
    testing::internal::CaptureStderr();
    const long long elapsed = MillisecondsOf([&] { code = db.Exec("INSERT INTO t VALUES(1);"); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, SQLITE_BUSY);
    // The lower bound of 2500 ms sits just under 26 × 100 ms = 2600 ms.
    EXPECT_GE(elapsed, 2500);
    // 26 waits of 100 ms: a loaded machine may stretch them, never to ten times as long.
    EXPECT_LT(elapsed, 26000);

    // A read-only handle has no busy handler: it fails without waiting.
    TSQLConnection reader;
    ASSERT_EQ(reader.Open(folder.File("data.gwy"), true), 0);
    reader.Query("SELECT * FROM t;");
    EXPECT_EQ(reader.LastResult, SQLITE_BUSY);
    // Releases the exclusive lock before the connections close; the result is not checked.
    other.Exec("ROLLBACK;");
}

TEST_F(TSQLConnectionTest, Pragmas)
{
    EXPECT_EQ(db.JournalMode(0), 1); // only reads: the default "delete"
    // A set returns the mode now in effect. Asking for 99 changes nothing and returns the current
    // 5, and Synchronous(7) likewise returns the current 2.
    EXPECT_EQ(db.JournalMode(5), 5);
    EXPECT_EQ(db.JournalMode(99), 5);
    EXPECT_EQ(db.JournalMode(2), 2);
    for (const int mode : {0, 1, 2}) {
        EXPECT_EQ(db.Synchronous(mode), mode);
    }
    EXPECT_EQ(db.Synchronous(7), 2);
    EXPECT_FALSE(db.IsExclusive());
    // SetExclusive switches the locking mode, IsExclusive reads it back, and both switches report
    // success.
    EXPECT_TRUE(db.SetExclusive(true));
    EXPECT_TRUE(db.IsExclusive());
    EXPECT_TRUE(db.SetExclusive(false));
    EXPECT_FALSE(db.IsExclusive());
    EXPECT_TRUE(db.IntegrityCheck());
    // SetBusyTimeout, Vacuum and NoOp return sqlite's code, which is 0 on success.
    EXPECT_EQ(db.SetBusyTimeout(50), 0);
    EXPECT_EQ(db.Vacuum(), 0);
    EXPECT_EQ(db.NoOp(), 0);
}

TEST_F(TSQLConnectionTest, TableOperations)
{
    // The table name holds a quote, doubled inside the SQL literal. ExistTable and ExistView take
    // the bare name and tell tables apart from views.
    ASSERT_EQ(db.Exec("CREATE TABLE 'it''s' (n INTEGER); CREATE VIEW v AS SELECT 1;"), 0);
    EXPECT_TRUE(db.ExistTable("it's"));
    EXPECT_FALSE(db.ExistTable("v"));
    EXPECT_TRUE(db.ExistView("v"));
    EXPECT_FALSE(db.ExistView("it's"));
    // A name shaped to make the lookup's condition always true still finds nothing.
    EXPECT_FALSE(db.ExistTable("x' OR '1'='1"));

    // BuildInsert wraps the table name in single quotes with inner quotes doubled, copies the
    // values text as given, and writes REPLACE instead of INSERT when its third argument is true.
    EXPECT_EQ(TSQLBaseConnection::BuildInsert("it's", "1", false), "INSERT INTO 'it''s' VALUES(1);");
    EXPECT_EQ(TSQLBaseConnection::BuildInsert("T", "'a',2", true), "REPLACE INTO 'T' VALUES('a',2);");
    ASSERT_EQ(db.Exec(TSQLBaseConnection::BuildInsert("it's", "1", false)), 0);
    // The first row of a new table gets rowid 1.
    EXPECT_EQ(db.LastInsertRowId(), 1);
    EXPECT_TRUE(db.DeleteFrom("it's"));
    EXPECT_EQ(db.Query("SELECT * FROM 'it''s';").RowCount(), 0);
    EXPECT_TRUE(db.DropView("v"));
    EXPECT_TRUE(db.DropTable("it's"));
    EXPECT_FALSE(db.ExistTable("it's"));
    testing::internal::CaptureStderr();
    // Dropping a table that no longer exists fails and prints an error line, which is captured
    // only to keep the output quiet.
    EXPECT_FALSE(db.DropTable("it's"));
    testing::internal::GetCapturedStderr();
}

TEST(TSQLBaseConnectionTest, NeutralResultsWithoutHandle)
{
    TSQLConnection db;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(4);
    uint32_t size = 9;
    const char data[] = "x";
    // On a connection that was never opened, each call returns its failure value without a handle.
    // ReadBlob also clears the buffer and sets size to 0, replacing the 9 it held.
    const std::vector<std::function<bool()>> cases = {
        [&] { return db.Exec("SELECT 1;") == 1; },
        [&] { return db.Exec("SELECT ?;", {int64_t{1}}) == 1; },
        [&] { return db.Query("SELECT 1;").RowCount() == 0; },
        [&] { return !db.SetExclusive(true); },
        [&] { return !db.IsExclusive(); },
        [&] { return !db.IntegrityCheck(); },
        [&] { return !db.ExistTable("t"); },
        [&] { return !db.ExistView("t"); },
        [&] { return !db.DeleteFrom("t"); },
        [&] { return !db.DropView("t"); },
        [&] { return !db.DropTable("t"); },
        [&] { return !db.CreateTable("t", nullptr, false); },
        [&] { return db.ReadBlob("SELECT 1;", buffer, size) == 1 && !buffer && size == 0; },
        [&] { return db.ExecWithBlob("SELECT ?;", data, 1) == 1; },
        [&] { return db.BackupTo("x.gwy") == 14; },
        [&] { return db.RestoreFrom("x.gwy") == 14; },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Resetting LastResult to 0 first shows that each call sets 1 itself, rather than carrying
        // it over from the previous case.
        db.LastResult = 0;
        EXPECT_TRUE(cases[i]()) << "case " << i;
        EXPECT_EQ(db.LastResult, 1) << "case " << i;
    }
    // These calls give 0 or an empty text without a handle; LastResult is not asserted for them.
    EXPECT_EQ(db.JournalMode(5), 0);
    EXPECT_EQ(db.Synchronous(1), 0);
    EXPECT_EQ(db.LastInsertRowId(), 0);
    EXPECT_EQ(db.ErrorMessage(), "");
    EXPECT_EQ(db.SetBusyTimeout(10), 0);
    for (const bool unlock : {false, true}) {
        try {
            // Lock and UnLock have no neutral result: without a handle each throws, naming itself,
            // with the message "SQLHandle" rather than the second Open's "!SQLHandle".
            unlock ? db.UnLock() : db.Lock();
            FAIL() << "no exception";
        } catch (const TMyException& e) {
            EXPECT_EQ(e.Message(), "SQLHandle");
            EXPECT_EQ(e.Function(), unlock ? "UnLock" : "Lock");
        }
    }
}

TEST_F(TSQLConnectionTest, BlobRoundTrip)
{
    ASSERT_EQ(db.Exec("CREATE TABLE b (data BLOB);"), 0);
    // The bytes include a zero and 0xff, which a path that treats the data as a C string would cut
    // short or alter.
    const char bytes[] = {'a', '\0', 'b', '\xff'};
    EXPECT_EQ(db.ExecWithBlob("INSERT INTO b VALUES(?);", bytes, sizeof(bytes)), 0);
    std::unique_ptr<char[]> buffer;
    uint32_t size = 0;
    EXPECT_EQ(db.ReadBlob("SELECT data FROM b;", buffer, size), 0);
    ASSERT_EQ(size, sizeof(bytes));
    EXPECT_EQ(std::memcmp(buffer.get(), bytes, sizeof(bytes)), 0);
    // ReadBlob keeps one byte past the size and sets it to zero, so the buffer can also be read as
    // a C string.
    EXPECT_EQ(buffer[size], '\0');

    // A query that returns no row still succeeds, leaving a null buffer and a size of 0.
    EXPECT_EQ(db.ReadBlob("SELECT data FROM b WHERE 0;", buffer, size), 0);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(size, 0u);
    // A query naming an unknown column fails with SQLITE_ERROR, both as the return value and in
    // LastResult.
    EXPECT_EQ(db.ReadBlob("SELECT nothing FROM b;", buffer, size), SQLITE_ERROR);
    EXPECT_EQ(db.LastResult, SQLITE_ERROR);
    db.LastResult = 0;
    // A null pointer with a length of zero is accepted and inserted.
    EXPECT_EQ(db.ExecWithBlob("INSERT INTO b VALUES(?);", nullptr, 0), 0);
}

TEST_F(TSQLConnectionTest, BackupAndRestore)
{
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER); BEGIN;"), 0);
    // The 200 inserts run inside one transaction and are committed together.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(db.Exec("INSERT INTO t VALUES(?);", {int64_t{i}}), 0);
    ASSERT_EQ(db.Exec("COMMIT;"), 0);
    db.LastResult = 0;
    // An empty file name fails with SQLITE_CANTOPEN in both directions, and BackupTo leaves
    // LastResult at 0.
    EXPECT_EQ(db.BackupTo(""), SQLITE_CANTOPEN);
    EXPECT_EQ(db.LastResult, 0);
    EXPECT_EQ(db.RestoreFrom(""), SQLITE_CANTOPEN);

    const std::string copy = folder.File("copy.gwy");
    ASSERT_EQ(db.BackupTo(copy), 0);
    ASSERT_EQ(db.Exec("DELETE FROM t WHERE n >= 100;"), 0);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t;").Rows()[0][0], "100");

    // A missing file is no empty database to copy over this one.
    const std::string missing = folder.File("missing.gwy");
    // Restoring from a file that does not exist fails without creating it, and the 100 remaining
    // rows stay.
    EXPECT_EQ(db.RestoreFrom(missing), SQLITE_CANTOPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(db.Query("SELECT count(*) FROM t;").Rows()[0][0], "100");

    // A successful restore replaces the live content with the copy, bringing back all 200 rows.
    ASSERT_EQ(db.RestoreFrom(copy), 0);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t;").Rows()[0][0], "200");
}

// Five pages a step with a 10 ms pause after each step that leaves more to copy.
TEST_F(TSQLConnectionTest, BackupCopiesFivePagesAStep)
{
    // A 400000-byte zeroblob spans at least 50 pages, so the backup takes many steps.
    ASSERT_EQ(db.Exec("CREATE TABLE b (data BLOB); INSERT INTO b VALUES(zeroblob(400000));"), 0);
    const int pages = std::atoi(db.Query("PRAGMA page_count;").Rows().at(0).at(0).c_str());
    ASSERT_GE(pages, 50);
    const std::string copy = folder.File("copy.gwy");
    int code = -1;
    const long long elapsed = MillisecondsOf([&] { code = db.BackupTo(copy); });
    EXPECT_EQ(code, 0);
    // p pages copied five at a time need ceil(p/5) steps, with a pause after each step except the
    // last. For p = 100, (100 + 4) / 5 - 1 = 19 pauses, so the backup takes at least 190 ms.
    const int pauses = (pages + 4) / 5 - 1;
    EXPECT_GE(elapsed, pauses * 10LL) << pages << " pages";

    TSQLConnection restored;
    // Reading the blob's length back through a separate read-only connection shows that the whole
    // blob reached the copy.
    ASSERT_EQ(restored.Open(copy, true), 0);
    EXPECT_EQ(restored.Query("SELECT length(data) FROM b;").Rows().at(0).at(0), "400000");
}

TEST_F(TSQLConnectionTest, RestoreIntoALockedDatabaseIsNoSuccess)
{
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER);"), 0);
    const std::string copy = folder.File("copy.gwy");
    ASSERT_EQ(db.BackupTo(copy), 0);
    // The restore's target is this handle; a read transaction open on it makes the
    // copy fail, and that failure must be the result.
    sqlite3_stmt* reading = nullptr;
    // The statement is prepared before the insert and stepped after it, so it is holding a read on
    // db's handle when RestoreFrom runs.
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT * FROM t;", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES(1);"), 0);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
    // Only a nonzero result is required here; the test checks no particular code.
    EXPECT_NE(db.RestoreFrom(copy), 0);
    sqlite3_finalize(reading);
}

// The restore writes into the handle: a statement of another thread on the same connection
// never meets, nor commits, a half-copied database. Each query sees the rows before or after.
TEST_F(TSQLConnectionTest, RestoreKeepsTheHandlesOtherUsersOutUntilItEnds)
{
    // Each row is padded with 4000 bytes, about 800000 bytes in all, so the restore lasts long
    // enough for the reader thread to run many queries during it.
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER, pad BLOB); BEGIN;"), 0);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(db.Exec("INSERT INTO t VALUES(?, zeroblob(4000));", {int64_t{i}}), 0);
    ASSERT_EQ(db.Exec("COMMIT;"), 0);
    const std::string copy = folder.File("copy.gwy");
    ASSERT_EQ(db.BackupTo(copy), 0);
    ASSERT_EQ(db.Exec("DELETE FROM t WHERE n >= 100;"), 0);

    std::atomic<bool> restored{false};
    std::vector<std::string> seen;
    std::thread reader([&] {
        // The reader shares db with the main thread until restored is set. It records each answer
        // only when it differs from the one before.
        while (!restored) {
            const TSQLResult result = db.Query("SELECT count(*) || '/' || sum(n) FROM t;");
            // A failed or empty query is recorded as "error", which the final check rejects.
            const std::string rows = result.RowCount() > 0 && result.Get(0) ? result.Get(0) : "error";
            if (seen.empty() || seen.back() != rows)
                seen.push_back(rows);
        }
    });
    const int code = db.RestoreFrom(copy);
    restored = true;
    reader.join();
    EXPECT_EQ(code, 0);
    // The sum of 0 to 99 is 99·100/2 = 4950, and the sum of 0 to 199 is 199·200/2 = 19900; these
    // give the two answers accepted below.
    EXPECT_EQ(db.Query("SELECT count(*) FROM t;").Rows().at(0).at(0), "200");
    EXPECT_TRUE(db.IntegrityCheck());
    // The rows before (0-99) or after (0-199), never a mixture.
    for (const std::string& rows : seen)
        EXPECT_TRUE(rows == "100/4950" || rows == "200/19900") << rows;
}

TEST(TSQLShareConnectionTest, FollowsItsOwner)
{
    TSqlTestFolder folder;
    auto owner = std::make_unique<TSQLConnection>();
    TSQLShareConnection share(owner.get());
    EXPECT_FALSE(share.IsOpen());
    // The share has no file of its own. Open ignores its argument and succeeds only while the
    // owner is open; before that it gives SQLITE_CANTOPEN.
    EXPECT_EQ(share.Open("ignored", false), SQLITE_CANTOPEN);
    ASSERT_EQ(owner->Open(folder.File("data.gwy"), false), 0);
    EXPECT_EQ(share.Handle(), owner->Handle());
    EXPECT_EQ(share.Open("ignored", false), 0);
    {
        // A share created after the owner opened follows it in the same way, and destroying it
        // leaves the owner untouched.
        TSQLShareConnection late(owner.get());
        EXPECT_EQ(late.Handle(), owner->Handle());
    }
    EXPECT_EQ(share.Exec("CREATE TABLE t (n INTEGER);"), 0);
    EXPECT_TRUE(owner->ExistTable("t"));
    // Closing the share leaves the owner open. Closing and reopening the owner is seen by the
    // share at once.
    share.Close();
    EXPECT_TRUE(owner->IsOpen());
    owner->Close();
    EXPECT_FALSE(share.IsOpen());
    ASSERT_EQ(owner->Open(folder.File("data.gwy"), false), 0);
    EXPECT_TRUE(share.IsOpen());

    // Once the owner is destroyed, the share's Owner is null and it behaves like an unopened
    // connection: Open gives SQLITE_CANTOPEN and Exec gives 1.
    owner.reset();
    EXPECT_FALSE(share.IsOpen());
    EXPECT_EQ(share.Owner(), nullptr);
    EXPECT_EQ(share.Open("ignored", false), SQLITE_CANTOPEN);
    EXPECT_EQ(share.Exec("SELECT 1;"), 1);
}
