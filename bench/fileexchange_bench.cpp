// A 10 MB sales file from the fake connector's file device to committed orders: the
// postings automate is told of a new "HOTEL.EXP" by a monitor notice, moves, reads (64 KB
// data frames, CRC checked), renames, deletes remotely and posts it. Against reading the
// same file from local disk and committing the same rows, in the same run and database.
//   cmake --preset bench && cmake --build build/bench --target fileexchange_bench
//   build/bench/bench/fileexchange_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "../tests/base/src/generic/thread/wait_for.h"
#include "../tests/gwybase/src/project/rat/connector_peer_process.h"
#include "connector_bench_support.h"
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"
#include "project/automate/postings_automate.h"
#include "project/automate/postings_fetch_host.h"
#include "project/automate2/connector_restart_time.h"
#include "project/rat/rat_device.h"
#include "salesfile_bench_support.h"

namespace {

// Measures two ways of turning the same generated sales text into committed rows, in one process
// and one database. The connector path uses a fake peer that serves a remote folder: a notice
// makes the postings automate fetch and post HOTEL.EXP. The local path writes the text to the
// reader's local file and reads it directly. TFetchSetup builds the whole chain once behind a
// function-local static and waits for the device and the automate to settle before either
// benchmark runs. Each iteration resets and places input untimed, times only the transfer and
// posting, then counts rows untimed.
constexpr size_t kFileSize = 10 * 1000 * 1000;
constexpr uint32_t kGid = 6;
constexpr char kRemoteFolder[] = "c:/pos/";

// Invoices of four revenue lines and a payment, up to the size.
std::string SalesFile()
{
    std::string text;
    // Whole invoices are appended while the text is still under kFileSize, so the result passes
    // 10,000,000 bytes by less than one invoice; i % 7 cycles the amounts through seven variants.
    for (int i = 0; text.size() < kFileSize; ++i) {
        const std::string number = std::to_string(i + 1);
        text += "9300,911,3;211,'" + number + "';202," + number + ";901,28.12.18;902,14:05:30\r\n";
        for (int line = 1; line <= 4; ++line)
            text += "9301,102," + std::to_string(line) + ";11,'1/" + std::to_string(line + i % 7) +
                    ",50';22,1,00;201,'Article " + std::to_string(line) + "'\r\n";
        // The payment is 12 + 4 * (i % 7), for example i = 3 gives 24,00.
        text += "9302,101,1;111," + std::to_string(12 + 4 * (i % 7)) + ",00\r\n";
    }
    return text;
}

// A stub host whose logging is discarded and whose TriggerFunction always reports success.
// Messages must be assigned before the automate is constructed, as TFetchSetup does before
// building it.
class TAutomateBenchHost : public TAutomateHost {
public:
    void Log(const xstring&, int32_t) override {}
    TMessages* GetMessages() override { return Messages; }
    THoldEvent& GetHoldEvent() override { return hold; }
    bool TriggerFunction(int32_t, int32_t) override { return true; }
    void EmergencyShutdown(const xstring& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    int32_t GetFirstClient() override { return 1; }
    // Left null until TFetchSetup points it at the bench's messages.
    TMessages* Messages = nullptr;

private:
    THoldEvent hold;
};

// Gives the automate the bench's config, databases, mappings and posting object, plus a single
// communication handler. Its data, log and fetch paths all lie under the bench folder.
class TFetchBenchHost : public TPostingsFetchHost {
public:
    // Only a reference is kept. TFetchSetup initialises this from its bench member, which works
    // only because bench is declared, and so constructed, before fetchHost.
    explicit TFetchBenchHost(salesfile_bench::TBenchInterface& bench) : bench(bench) {}
    TSQLConfig* GetConfig() override { return bench.config.get(); }
    TSQLGeneric* GetGeneric() override { return bench.generic.get(); }
    // Always a one-element vector; the element is empty until TFetchSetup assigns Handler.
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return {Handler}; }
    TPosPosting* GetPosPosting() override { return bench.posting.get(); }
    TSQLMappings* GetMappings() override { return bench.mappings.get(); }
    TSQLBase* GetMasterDatabase() override { return bench.master.get(); }
    xstring GetLogPath() override { return bench.folder + "/logs/"; }
    xstring GetTempPath() override { return "/tmp/"; }
    bool IsAutomateLoaded(int32_t, int32_t) override { return true; }
    TConnectorRestartTime& GetConnectorRestartTime() override { return restart; }
    xstring GetDataPath() override { return bench.folder + "/"; }
    std::shared_ptr<TCommunicationHandler> Handler;

private:
    salesfile_bench::TBenchInterface& bench;
    TConnectorRestartTime restart;
};

// Members are destroyed in reverse declaration order after the destructor body, so the peer and
// bench outlive the handler, automate and client that the body releases.
class TFetchSetup {
public:
    TFetchSetup() : fetchHost(bench)
    {
        // This folder is what the peer serves through --files; DropExport writes HOTEL.EXP here,
        // and Fetch watches it.
        remote = bench.folder + "/remote";
        std::filesystem::create_directories(remote);
        // Fetch waits for postings.pms under this local folder to disappear.
        bench.config->SetValue("Config", "LocalDataPath", bench.folder + "/fetch/");
        bench.config->SetValue("Config", "RemoteDataPath", kRemoteFolder);
        bench.config->SetValue("Config", "BackupPostings", "0");
        bench.posting->Activate(true);
        text = SalesFile();
        // The peer's chunk size of 65536 matches the 64 KB data frames the fetch reads.
        peer = std::make_unique<rat_test::TConnectorPeer>(
            std::vector<std::string>{"--auto-device", "--files", remote, "--chunk", "65536"});
        client = std::make_unique<connector_bench::TClient>(&ratHost, &tasks, false, kGid);
        dispatcher.Rat = client.get();
        // The handler is built around the dispatcher, so the dispatcher must stay alive as long as
        // the handler.
        dispatcher.Handler = std::make_shared<TCommunicationHandler>(
            dispatcher, "pos", 4, "<Config><DeviceType>1</DeviceType><CommunicatorID>7</CommunicatorID></Config>");
        const int32_t raw[] = {-2, 0, -1};
        auto packetTemplate = std::make_unique<TOutgoingTemplate>();
        packetTemplate->Construction(TPacketTemplate::OUTGOING, raw, "raw packet");
        dispatcher.Handler->RegisterOutgoingTemplate(std::move(packetTemplate));
        dispatcher.Handler->Activate();
        // The fetch host must hold the handler before the automate is constructed and started.
        fetchHost.Handler = dispatcher.Handler;
        automateHost.Messages = bench.messages.get();
        // The dispatcher is given both the automate and the handler before the communicate thread
        // that works through it is started.
        automate = std::make_unique<TRezezezPostingsAutomate>(automateHost, fetchHost);
        dispatcher.Automate = automate.get();
        automate->Start();
        thread = std::make_unique<TCommunicationHandlerCommunicate>(dispatcher);
        thread->Start();
        // Any failure here throws out of Setup(), so no benchmark gets a half-built setup.
        if (!client->Connect("127.0.0.1", peer->Port).IsValid())
            throw std::runtime_error("connect");
        // The device's setup step waits as a queued task that the bench runs itself, by name
        // prefix; the device turns active only after that task has run.
        auto& device = *dynamic_cast<TRATDevice*>(dispatcher.Handler->GetDevice());
        if (!WaitFor([&] { return device.State == TRATDeviceBase::STATE_SETUP_PENDING; }) ||
            !tasks.RunPrefix("_rbox_device_") || !WaitFor([&] { return device.IsActive(); }))
            throw std::runtime_error("device did not come up");
        // The monitor is registered and the empty folder listed.
        if (!WaitFor([&] { return automate->IsIdle(false) && automate->GetStateNameNow() == "idle state"; }, 60000))
            throw std::runtime_error("automate did not settle");
        // One read first, so that neither run pays for the growth of the database file.
        std::ofstream(bench.reader->LocalFile(), std::ios::binary) << text;
        // This warm-up read's result is ignored; it only grows the database before the timed runs.
        uint32_t retries = 0;
        bench.reader->ReadPostings(retries);
    }
    ~TFetchSetup()
    {
        // The handler thread stops first, so the handler and automate it works through still exist
        // while it ends. The automate is unhooked from the dispatcher before it is destroyed.
        thread.reset();
        dispatcher.Handler->Deactivate();
        dispatcher.Automate = nullptr;
        automate.reset();
        fetchHost.Handler.reset();
        dispatcher.Handler.reset();
        client.reset();
    }

    // Drops the export on the POS machine, notices it and waits until it is posted.
    void Fetch()
    {
        // The notice asks the peer to announce HOTEL.EXP in the monitored folder, which is what
        // makes the automate start the fetch.
        Json::Value notice;
        notice["cmd"] = "notice";
        notice["name"] = "HOTEL.EXP";
        notice["action"] = 3;
        peer->Command(notice);
        const std::string local = bench.folder + "/fetch/postings.pms";
        // Posting counts as finished only when the remote export, the remote renamed file and the
        // local copy are all gone and the automate is idle; otherwise this throws after the 300000
        // wait.
        if (!WaitFor([&] {
                return !std::filesystem::exists(remote + "/HOTEL.EXP") &&
                       !std::filesystem::exists(remote + "/postings.pms") && !std::filesystem::exists(local) &&
                       automate->IsIdle(false);
            }, 300000))
            throw std::runtime_error("the sales file was not posted");
    }
    // Writes the whole text to the peer's folder; callers run it with the timer paused.
    void DropExport() const { std::ofstream(remote + "/HOTEL.EXP", std::ios::binary) << text; }
    // Counts all rows in the Messages table, whatever run put them there.
    int64_t Rows() { return std::stoll(bench.master->GetConnection()->Query("SELECT count(*) FROM 'Messages';").Get(0)); }

    salesfile_bench::TBenchInterface bench;
    std::string text;

private:
    std::string remote;
    connector_bench::TBenchRatHost ratHost;
    connector_bench::TBenchTasks tasks;
    connector_bench::TBenchDispatcher dispatcher;
    TAutomateBenchHost automateHost;
    TFetchBenchHost fetchHost;
    std::unique_ptr<rat_test::TConnectorPeer> peer;
    std::unique_ptr<connector_bench::TClient> client;
    std::unique_ptr<TRezezezPostingsAutomate> automate;
    std::unique_ptr<TCommunicationHandlerCommunicate> thread;
};

// Built on the first call and shared by both benchmarks. The local benchmark is registered first,
// so it pays for the setup untimed, outside its loop.
TFetchSetup& Setup()
{
    static TFetchSetup setup;
    return setup;
}

void BM_FetchFromConnectorToCommittedOrders(benchmark::State& state)
{
    TFetchSetup& setup = Setup();
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The reset and the drop run with the timer paused, so only the notice-to-posted span is
        // timed.
        setup.bench.Reset();
        setup.DropExport();
        state.ResumeTiming();
        setup.Fetch();
        state.PauseTiming();
        // The row count is taken untimed, and only the last iteration's count is reported.
        rows = setup.Rows();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    // Bytes processed is iterations times the text size, for example 3 × about 10 MB ≈ 30 MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.text.size()));
}

void BM_LocalFileToCommittedOrders(benchmark::State& state)
{
    TFetchSetup& setup = Setup();
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.bench.Reset();
        std::ofstream(setup.bench.reader->LocalFile(), std::ios::binary) << setup.text;
        state.ResumeTiming();
        uint32_t retries = 0;
        // A failed commit flags the run but does not stop the remaining iterations.
        if (!setup.bench.reader->ReadPostings(retries))
            state.SkipWithError("commit failed");
        state.PauseTiming();
        rows = setup.Rows();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.text.size()));
}

} // namespace

// Wall time is reported because the fetch's work runs on the handler thread and in the peer
// process. Both benchmarks run three fixed iterations so their figures compare directly.
BENCHMARK(BM_LocalFileToCommittedOrders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FetchFromConnectorToCommittedOrders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
