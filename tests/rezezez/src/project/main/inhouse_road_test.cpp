// The built program's in-house check against the fake PMS: the guests the PMS lists are
// stored, each goes through the enquiries of its announcement (among them the guest
// enquiry), every order leaves the queue, and the PMS receives no interface error.
#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

// Reservation, room and last name of a guest in house.
using TGuest = std::tuple<int, std::string, std::string>;
const std::vector<TGuest> kGuests{{55, "101", "Smith"}, {56, "102", "Jones"}};

class InhouseRoadTest : public RoadFixture {
protected:
    // The fake PMS lists these guests as in house.
    void ListGuests(const std::vector<TGuest>& guests)
    {
        Json::Value message = TPmsPeer::Message("inhouse");
        message["guests"] = Json::Value(Json::arrayValue);
        for (const auto& [resNo, room, name] : guests) {
            Json::Value guest;
            guest["ResNo"] = resNo;
            guest["Room"] = room;
            guest["RoomType"] = 1;
            guest["flags"]["LN"] = name;
            message["guests"].append(guest);
        }
        ASSERT_TRUE(pms_.Command(message)["ok"].asBool());
    }
    // The reservation numbers of the requests of the action the fake PMS received, sorted.
    std::vector<std::string> AskedReservations(const std::string& action)
    {
        std::vector<std::string> asked;
        const int count = pms_.Count();
        for (int index = 0; index < count; ++index) {
            const std::string request = pms_.Request(index);
            if (request.find("<" + action + ">") != std::string::npos)
                asked.push_back(Element(request, "ResNo"));
        }
        std::sort(asked.begin(), asked.end());
        return asked;
    }
    // After the program's stop: the guests of kGuests are stored in house with their rooms
    // and last names, no order of the in-house check (automate 2) or of the announcements
    // (3, 4, 6, 7, 9) is left, and the PMS got no interface error.
    void ExpectGuestsStored()
    {
        EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Messages' WHERE Automate IN (2,3,4,6,7,9);"))
            << Sql("SELECT group_concat(Ref || ' ' || MessageType || ' ' || Automate, ', ') FROM 'Messages';") << Log();
        for (const auto& [resNo, room, name] : kGuests) {
            const std::string where = " FROM 'Guests' WHERE Client=1 AND ResNo=" + std::to_string(resNo) + ";";
            EXPECT_EQ(room + " 0", Sql("SELECT RoomName || ' ' || CheckOut" + where));
            const std::string flags = Sql("SELECT Flags" + where);
            EXPECT_NE(flags.find("<LN>" + name + "</LN>"), std::string::npos) << flags;
        }
        EXPECT_EQ(pms_.Count("InterfaceError"), 0) << Log();
    }
    // The requests of an announcement, the last of them included, went out for both guests,
    // and the program logged as many orders finished as it stored (the database is the
    // program's alone while it runs).
    bool Settled()
    {
        return AskedReservations("GuestMessageInquiry").size() >= 2 &&
               LogCount("deleted by automate: ") == LogCount(" stored '");
    }
};

TEST_F(InhouseRoadTest, TheListedGuestsAreStoredAndEveryOrderFinishes)
{
    ListGuests(kGuests);
    Prepare();
    Start();
    ASSERT_TRUE(WaitFor([&] { return Settled(); })) << Log();
    EXPECT_EQ(LogCount("socket data error"), 0u) << Log();
    Stop();
    ExpectGuestsStored();
}

// Where the PMS may leave the flags out of the list, each guest's details come from a guest
// enquiry of its own.
TEST_F(InhouseRoadTest, WithTheFlagsLeftOutEachGuestIsEnquiredAndItsFlagsStored)
{
    ListGuests(kGuests);
    Prepare();
    Sql("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Config','AllowFlagSuppression','1');");
    Start();
    ASSERT_TRUE(WaitFor([&] { return Settled(); })) << Log();
    EXPECT_EQ(LogCount("socket data error"), 0u) << Log();
    Stop();
    EXPECT_EQ(AskedReservations("GuestInquiry"), (std::vector<std::string>{"55", "56"}));
    ExpectGuestsStored();
}

} // namespace
} // namespace road_test
