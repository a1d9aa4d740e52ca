// A process running the postings automate killed (SIGKILL) at points of the fetch cycle:
// the next run on the same database and folders posts every order of the sales file once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/src/generic/thread/child_test.h"
#include "rezezez/src/project/automate/postings_fixture.h"

extern char** environ;

namespace postings_test {
namespace {

constexpr char kFolderVariable[] = "GWY_POSTINGS_KILL_FOLDER";
constexpr char kPortVariable[] = "GWY_POSTINGS_KILL_PORT";

// The automate, its connector link and its posting object on a folder of its own:
// data.gwy, local/, logs/ and the fake connector's remote folder beside them.
class TFetchRig {
public:
    TFetchRig(const std::string& base, uint16_t port) : database(base + "/data.gwy"), world(database)
    {
        database.Generic->RegisterClient(1, "Hotel");
        world.posting->Activate(true);
        mappings = std::make_unique<TSQLMappings>(database.Master.get());
        database.Config->SetValue("Config", "LocalDataPath", base + "/local/");
        database.Config->SetValue("Config", "RemoteDataPath", "c:/pos/");
        database.Config->SetValue("Communicator", "IP", "127.0.0.1");
        database.Config->SetValue("Communicator", "Port", std::to_string(port));
        ratHost.Config = database.Config.get();
        routing.LogPath = base + "/logs/";
        automateHost.Messages = world.messages.get();
        fetchHost.Config = database.Config.get();
        fetchHost.Generic = database.Generic.get();
        fetchHost.Posting = world.posting.get();
        fetchHost.Mappings = mappings.get();
        fetchHost.Master = database.Master.get();
        fetchHost.LogPath = base + "/logs/";
        fetchHost.TempPath = base + "/";
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);
        routing.Rat = client.get();
        source.Handler = MakeFileHandler(routing);
        fetchHost.Handler = source.Handler;
        thread = std::make_unique<TCommunicationHandlerCommunicate>(source);
        thread->Start();
        automate = std::make_unique<TRezezezPostingsAutomate>(automateHost, fetchHost);
        routing.SetAutomate(automate.get());
        automate->Start();
    }
    ~TFetchRig()
    {
        routing.SetAutomate(nullptr);
        automate.reset();
        thread.reset();
        source.Handler->Deactivate();
        fetchHost.Handler.reset();
        source.Handler.reset();
        client.reset();
    }

    bool Link() { return LinkDevice(*client, tasks, *source.Handler); }

    TPostingDatabase database;
    TPostingWorld world;
    std::unique_ptr<TSQLMappings> mappings;
    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    TRoutingHost routing;
    TRecordingAutomateHost automateHost;
    TFakeFetchHost fetchHost;
    std::unique_ptr<TClient> client;
    TOneHandler source;
    std::unique_ptr<TCommunicationHandlerCommunicate> thread;
    std::unique_ptr<TRezezezPostingsAutomate> automate;
};

pid_t StartChild(const std::string& folder, uint16_t port)
{
    return StartChildTest("TPostingsKillChild.FetchesUntilKilled",
                          {std::string(kFolderVariable) + "=" + folder, std::string(kPortVariable) + "=" + std::to_string(port)});
}

// The child: fetches the sales file until the parent kills it. Runs only when started so.
TEST(TPostingsKillChild, FetchesUntilKilled)
{
    const char* folder = std::getenv(kFolderVariable);
    const char* port = std::getenv(kPortVariable);
    if (!folder || !port)
        GTEST_SKIP() << "runs only as the child of the kill test";
    platform::SetTimeScale(0.05);
    TFetchRig rig(folder, static_cast<uint16_t>(std::atoi(port)));
    ASSERT_TRUE(rig.Link());
    // Waits for the kill; a cycle that ends first is killed idle.
    WaitFor([] { return false; }, 60000);
}

// A point of the fetch cycle at which the child is killed.
struct TKillPoint {
    const char* Name;
    // The peer's remote file commands seen, or -1 for a file condition.
    int Commands;
    std::function<bool(const std::string& base)> Reached;
};

bool KillPathExists(const std::string& path) { return std::filesystem::exists(path); }

// One case per kill point, so that test shards share them out.
class TPostingsKillTest : public testing::TestWithParam<TKillPoint> {
protected:
    void SetUp() override { platform::SetTimeScale(0.05); }
    void TearDown() override { platform::SetTimeScale(1); }
};

TEST_P(TPostingsKillTest, KilledThereTheNextRunPostsEveryOrderOnce)
{
    const TKillPoint& point = GetParam();
    TSqlTestFolder folder;
    const std::string base = folder.Path();
    std::filesystem::create_directories(base + "/remote");
    std::ofstream(base + "/remote/HOTEL.EXP", std::ios::binary) << kSalesText;
    rat_test::TConnectorPeer peer({"--auto-device", "--files", base + "/remote"});
    const pid_t child = StartChild(base, peer.Port);
    ASSERT_GT(child, 0);
    const auto commands = [&] {
        int count = 0;
        const Json::Value frames = peer.Connection()["frames"];
        for (const Json::Value& frame : frames)
            count += frame["kind"].asUInt() == 53 ? 1 : 0;
        return count;
    };
    const bool reached =
        WaitFor([&] { return point.Commands >= 0 ? commands() >= point.Commands : point.Reached(base); });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status));

    TFetchRig rig(base, peer.Port);
    ASSERT_TRUE(rig.Link());
    ASSERT_TRUE(WaitFor([&] {
        return !KillPathExists(base + "/remote/HOTEL.EXP") && !KillPathExists(base + "/remote/postings.pms") &&
               !KillPathExists(base + "/local/postings.pms") && rig.automate->IsIdle(false);
    }));
    EXPECT_EQ(rig.world.Orders().size(), kSalesOrders) << "every order once";
    EXPECT_TRUE(rig.automateHost.Shutdowns().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, TPostingsKillTest,
    testing::Values(
        TKillPoint{"AfterTheMonitor", 1, nullptr}, TKillPoint{"AfterTheListing", 2, nullptr},
        TKillPoint{"AfterTheMove", 3, nullptr}, TKillPoint{"AfterTheOpen", 4, nullptr},
        TKillPoint{"AfterTheRead", 5, nullptr}, TKillPoint{"AfterTheDelete", 6, nullptr},
        TKillPoint{"WithTheRenamedLocalCopy", -1,
                   [](const std::string& base) { return KillPathExists(base + "/local/postings.pms"); }},
        TKillPoint{"WithTheRemoteFileDeleted", -1,
                   [](const std::string& base) {
                       return !KillPathExists(base + "/remote/postings.pms") &&
                              !KillPathExists(base + "/remote/HOTEL.EXP");
                   }}),
    [](const testing::TestParamInfo<TKillPoint>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace postings_test
