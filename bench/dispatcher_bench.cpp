// Orders handed from Append through the dispatcher to a waiting automate and back (the order
// finished), one at a time and as a backlog of orders waiting in one queue, against a plain
// condition-variable hand-off between two threads. The database file is unsynchronised or
// synchronised as the instance runs it; the cases in memory show the hand-off without the
// cost of writing the two commits of each order (its append and its finish). The summary
// gives the ratios of wall time, and the CPU that a dispatcher with 30 idle automates uses
// over 5 s. The counter "rounds" is the dispatcher thread's rounds per order.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "generic/task/scheduler.h"
#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/messages_dispatcher.h"
#include "project/sqlite/sql.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kAutomate = 3;
constexpr int32_t kKind = 13;
constexpr int kIdleAutomates = 30;
constexpr int kIdleSeconds = 5;
constexpr int kBacklog = 64;

// Counts finished orders and lets the caller wait for a count.
class TFinished {
public:
    void Add()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    void WaitFor(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }
    uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
};

class TBenchAutomate : public TAutomate {
public:
    TBenchAutomate(TAutomateHost& host, int32_t number, int32_t automateClass, TFinished& finished)
        : TAutomate(host, number, automateClass), finished_(finished)
    {
    }
    ~TBenchAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override { MessageIDs = {kKind}; }
    void HandleBufferedMessage() override
    {
        ChangeToIdleState(REASON_DONE);
        finished_.Add();
    }

private:
    TFinished& finished_;
};

class TBenchDispatcher : public TDispatcher {
public:
    TBenchDispatcher(TDispatcherInstance* instance, TFinished& finished) : TDispatcher(instance), finished_(finished) {}
    ~TBenchDispatcher() override { Shutdown(); }

    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override
    {
        TAutomateRecipe recipe;
        recipe.Make = [this](TDispatcher& dispatcher, int32_t made, int32_t madeClass) {
            return std::make_unique<TBenchAutomate>(dispatcher, made, madeClass, finished_);
        };
        return LoadWith(number, automateClass, messageId, recipe);
    }
    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& /*name*/, int32_t /*device*/,
                                                  const TParameters* /*parameters*/) override
    {
        return {0, 0};
    }
    void RegisterProjectFlags() override {}
    void CreateProjectAutomates() override {}

private:
    TFinished& finished_;
};

// Where the queue's rows live: a file with the database's synchronous mode (2 full, as the
// instance runs it; 0 off), or memory.
struct TStore {
    int Synchronous = 0;
    bool InMemory = false;
};

// A database in a fresh folder under /tmp (or in memory), connected as the instance connects it.
class TBenchInstance : public TDispatcherInstance {
public:
    explicit TBenchInstance(TStore store)
    {
        char pattern[] = "/tmp/gwy_bench_XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        master = std::make_unique<TSQLBase>(store.InMemory ? std::string(":memory:") : folder + "/data.gwy");
        master->Open();
        master->GetConnection()->SetExclusive(true);
        master->GetConnection()->JournalMode(5);
        master->GetConnection()->Synchronous(store.Synchronous);
        config = std::make_unique<TSQLInterfaceConfig>(master.get());
    }
    ~TBenchInstance() override
    {
        scheduler.reset();
        config.reset();
        master.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void Log(const xstring& /*text*/, int32_t /*level*/) override {}
    TSQLConfig* GetConfig() override { return config.get(); }
    TScheduler* GetScheduler() override { return scheduler.get(); }
    TSQLBase* GetMasterConnection() override { return master.get(); }
    TPostingLaneTarget* GetPostingLanes() override { return nullptr; }
    bool IsStopping() override { return false; }
    bool IsActive() override { return true; }
    bool TriggerFunction(int32_t /*code*/, int32_t /*parameter*/) override { return true; }
    void EmergencyShutdown(const xstring& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    int32_t GetFirstClient() override { return 1; }
    void SetMarkedFlags(const std::vector<xstring>& /*flags*/) override {}
    void RemoveAutomateRequests(int32_t /*automate*/, int32_t /*automateClass*/) override {}
    xstring GetDataPath() override { return xstring(); }
    TSQLInhouseState* GetInhouseState() override { return nullptr; }
    TSQLWakeupCalls* GetWakeupCalls() override { return nullptr; }
    TSQLGeneric* GetGeneric() override { return nullptr; }
    TPmsLink* GetPmsLink() override { return nullptr; }
    TPosPosting* GetPosPosting() override { return nullptr; }
    TSQLPOS* GetPOS() override { return nullptr; }
    TSQLMappings* GetMappings() override { return nullptr; }
    TCallCalculation* GetCallCalculation() override { return nullptr; }
    uint64_t AddLogFile(const xstring& /*name*/) override { return 0; }
    void LogChannels(uint64_t /*channels*/, const xstring& /*text*/, int32_t /*level*/) override {}
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& /*dispatcher*/) override
    {
        return nullptr;
    }
    void StartMessages() override {}
    void RestartRemoteDevice(int32_t /*device*/) override {}
    void DailyBackup() override {}
    bool SendTriggerToAll(int32_t /*code*/) override { return false; }
    bool HasConnectorObject() override { return false; }
    bool AllConnectorDevicesInactive() override { return true; }
    void StopConnector() override {}

    std::string folder;
    std::unique_ptr<TSQLBase> master;
    std::unique_ptr<TSQLInterfaceConfig> config;
    std::unique_ptr<TScheduler> scheduler = std::make_unique<TScheduler>(nullptr);
};

// A running dispatcher with the benchmarks' automate loaded.
struct TRunningDispatcher {
    explicit TRunningDispatcher(TStore store) : instance(store), dispatcher(&instance, finished)
    {
        dispatcher.Init();
        Messages().GetRunningEvent().Set();
        Messages().GetChangedEvent().Set();
        dispatcher.LoadAutomate(kAutomate, 1, kKind);
    }
    TMessages& Messages() { return *dispatcher.GetMessages(); }
    uint64_t Rounds()
    {
        const auto* thread = dynamic_cast<const TMessagesDispatcher*>(Messages().GetThread());
        return thread ? thread->GetRounds() : 0;
    }

    TBenchInstance instance;
    TFinished finished;
    TBenchDispatcher dispatcher;
};

// Append one order and wait until its automate finished it.
void HandOff(benchmark::State& state, TStore store)
{
    TRunningDispatcher running(store);
    TMessages& messages = running.Messages();
    TFinished& finished = running.finished;
    uint64_t done = 0;
    const uint64_t rounds = running.Rounds();
    for (auto _ : state) {
        messages.Append(kKind, kAutomate, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
        finished.WaitFor(++done);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["rounds"] = static_cast<double>(running.Rounds() - rounds) / static_cast<double>(done);
}

// kBacklog orders appended to one queue at once, then waited for: each order after the
// first is handed out while the rest wait in the table.
void Backlog(benchmark::State& state, TStore store)
{
    TRunningDispatcher running(store);
    TMessages& messages = running.Messages();
    TFinished& finished = running.finished;
    uint64_t done = 0;
    const uint64_t rounds = running.Rounds();
    for (auto _ : state) {
        for (int order = 0; order < kBacklog; ++order)
            messages.Append(kKind, kAutomate, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
        done += kBacklog;
        finished.WaitFor(done);
    }
    state.SetItemsProcessed(state.iterations() * kBacklog);
    state.counters["rounds"] = static_cast<double>(running.Rounds() - rounds) / static_cast<double>(done);
}

// state.range(0) is the synchronous mode of the database file.
void BM_DispatcherHandOff(benchmark::State& state)
{
    HandOff(state, TStore{static_cast<int>(state.range(0)), false});
}
BENCHMARK(BM_DispatcherHandOff)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DispatcherHandOffInMemory(benchmark::State& state)
{
    HandOff(state, TStore{0, true});
}
BENCHMARK(BM_DispatcherHandOffInMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DispatcherBacklog(benchmark::State& state)
{
    Backlog(state, TStore{static_cast<int>(state.range(0)), false});
}
BENCHMARK(BM_DispatcherBacklog)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DispatcherBacklogInMemory(benchmark::State& state)
{
    Backlog(state, TStore{0, true});
}
BENCHMARK(BM_DispatcherBacklogInMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same round trip through a queue guarded by a mutex with two condition variables.
void BM_PlainConditionHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable work;
    std::deque<int> queue;
    bool stop = false;
    TFinished finished;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop)
                return;
            queue.pop_front();
            lock.unlock();
            finished.Add();
            lock.lock();
        }
    });
    uint64_t done = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(1);
        }
        work.notify_one();
        finished.WaitFor(++done);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    work.notify_one();
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainConditionHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

// CPU time of the process while a dispatcher with 30 idle automates waits, in percent of
// one core.
double IdleCpuPercent()
{
    TBenchInstance instance(TStore{});
    TFinished finished;
    TBenchDispatcher dispatcher(&instance, finished);
    dispatcher.Init();
    dispatcher.GetMessages()->GetRunningEvent().Set();
    dispatcher.GetMessages()->GetChangedEvent().Set();
    for (int32_t automateClass = 1; automateClass <= kIdleAutomates; ++automateClass)
        dispatcher.LoadAutomate(kAutomate, automateClass, kKind);
    auto cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Let the start-up settle before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = cpu();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpu() - before) / wall * 100.0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string plain = "BM_PlainConditionHandOff/real_time";
    TRatioReporter reporter({{"order by order, database unsynchronised", "BM_DispatcherHandOff/0/real_time", plain},
                             {"order by order, database synchronised", "BM_DispatcherHandOff/2/real_time", plain},
                             {"order by order, database in memory", "BM_DispatcherHandOffInMemory/real_time", plain},
                             {"per order of a backlog, unsynchronised", "BM_DispatcherBacklog/0/real_time", plain,
                              kBacklog},
                             {"per order of a backlog, synchronised", "BM_DispatcherBacklog/2/real_time", plain,
                              kBacklog},
                             {"per order of a backlog, database in memory", "BM_DispatcherBacklogInMemory/real_time",
                              plain, kBacklog}},
                            false);
    const int result = RunWithRatios(argc, argv, reporter);
    if (result != 0)
        return result;
    const double idle = IdleCpuPercent();
    std::printf("%d idle automates over %d s use %.3f%% of one core\n", kIdleAutomates, kIdleSeconds, idle);
    return 0;
}
