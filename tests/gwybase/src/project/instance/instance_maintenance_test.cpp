// The maintenance commands of a running instance: the backup (11107), the clean-up
// (11110), the audit (11131) and the self-update (11301), and the start-up checks, each
// run through the instance's scheduler on its own database, folders and dispatcher.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/platform/shell_output.h"
#include "generic/crypto/md5.h"
#include "generic/task/scheduler.h"
#include "gwybase/src/project/instance/instance_fakes.h"
#include "gwybase/src/project/instance/instance_fixture.h"
#include "gwybase/src/project/instance/update_package.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/instance/instance_audit.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace fs = std::filesystem;

namespace {

// The framework's dispatcher with a project that adds nothing.
class TFrameworkDispatcher : public TDispatcher {
public:
    using TDispatcher::TDispatcher;
    ~TFrameworkDispatcher() override
    {
        if (IsInitialised())
            Shutdown();
    }
    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& /*name*/, int32_t /*device*/,
                                                  const TParameters* /*parameters*/) override
    {
        return {0, 0};
    }
    void RegisterProjectFlags() override {}
    void CreateProjectAutomates() override {}
};

// An instance with the framework's dispatcher and a program file of the test's.
class TMaintainedInstance : public TTestInstance {
public:
    explicit TMaintainedInstance(std::string program) : program_(std::move(program)) {}
    TDispatcher* Framework() const { return GetFrameworkDispatcher(); }

protected:
    void CreateProjectObjects() override { UseDispatcher(std::make_unique<TFrameworkDispatcher>(GetDispatcherHost())); }
    xstring GetProgramFile() const override { return program_; }

private:
    std::string program_;
};

// Enters "wait answer" on its user event, its entry time set back by the given minutes.
class TWaitingAutomate : public TAutomate {
public:
    TWaitingAutomate(TDispatcher& dispatcher, int32_t number, int64_t minutesAgo)
        : TAutomate(dispatcher, number, 1), minutesAgo_(minutesAgo)
    {
    }
    ~TWaitingAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override
    {
        MessageIDs = {60 + AutomateNumber};
        AddState("wait answer");
    }
    void HandleBufferedMessage() override {}
    void OnUserEvent() override
    {
        ChangeState("wait answer", kInfinite);
        StateStart -= static_cast<uint64_t>(platform::ScaledMs(uint32_t(minutesAgo_ * 60000)));
    }

private:
    const int64_t minutesAgo_;
};

// Records the data of event 11103 as well.
class TShutdownGui : public TRecordingGui {
public:
    void NotifyTrigger(uint32_t code, uint32_t data) override
    {
        TRecordingGui::NotifyTrigger(code, data);
        if (code == 11103 && data == 15)
            ++UpdateEvents;
    }
    std::atomic<int> UpdateEvents{0};
};

class InstanceMaintenanceTest : public RunningInstanceFixture {
protected:

    std::string Program() const { return Data() + "bin/rezezez"; }
    TMaintainedInstance& Run()
    {
        auto made = std::make_unique<TMaintainedInstance>(Program());
        TMaintainedInstance& instance = *made;
        instance_ = std::move(made);
        auto link = std::make_unique<TFakeLink>();
        link_ = link.get();
        instance.HalvikLink = std::move(link);
        auto gui = std::make_unique<TShutdownGui>();
        gui_ = gui.get();
        instance.Gui = std::move(gui);
        EXPECT_TRUE(Launch()) << RunLog();
        return instance;
    }
    // Activated, with its messages handed out.
    void Activate(TMaintainedInstance& instance)
    {
        instance.ActivateInterface();
        ASSERT_TRUE(instance.Active) << RunLog();
        ASSERT_TRUE(WaitFor([&] { return link_->Logins > 0 && instance.Dispatcher->IsQueueRunning(); }));
    }

    bool WaitText(const std::string& text) const
    {
        return WaitFor([&] { return RunLog().find(text) != std::string::npos; });
    }
    // Level of the first line of the run's log that holds text; -1 when there is none.
    int LevelOf(const std::string& text) const
    {
        std::istringstream lines(RunLog());
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 3 && line.find(text) != std::string::npos)
                return line[1] - '0';
        return -1;
    }
    void Exec(const std::string& sql) const
    {
        ASSERT_EQ(SQLite::kOk, instance_->GetMasterDatabase()->Execute(xstring(sql))) << sql;
    }

    TFakeLink* link_ = nullptr;
    TShutdownGui* gui_ = nullptr;
};

} // namespace

TEST_F(InstanceMaintenanceTest, BackupCommandArchivesTheDatabaseAndCleanupCommandTidies)
{
    TMaintainedInstance& instance = Run();
    Activate(instance);
    Exec("CREATE TABLE IF NOT EXISTS 'history.messages'(Ref INTEGER, Client INTEGER, Command TEXT);");
    Exec("INSERT INTO 'history.messages' VALUES(1,1,'done');");
    instance.GetConfigStore()->SetValue("System", "HalvikDate", "20261210");
    instance.GetConfigStore()->SetValue("System", "BackupPassword", "other+secret");
    fs::create_directories(instance.GetCachePath() + "stale");

    EXPECT_TRUE(instance.TriggerFunction(11107));
    const std::string folder = instance.GetLogPath() + "20261210/";
    ASSERT_TRUE(WaitText("daily backup finished (")) << RunLog();
    // The backup began with the clean-up and paused the queue only while it ran; it resumes
    // the queue after its closing line.
    EXPECT_FALSE(fs::exists(std::string(instance.GetCachePath())));
    EXPECT_TRUE(WaitFor([&] { return instance.Dispatcher->IsQueueRunning(); }));
    EXPECT_FALSE(instance.GetMasterDatabase()->GetConnection()->ExistTable("history.messages"));
    int status = -1;
    const std::string listing = Shell("unzip -P 'other+secret' -t '" + folder + "data.zip'", &status);
    EXPECT_EQ(0, status) << listing;
    EXPECT_NE(std::string::npos, listing.find("history.messages.export")) << listing;
    EXPECT_NE(std::string::npos, listing.find("Interface.Config.export")) << listing;
    // The day's log went into the folder (the background worker's log archive may have packed
    // it already); the log archive is asked for.
    const auto movedLog = [&] {
        return RunLog(folder + "test_instance.log") +
               Shell("unzip -p '" + folder + "log.zip' test_instance.log 2>/dev/null");
    };
    EXPECT_TRUE(WaitFor([&] { return movedLog().find("service port: ") != std::string::npos; })) << RunLog();
    EXPECT_EQ(std::string::npos, RunLog().find("service port: "));
    // Asked for: marked, or packed already by the background worker, which then drops the mark.
    EXPECT_TRUE(WaitFor([&] {
        return Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='NeedCompress';") == "1" ||
               RunLog().find("compress log archive initialized") != std::string::npos;
    })) << RunLog();
    // The worker starts with the run: its line may be in the day's log that the backup moved.
    EXPECT_TRUE(WaitFor([&] {
        return (RunLog() + movedLog()).find("background worker initialized") != std::string::npos;
    })) << RunLog();

    std::ofstream(instance.GetLogPath() + "snapshot.zip") << "x";
    std::ofstream(Program() + ".ib4") << "x";
    EXPECT_TRUE(instance.TriggerFunction(11110));
    EXPECT_FALSE(fs::exists(instance.GetLogPath() + "snapshot.zip"));
    EXPECT_FALSE(fs::exists(Program() + ".ib4"));
    EXPECT_TRUE(fs::exists(folder + "data.zip"));
}

TEST_F(InstanceMaintenanceTest, StartupChecksAndAuditOfStuckAutomates)
{
    TMaintainedInstance& instance = Run();
    // A first activation makes the queue's table; the orders come in while inactive.
    Activate(instance);
    instance.DeactivateInterface(false);
    EXPECT_TRUE(instance.TriggerFunction(11203));
    Exec("INSERT INTO 'Mappings.Room'(DeviceRoom,HalvikRoom) VALUES('101','101'),('102','201');");
    Exec("INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'A',0);");
    for (int i = 0; i < 7; ++i)
        Exec("INSERT INTO 'Messages'(Client,MessageID,MessageType,Automate,AutomateClass,QueueClient) "
             "VALUES(99,1,'CI',2,3,4);");
    Activate(instance);
    EXPECT_EQ("102", Value("SELECT group_concat(DeviceRoom) FROM 'Mappings.Room';"));
    EXPECT_TRUE(WaitText("detected 2 more strange orders")) << RunLog();

    // 7 and 9 stuck for 61 minutes, 9 waiting for a PMS server id; 11 for 59 minutes; 80
    // out of range; 3 idle.
    TDispatcher& dispatcher = *instance.Framework();
    std::map<int32_t, TAutomate*> automates;
    for (const auto& [number, minutes] : std::vector<std::pair<int32_t, int64_t>>{{3, 0}, {7, 61}, {9, 61}, {11, 59},
                                                                                 {80, 61}}) {
        TAutomate* const automate =
            dispatcher.StartAutomate(std::make_unique<TWaitingAutomate>(dispatcher, number, minutes), 0);
        ASSERT_NE(nullptr, automate) << number;
        automates[number] = automate;
        if (number != 3) {
            automate->GetUserEvent().Set();
            ASSERT_TRUE(WaitFor([&] { return automate->GetStateNameNow() == "wait answer"; }));
        }
    }
    dispatcher.WaitForServerId(automates[9], 1);

    EXPECT_TRUE(instance.TriggerFunction(11131));
    ASSERT_TRUE(WaitFor([&] { return automates[7]->IsIdle(false); })) << RunLog();
    ASSERT_TRUE(WaitText("audit: suspect automate 9.1 detected (still registered)")) << RunLog();
    EXPECT_EQ(1, LevelOf("audit: suspect automate 7.1 detected (notify automate)")) << RunLog();
    EXPECT_EQ(7, LevelOf("audit: suspect automate 9.1 detected (still registered)")) << RunLog();
    for (const char* passed : {"automate 3.1", "automate 11.1", "automate 80.1"})
        EXPECT_EQ(-1, LevelOf(std::string("audit: suspect ") + passed)) << RunLog();
    EXPECT_EQ("wait answer", automates[9]->GetStateNameNow());
    EXPECT_EQ("wait answer", automates[11]->GetStateNameNow());

    // Switched off, the command schedules no audit.
    instance.GetConfigStore()->SetValue("Debug", "Audit", "0");
    EXPECT_TRUE(instance.TriggerFunction(11131));
    EXPECT_FALSE(instance.GetScheduler()->ExistTaskBefore("_gwy_audit", 3600));
}

TEST_F(InstanceMaintenanceTest, UpdateCommandSwapsTheProgramAndEndsTheRun)
{
    fs::create_directories(Data() + "bin");
    fs::create_directories(Data() + "update");
    fs::permissions(Data() + "update", fs::perms::owner_all);
    std::ofstream(Program()) << "old program";
    const std::string program = "new program";
    MakeUpdatePackage(Data(), Data() + "update/rezezez.zip",
                      {{"rezezez", program}, {"MD5", MD5(program).HexDigest() + "\r\n"}});
    TMaintainedInstance& instance = Run();
    EXPECT_TRUE(instance.IsUpdatePending());

    EXPECT_TRUE(instance.TriggerFunction(11301));
    ASSERT_TRUE(WaitFor([&] { return ended_.load(); })) << RunLog();
    runner_.join();
    EXPECT_EQ(program, ReadText(Program()));
    EXPECT_EQ("old program", ReadText(Program() + ".ib4"));
    EXPECT_FALSE(fs::exists(Data() + "update/rezezez.zip"));
    EXPECT_FALSE(instance.IsUpdatePending());
    EXPECT_EQ(1, gui_->UpdateEvents.load());
    EXPECT_EQ(0, instance.GetExitCode());
    const std::string log = RunLog();
    EXPECT_NE(std::string::npos, log.find("update: verify integrity: ok")) << log;
    EXPECT_NE(std::string::npos, log.find("update: initialize self shutdown")) << log;
}
