// Reading 10,000 rows of pos.articles through the web interface's data API (the read and the
// compact JSON text of its answer) against the sqlite3 shell's JSON output of the same query on
// the same file, both in this run. The closing note gives the ratio of the two.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON -DGWY_TESTS=OFF
//   cmake --build build/bench --target dataapi_bench && build/bench/bench/dataapi_bench
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql.h"

namespace {

constexpr int Rows = 10000;
constexpr const char* Query = "SELECT _ROWID_,* FROM 'pos.articles';";

// The instance as the data API sees it: only the master database.
class TBenchInstance : public TGUIInstance {
public:
    explicit TBenchInstance(TSQLBase* master) : Master(master) {}
    TSQLConfig* GetConfig() override { return nullptr; }
    TSQLGeneric* GetGeneric() override { return nullptr; }
    TSQLBase* GetMasterDatabase() override { return Master; }
    bool WithOrderQueue(const std::function<void(TMessages&)>&) override { return false; }
    void Log(const xstring&, int32_t) override {}
    xstring GetLogFileName() override { return xstring(); }
    xstring GetProgramPath() override { return xstring(); }
    xstring GetDataPath() override { return xstring(); }
    xstring GetHomePath() override { return xstring(); }
    xstring GetCachePath() override { return xstring(); }
    bool TriggerFunction(int32_t, uint32_t) override { return true; }
    void RemoveTask(const std::string&) override {}
    void SetCommunicatorChanges(uint32_t) override {}
    xstring GetInterfaceName() override { return "bench"; }
    xstring GetLabel() override { return xstring(); }
    xstring GetBuildString() override { return xstring(); }
    bool IsUpdatePending() override { return false; }
    uint32_t GetDefaultStationNumber() override { return 11; }
    bool HasPosting() override { return true; }
    bool CashRegistersFromOutlets() override { return false; }
    bool IsTerminated() override { return false; }
    bool IsRunning() override { return false; }
    bool IsConnectorConnected() override { return false; }
    TGUILinkState GetLinkState() override { return TGUILinkState{}; }
    TGUIStateReasons GetStateReasons() override { return {}; }
    bool HasDeviceError() override { return false; }
    void CheckRanges(const std::string&, bool, Json::Value&) override {}
    bool IsCheckedTable(const std::string&) override { return false; }
    TGUIConnector* GetConnector() override { return nullptr; }
    void UpdateCommunicator() override {}
    TConsolenHandler* GetConsoleHandler() override { return nullptr; }
    int32_t GetCpuLoad() override { return -1; }
    xstring GetLogPath() override { return xstring(); }
    xstring GetStationNumber() override { return xstring(); }
    void SuspendLog(bool) override {}
    TScheduler* GetScheduler() override { return nullptr; }
    bool SendAuthorizationSwitches() override { return false; }
    bool GetProductGroupMapping(uint32_t, uint32_t, uint32_t, uint32_t, int64_t&) override { return false; }
    bool GetPaymentMapping(uint32_t, uint32_t, uint32_t, int64_t&) override { return false; }
    bool CalculateCall(uint32_t, const std::string&, int64_t, uint32_t, TCallCharge&) override { return false; }
    bool HasCallCalculation() override { return false; }
    void ExportCallCharges(const std::string&) override {}
    bool GetDevices(std::vector<TGUIDevice>&) override { return false; }

private:
    TSQLBase* Master;
};

// The database file with the articles, made once in a temp folder.
class TDatabase {
public:
    static TDatabase& Get()
    {
        static TDatabase database;
        return database;
    }
    std::string File;

private:
    TDatabase()
    {
        char pattern[] = "/tmp/gwy_dataapi_bench_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("no temp folder");
        Folder = made;
        File = Folder + "/data.gwy";
        TSQLBase master(File);
        if (!master.Open())
            throw std::runtime_error("no database");
        for (const TTableLayout& layout : TableLayouts)
            if (std::string(layout.table) == "Pos.Articles")
                master.GetConnection()->CreateTable(layout.table, layout.columns, false);
        master.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                       std::to_string(Rows) +
                       ") INSERT INTO 'Pos.Articles' SELECT i%7, i, printf('%d,%02d', i%90, i%100), 100+i%40, "
                       "'Article number ' || i FROM n;");
    }
    ~TDatabase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    std::string Folder;
};

std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

void Record(benchmark::State& state, const std::string& name, double seconds, size_t bytes)
{
    const double perRead = seconds / double(state.iterations());
    Seconds()[name] = perRead;
    state.counters["ms/read"] = perRead * 1000;
    state.counters["rows/s"] = double(Rows) / perRead;
    state.counters["bytes"] = double(bytes);
}

void BM_DataApiRead(benchmark::State& state)
{
    TSQLBase master(TDatabase::Get().File);
    master.Open();
    TBenchInstance instance(&master);
    TGUIDataApi api(&instance);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Json::Value answer;
        answer["path"] = "pos/articles/";
        api.DbGet(nullptr, answer);
        if (answer["total"].asInt() != Rows) {
            state.SkipWithError("rows missing");
            return;
        }
        const std::string text = Json::writeString(builder, answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    Record(state, "data api", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), bytes);
}

void BM_Sqlite3Json(benchmark::State& state)
{
    const std::string command = "sqlite3 -json " + TDatabase::Get().File + " \"" + Query + "\"";
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("no sqlite3 shell");
            return;
        }
        std::string text;
        char buffer[65536];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, got);
        if (pclose(pipe) != 0 || text.empty()) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        bytes = text.size();
    }
    Record(state, "sqlite3 -json", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           bytes);
}

BENCHMARK(BM_DataApiRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& seconds = Seconds();
    if (seconds.count("data api") && seconds.count("sqlite3 -json"))
        std::printf("\n%d rows of pos.articles: data api %.2f ms, sqlite3 -json %.2f ms (process start included), "
                    "ratio %.2f\n",
                    Rows, seconds.at("data api") * 1000, seconds.at("sqlite3 -json") * 1000,
                    seconds.at("data api") / seconds.at("sqlite3 -json"));
    return 0;
}
