// The POS road with the built program killed (SIGKILL) at seeded random points: sales files
// dropped on the tills' machine between the runs are, after a last run, booked at the fake
// PMS once each (one TAN per sale) and none is lost. Four cases of five kills each.
#include <random>

#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

constexpr int kKillsPerCase = 5;

// A sales file of its own per number: a settled invoice (a charge and its payment) and one
// transferred to a room, with amounts of that number.
std::string SalesFile(int number)
{
    const std::string n = std::to_string(number);
    return "9300,211,K" + n + "\n9301,102,1;11," + n + ",00\n9302,101,1;111," + n + ",00\n9200,211,R" + n +
           ";101,55;112," + n + ",50\n9201,102,1;11," + n + ",50\n";
}
std::vector<std::string> SalesBookings(int number)
{
    const std::string n = std::to_string(number);
    return {"PostCharge " + n + ",00", "PostCharge " + n + ",50", "PostPayment -" + n + ",00"};
}

class RoadKillTest : public RoadFixture, public testing::WithParamInterface<uint32_t> {
protected:
    // Waits until the point of the road the generator picks, or its deadline; a text for it.
    std::string WaitForKillPoint(std::mt19937& random)
    {
        const uint32_t point = random() % 6;
        const int count = static_cast<int>(random() % 3) + 1;
        std::string what;
        std::function<bool()> reached;
        switch (point) {
        case 0:
            what = "running";
            reached = [] { return true; };
            break;
        case 1:
            what = "remote file moved";
            reached = [&] { return RemoteExists("postings.pms"); };
            break;
        case 2:
            what = "local copy present";
            reached = [&] {
                return std::filesystem::exists(LocalFolder() + "postings.cpy") ||
                       std::filesystem::exists(LocalFolder() + "postings.pms");
            };
            break;
        case 3:
            what = "remote file gone";
            reached = [&] { return !RemoteExists("HOTEL.EXP") && !RemoteExists("postings.pms"); };
            break;
        case 4:
            what = std::to_string(count) + " more TAN requests";
            reached = [&, from = pms_.Count("GetNewTAN")] { return pms_.Count("GetNewTAN") >= from + count; };
            break;
        default:
            what = std::to_string(count) + " more postings";
            reached = [&, from = pms_.Count("PostCharge") + pms_.Count("PostPayment")] {
                return pms_.Count("PostCharge") + pms_.Count("PostPayment") >= from + count;
            };
            break;
        }
        const bool seen = WaitFor(reached, 8000);
        // Then a little more, so that the kill lands between the steps as well as on them
        // (no thread is waited for: the time is the kill point).
        const uint32_t delay = point == 0 ? random() % 1500 : random() % 40;
        platform::Sleep(delay);
        return what + (seen ? "" : " (not seen)") + " +" + std::to_string(delay) + "ms";
    }
};

TEST_P(RoadKillTest, EverySaleIsBookedOnceAfterKills)
{
    const uint32_t seed = GetParam();
    std::mt19937 random(seed);
    Prepare();
    std::string trace = "seed " + std::to_string(seed);
    std::vector<std::string> expected;
    for (int kill = 0; kill < kKillsPerCase; ++kill) {
        // A new file only once the tills' last one was taken: the tills would overwrite it.
        if (!RemoteExists("HOTEL.EXP")) {
            const int number = static_cast<int>(seed) * 10 + kill + 1;
            WriteRemote("HOTEL.EXP", SalesFile(number));
            const std::vector<std::string> bookings = SalesBookings(number);
            expected.insert(expected.end(), bookings.begin(), bookings.end());
            trace += "; file " + std::to_string(number);
        }
        Start();
        trace += "; kill at " + WaitForKillPoint(random);
        Kill();
    }
    std::sort(expected.begin(), expected.end());
    RecordProperty("kills", trace);

    Start();
    ASSERT_TRUE(WaitFor([&] { return BookedAmounts().size() >= expected.size() && RoadDone(); }))
        << trace << "\n" << Log();
    EXPECT_EQ(BookedAmounts(), expected) << trace;
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Road, RoadKillTest, testing::Values(1u, 2u, 3u, 4u));

} // namespace
} // namespace road_test
