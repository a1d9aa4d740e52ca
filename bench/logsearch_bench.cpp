// The log search's line search over 200 MB of generated logs in a temp folder against
// `grep -F -n` on the same files, in the same run: MB/s of each. The closing note gives the
// ratio of the two.
//   cmake --preset bench && cmake --build --preset bench --target logsearch_bench
//   build/bench/bench/logsearch_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "project/gui/gui/gui_logsearch.h"

namespace {

// Generates four log files of at least 50 MiB once, in a per-process temp folder, then times the
// project's text search and grep -F over them for the same needle. Each benchmark measures its own
// wall time across all its iterations and stores an MB/s rate through Rate. main prints both rates
// and their ratio after the run, then deletes the folder. TLogs is a lazily built singleton that
// main creates before the benchmarks, so generation is never timed.
constexpr size_t FileCount = 4;
// 50u << 20 is 52,428,800 bytes. A file ends at the first 1 MiB flush that reaches this size, so
// it can be up to about 1 MiB larger; Bytes sums the real sizes.
constexpr size_t FileBytes = 50u << 20;
constexpr const char* Needle = "posting refused for room 4711";

// 200 MB of log lines, a match every few thousand lines; made once, removed at the end.
struct TLogs {
    std::string Folder;
    std::vector<std::string> Files;
    uint64_t Bytes = 0;

    static TLogs& Get()
    {
        static TLogs logs;
        return logs;
    }

private:
    TLogs()
    {
        // The process id in the folder name keeps concurrent runs from sharing files.
        Folder = (std::filesystem::temp_directory_path() / ("gwy_logsearch_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(Folder);
        // The fixed seed makes the file contents identical on every run.
        std::mt19937 random(42);
        const char* texts[] = {"order queued for client 3", "PMS answer received in 12 ms",
                               "connector packet type 40 sent", "guest checked in, room 210",
                               "posting accepted, check 991", "audit task ran"};
        for (size_t f = 0; f < FileCount; ++f) {
            const std::string path = Folder + "/gwy" + std::to_string(f) + ".log";
            std::ofstream out(path, std::ios::binary);
            std::string block;
            size_t written = 0;
            for (uint64_t line = 0; written < FileBytes; ++line) {
                block += "2026-12-12 23:" + std::to_string(10 + line % 50) + ":00.123 [" + std::to_string(line % 97) +
                         "] ";
                block += line % 5000 == 4999 ? Needle : texts[random() % 6];
                block += '\n';
                if (block.size() > (1 << 20)) {
                    out << block;
                    written += block.size();
                    block.clear();
                }
            }
            out << block;
            Files.push_back(path);
            Bytes += std::filesystem::file_size(path);
        }
    }
};

// Two slots chosen by first letter: a name starting with 'g' uses slot 1, any other name slot 0,
// so "grep" and "search" never collide.
double& Rate(const char* name)
{
    static double rates[2] = {};
    return rates[name[0] == 'g' ? 1 : 0];
}

void BM_LogSearch(benchmark::State& state)
{
    const TLogs& logs = TLogs::Get();
    size_t matches = 0;
    // Timed with steady_clock around the whole loop rather than per iteration, so the stored rate
    // covers every iteration.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        matches = 0;
        for (const std::string& file : logs.Files) {
            Json::Value result;
            gui_search::SearchTextFile(file, Needle, result);
            // Counts the entries of the match array over all files; only the last iteration's
            // total is kept.
            matches += result["match"].size();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // MB/s is bytes × iterations / seconds / 1e6; for example 209,715,200 bytes × 5 iterations in
    // 2 s gives about 524 MB/s.
    Rate("search") = double(logs.Bytes) * double(state.iterations()) / seconds / 1e6;
    state.SetBytesProcessed(int64_t(logs.Bytes) * state.iterations());
    state.counters["matches"] = double(matches);
}

void BM_GrepF(benchmark::State& state)
{
    const TLogs& logs = TLogs::Get();
    // The needle is single-quoted, so its spaces reach grep as one pattern.
    std::string command = "grep -F -n '" + std::string(Needle) + "'";
    for (const std::string& file : logs.Files)
        command += " " + file;
    // Not /dev/null: GNU grep stops at the first match when its output goes nowhere.
    command += " >" + logs.Folder + "/grep.out";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("grep failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Rate("grep") = double(logs.Bytes) * double(state.iterations()) / seconds / 1e6;
    state.SetBytesProcessed(int64_t(logs.Bytes) * state.iterations());
}

BENCHMARK(BM_LogSearch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepF)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TLogs::Get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is printed as 0 when the grep rate is not positive, so there is no division by
    // zero.
    std::printf("\n%.0f MB of logs: log search %.0f MB/s, grep -F %.0f MB/s, ratio %.2f\n",
                double(TLogs::Get().Bytes) / 1e6, Rate("search"), Rate("grep"),
                Rate("grep") > 0 ? Rate("search") / Rate("grep") : 0.0);
    std::error_code ignored;
    // Passing an error_code keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(TLogs::Get().Folder, ignored);
    return 0;
}
