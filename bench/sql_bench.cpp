// Configuration store reads and writes, and 10,000 inserts in one transaction through the
// data-access base against raw prepared statements on the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "project/sqlite/sql.h"

namespace {

constexpr int kRows = 10000;

const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};
const SQLite::TColumn kRowLayout[] = {
    {"Id", "1", "0", "1"}, {"Name", "3", "0", "1"}, {"Amount", "3", "0", "0"}, {}};

// A database in a fresh folder under /tmp, removed at the end.
class TBenchDatabase {
public:
    TBenchDatabase()
    {
        char pattern[] = "/tmp/gwy_bench_XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "/tmp";
        master_ = std::make_unique<TSQLBase>(folder_ + "/data.gwy");
        master_->Open();
        master_->GetConnection()->CreateTable("Interface.Config", kConfigLayout, false);
        master_->GetConnection()->CreateTable("Rows", kRowLayout, false);
    }
    ~TBenchDatabase()
    {
        master_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TSQLBase& Master() { return *master_; }

private:
    std::string folder_;
    std::unique_ptr<TSQLBase> master_;
};

std::string RowName(int i) { return "Guest " + std::to_string(i); }
std::string RowAmount(int i) { return std::to_string(i % 1000) + ",50"; }

void BM_ConfigSetValue(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLConfig config(&db.Master());
    int i = 0;
    for (auto _ : state)
        config.SetValue("Bench", "Key", std::to_string(++i));
}
BENCHMARK(BM_ConfigSetValue);

void BM_ConfigGetValue(benchmark::State& state)
{
    TBenchDatabase db;
    TSQLConfig config(&db.Master());
    config.SetValue("Bench", "Key", "12345");
    xstring value;
    for (auto _ : state) {
        config.GetString("Bench", "Key", value, "");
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
        state.PauseTiming();
        db.Master().GetConnection()->DeleteFrom("Rows");
        state.ResumeTiming();
        TSQLTransaction transaction(store);
        for (int i = 0; i < kRows; ++i) {
            xstream values;
            values << i << ",'" << RowName(i) << "','" << RowAmount(i) << "'";
            store.Insert("Rows", values.str());
        }
        transaction.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10kTSQLBase)->Unit(benchmark::kMillisecond);

// The same rows through one prepared statement, bound and reset per row.
void BM_Insert10kRawPrepared(benchmark::State& state)
{
    TBenchDatabase db;
    sqlite3* handle = db.Master().GetConnection()->Handle();
    for (auto _ : state) {
        state.PauseTiming();
        db.Master().GetConnection()->DeleteFrom("Rows");
        state.ResumeTiming();
        sqlite3_exec(handle, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO 'Rows' VALUES(?,?,?);", -1, &statement, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string name = RowName(i);
            const std::string amount = RowAmount(i);
            sqlite3_bind_int(statement, 1, i);
            sqlite3_bind_text(statement, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 3, amount.c_str(), static_cast<int>(amount.size()), SQLITE_STATIC);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(handle, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10kRawPrepared)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
