// Configuration store reads and writes; 10,000 inserts in one transaction through the
// data-access base against raw prepared statements on the same rows; the message queue's
// append plus finish against raw prepared statements doing the same rows, with synchronous
// OFF (argument 0) and FULL (argument 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "generic/thread/thread.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql.h"

namespace {

constexpr int kRows = 10000;

using SQLite::LayoutColumn;
using SQLite::NotNull;
using enum SQLite::TColumnType;

// The array is passed to CreateTable without a count, and a default column closes the list.
const SQLite::TColumn kConfigLayout[] = {
    LayoutColumn("Section", ctText, NotNull),
    LayoutColumn("Key", ctText, NotNull),
    LayoutColumn("Value", ctText),
    {},
};
// The columns match the three values the insert benchmarks bind or write in order: an integer id
// and two texts.
const SQLite::TColumn kRowLayout[] = {
    LayoutColumn("Id", ctInteger, NotNull),
    LayoutColumn("Name", ctText, NotNull),
    LayoutColumn("Amount", ctText),
    {},
};

// A database in a fresh folder under /tmp, removed at the end.
class TBenchDatabase {
public:
    TBenchDatabase()
    {
        char pattern[] = "/tmp/gwy_bench_XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "/tmp";
        master_ = std::make_unique<TSQLBase>(folder_ + "/data.gwy");
        master_->Open();
        // The configuration table is created before any configuration store uses this database.
        master_->GetConnection()->CreateTable("Interface.Config", kConfigLayout, false);
        master_->GetConnection()->CreateTable("Rows", kRowLayout, false);
    }
    ~TBenchDatabase()
    {
        // The database is closed before its folder is removed.
        master_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TSQLBase& Master() { return *master_; }

private:
    std::string folder_;
    std::unique_ptr<TSQLBase> master_;
};

// Both helpers depend only on i, so all three insert variants write the same rows. For i = 1234
// they give "Guest 1234" and "234,50".
std::string RowName(int i) { return "Guest " + std::to_string(i); }
std::string RowAmount(int i) { return std::to_string(i % 1000) + ",50"; }

void BM_ConfigSetValue(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLConfig config(&db.Master());
    int i = 0;
    // The value changes on every iteration, so each SetValue writes a new value to the same key.
    for (auto _ : state)
        config.SetValue("Bench", "Key", std::to_string(++i));
}
BENCHMARK(BM_ConfigSetValue);

void BM_ConfigGetValue(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLConfig config(&db.Master());
    // The key is written once, before the loop, and each timed iteration reads the same row.
    config.SetValue("Bench", "Key", "12345");
    xstring value;
    for (auto _ : state) {
        config.GetString("Bench", "Key", value, "");
        // DoNotOptimize keeps the read result in use, so the call is not removed.
        benchmark::DoNotOptimize(value.data());
    }
}
BENCHMARK(BM_ConfigGetValue);

// Through the data-access base: a VALUES text per row, as the stores build them.
void BM_Insert10kTSQLBase(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLBase store(&db.Master());
    for (auto _ : state) {
        // Clearing the table happens outside the timing, so the measured time covers only the
        // 10,000 inserts and the commit.
        state.PauseTiming();
        db.Master().GetConnection()->DeleteFrom("Rows");
        state.ResumeTiming();
        TSQLTransaction transaction(store);
        for (int i = 0; i < kRows; ++i) {
            xstream values;
            // Each row is written as literal VALUES text. For i = 7 it is 7,'Guest 7','7,50'.
            values << i << ",'" << RowName(i) << "','" << RowAmount(i) << "'";
            store.Insert("Rows", values.str());
        }
        transaction.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10kTSQLBase)->Unit(benchmark::kMillisecond);

// Through the data-access base with the values bound to one statement text.
void BM_Insert10kTSQLBaseBound(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLBase store(&db.Master());
    // The same statement text is used for every row, and only the bound values change.
    const std::string sql = "INSERT INTO 'Rows' VALUES(?,?,?);";
    for (auto _ : state) {
        state.PauseTiming();
        db.Master().GetConnection()->DeleteFrom("Rows");
        state.ResumeTiming();
        TSQLTransaction transaction(store);
        for (int i = 0; i < kRows; ++i)
            store.Execute(sql, {int64_t{i}, RowName(i), RowAmount(i)});
        transaction.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10kTSQLBaseBound)->Unit(benchmark::kMillisecond);

// The same rows through one prepared statement, bound and reset per row.
void BM_Insert10kRawPrepared(benchmark::State& state)
{
    TBenchDatabase db;
    // The raw handle belongs to the same connection, so the raw inserts run under the same
    // settings as the data-access runs.
    sqlite3* handle = db.Master().GetConnection()->Handle();
    for (auto _ : state) {
        state.PauseTiming();
        db.Master().GetConnection()->DeleteFrom("Rows");
        state.ResumeTiming();
        sqlite3_exec(handle, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        // The statement is prepared once per iteration and reused for all 10,000 rows.
        sqlite3_prepare_v2(handle, "INSERT INTO 'Rows' VALUES(?,?,?);", -1, &statement, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string name = RowName(i);
            const std::string amount = RowAmount(i);
            sqlite3_bind_int(statement, 1, i);
            // SQLITE_STATIC makes SQLite use the text without copying it, so name and amount must
            // live until the step, as they do within this loop body.
            sqlite3_bind_text(statement, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 3, amount.c_str(), static_cast<int>(amount.size()), SQLITE_STATIC);
            sqlite3_step(statement);
            // The reset makes the statement runnable again for the next row. Every parameter is
            // bound again anyway.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(handle, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10kRawPrepared)->Unit(benchmark::kMillisecond);

// The queue on its own: no configuration, scheduler, dispatcher thread or log.
class TQuietHost : public TMessagesHost {
public:
    // Only the master connection is real. Every other host call returns null, false or nothing.
    explicit TQuietHost(TSQLBase& master) : master_(master) {}
    void Log(const xstring&, int32_t) override {}
    TSQLConfig* GetConfig() override { return nullptr; }
    TScheduler* GetScheduler() override { return nullptr; }
    TSQLBase* GetMasterConnection() override { return &master_; }
    const XThread* RemoveBusyAutomate(int32_t, int32_t) override { return nullptr; }
    bool IsKeptRunning(const XThread*) override { return false; }
    void LoadAutomate(int32_t, int32_t, int32_t) override {}
    std::unique_ptr<XThread> CreateMessagesDispatcher(TMessages&) override { return nullptr; }
    TAutomate* GetRegisteredAutomate(int32_t, int32_t) override { return nullptr; }

private:
    TSQLBase& master_;
};

// The same command text is queued on every iteration and used by both queue benchmarks.
constexpr const char* kQueueCommand = "<Flags><Room>101</Room><Amount>12,50</Amount></Flags>";

// One order appended and finished per iteration, each statement its own transaction.
void BM_QueueAppendFinish(benchmark::State& state)
{
    TBenchDatabase db;
    // The synchronous level comes from the argument, 0 or 2, and is set before the queue is built.
    db.Master().GetConnection()->Synchronous(static_cast<int>(state.range(0)));
    TQuietHost host(db.Master());
    TMessages queue(host);
    for (auto _ : state) {
        const int32_t ref = queue.Append(3, 5, 1, 1, 0, kQueueCommand, "", 4711, 0, 0);
        // The order is finished by deleting it through its returned reference, so the table does
        // not grow between iterations.
        queue.Delete(ref, 1);
    }
}
BENCHMARK(BM_QueueAppendFinish)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same rows through prepared statements: insert, delete, look for the queue's next row.
void BM_QueueAppendFinishRaw(benchmark::State& state)
{
    TBenchDatabase db;
    db.Master().GetConnection()->Synchronous(static_cast<int>(state.range(0)));
    TQuietHost host(db.Master());
    TMessages queue(host); // creates the table, views and index
    sqlite3* handle = db.Master().GetConnection()->Handle();
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* next = nullptr;
    // All three statements are prepared once, outside the timing loop, and reused with fresh
    // bindings on every iteration.
    sqlite3_prepare_v2(handle,
                       "INSERT INTO 'Messages' (Client,TimeStamp,MessageID,MessageType,Command,Flags,Automate,"
                       "AutomateClass,QueueClient,ResNo,ExecuteTime) VALUES (?,?,?,?,?,?,?,?,?,?,?);",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(handle, "DELETE FROM 'Messages' WHERE Ref=?;", -1, &remove, nullptr);
    sqlite3_prepare_v2(handle,
                       "SELECT * FROM 'Messages' WHERE Automate=? AND AutomateClass=? AND MessageID=? AND "
                       "QueueClient=? AND ExecuteTime=0 AND TimeStamp NOT NULL AND Ref>? ORDER BY Ref LIMIT 1;",
                       -1, &next, nullptr);
    // A fixed, non-empty stamp keeps TimeStamp set, which the lookup's TimeStamp NOT NULL
    // condition requires.
    const std::string stamp = "2026.12.12 22:30:00.123";
    const std::string command = kQueueCommand;
    for (auto _ : state) {
        // The bindings follow the INSERT's column list: Client 1, MessageID 3, Automate 5,
        // AutomateClass 1, QueueClient 0, ResNo 4711 and ExecuteTime 0.
        sqlite3_bind_int(insert, 1, 1);
        sqlite3_bind_text(insert, 2, stamp.c_str(), static_cast<int>(stamp.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, 3);
        sqlite3_bind_text(insert, 4, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, command.c_str(), static_cast<int>(command.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, "", 0, SQLITE_STATIC);
        sqlite3_bind_int(insert, 7, 5);
        sqlite3_bind_int(insert, 8, 1);
        sqlite3_bind_int(insert, 9, 0);
        sqlite3_bind_int(insert, 10, 4711);
        sqlite3_bind_int64(insert, 11, 0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        // The new row's rowid is used as its Ref in both the delete and the lookup.
        const sqlite3_int64 ref = sqlite3_last_insert_rowid(handle);
        sqlite3_bind_int64(remove, 1, ref);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        // The lookup looks for rows with the same automate, class, message and queue client values
        // and a Ref above the deleted one. A fresh row was just removed, so it normally finds
        // none, and the loop steps through whatever it returns.
        sqlite3_bind_int(next, 1, 5);
        sqlite3_bind_int(next, 2, 1);
        sqlite3_bind_int(next, 3, 3);
        sqlite3_bind_int(next, 4, 0);
        sqlite3_bind_int64(next, 5, ref);
        while (sqlite3_step(next) == SQLITE_ROW) {
        }
        sqlite3_reset(next);
    }
    // The statements are finalized once after the run, so they are prepared and released outside
    // the timed iterations.
    sqlite3_finalize(insert);
    sqlite3_finalize(remove);
    sqlite3_finalize(next);
}
// Argument 0 runs with synchronous OFF and argument 2 with FULL, the same pair as the queue
// benchmark.
BENCHMARK(BM_QueueAppendFinishRaw)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
