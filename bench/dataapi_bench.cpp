// Reading 10,000 rows of pos.articles through the web interface's data API (the read and the
// compact JSON text of its answer) against the sqlite3 shell's JSON output of the same query on
// the same file, both in this run. The closing note gives the ratio of the two.
//
// Then the HTTP listing of the order queue ("internal/messages/") at 10,000 and 100,000 rows,
// the answer made both ways: "tree" reads into a value tree and makes the response message
// from it (the WebSocket's read, and the HTTP read before it was streamed); "text" writes the
// rows as JSON text pieces and reads them out as the connection does. The closing table gives
// the time per row, its growth from 10,000 to 100,000 rows, and, measured in a child process
// of its own per case, the peak resident memory during one answer and what stays resident
// after it, both above the resident memory before it.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON -DGWY_TESTS=OFF
//   cmake --build build/bench --target dataapi_bench && build/bench/bench/dataapi_bench
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_listing.h"
#include "project/gui/gui/gui_instance.h"
#include "generic/socket/datasend.h"
#include "project/sqlite/sql.h"

namespace {

constexpr int Rows = 10000;
constexpr int QueueRows[] = {10000, 100000};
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

// The database files, made once in a temp folder: the articles, and per size of the order
// queue a file of its own.
class TDatabase {
public:
    static TDatabase& Get()
    {
        static TDatabase database;
        return database;
    }
    std::string File;
    std::map<int, std::string> QueueFiles;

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
        for (const int rows : QueueRows)
            QueueFiles[rows] = MakeQueue(rows);
    }
    ~TDatabase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    // A database with that many queued orders of about 370 bytes of JSON each.
    std::string MakeQueue(int rows) const
    {
        const std::string file = Folder + "/queue" + std::to_string(rows) + ".gwy";
        TSQLBase master(file);
        if (!master.Open())
            throw std::runtime_error("no database");
        master.GetConnection()->CreateTable("Messages", LayoutMessages, false);
        master.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                       std::to_string(rows) +
                       ") INSERT INTO 'Messages'(Client,ResNo,MessageID,MessageType,Automate,AutomateClass,"
                       "QueueClient,TimeStamp,ExecuteTime,Command,Flags) SELECT 1, 100000+i, i, 'posting', i%4, "
                       "2, 1, printf('2026.12.13 21:%02d:%02d.%03d', i/3600%60, i/60%60, i%1000), 1765660000+i, "
                       "printf('{\"room\":\"%d\",\"amount\":\"%d.%02d\",\"outlet\":%d,\"check\":%d,"
                       "\"items\":[{\"article\":%d,\"count\":1,\"text\":\"Article number %d with a longer "
                       "description\"}]}', 100+i%400, i%300, i%100, i%9, i, i%500, i%500), 'P' FROM n;");
        return file;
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

// --- the order queue's listing ---

constexpr const char* QueuePath = "/gwy/api/v1/db/internal/messages/";

enum class TMode { Tree, Text };

const char* ModeName(TMode mode) { return mode == TMode::Tree ? "tree" : "text"; }

// One answer as the route made it with a value tree: the response from the tree, its wire
// text, and the socket queue's copy of it until it is sent. The body's bytes.
size_t TreeAnswer(TGUIDataApi& api)
{
    THttpIncoming request;
    request.Path = QueuePath;
    auto answer = std::make_unique<Json::Value>();
    api.cbDbGet(request, *answer, 0);
    const THttpOutgoingResponse response(*answer, 200);
    answer.reset();
    std::unique_ptr<char[]> queued;
    {
        const xstring wire = response.Get();
        queued = std::make_unique<char[]>(wire.size());
        std::memcpy(queued.get(), wire.data(), wire.size());
    }
    benchmark::DoNotOptimize(queued.get());
    return response.GetBodyLength();
}

// One answer written as text pieces and read out in the socket worker's pieces.
size_t TextAnswer(TGUIDataApi& api)
{
    THttpIncoming request;
    request.Path = QueuePath;
    Json::Value answer;
    auto text = std::make_unique<gui_data::TTextPieces>();
    api.cbDbGetText(request, answer, *text, 0);
    const auto piece = std::make_unique<char[]>(TDataSend::SourceChunk);
    size_t bytes = 0;
    for (int64_t got; (got = text->Read(piece.get(), TDataSend::SourceChunk)) > 0;)
        bytes += size_t(got);
    return bytes;
}

size_t Answer(TGUIDataApi& api, TMode mode) { return mode == TMode::Tree ? TreeAnswer(api) : TextAnswer(api); }

std::string CaseName(TMode mode, int rows) { return std::string(ModeName(mode)) + " " + std::to_string(rows); }

void BM_QueueListing(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const TMode mode = state.range(1) == 0 ? TMode::Tree : TMode::Text;
    TSQLBase master(TDatabase::Get().QueueFiles.at(rows));
    master.Open();
    TBenchInstance instance(&master);
    TGUIDataApi api(&instance);
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bytes = Answer(api, mode);
    const double perAnswer =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    Seconds()[CaseName(mode, rows)] = perAnswer;
    state.counters["us/row"] = perAnswer * 1e6 / rows;
    state.counters["MB"] = double(bytes) / 1e6;
    state.SetLabel(ModeName(mode));
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

struct TMemory {
    long Before = 0; // resident before the answer
    long Peak = 0;   // most resident during it
    long After = 0;  // resident once the answer was sent and freed
    size_t Bytes = 0;
};

// Measured in a child of its own, so that no other case's heap is in the figures.
bool MeasureMemory(TMode mode, int rows, TMemory& memory)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        TSQLBase master(TDatabase::Get().QueueFiles.at(rows));
        master.Open();
        TBenchInstance instance(&master);
        TGUIDataApi api(&instance);
        TMemory measured;
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        measured.Before = StatusKiB("VmRSS");
        measured.Bytes = Answer(api, mode);
        measured.Peak = StatusKiB("VmHWM");
        measured.After = StatusKiB("VmRSS");
        const bool sent = write(channel[1], &measured, sizeof measured) == ssize_t(sizeof measured);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    const bool got = child > 0 && read(channel[0], &memory, sizeof memory) == ssize_t(sizeof memory);
    close(channel[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return got;
}

void PrintQueueTable()
{
    const auto& seconds = Seconds();
    std::printf("\norder queue listing (internal/messages/): time per row, growth 10k->100k, memory above the "
                "resident before the answer\n");
    std::printf("  %-12s %10s %10s %9s %8s %11s %11s %11s\n", "case", "answer MB", "ms", "us/row", "growth",
                "peak MiB", "peak/answer", "after MiB");
    for (const TMode mode : {TMode::Tree, TMode::Text}) {
        for (const int rows : QueueRows) {
            const std::string name = CaseName(mode, rows);
            if (!seconds.count(name))
                continue;
            const double perRow = seconds.at(name) / rows;
            const std::string first = CaseName(mode, QueueRows[0]);
            const double growth = seconds.count(first) ? perRow / (seconds.at(first) / QueueRows[0]) : 0;
            TMemory memory;
            if (!MeasureMemory(mode, rows, memory))
                continue;
            const double peak = double(memory.Peak - memory.Before) / 1024;
            const double answer = double(memory.Bytes) / (1024 * 1024);
            std::printf("  %-12s %10.1f %10.1f %9.2f %7.2fx %11.1f %11.2f %11.1f\n", name.c_str(),
                        double(memory.Bytes) / 1e6, seconds.at(name) * 1000, perRow * 1e6, growth, peak,
                        answer > 0 ? peak / answer : 0, double(memory.After - memory.Before) / 1024);
        }
    }
}

BENCHMARK(BM_DataApiRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueListing)
    ->ArgsProduct({{QueueRows[0], QueueRows[1]}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    PrintQueueTable();
    return 0;
}
