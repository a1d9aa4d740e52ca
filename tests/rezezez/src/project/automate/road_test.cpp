// The POS road with the built program against the fake connector and the fake PMS: a sales
// file on the tills' machine is fetched, posted once, archived and deleted there, also when
// the link drops in the transfer or a chunk arrives corrupted.
#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

// Tests that count the program's requests run where its answer time-outs sit far above a
// step of a loaded machine: 15 s for the connector's answer, 30 s for the PMS's.
const std::string kCountingTimeScale = ProgramTimeScale(0.25);

TEST_F(RoadFixture, ASalesFileDroppedRemotelyIsPostedArchivedAndDeleted)
{
    timeScale_ = kCountingTimeScale;
    Prepare();
    WriteRemote("HOTEL.EXP", kSalesText);
    Start();
    ASSERT_TRUE(WaitFor([&] { return BookedAmounts().size() >= kSalesBookings.size() && SalesFileDone(); }))
        << Log();
    EXPECT_EQ(BookedAmounts(), kSalesBookings);
    for (const auto& [tan, requests] : RequestsPerTan())
        EXPECT_EQ(1, requests) << "TAN " << tan;
    // Over all links: a link the program closed for a handshake slower than its bound
    // carries no command.
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 210}));
    const std::vector<std::string> archived = Archived();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_TRUE(archived[0].starts_with("postings.") && archived[0].ends_with(".txt.gz")) << archived[0];
    EXPECT_EQ(Gunzipped(archived[0]), kSalesText);
    // The orders went through the queue and left it once posted.
    EXPECT_TRUE(WaitFor([&] { return OrdersFinished(4); })) << Log();
    Stop();
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Messages' WHERE Automate IN (33,34);"));
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Interface.Config' WHERE Section='~' AND Key='DeleteRemotePostings';"));
    EXPECT_FALSE(std::filesystem::exists(LocalFolder() + "postings.cpy"));
}

// A device row whose rBox holds the connector's address: the set-up the connector receives
// and the program's log line of the device carry the configuration without it.
TEST_F(RoadFixture, TheDeviceSetUpCarriesNoConnectorAddress)
{
    Prepare({}, "{\"IP\":\"127.0.0.1\",\"Port\":6654}");
    Start();
    std::vector<std::string> setups;
    ASSERT_TRUE(WaitFor([&] { return !(setups = SetupData()).empty(); }, 60000)) << Log();
    for (const std::string& setup : setups) {
        EXPECT_NE(setup.find("<DeviceType>1</DeviceType>"), std::string::npos) << setup;
        EXPECT_EQ(setup.find("<IP>"), std::string::npos) << setup;
        EXPECT_EQ(setup.find("<Port>"), std::string::npos) << setup;
    }
    // The log file is written by the program's log thread: the line comes in its time.
    std::string log;
    ASSERT_TRUE(WaitFor([&] { return (log = Log()).find("rat: <Config>") != std::string::npos; }, 60000)) << log;
    const size_t line = log.find("rat: <Config>");
    const std::string logged = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(logged.find(setups.front()), std::string::npos) << logged;
    EXPECT_EQ(logged.find("<IP>"), std::string::npos) << logged;
    Stop();
}

// A sale the PMS refuses is not booked: its line goes to the failed-postings log in the
// data folder's log folder, beside the program's log.
TEST_F(RoadFixture, AnUnbookedSaleIsWrittenToTheFailedPostingsLogInTheLogFolder)
{
    Prepare();
    pms_.SetMode("PostCharge", "fault:1234:refused");
    WriteRemote("HOTEL.EXP", kSalesText);
    Start();
    ASSERT_TRUE(WaitFor([&] { return SalesFileDone() && OrdersFinished(4); })) << Log();
    std::string failed;
    ASSERT_TRUE(WaitFor([&] { return (failed = FailedPostings(Data() + "/logs")).find("1234") != std::string::npos; }))
        << failed;
    EXPECT_NE(failed.find("failed finally"), std::string::npos) << failed;
    Stop();
    EXPECT_FALSE(std::filesystem::exists(Data() + "/failpost.log"));
    EXPECT_FALSE(std::filesystem::exists(Work() + "/failpost.log"));
}

// Faults of the connector on the way: the sales are still booked once each.
struct TConnectorFault {
    const char* Name;
    std::vector<std::string> Options;
};

class RoadFaultTest : public RoadFixture, public testing::WithParamInterface<TConnectorFault> {
protected:
    RoadFaultTest() { timeScale_ = kCountingTimeScale; }
};

TEST_P(RoadFaultTest, EverySaleIsBookedOnce)
{
    Prepare(GetParam().Options);
    WriteRemote("HOTEL.EXP", kSalesText);
    Start();
    ASSERT_TRUE(WaitFor([&] { return BookedAmounts().size() >= kSalesBookings.size() && SalesFileDone(); }))
        << Log();
    EXPECT_EQ(BookedAmounts(), kSalesBookings);
    for (const auto& [tan, requests] : RequestsPerTan())
        EXPECT_EQ(1, requests) << "TAN " << tan;
    const std::vector<int> ids = CommandIds();
    EXPECT_GE(std::count(ids.begin(), ids.end(), 205), 2) << "the file was read again";
    ASSERT_EQ(Archived().size(), 1u);
    EXPECT_EQ(Gunzipped(Archived()[0]), kSalesText);
    EXPECT_TRUE(WaitFor([&] { return OrdersFinished(4); })) << Log();
    Stop();
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Messages' WHERE Automate IN (33,34);"));
}

INSTANTIATE_TEST_SUITE_P(Road, RoadFaultTest,
                         testing::Values(TConnectorFault{"DropMidTransfer", {"--chunk", "16", "--drop-in-read", "1"}},
                                         TConnectorFault{"CorruptedChunk", {"--chunk", "16", "--corrupt", "1"}}),
                         [](const testing::TestParamInfo<TConnectorFault>& info) { return info.param.Name; });

} // namespace
} // namespace road_test
