#pragma once
// A POS posting automate on a real database and message queue, talking to the fake PMS
// through the PMS link; the services send each request through the link's client directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/followup_automates.h"
#include "project/automate3/pos_posting_automate.h"
#include "project/automate3/posting_services.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_pos.h"

class TFakePostingServices : public TPostingServices {
public:
    static constexpr uint64_t kFailedChannel = 0x200;

    bool SendPacket(int32_t client, const XXML& request, TAutomate& automate) override
    {
        const std::shared_ptr<THalvikClient> link = Link ? Link->GetClient(client) : nullptr;
        return link && link->SendRequest(&request, &automate);
    }
    TBlockedLists& GetBlockedLists() override { return Blocked; }
    bool IsFlagRegistered(const xstring&) override { return false; }
    void AnnounceGuest(int32_t, uint32_t, const TClientRoom&, int32_t) override {}
    TPosPosting* GetPosPosting() override { return Posting; }
    TSQLPOS* GetPOS() override { return POS; }
    TSQLInhouseState* GetInhouseState() override { return Inhouse; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    TSQLMappings* GetMappings() override { return Mappings; }
    TSQLConfig* GetConfig() override { return Config; }
    TCallCalculation* GetCallCalculation() override { return Calculator; }
    xstring GetStationText() override { return "11"; }
    uint64_t AddFailedPostingsLog() override { return kFailedChannel; }
    void Log(uint64_t channels, const xstring& text, int32_t level) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Lines.push_back({channels, level, text});
    }
    // Lines written to the failed-postings log that contain the part.
    size_t FailedLines(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t count = 0;
        for (const auto& line : Lines)
            count += (line.Channels & kFailedChannel) && line.Text.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    struct TLine {
        uint64_t Channels;
        int32_t Level;
        xstring Text;
    };
    THalvikCommunication* Link = nullptr;
    TBlockedLists Blocked;
    TPosPosting* Posting = nullptr;
    TSQLPOS* POS = nullptr;
    TSQLInhouseState* Inhouse = nullptr;
    TSQLGeneric* Generic = nullptr;
    TSQLMappings* Mappings = nullptr;
    TSQLConfig* Config = nullptr;
    TCallCalculation* Calculator = nullptr;
    std::vector<TLine> Lines;

private:
    std::mutex mutex;
};

// A child process of a test runs on its parent's database file and fake PMS, named by these.
constexpr char kPostingFolderVariable[] = "GWY_POSTING_TEST_FOLDER";
constexpr char kPostingPortVariable[] = "GWY_POSTING_TEST_PMS_PORT";

inline std::string ParentDatabase()
{
    const char* folder = std::getenv(kPostingFolderVariable);
    return folder ? std::string(folder) + "/data.gwy" : std::string();
}

class TPostingAutomateTest : public testing::Test {
protected:
    bool IsChild() const { return std::getenv(kPostingPortVariable) != nullptr; }
    int PmsPort() const { return peer ? peer->Port() : std::atoi(std::getenv(kPostingPortVariable)); }

    void SetUp() override
    {
        db.Generic->RegisterClient(1, "Hotel");
        db.Config->SetValue("System", "StationNumber", "11");
        db.Config->SetValue("ComServer", "IP", "127.0.0.1");
        if (!IsChild()) {
            peer = std::make_unique<TPmsPeer>();
            ASSERT_TRUE(peer->Running());
        }
        db.Config->SetValue("ComServer", "Port", std::to_string(PmsPort()));
        world = std::make_unique<TPostingWorld>(db);
        pos = std::make_unique<TSQLPOS>(db.Master.get());
        mappings = std::make_unique<TSQLMappings>(db.Master.get());
        halvikHost.Config = db.Config.get();
        halvikHost.Scheduler = &scheduler;
        halvikHost.LogPath = db.Folder.Path() + "/";
        link = std::make_unique<THalvikCommunication>(halvikHost);
        ASSERT_TRUE(link->Start());
        ASSERT_TRUE(LogInAskingAgain(*link, halvikHost)) << halvikHost.AllLines();
        Attach();
    }

    // The services and the automates' host see the current world (after a restart too).
    void Attach()
    {
        automateHost.Messages = world->messages.get();
        services.Link = link.get();
        services.Posting = world->posting.get();
        services.POS = pos.get();
        services.Inhouse = db.Inhouse.get();
        services.Generic = db.Generic.get();
        services.Mappings = mappings.get();
        services.Config = db.Config.get();
    }

    void TearDown() override
    {
        // The test is over: a busy automate's grace time for the stop is not waited out.
        ShortenTimeLimits();
        for (auto& automate : automates)
            automate->Stop(platform::INFINITE);
        if (link)
            for (int32_t number : {11, 12, 31, 32, 33, 34, 35})
                link->RemoveAutomate(number, 1);
        automates.clear();
        scheduler.RemoveTask("_gwy_*");
        link.reset();
        peer.reset();
        world.reset();
        platform::SetTimeScale(1);
    }

    // Start waits a bounded time for the thread to run Init; on a loaded machine it may get
    // there later, and the dispatcher then takes it once it is ready: so does the test.
    static bool StartedAndReady(TAutomate& automate)
    {
        if (automate.Start())
            return true;
        return automate.GetThreadHandle() &&
               WaitFor([&] { return automate.IsReady() || automate.GetStoppedEvent().IsSet(); }) &&
               automate.IsReady();
    }

    template <class T, class... TArgs> T& Make(TArgs&&... args)
    {
        auto automate = std::make_unique<T>(automateHost, services, std::forward<TArgs>(args)...);
        T& made = *automate;
        EXPECT_TRUE(StartedAndReady(made));
        automates.push_back(std::move(automate));
        return made;
    }

    // The time limits run at their full length unless a test plays one out: shortened, the
    // limit for a PMS answer is short enough for a loaded machine to miss it, and the order
    // is then asked again.
    static void ShortenTimeLimits() { platform::SetTimeScale(0.01); }

    TMessages& Queue() { return *world->messages; }

    int32_t Order(int32_t automate, const std::string& command, int32_t resNo = 0, int32_t queueClient = 3)
    {
        const int32_t kind = automate == 34 ? TPosPosting::KindGuest : TPosPosting::KindPos;
        return Queue().Append(kind, automate, 1, 1, queueClient, command, "", resNo, 0, 0);
    }

    // Hands the waiting heads to the automates, as the dispatcher thread does, until done.
    bool Drive(const std::function<bool()>& done, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor(
            [&] {
                {
                    scope_lock lock(Queue());
                    for (const auto& entry : Queue().GetQueue())
                        if (entry && entry->Pending)
                            for (auto& automate : automates)
                                if (automate->GetAutomateNumber() == entry->Automate &&
                                    automate->TryAssignMessage(entry.get()))
                                    break;
                }
                return done();
            },
            milliseconds);
    }

    bool IsFinished(int32_t ref)
    {
        return db.Value("SELECT count(*) FROM 'Messages' WHERE TimeStamp NOT NULL AND Ref=" + std::to_string(ref) +
                        ";") == "0";
    }
    int Rows(const std::string& where)
    {
        return std::stoi(db.Value("SELECT count(*) FROM 'Messages' WHERE " + where + ";"));
    }
    int InterfaceErrors() { return Rows("MessageID=1"); }
    std::string Body(int index)
    {
        const std::string request = peer->Request(index);
        const size_t at = request.find("\r\n\r\n");
        return at == std::string::npos ? request : request.substr(at + 4);
    }
    // Actions the PMS received after the log-in, in order.
    std::vector<std::string> Actions() { return peer->Actions(); }
    // Index of the n-th (0 first) request of the action; -1 when none.
    int IndexOf(const std::string& action, int n = 0)
    {
        const int count = peer->Count();
        for (int i = 0; i < count; ++i) {
            Json::Value message = TPmsPeer::Message("request");
            message["index"] = i;
            if (peer->Command(message)["action"].asString() == action && n-- == 0)
                return i;
        }
        return -1;
    }
    void SetPosting(const Json::Value& values)
    {
        Json::Value message = values;
        message["cmd"] = "posting";
        peer->Command(message);
    }

    TPostingDatabase db{ParentDatabase()};
    TScheduler scheduler{nullptr};
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<TPostingWorld> world;
    std::unique_ptr<TSQLPOS> pos;
    std::unique_ptr<TSQLMappings> mappings;
    TRecordingHalvikHost halvikHost;
    std::unique_ptr<THalvikCommunication> link;
    TRecordingAutomateHost automateHost;
    TFakePostingServices services;
    std::vector<std::unique_ptr<TAutomate>> automates;
};
