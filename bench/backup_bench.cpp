// The daily backup of a database of about 200 MB: the time of the whole backup and the
// longest time a concurrent reader of the same connection waited, which is how long the
// export held the database (counter "blocked_ms").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "project/instance/instance_backup.h"
#include "project/sqlite/sql.h"

namespace {

// The fill loop runs while row * 1000 < 200 MiB, which is 209716 rows of 1000 text bytes.
constexpr int64_t kTargetBytes = 200ll * 1024 * 1024;
constexpr int kRowBytes = 1000;

// A database of the target size under /tmp, removed at the end.
class TBackupDatabase {
public:
    TBackupDatabase()
    {
        char pattern[] = "/tmp/gwy_backup_bench_XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "/tmp";
        master_ = std::make_unique<TSQLBase>(folder_ + "/data.gwy");
        master_->Open();
        master_->Execute(xstring("CREATE TABLE 'history.messages'(Ref INTEGER, Client INTEGER, Command TEXT);"));
        // All inserts go into one transaction, so the fill commits once.
        master_->Execute(xstring("BEGIN;"));
        const std::string text(kRowBytes, 'x');
        for (int64_t row = 0; row * kRowBytes < kTargetBytes; ++row)
            master_->Execute("INSERT INTO 'history.messages' VALUES(?,1,?);", {row, text});
        master_->Execute(xstring("COMMIT;"));
    }
    ~TBackupDatabase()
    {
        // The database is closed before its folder is removed.
        master_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TSQLBase& Master() { return *master_; }
    std::string Folder() const { return folder_ + "/"; }

private:
    std::string folder_;
    std::unique_ptr<TSQLBase> master_;
};

void BM_DailyBackup200MB(benchmark::State& state)
{
    for (auto _ : state) {
        // Building the database and starting the reader stay outside the measured time; only
        // DailyBackup is timed.
        state.PauseTiming();
        TBackupDatabase db;
        TBackupContext context;
        context.master = &db.Master();
        context.logFolder = db.Folder() + "logs/";
        context.instanceName = "Bench";
        std::atomic<bool> done{false};
        std::atomic<int64_t> longest{0};
        // Each SELECT is timed from before the call until it returns, and the longest wait is
        // kept.
        std::thread reader([&] {
            while (!done) {
                const auto start = std::chrono::steady_clock::now();
                db.Master().Execute(xstring("SELECT 1;"));
                const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
                // Only this thread writes longest, so the separate load and store cannot lose a
                // larger value.
                longest = std::max<int64_t>(longest, waited);
                // The 1 ms pause keeps the reader from spinning on the connection.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        DailyBackup(context, true);
        state.PauseTiming();
        // The reader stops only after the backup has returned, and it is joined before its result
        // is read.
        done = true;
        reader.join();
        state.counters["blocked_ms"] = static_cast<double>(longest.load());
        state.ResumeTiming();
    }
}
// A single iteration, as each one builds a new 200 MiB database.
BENCHMARK(BM_DailyBackup200MB)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
