// The POS road of the built program when the file device names no local folder: the sales
// file's working folder is the data folder, so a sales file left there is posted.
#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

class RoadLocalPathTest : public RoadFixture {
protected:
    // The file device of Prepare without "LocalPath".
    void DropLocalPath()
    {
        Sql("UPDATE 'Interface.Config.Devices' SET Config='{\"DeviceType\":1,\"CommunicatorID\":7,"
            "\"RemotePath\":\"c:/pos/\"}';"
            "DELETE FROM 'Interface.Config' WHERE Section='Config' AND Key='LocalDataPath';");
    }
    std::string DataFile(const std::string& name) const { return Data() + "/" + name; }
};

TEST_F(RoadLocalPathTest, ASalesFileLeftInTheDataFolderIsPostedAndArchived)
{
    Prepare();
    DropLocalPath();
    std::ofstream(DataFile("postings.pms"), std::ios::binary) << kSalesText;
    Start();
    // The program logs the end of the local file after its archive is written.
    ASSERT_TRUE(WaitFor([&] { return BookedAmounts().size() >= kSalesBookings.size() &&
                                     !std::filesystem::exists(DataFile("postings.pms")) &&
                                     LogCount("local postings.pms file deleted") > 0; }))
        << Log();
    EXPECT_EQ(BookedAmounts(), kSalesBookings);
    ASSERT_EQ(Archived().size(), 1u);
    EXPECT_EQ(Gunzipped(Archived()[0]), kSalesText);
    EXPECT_TRUE(WaitFor([&] { return OrdersFinished(4); })) << Log();
    Stop();
    EXPECT_EQ("(none)", Sql("SELECT Value FROM 'Interface.Config' WHERE Section='Config' AND Key='LocalDataPath';"));
}

} // namespace
} // namespace road_test
