// The guest list the built program writes for the tills at its start, against a connector
// that writes the list's bytes but never reports them written: the list is written anew from
// the open, never sent twice into one file, and the tills get it once.
#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

class RoadGuestListTest : public RoadFixture {};

TEST_F(RoadGuestListTest, AWriteWithoutItsReportLeavesTheListOnceInTheTillsFile)
{
    Prepare();
    Json::Value unreported;
    unreported["cmd"] = "unreported_writes";
    unreported["count"] = 1;
    ASSERT_TRUE(connector_->Command(unreported)["ok"].asBool());
    Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount("written new remote file 'c:/pos/HOTEL.IMP' successful") > 0; }))
        << Log();

    const std::string list = TProgramProcess::ReadText(remote_.File("HOTEL.IMP"));
    // The list's first record, once: a list sent twice into one file would hold it twice.
    EXPECT_EQ(TProgramProcess::CountIn(list, "9100,"), 1u) << list;
    EXPECT_EQ(list.rfind("9100,", 0), 0u) << list;
    EXPECT_GE(LogCount("no response from rBox on state 'write remote file inhouse.pms'"), 1u) << Log();
    EXPECT_GE(LogCount("unconfirmed bytes, writing it again"), 1u) << Log();
    Stop();
}

} // namespace
} // namespace road_test
