// The instance with its real PMS link against the fake PMS: activation logs the link in,
// the shutdown logs it out once, and the dispatcher reaches the same link.
#include <thread>

#include <gtest/gtest.h>

#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "gwybase/src/project/instance/instance_fakes.h"
#include "gwybase/src/project/instance/instance_fixture.h"
#include "platform/time_scale.h"
#include "project/dispatcher/pms_link.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

class InstanceHalvikLinkTest : public RunningInstanceFixture {
protected:
    // A new instance with its own PMS link and a recording web interface, run on a thread.
    TTestInstance& StartRun()
    {
        instance_ = std::make_unique<TTestInstance>();
        instance_->Gui = std::make_unique<TRecordingGui>();
        EXPECT_TRUE(Launch());
        return *instance_;
    }
};

TEST_F(InstanceHalvikLinkTest, ActivationLogsTheLinkInAndShutdownLogsItOutOnce)
{
    TPmsPeer peer;
    ASSERT_TRUE(peer.Running());
    TTestInstance& instance = StartRun();
    ASSERT_NE(instance.GetConfigStore(), nullptr);
    instance.GetConfigStore()->SetValue("ComServer", "Port", std::to_string(peer.Port()));
    instance.GetConfigStore()->SetValue("System", "StationNumber", "11");
    ASSERT_TRUE(instance.GetGenericStore()->RegisterClient(1, "Hotel"));

    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    ASSERT_TRUE(peer.WaitForCount("GWYLogin", 1)) << RunLog();
    TInstanceLink* const link = instance.GetHalvikLink();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); })) << RunLog();
    EXPECT_EQ(std::vector<int32_t>{1}, link->GetClients());
    EXPECT_EQ("11", link->GetStationNumber());
    // The dispatcher's view is the same link.
    TPmsLink* const pmsLink = link->GetPmsLink();
    ASSERT_NE(pmsLink, nullptr);
    EXPECT_TRUE(pmsLink->IsLoggedIn(1));
    EXPECT_EQ(11, pmsLink->GetStationNumber());
    EXPECT_EQ(0, peer.Count("GWYLogout"));

    StopRun();
    EXPECT_FALSE(instance.Active);
    EXPECT_FALSE(link->IsLoggedIn(1));
    EXPECT_EQ(1, peer.Count("GWYLogout")) << RunLog();
    instance_.reset();
    EXPECT_EQ(1, peer.Count("GWYLogout")) << "the link's end logs out no more";
}

// A new database names station 0: the link does not start and listens nowhere.
TEST_F(InstanceHalvikLinkTest, LinkWithoutStationNumberDoesNotStartAndStopsHarmlessly)
{
    TTestInstance& instance = Connected();
    TInstanceLink* const link = instance.GetHalvikLink();
    ASSERT_NE(link, nullptr);
    link->ReadConfig();
    EXPECT_EQ("0", link->GetStationNumber());
    EXPECT_FALSE(link->Start());
    EXPECT_TRUE(link->GetClients().empty());
    EXPECT_FALSE(link->IsLoggedIn(0));
    EXPECT_FALSE(link->IsFunctionServer());
    EXPECT_TRUE(link->TryLock());
    link->Stop();
    EXPECT_TRUE(link->TryLock());
}

} // namespace
