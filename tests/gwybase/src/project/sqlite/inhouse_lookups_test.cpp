/*
 * Checks the in-house store's reservation lookups, room and client guest lists, sharer renumbering
 * and due-time computation against a fixed set of guests, mostly with the cache off and on.
 * Lookups that read only the cache miss rows added after it was enabled, while
 * FindReservationClient still reaches the table. List order differs between the two paths: the
 * table sorts by reservation number, the cache by client and then insertion order. Each test
 * asserts whether a failing call leaves or clears its outputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/inhouse_fixture.h"

namespace {

class TSQLInhouseLookupsTest : public TInhouseFixture {
protected:
    // Room 101 of client 1: 10 (seq 2) and 12 (seq 1) in house, 11 departed; 20 in 101
    // of client 2; 30 in O'Hara of client 1.
    void SetUp() override
    {
        // Inserted before 10, so the cache lists 12 first. Caller 4 is what PS reports later.
        AddGuest({.ResNo = 12, .Master = 1, .Sequence = 1, .Caller = 4, .Flags = "<Flags><NA>Twelve</NA></Flags>",
                  .DisplayName = "Twelve"});
        AddGuest({.ResNo = 10, .Sequence = 2, .Caller = -1, .Flags = "<Flags><NA>Ten</NA></Flags>"});
        // Departed: GetGuest and GetSharerResNo find it, but IsInHouse and the guest lists do not.
        AddGuest({.ResNo = 11, .CheckOut = 1, .Sequence = 3});
        AddGuest({.ResNo = 20, .Client = 2, .Sequence = 1});
        // The only guest with a wake-up time, in a room whose name has a quote.
        AddGuest({.ResNo = 30, .RoomName = "O'Hara", .Sequence = 1, .WakeUpTime = 4242});
    }

    // Returns a list's reservation numbers in order and checks that the list set every entry's
    // State to -1.
    static std::vector<uint32_t> ResNos(const std::vector<TReservation>& list)
    {
        std::vector<uint32_t> numbers;
        for (const TReservation& r : list) {
            EXPECT_EQ(r.State, -1);
            numbers.push_back(r.ResNo);
        }
        return numbers;
    }
};

} // namespace

TEST_F(TSQLInhouseLookupsTest, SingleLookUpsFromTableAndCacheAlike)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        store.EnableCache(cached);
        TClientRoom room;
        ASSERT_TRUE(store.GetReservationRoom(20, room));
        EXPECT_EQ(room.Client, 2);
        EXPECT_EQ(room.RoomName, "101");
        EXPECT_FALSE(store.GetReservationRoom(0, room));
        EXPECT_FALSE(store.GetReservationRoom(99, room));
        // Both client lookups find a row that existed when the cache was enabled.
        EXPECT_EQ(store.FindReservationClient(20), 2);
        EXPECT_EQ(store.GetReservationClient(20), 2);
        EXPECT_EQ(store.GetReservationClient(99), 0);
        ASSERT_TRUE(store.GetGuestRoom(1, 30, room));
        EXPECT_EQ(room.RoomName, "O'Hara");
        EXPECT_FALSE(store.GetGuestRoom(2, 30, room));
        EXPECT_TRUE(store.IsInHouse(1, 10));
        EXPECT_FALSE(store.IsInHouse(1, 11));
        EXPECT_FALSE(store.IsInHouse(0, 10));
        EXPECT_FALSE(store.IsInHouse(1, 99));
        // Departed sharers keep their place.
        EXPECT_EQ(store.GetSharerResNo(1, "101", 3), 11u);
        EXPECT_EQ(store.GetSharerResNo(1, "O'Hara", 1), 30u);
        // Room names match case-sensitively.
        EXPECT_EQ(store.GetSharerResNo(1, "o'hara", 1), 0u);
        EXPECT_EQ(store.GetSharerResNo(0, "101", 1), 0u);
        xstring name = "old";
        ASSERT_TRUE(store.GetDisplayName(1, 12, name));
        EXPECT_EQ(name, "Twelve");

        TReservationData guest;
        guest.State = 9;
        // GetGuest fills in the data of a departed guest but leaves State as it was set before.
        ASSERT_TRUE(store.GetGuest(1, 11, guest));
        EXPECT_FALSE(guest.CheckedIn);
        EXPECT_EQ(guest.Sequence, 3);
        EXPECT_EQ(guest.State, 9);
        EXPECT_FALSE(store.GetGuest(0, 11, guest));
        EXPECT_FALSE(store.GetGuest(1, 0, guest));
    }
}

TEST_F(TSQLInhouseLookupsTest, CacheOnlyLookUpsMissRowsOutsideTheCache)
{
    store.EnableCache(true);
    // Added after the cache is on, so it exists only in the table.
    AddGuest({.ResNo = 40, .Client = 3, .RoomName = "401"});
    TClientRoom room;
    TReservationData guest;
    TFlagsXml flags;
    EXPECT_FALSE(store.GetReservationRoom(40, room));
    EXPECT_EQ(store.GetReservationClient(40), 0);
    EXPECT_FALSE(store.GetGuest(3, 40, guest));
    EXPECT_FALSE(store.IsInHouse(3, 40));
    EXPECT_FALSE(store.GetGuestFlags(3, 40, flags));
    // This one falls back to the table.
    EXPECT_EQ(store.FindReservationClient(40), 3);
}

TEST_F(TSQLInhouseLookupsTest, FlagsAndRoomParameters)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        store.EnableCache(cached);
        // params starts with a stale code that the lookup must drop.
        TFlagsXml params("<Flags><XX>stale</XX></Flags>");
        TFlagsXml flags;
        ASSERT_TRUE(store.GetGuestRoomInfo(1, 10, params, flags));
        // params is rebuilt as RM for the room, RN for the reservation, GS for the sequence and PS
        // for the Caller column, here -1.
        EXPECT_EQ(params.ToString(), "<Flags><RM>101</RM><RN>10</RN><GS>2</GS><PS>-1</PS></Flags>");
        EXPECT_EQ(flags.GetText("NA"), "Ten");
        ASSERT_TRUE(store.GetGuestRoomParams(1, 12, params));
        EXPECT_EQ(params.GetText("PS"), "4");
        const std::string before = params.ToString();
        // Failed lookups leave both params and flags as they were.
        EXPECT_FALSE(store.GetGuestRoomParams(1, 99, params));
        EXPECT_FALSE(store.GetGuestRoomInfo(0, 10, params, flags));
        EXPECT_EQ(params.ToString(), before);
        EXPECT_EQ(flags.GetText("NA"), "Ten");

        ASSERT_TRUE(store.GetGuestFlags(1, 12, flags));
        EXPECT_EQ(flags.GetText("NA"), "Twelve");
        EXPECT_FALSE(store.GetGuestFlags(1, 0, flags));
        EXPECT_EQ(flags.GetText("NA"), "Twelve");
    }
}

TEST_F(TSQLInhouseLookupsTest, ClientZeroIsLookedUpForFlags)
{
    AddGuest({.ResNo = 50, .Client = 0, .Flags = "<Flags><NA>Zero</NA></Flags>"});
    for (bool cached : {false, true}) {
        store.EnableCache(cached);
        TFlagsXml flags;
        // Client 0 is a valid key for flags, but GetDisplayName refuses it and keeps the name.
        ASSERT_TRUE(store.GetGuestFlags(0, 50, flags));
        EXPECT_EQ(flags.GetText("NA"), "Zero");
        xstring name = "kept";
        EXPECT_FALSE(store.GetDisplayName(0, 50, name));
        EXPECT_EQ(name, "kept");
    }
}

TEST_F(TSQLInhouseLookupsTest, ForecastTableIsAbsent)
{
    store.EnableCache(true);
    TFlagsXml flags("<Flags><NA>kept</NA></Flags>");
    // With the fourth argument true, the flags read fails and keeps its input. The name read also
    // fails, but it clears the name.
    EXPECT_FALSE(store.GetGuestFlags(1, 12, flags, true));
    EXPECT_EQ(flags.GetText("NA"), "kept");
    xstring name = "kept";
    EXPECT_FALSE(store.GetDisplayName(1, 12, name, true));
    EXPECT_EQ(name, "");
}

TEST_F(TSQLInhouseLookupsTest, ReservationWakeup)
{
    for (bool cached : {false, true}) {
        store.EnableCache(cached);
        TWakeupCall call;
        call.Client = 5;
        // The incoming Client 5 is overwritten from the row; WakeNumber 7 comes from the fixture.
        ASSERT_TRUE(store.GetReservationWakeup(1, 30, call));
        EXPECT_EQ(call.WakeUpTime.value, 4242);
        EXPECT_EQ(call.WakeNumber, 7);
        // No wake-up time: false, but the numbers are filled in.
        EXPECT_FALSE(store.GetReservationWakeup(1, 10, call));
        EXPECT_EQ(call.ResNo, 10u);
        EXPECT_EQ(call.Client, 1);
        EXPECT_EQ(call.WakeTries, 2);
        // Client 0 fails and resets ResNo to 0.
        EXPECT_FALSE(store.GetReservationWakeup(0, 30, call));
        EXPECT_EQ(call.ResNo, 0u);
    }
}

TEST_F(TSQLInhouseLookupsTest, RoomGuestListsInTableAndCacheOrder)
{
    struct TCase {
        bool cached;
        std::vector<uint32_t> room;
        std::vector<uint32_t> anyClient;
    };
    // Table: by ResNo; cache: by client, then as stored.
    const TCase cases[] = {{false, {10, 12}, {10, 12, 20}}, {true, {12, 10}, {12, 10, 20}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.cached ? "cache on" : "cache off");
        store.EnableCache(c.cached);
        std::vector<TReservation> list{TReservation(1, 1, 1)};
        ASSERT_TRUE(store.GetRoomGuests(1, "101", list));
        EXPECT_EQ(ResNos(list), c.room);
        ASSERT_TRUE(store.GetRoomGuests(0, "101", list));
        EXPECT_EQ(ResNos(list), c.anyClient);
        // The first entry's Sequence shows which order applied: 12 has 1 and 10 has 2.
        EXPECT_EQ(list[0].Sequence, c.cached ? 1 : 2);
        // Client 7 has no guests, so only client 2's reservation 20 is listed.
        ASSERT_TRUE(store.GetRoomGuestsOfClients({2, 7}, "101", list));
        EXPECT_EQ(ResNos(list), std::vector<uint32_t>{20});
        // An empty client set fails and clears the list.
        EXPECT_FALSE(store.GetRoomGuestsOfClients({}, "101", list));
        EXPECT_TRUE(list.empty());

        list.assign(1, TReservation(1, 1, 1));
        // An empty room fails before touching the list, while an unknown room fails and clears it.
        EXPECT_FALSE(store.GetRoomGuests(1, "", list));
        EXPECT_EQ(list.size(), 1u);
        EXPECT_FALSE(store.GetRoomGuests(1, "999", list));
        EXPECT_TRUE(list.empty());
        ASSERT_TRUE(store.GetRoomGuests(1, "O'Hara", list));
        EXPECT_EQ(ResNos(list), std::vector<uint32_t>{30});
    }
}

TEST_F(TSQLInhouseLookupsTest, ClientAndHotelLists)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        store.EnableCache(cached);
        std::vector<TReservation> list;
        ASSERT_TRUE(store.GetClientGuests(1, list));
        // Lists 10, 12 and 30; departed 11 is left out.
        EXPECT_EQ(list.size(), 3u);
        EXPECT_EQ(list.back().ResNo, 30u);
        list.assign(2, TReservation());
        // Client 0 fails here and keeps the two entries.
        EXPECT_FALSE(store.GetClientGuests(0, list));
        EXPECT_EQ(list.size(), 2u);
        ASSERT_TRUE(store.GetGuestsOfClients({2}, list));
        EXPECT_EQ(ResNos(list), std::vector<uint32_t>{20});
        // An empty set fails and keeps the one entry left by the previous call.
        EXPECT_FALSE(store.GetGuestsOfClients({}, list));
        EXPECT_EQ(list.size(), 1u);
        ASSERT_TRUE(store.GetAllGuests(list));
        // In-house guests of every client: 10, 12, 20 and 30.
        EXPECT_EQ(list.size(), 4u);
    }
}

TEST_F(TSQLInhouseLookupsTest, RenumberSharersKeepsReadSequencesInTheList)
{
    Exec("DELETE FROM 'Guests';");
    AddGuest({.ResNo = 1, .RoomName = "It's", .Sequence = 9});
    AddGuest({.ResNo = 2, .RoomName = "It's", .Sequence = 2});
    AddGuest({.ResNo = 3, .RoomName = "It's", .Sequence = 5});
    // Departed, so it keeps Sequence 7 and is not renumbered.
    AddGuest({.ResNo = 4, .RoomName = "It's", .CheckOut = 1, .Sequence = 7});
    store.EnableCache(true);
    // A stale entry that the call must replace.
    std::vector<TReservation> list{TReservation(99, 1, 1)};
    ASSERT_TRUE(store.RenumberSharers(1, "It's", list));
    // The in-house sharers, sorted by stored sequences 2, 5 and 9, are reservations 2, 3 and 1.
    // The table is renumbered 1 to 3 in that order, but the list keeps the sequences read before.
    ASSERT_EQ(ResNos(list), (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(list[0].Sequence, 2);
    EXPECT_EQ(list[2].Sequence, 9);
    EXPECT_EQ(db.Value("SELECT group_concat(ResNo || ':' || Sequence) FROM 'Guests' ORDER BY ResNo;"),
              "1:3,2:1,3:2,4:7");
    // With the cache on, the new sequence 3 already maps to reservation 1.
    EXPECT_EQ(store.GetSharerResNo(1, "It's", 3), 1u);
    // An unknown room fails and empties the list.
    EXPECT_FALSE(store.RenumberSharers(1, "none", list));
    EXPECT_TRUE(list.empty());
}

TEST_F(TSQLInhouseLookupsTest, RenumberSharersLeavesOtherClientsAlone)
{
    Exec("DELETE FROM 'Guests';");
    AddGuest({.ResNo = 5, .Client = 1, .Sequence = 4});
    AddGuest({.ResNo = 5, .Client = 2, .Sequence = 8});
    AddGuest({.ResNo = 6, .Client = 2, .Sequence = 3});
    std::vector<TReservation> list;
    // Only client 1's reservation 5 is renumbered, from 4 to 1.
    ASSERT_TRUE(store.RenumberSharers(1, "101", list));
    EXPECT_EQ(db.Value("SELECT group_concat(Client || '/' || ResNo || ':' || Sequence) FROM 'Guests';"),
              "1/5:1,2/5:8,2/6:3");
    // Client 0: every client, each numbered within the one list.
    ASSERT_TRUE(store.RenumberSharers(0, "101", list));
    // Sequences 1, 3 and 8 across both clients give reservations 5, 6, 5, numbered 1, 2, 3 as one
    // list.
    EXPECT_EQ(ResNos(list), (std::vector<uint32_t>{5, 6, 5}));
    EXPECT_EQ(db.Value("SELECT group_concat(Client || '/' || ResNo || ':' || Sequence) FROM 'Guests';"),
              "1/5:1,2/5:3,2/6:2");
}

TEST_F(TSQLInhouseLookupsTest, DueTimeFromNdAndDp)
{
    // Three days from now, so the dates built from it lie in the future.
    const xtime later(true, 3 * 86400);
    const std::string day = later.Format("%Y%m%d");
    struct TCase {
        std::string flags;
        uint32_t delay;
        std::string expected; // "%Y%m%d%H%M", or "" for now plus the delay
    };
    // ND's first eight digits give the date and DP's last four the time, even when DP's date is
    // past. A full future DP alone is used as is. A DP without a time, ND without DP, a past DP
    // alone, or no flags at all fall back to now plus the delay.
    const TCase cases[] = {
        {"<Flags><ND>" + day + "</ND><DP>202001011530</DP></Flags>", 60, day + "1530"},
        {"<Flags><DP>" + day + "0815</DP></Flags>", 60, day + "0815"},
        {"<Flags><ND>" + day + "09</ND><DP>200001010000</DP></Flags>", 60, day + "0000"},
        {"<Flags><DP>" + day + "08</DP></Flags>", 60, ""},
        {"<Flags><ND>" + day + "</ND></Flags>", 60, ""},
        {"<Flags><DP>202001011530</DP></Flags>", 60, ""},
        {"", 120, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.flags);
        Exec("DELETE FROM 'Guests';");
        AddGuest({.ResNo = 1, .Flags = c.flags});
        // before and after bracket the call, because the fallback is taken from the clock while it
        // runs.
        const xtime before(true, c.delay);
        const xtime due = store.GetGuestDueTime(1, 1, c.delay);
        const xtime after(true, c.delay);
        if (c.expected.empty()) {
            EXPECT_GE(due, before);
            EXPECT_LE(due, after);
        } else {
            EXPECT_EQ(due.Format("%Y%m%d%H%M"), c.expected);
        }
    }
}

TEST(TSQLInhouseLookupsNeutralTest, NoConnection)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLInhouseState store(&master, nullptr);
    TReservationData guest;
    TClientRoom room;
    std::vector<TReservation> list(2);
    EXPECT_FALSE(store.GetGuest(1, 1, guest));
    EXPECT_FALSE(store.GetReservationRoom(1, room));
    EXPECT_EQ(store.FindReservationClient(1), 0);
    EXPECT_FALSE(store.GetRoomGuests(1, "101", list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(store.GetAllGuests(list));
    EXPECT_EQ(list.size(), 2u);
    // Unlike the other list calls, RenumberSharers empties the list even without a connection.
    EXPECT_FALSE(store.RenumberSharers(1, "101", list));
    EXPECT_TRUE(list.empty());
}
