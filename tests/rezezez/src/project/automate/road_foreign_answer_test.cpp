// The built program checks in the guest that the PMS lists in house; the PMS answers the
// reservation or the room enquiry of the check-in about another reservation or room than the
// asked one: each such answer writes one line, stores nothing and is asked again under the
// back-off; the order is kept, and the right answer that comes after a restart is stored.
#include <regex>

#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

// Enquiries answered about another reservation or room before the program is stopped.
constexpr int kForeignAnswers = 3;

// Guest 1003 in a room; the PMS answers one enquiry of the check-in about value.
struct TForeignCase {
    const char* Name;
    const char* Action;
    const char* Value;
    const char* Room;
    // The reservation enquiry's State: 0 ("not valid") checks the guest out.
    int ValidState;
    const char* Unusable;
    // The program's line of the right answer.
    const char* Right;
    // What the enquiry's answer stores (one row), before and after the right answer; and what
    // an answer about value would store, never.
    const char* Stored;
    const char* Before;
    const char* After;
    const char* ForValue;
    const char* NeverStored;
};

const TForeignCase kCases[] = {
    {"Reservation", "ValidResNo", "1011", "103", 0,
     "unusable answer 'ValidResNo' about reservation '1011' instead of '1003'",
     "received <ValidResNo><ResNo>1003</ResNo>",
     "SELECT coalesce((SELECT CheckOut FROM 'Guests' WHERE Client=1 AND ResNo=1003),'none');", "0", "1",
     "SELECT coalesce((SELECT CheckOut FROM 'Guests' WHERE Client=1 AND ResNo=1011),'none');", "none"},
    {"Room", "RoomDetails", "101", "102", 1, "unusable answer 'RoomDetailsResult' about room '101' instead of '102'",
     "received <RoomDetailsResult><Room>102</Room>",
     "SELECT coalesce(group_concat(Extension),'') FROM 'Extensions' WHERE Client=1 AND RoomName='102';", "", "201",
     "SELECT coalesce(group_concat(Extension),'') FROM 'Extensions' WHERE Client=1 AND RoomName='101';", ""},
};

// Names the case in a failure's message.
void PrintTo(const TForeignCase& test, std::ostream* out)
{
    *out << test.Name;
}

class RoadForeignAnswerTest : public RoadFixture, public testing::WithParamInterface<TForeignCase> {
protected:
    // The PMS lists guest 1003 in the case's room and answers as the case says.
    void SetUpPms(const TForeignCase& test)
    {
        Json::Value inhouse = TPmsPeer::Message("inhouse");
        Json::Value guest;
        guest["ResNo"] = 1003;
        guest["Room"] = test.Room;
        guest["RoomType"] = 0;
        inhouse["guests"].append(guest);
        ASSERT_TRUE(pms_.Command(inhouse)["ok"].asBool());
        Json::Value posting = TPmsPeer::Message("posting");
        posting["state"] = test.ValidState;
        ASSERT_TRUE(pms_.Command(posting)["ok"].asBool());
        Foreign(test, 1000);
    }
    // The PMS answers the action about value (times answers), then about the asked one.
    void Foreign(const TForeignCase& test, int times)
    {
        Json::Value foreign = TPmsPeer::Message("foreign");
        foreign["action"] = test.Action;
        foreign["value"] = test.Value;
        foreign["times"] = times;
        foreign["ext"] = "201";
        ASSERT_TRUE(pms_.Command(foreign)["ok"].asBool());
    }
    // Lines of the log that match the pattern.
    size_t Matches(const std::string& pattern) const
    {
        const std::string log = Log();
        const std::regex expression(pattern);
        return size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), expression), std::sregex_iterator()));
    }
    // The automate that wrote the line ("3.1").
    std::string AutomateOf(const std::string& line) const
    {
        std::smatch found;
        const std::string log = Log();
        return std::regex_search(log, found, std::regex("automate: (\\d+\\.\\d+) " + line)) ? found[1].str() : "";
    }
};

TEST_P(RoadForeignAnswerTest, AnAnswerAboutAnotherIsAskedAgainAndNothingStored)
{
    const TForeignCase& test = GetParam();
    Prepare();
    SetUpPms(test);
    Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount(test.Unusable) >= kForeignAnswers; })) << Log();
    Stop();
    // The program holds its database while it runs: read once it stopped.
    EXPECT_EQ(Sql(test.Stored), test.Before);
    EXPECT_EQ(Sql(test.ForValue), test.NeverStored);
    const std::string automate = AutomateOf(test.Unusable);
    ASSERT_FALSE(automate.empty()) << Log();
    const std::string prefix = "automate: " + automate + " ";
    // One line (level 4) per answer, and the order asked again under the back-off.
    EXPECT_EQ(Matches("\\[4\\] [^\\n]*" + prefix + test.Unusable), LogCount(prefix + "received <"));
    EXPECT_EQ(LogCount(test.Unusable), LogCount(prefix + "received <"));
    EXPECT_EQ(Matches(prefix + "retry ref: \\d+ in 1000ms"), 1u) << Log();
    EXPECT_EQ(Matches(prefix + "retry ref: \\d+ in 2000ms"), 1u) << Log();

    // The kept order is asked again after the restart, and the right answer is stored.
    Foreign(test, 0);
    Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount(prefix + test.Right) >= 1; })) << Log();
    Stop();
    EXPECT_EQ(Sql(test.Stored), test.After);
    EXPECT_EQ(Sql(test.ForValue), test.NeverStored);
}

INSTANTIATE_TEST_SUITE_P(Enquiries, RoadForeignAnswerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TForeignCase>& info) { return info.param.Name; });

} // namespace
} // namespace road_test
