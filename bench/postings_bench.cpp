// A sales file of 10,000 invoices (50,000 orders) read into committed queue rows, against
// one prepared statement inserting the same rows in one transaction; the end prints the
// ratio of the two (median time per iteration, full synchronous mode). The sales file run
// reports the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "salesfile_bench_support.h"

namespace {

using salesfile_bench::TBenchInterface;

// Times reading a generated sales file into committed rows of the Messages table, in two
// synchronous modes, against inserting the same rows with one prepared statement in one
// transaction. The prepared benchmark runs the reader once to obtain the rows and copies them out,
// then replays them after a reset each iteration. TRatioReporter records the per-iteration real
// time of every run. main can then print the ratio of the median of the /2 sales-file run to the
// median of the prepared run.
constexpr int kInvoices = 10000;

// Four revenue lines and one payment per invoice; every tenth goes partly to a room.
std::string SalesFile()
{
    std::string text;
    for (int i = 0; i < kInvoices; ++i) {
        const std::string number = std::to_string(i + 1);
        text += "9300,911,3;211,'" + number + "';202," + number + ";901,28.12.18;902,14:05:30\r\n";
        for (int line = 1; line <= 4; ++line)
            text += "9301,102," + std::to_string(line) + ";11,'1/" + std::to_string(line + i % 7) +
                    ",50';22,1,00;201,'Article " + std::to_string(line) + "'\r\n";
        // The payments match the lines: 12,00 + 4 * (i % 7).
        const int total = 12 + 4 * (i % 7);
        // Every tenth invoice pays in two parts, 7,00 and then the rest with an extra field; for
        // example i = 0 has a total of 12, split into 7,00 and 5,00.
        text += (i % 10 == 0) ? "9302,101,1;111,7,00\r\n9302,101,2;103,4711;111," + std::to_string(total - 7) +
                                    ",00\r\n"
                              : "9302,101,1;111," + std::to_string(total) + ",00\r\n";
    }
    return text;
}

int64_t PeakResidentKiB()
{
    // ru_maxrss is the process-wide peak, so it also covers work done before this benchmark.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Argument: the synchronous mode; with 0 the cost of the disk waits drops out.
void BM_SalesFileToCommittedRows(benchmark::State& state)
{
    // The benchmark argument is handed to the bench interface as its synchronous mode.
    TBenchInterface bench(static_cast<int>(state.range(0)));
    const std::string text = SalesFile();
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Reset();
        std::ofstream(bench.reader->LocalFile(), std::ios::binary) << text;
        state.ResumeTiming();
        uint32_t retries = 0;
        if (!bench.reader->ReadPostings(retries))
            state.SkipWithError("commit failed");
        state.PauseTiming();
        // Rows are counted untimed; only the last iteration's count is reported.
        rows = std::stoll(bench.master->GetConnection()->Query("SELECT count(*) FROM 'Messages';").Get(0));
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
    // Items processed is iterations times the last row count.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SalesFileToCommittedRows)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

// The rows the sales file gives, inserted by one prepared statement in one transaction.
void BM_PreparedInsertsOfTheSameRows(benchmark::State& state)
{
    TBenchInterface bench;
    {
        // A single untimed read fills the table so the resulting rows can be copied out below; its
        // result is ignored.
        std::ofstream(bench.reader->LocalFile(), std::ios::binary) << SalesFile();
        uint32_t retries = 0;
        bench.reader->ReadPostings(retries);
    }
    struct TRow {
        int64_t messageId, client, queueClient, automate, automateClass, resNo;
        std::string type, command;
    };
    std::vector<TRow> rows;
    SQLite::TSQLResult result = bench.master->GetConnection()->Query(
        "SELECT MessageID,Client,QueueClient,Automate,AutomateClass,ResNo,MessageType,Command FROM 'Messages';");
    for (bool row = result.First(); row; row = result.Next())
        rows.push_back({std::stoll(result.Get(0)), std::stoll(result.Get(1)), std::stoll(result.Get(2)),
                        std::stoll(result.Get(3)), std::stoll(result.Get(4)), std::stoll(result.Get(5)), result.Get(6),
                        result.Get(7)});
    sqlite3* handle = bench.master->GetConnection()->Handle();
    // One fixed timestamp serves every row; Flags and ExecuteTime are constants in the SQL itself.
    const std::string stamp = "2018.12.28 14:05:30.000";
    for (auto _ : state) {
        state.PauseTiming();
        bench.Reset();
        state.ResumeTiming();
        // The statement is prepared inside the timed loop, so its preparation cost is counted once
        // per iteration.
        sqlite3_exec(handle, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle,
                           "INSERT INTO 'Messages' (Client,TimeStamp,MessageID,MessageType,Command,Flags,Automate,"
                           "AutomateClass,QueueClient,ResNo,ExecuteTime) VALUES (?,?,?,?,?,'',?,?,?,?,0);",
                           -1, &statement, nullptr);
        for (const TRow& row : rows) {
            sqlite3_bind_int64(statement, 1, row.client);
            // SQLITE_STATIC is used here because stamp and the strings in rows stay unchanged
            // until after the statement is finalised.
            sqlite3_bind_text(statement, 2, stamp.c_str(), static_cast<int>(stamp.size()), SQLITE_STATIC);
            sqlite3_bind_int64(statement, 3, row.messageId);
            sqlite3_bind_text(statement, 4, row.type.c_str(), static_cast<int>(row.type.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 5, row.command.c_str(), static_cast<int>(row.command.size()), SQLITE_STATIC);
            sqlite3_bind_int64(statement, 6, row.automate);
            sqlite3_bind_int64(statement, 7, row.automateClass);
            sqlite3_bind_int64(statement, 8, row.queueClient);
            sqlite3_bind_int64(statement, 9, row.resNo);
            sqlite3_step(statement);
            // The reset lets the same statement run again with the next row's bindings.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(handle, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_PreparedInsertsOfTheSameRows)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of every run, by benchmark name, for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only iteration runs, not aggregates, with at least one iteration. The key is the
    // function name, a slash and the args, for example "BM_SalesFileToCommittedRows/2" or
    // "BM_PreparedInsertsOfTheSameRows/" with empty args.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    run.real_accumulated_time / static_cast<double>(run.iterations));
    }

    // The median seconds per iteration of the named runs; 0 when there are none.
    double Median(const std::string& name)
    {
        // operator[] adds an empty entry for an unknown name, which then yields 0.
        std::vector<double>& values = times[name];
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        // For an even count this takes the upper middle value; for example 4 values give index 2.
        return values[values.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The key must match the reporter's key form exactly, including the trailing slash for the
    // benchmark without arguments.
    const double salesFile = reporter.Median("BM_SalesFileToCommittedRows/2");
    const double prepared = reporter.Median("BM_PreparedInsertsOfTheSameRows/");
    // The ratio is printed only when both runs were recorded, which also avoids dividing by zero.
    if (salesFile > 0 && prepared > 0)
        std::printf("sales file to committed orders (full sync): %.1f ms, prepared inserts: %.1f ms, ratio %.2fx\n",
                    salesFile * 1e3, prepared * 1e3, salesFile / prepared);
    benchmark::Shutdown();
    return 0;
}
