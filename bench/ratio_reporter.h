#pragma once
// A console reporter that also prints, after all runs, each measured case against its
// baseline of the same run: the median time per iteration of both (over repetitions, when
// there are any) and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // One line of the summary: label, the run name of the case and of its baseline, and the
    // items of the case per iteration (its time is divided by them).
    struct TPair {
        std::string Label;
        std::string Measured;
        std::string Baseline;
        double MeasuredItems = 1;
    };

    // cpu: compare CPU time per iteration; otherwise wall time.
    TRatioReporter(std::vector<TPair> pairs, bool cpu) : pairs_(std::move(pairs)), cpu_(cpu) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double seconds = cpu_ ? run.cpu_accumulated_time : run.real_accumulated_time;
            times_[run.run_name.str()].push_back(seconds / static_cast<double>(run.iterations) * 1e9);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nratios (median %s time per iteration, case / baseline):\n", cpu_ ? "CPU" : "wall");
        for (const TPair& pair : pairs_) {
            const double measured = Median(pair.Measured) / pair.MeasuredItems;
            const double baseline = Median(pair.Baseline);
            if (measured <= 0 || baseline <= 0) {
                std::printf("  %-44s not run\n", pair.Label.c_str());
                continue;
            }
            std::printf("  %-44s %12.0f ns / %12.0f ns = %6.2fx\n", pair.Label.c_str(), measured, baseline,
                        measured / baseline);
        }
        std::fflush(stdout);
    }

    // Median time per iteration in ns of a run name; 0 when it did not run.
    double Median(const std::string& name) const
    {
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty())
            return 0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

private:
    std::vector<TPair> pairs_;
    bool cpu_;
    std::map<std::string, std::vector<double>> times_;
};

// Runs the benchmarks of the command line with the reporter; the main of a bench with ratios.
inline int RunWithRatios(int argc, char** argv, TRatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
