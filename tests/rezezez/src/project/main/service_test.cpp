// The service side against the recording fake of the service manager: install, start
// arguments kept between starts, status reports of a run, and the control handlers.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/fake_service_manager.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "platform/time_scale.h"
#include "rezezez/src/project/main/database_file.h"
#include "project/main/entry.h"
#include "project/main/install.h"
#include "project/main/interface.h"
#include "project/main/service.h"

using namespace platform;

namespace {

class ServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetRegistryRoot(folder_.File("state"));
        std::filesystem::create_directory(Data());
    }
    void TearDown() override
    {
        SetServiceHost(nullptr);
        SetRegistryRoot("");
        SetTimeScale(0);
    }

    // A host as the program entry makes it, over a new fake.
    std::unique_ptr<TServiceHost> MakeHost(const std::string& startArguments = "")
    {
        TServiceConfig config;
        config.ServiceName = kProjectName;
        config.DisplayName = std::string("halvik ") + kProjectName;
        config.Description = "halvik interface";
        config.StartArguments = startArguments;
        config.ServiceFunction = RunService;
        auto manager = std::make_unique<TFakeServiceManager>();
        fake_ = manager.get();
        auto host = std::make_unique<TServiceHost>(config, std::move(manager));
        RegisterServiceHandlers(*host);
        SetServiceHost(host.get());
        return host;
    }

    // One service run: started by the manager with the arguments, stopped once it reports
    // PAUSED (it starts deactivated), after the extra controls. Returns the status records.
    std::vector<TServiceStatus> ServiceRun(std::vector<std::string> arguments, const std::vector<uint32_t>& controls = {})
    {
        auto host = MakeHost();
        fake_->SetServiceRun(true, std::move(arguments));
        std::thread dispatcher([&] { EXPECT_TRUE(host->RunServiceDispatcher()); });
        EXPECT_TRUE(WaitFor([&] { return !fake_->States().empty() && fake_->States().back() == SERVICE_PAUSED; },
                            30000));
        for (const uint32_t control : controls)
            fake_->SendControl(control);
        fake_->SendControl(SERVICE_CONTROL_STOP);
        dispatcher.join();
        EXPECT_EQ(0, host->ServiceExitCode());
        EXPECT_EQ(nullptr, CurrentInterface.load());
        const std::vector<TServiceStatus> statuses = fake_->Statuses();
        fake_ = nullptr; // goes with the host
        return statuses;
    }

    std::string Data() const { return folder_.File("data"); }
    // The log files of the data folder.
    std::string LogText() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(Data() + "/logs")) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    // Statements on the data folder's database through a connection of the test's own.
    int64_t Sql(const std::string& statements)
    {
        const std::string value = QueryDatabaseFile(Data() + "/data.gwy", statements);
        return value == "(none)" || value == "(null)" ? -1 : std::stoll(value);
    }

    TSqlTestFolder folder_;
    TFakeServiceManager* fake_ = nullptr;
};

} // namespace

TEST_F(ServiceTest, InstallOfAnExistingServiceGives1073AndNoStart)
{
    auto host = MakeHost("-i --f /srv/hotel");
    TServiceUnit existing;
    existing.ServiceName = kProjectName;
    ASSERT_EQ(0u, fake_->Create(existing));

    testing::internal::CaptureStdout();
    EXPECT_EQ(1073, Install(*host));
    EXPECT_EQ(" - install failed, service already exist", testing::internal::GetCapturedStdout());
    for (const std::string& call : fake_->Calls())
        EXPECT_EQ(std::string::npos, call.find("start")) << call;
}

TEST_F(ServiceTest, InstallRegistersTheProgramAndStartsItWithTheCommandLine)
{
    auto host = MakeHost("-i --f /srv/hotel");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Install(*host));
    EXPECT_EQ(" - service installed and running", testing::internal::GetCapturedStdout());
    const TServiceUnit* unit = fake_->Unit(kProjectName);
    ASSERT_NE(nullptr, unit);
    EXPECT_EQ("halvik Rezezez", unit->DisplayName);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").string(), unit->ProgramPath);
    EXPECT_EQ(15u, unit->RestartDelay);
    EXPECT_EQ("-i --f /srv/hotel", fake_->LastStartArgument(kProjectName));
}

TEST_F(ServiceTest, StartOfAnInstalledServiceByItsState)
{
    struct Case {
        uint32_t state;
        uint32_t result;
        uint32_t stateAfter;
    };
    // A paused service is continued; a running one is reported as running.
    for (const Case& c : {Case{SERVICE_STOPPED, 0, SERVICE_RUNNING}, Case{SERVICE_PAUSED, 0, SERVICE_RUNNING},
                          Case{SERVICE_RUNNING, 1056, SERVICE_RUNNING}}) {
        auto host = MakeHost();
        TServiceUnit unit;
        unit.ServiceName = kProjectName;
        fake_->Create(unit);
        fake_->SetState(kProjectName, c.state);
        EXPECT_EQ(c.result, host->StartInstalledService()) << c.state;
        uint32_t state = 0;
        fake_->QueryState(kProjectName, state);
        EXPECT_EQ(c.stateAfter, state) << c.state;
    }
    auto host = MakeHost();
    EXPECT_EQ(1060u, host->StartInstalledService());
}

TEST_F(ServiceTest, InstallFailureTexts)
{
    struct Case {
        uint32_t failure;
        int exitCode;
        std::string text;
    };
    const std::string denied = TServiceHost::IsAdministrator() ? " - install failed (access denied), error: 5"
                                                               : " - install failed (missing admin rights), error: 5";
    for (const Case& c : {Case{5, 5, denied}, Case{13, 13, " - install failed, error: 13 (13)"}}) {
        auto host = MakeHost();
        fake_->FailNext(c.failure);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.exitCode, Install(*host));
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
    }
}

TEST_F(ServiceTest, StartArgumentsAreKeptAndOneShotOptionsActOnlyOnTheirStart)
{
    Sql("CREATE TABLE Messages(Ref INTEGER); INSERT INTO Messages VALUES(1);");
    // The install's start carries the command line as one argument: stored as "cmd".
    const std::string commandLine = "-i --f " + Data() + " --clear";
    std::vector<uint32_t> states;
    for (const TServiceStatus& status : ServiceRun({commandLine}))
        states.push_back(status.CurrentState);
    EXPECT_EQ((std::vector<uint32_t>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED,
                                     SERVICE_STOP_PENDING, SERVICE_STOPPED}),
              states);
    EXPECT_EQ("Rezezez " + commandLine + " ", LoadStartArguments().text);
    EXPECT_EQ(0, Sql("SELECT COUNT(*) FROM Messages;")) << "--clear acts on the start that carries it";

    // A later start without arguments runs on the stored ones, without "--clear".
    Sql("INSERT INTO Messages VALUES(2);");
    ServiceRun({});
    EXPECT_EQ(1, Sql("SELECT COUNT(*) FROM Messages;"));
    EXPECT_EQ("Rezezez " + commandLine + " ", LoadStartArguments().text) << "a start without arguments keeps cmd";
    // Both runs used the stored data folder.
    const std::string log = LogText();
    size_t runs = 0;
    for (size_t at = log.find("version: "); at != std::string::npos; at = log.find("version: ", at + 1))
        ++runs;
    EXPECT_EQ(2u, runs);
    // The status changes the interface saw are in its log.
    for (const char* line : {"service status: running", "service status: paused", "service status: stop pending"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(ServiceTest, PauseWhileInactiveDoesNothing)
{
    // The interface of a service run starts deactivated; the pause control between its
    // PAUSED and the stop adds nothing. Every record carries the accepted controls (stop,
    // pause and continue, shutdown), a check point counting the pending states and a hint.
    const std::vector<TServiceStatus> statuses = ServiceRun({"--f " + Data()}, {SERVICE_CONTROL_PAUSE});
    struct Expected {
        uint32_t state;
        uint32_t accepted;
        uint32_t checkPoint;
        uint32_t waitHint;
    };
    const std::vector<Expected> expected{{SERVICE_START_PENDING, 0, 1, 10000}, {SERVICE_RUNNING, 7, 0, 0},
                                         {SERVICE_PAUSE_PENDING, 7, 2, 1000},  {SERVICE_PAUSED, 7, 3, 0},
                                         {SERVICE_STOP_PENDING, 7, 4, 60000},  {SERVICE_STOPPED, 7, 0, 0}};
    ASSERT_EQ(expected.size(), statuses.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(0x30u, statuses[i].ServiceType);
        EXPECT_EQ(expected[i].state, statuses[i].CurrentState) << i;
        EXPECT_EQ(expected[i].accepted, statuses[i].ControlsAccepted) << i;
        EXPECT_EQ(expected[i].checkPoint, statuses[i].CheckPoint) << i;
        EXPECT_EQ(expected[i].waitHint, statuses[i].WaitHint) << i;
        EXPECT_EQ(0u, statuses[i].ExitCode) << i;
    }
}

namespace {

// An interface that is active and deactivates on its own thread when told to.
class TActiveInterface : public TInterface {
public:
    TActiveInterface() : TInterface(kProjectName)
    {
        Active = true;
        ActivatedEvent.Set();
    }
    ~TActiveInterface() override
    {
        if (deactivation_.joinable())
            deactivation_.join();
    }
    bool TriggerFunction(uint32_t code, uint32_t parameter = 0) override
    {
        if (code != 11102)
            return TInterface::TriggerFunction(code, parameter);
        deactivation_ = std::thread([this] {
            Release.Wait();
            Active = false;
            ActivatedEvent.Reset();
        });
        return true;
    }
    TEvent Release;

private:
    std::thread deactivation_;
};

// Records whether the interface was still activated when each status was reported.
class TRecordingManager : public TFakeServiceManager {
public:
    void SetStatus(const std::string& name, const TServiceStatus& status) override
    {
        if (status.CurrentState == SERVICE_PAUSED)
            activatedWhenPaused = Interface->ActivatedEvent.IsSet();
        TFakeServiceManager::SetStatus(name, status);
    }
    TInterface* Interface = nullptr;
    std::atomic<bool> activatedWhenPaused{true};
};

} // namespace

// A host whose service main has run (so it reports states) with a service function that
// returns at once.
std::unique_ptr<TServiceHost> RegisteredHost(std::unique_ptr<TServiceManager> manager)
{
    TServiceConfig config;
    config.ServiceName = kProjectName;
    config.ServiceFunction = [](const std::vector<std::string>&) { return 0; };
    auto host = std::make_unique<TServiceHost>(config, std::move(manager));
    RegisterServiceHandlers(*host);
    SetServiceHost(host.get());
    host->ServiceMain({kProjectName});
    return host;
}

TEST_F(ServiceTest, PauseReportsPausedOnlyAfterTheDeactivation)
{
    TActiveInterface interface;
    auto manager = std::make_unique<TRecordingManager>();
    TRecordingManager* recorder = manager.get();
    recorder->Interface = &interface;
    auto host = RegisteredHost(std::move(manager));

    CurrentInterface = &interface;
    std::thread control([] { OnServicePause(); });
    ASSERT_TRUE(WaitFor([&] { return recorder->States().back() == SERVICE_PAUSE_PENDING; }));
    interface.Release.Set();
    control.join();
    CurrentInterface = nullptr;
    EXPECT_EQ((std::vector<uint32_t>{SERVICE_START_PENDING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED}), recorder->States());
    EXPECT_FALSE(recorder->activatedWhenPaused);
}

TEST_F(ServiceTest, StopWaitsForTheShutdownOnlyUpToItsTimeOut)
{
    // An interface whose run never ends: the stop control returns after its time-out
    // instead of holding the control thread for good.
    SetTimeScale(0.001);
    auto manager = std::make_unique<TFakeServiceManager>();
    TFakeServiceManager* fake = manager.get();
    auto host = RegisteredHost(std::move(manager));
    TInterface interface(kProjectName);
    CurrentInterface = &interface;
    OnServiceStop();
    CurrentInterface = nullptr;
    EXPECT_TRUE(interface.StopEvent.IsSet());
    EXPECT_FALSE(interface.TerminatedEvent.IsSet());
    EXPECT_EQ(SERVICE_STOP_PENDING, fake->States().back());
}
