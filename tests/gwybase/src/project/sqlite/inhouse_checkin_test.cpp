/*
 * Tests TSQLInhouseState check-in, check-out and cached single-column writers through
 * TInhouseFixture's `store`, each scenario run with the cache off and on. CheckIn fills `room`,
 * and when a guest moves it also fills `previous` with flag tags. It sets `newMaster` and returns
 * 0 for a first check-in, 2 for the same room again, 3 for a move, and -1 without a connection.
 * Scenarios add rows first and call Cache() afterwards, then compare flags, Master/Sequence
 * through Place, and room queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gwybase/src/project/sqlite/inhouse_fixture.h"

namespace {

// Each scenario runs with the caches off and on; the caches are built after the rows.
class TSQLInhouseCheckInTest : public TInhouseFixture, public testing::WithParamInterface<bool> {
protected:
    // Sentinel contents show whether a call rewrote each output: check-in replaces `room`, and
    // `previous` keeps "untouched" unless the guest moved.
    TFlagsXml room{"<Flags><XX>stale</XX></Flags>"};
    TFlagsXml previous{"<Flags><XX>untouched</XX></Flags>"};
    uint32_t newMaster = 77;

    // The bool parameter comes from INSTANTIATE_TEST_SUITE_P with testing::Bool().
    void Cache() { store.EnableCache(GetParam()); }

    // The caller, 5 by default, shows up in the PS tag.
    int32_t CheckIn(const std::string& roomName, uint32_t resNo, int32_t caller = 5)
    {
        return store.CheckIn(1, roomName, resNo, caller, room, previous, newMaster);
    }

    // Master and Sequence of a row as "m/s", from the table and the store alike.
    std::string Place(uint32_t resNo)
    {
        const std::string row = Guest(resNo, "Master || '/' || Sequence");
        TReservationData guest;
        EXPECT_TRUE(store.GetGuest(1, resNo, guest));
        // The store's Master is reduced to 0/1 so it can be compared with the SQL text of the row.
        EXPECT_EQ(std::to_string(guest.Master ? 1 : 0) + "/" + std::to_string(guest.Sequence), row) << resNo;
        return row;
    }
};

} // namespace

TEST_P(TSQLInhouseCheckInTest, FirstAndSecondGuestOfARoom)
{
    Cache();
    // First guest of an empty room: becomes master with Sequence 1, gets FG and IM, and
    // `newMaster` drops to 0.
    EXPECT_EQ(CheckIn("101", 10), 0);
    EXPECT_EQ(room.ToString(), "<Flags><RM>101</RM><RN>10</RN><GS>1</GS><PS>5</PS><FG>1</FG><IM>1</IM></Flags>");
    EXPECT_EQ(previous.GetText("XX"), "untouched");
    EXPECT_EQ(newMaster, 0u);
    EXPECT_EQ(Place(10), "1/1");
    EXPECT_EQ(Guest(10, "CheckOut || '/' || Caller || '/' || Flags || '/' || DisplayName"), "0/5//");

    // Second guest: Sequence 2, not master, with MO; 10 stays master and the first guest.
    EXPECT_EQ(CheckIn("101", 11), 0);
    EXPECT_EQ(room.ToString(), "<Flags><RM>101</RM><RN>11</RN><GS>2</GS><PS>5</PS><MO>1</MO></Flags>");
    EXPECT_EQ(Place(11), "0/2");
    EXPECT_EQ(store.GetMaster(1, "101"), 10u);
    EXPECT_EQ(store.CountRoomGuests(1, "101"), 2);
    EXPECT_EQ(store.GetFirstGuest(1, "101"), 10u);
}

TEST_P(TSQLInhouseCheckInTest, NewcomerGetsLargestPlusOne)
{
    AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1});
    AddGuest({.ResNo = 3, .Sequence = 3});
    Cache();
    // The largest Sequence is 3, so the newcomer gets 4 even though only two guests are in house,
    // and no FG tag appears.
    EXPECT_EQ(CheckIn("101", 4), 0);
    EXPECT_EQ(room.GetText("GS"), "4");
    EXPECT_FALSE(room.ExistTag("Flags", "FG"));
}

TEST_P(TSQLInhouseCheckInTest, DepartedGuestReturns)
{
    AddGuest({.ResNo = 9, .RoomName = "201", .CheckOut = 1, .Sequence = 5});
    AddGuest({.ResNo = 1, .RoomName = "202", .Master = 1, .Sequence = 1});
    AddGuest({.ResNo = 2, .RoomName = "202", .Sequence = 2});
    AddGuest({.ResNo = 8, .RoomName = "201", .CheckOut = 1, .Sequence = 5});
    AddGuest({.ResNo = 3, .RoomName = "201", .Master = 1, .Sequence = 3});
    Cache();
    // To another room: keeps its old Sequence 5.
    EXPECT_EQ(CheckIn("202", 9), 0);
    EXPECT_EQ(Place(9), "0/5");
    EXPECT_EQ(room.GetText("KG"), "1");
    EXPECT_EQ(room.GetText("MO"), "1");
    // Back to its old room: largest plus one.
    EXPECT_EQ(CheckIn("201", 8), 0);
    EXPECT_EQ(Place(8), "0/4");
    EXPECT_EQ(room.GetText("KG"), "1");
}

TEST_P(TSQLInhouseCheckInTest, KeptSequenceTakenInTheNewRoom)
{
    AddGuest({.ResNo = 9, .RoomName = "201", .CheckOut = 1, .Sequence = 2});
    AddGuest({.ResNo = 1, .RoomName = "202", .Master = 1, .Sequence = 2});
    Cache();
    // Kept Sequence 2 is already held in 202, so the guest takes largest 2 plus 1.
    EXPECT_EQ(CheckIn("202", 9), 0);
    EXPECT_EQ(Place(9), "0/3");
}

TEST_P(TSQLInhouseCheckInTest, SameRoomAgainChangesOnlyTheCaller)
{
    AddGuest({.ResNo = 1, .Master = 0, .Sequence = 4, .Caller = 5});
    AddGuest({.ResNo = 2, .Master = 1, .Sequence = 1});
    Cache();
    // Already in room 101, so the call returns 2 and only the Caller changes; GS reports the kept
    // 4.
    EXPECT_EQ(CheckIn("101", 1, 6), 2);
    EXPECT_EQ(room.ToString(), "<Flags><RM>101</RM><RN>1</RN><GS>4</GS><PS>6</PS><MO>1</MO></Flags>");
    EXPECT_EQ(Place(1), "0/4");
    EXPECT_EQ(Guest(1, "Caller"), "6");
    EXPECT_EQ(previous.GetText("XX"), "untouched");
}

TEST_P(TSQLInhouseCheckInTest, MasterMovesOutOfASharedRoom)
{
    AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1});
    AddGuest({.ResNo = 3, .Sequence = 3});
    AddGuest({.ResNo = 2, .Sequence = 2});
    Cache();
    // The master leaves a room with two others. The role passes to 2, the lower Sequence, although
    // 3 was stored first. The mover heads empty room 301 with Sequence 1, and the left room
    // appears under the -RM tag, escaped as _x002D_RM.
    EXPECT_EQ(CheckIn("301", 1, 8), 3);
    EXPECT_EQ(newMaster, 2u);
    EXPECT_EQ(Place(2), "1/2");
    EXPECT_EQ(Guest(2, "Caller"), "8");
    EXPECT_EQ(Place(1), "1/1");
    EXPECT_EQ(previous.ToString(), "<Flags><RM>101</RM><RN>1</RN><GS>1</GS><PS>8</PS><OM>1</OM><MO>1</MO></Flags>");
    EXPECT_EQ(room.ToString(),
              "<Flags><RM>301</RM><RN>1</RN><GS>1</GS><PS>8</PS><_x002D_RM>101</_x002D_RM><FG>1</FG><IM>1</IM><OM>1</OM></Flags>");
}

TEST_P(TSQLInhouseCheckInTest, LastMasterMovesOut)
{
    AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1});
    AddGuest({.ResNo = 5, .RoomName = "301", .Master = 1, .Sequence = 1});
    Cache();
    // 301 already has master 5, so the mover gets Sequence 2 without the role. With 101 emptied,
    // `newMaster` is 0 and both documents carry LG.
    EXPECT_EQ(CheckIn("301", 1), 3);
    EXPECT_EQ(newMaster, 0u);
    EXPECT_EQ(previous.ToString(),
              "<Flags><RM>101</RM><RN>1</RN><GS>1</GS><PS>5</PS><LG>1</LG><IM>1</IM><OM>1</OM></Flags>");
    EXPECT_EQ(room.ToString(),
              "<Flags><RM>301</RM><RN>1</RN><GS>2</GS><PS>5</PS><_x002D_RM>101</_x002D_RM><MO>1</MO><LG>1</LG><OM>1</OM></Flags>");
    EXPECT_EQ(Place(1), "0/2");
}

TEST_P(TSQLInhouseCheckInTest, NonMasterMovesOut)
{
    struct TCase {
        int remaining;
        bool mo;
    };
    // Leaving one other guest gives no MO in `previous`, while leaving two does; OM never appears
    // because the mover was not master.
    for (const TCase& c : {TCase{1, false}, TCase{2, true}}) {
        Exec("DELETE FROM 'Guests';");
        AddGuest({.ResNo = 1, .Sequence = 5});
        for (int i = 0; i < c.remaining; ++i)
            AddGuest({.ResNo = static_cast<uint32_t>(20 + i), .Master = i == 0 ? 1 : 0, .Sequence = i + 1});
        Cache();
        EXPECT_EQ(CheckIn("301", 1), 3);
        EXPECT_EQ(previous.ExistTag("Flags", "MO"), c.mo) << c.remaining;
        EXPECT_FALSE(previous.ExistTag("Flags", "OM"));
    }
}

TEST_P(TSQLInhouseCheckInTest, CheckOutOfTheOnlyMaster)
{
    AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1});
    Cache();
    // CheckOut sets CheckOut 1, Master 0 and the Caller, and keeps room and Sequence. With nobody
    // to inherit, `newMaster` stays 77 and the room has no master.
    EXPECT_TRUE(store.CheckOut(1, 1, 9, room, newMaster));
    EXPECT_EQ(room.ToString(),
              "<Flags><RM>101</RM><RN>1</RN><GS>1</GS><PS>9</PS><LG>1</LG><IM>1</IM><OM>1</OM></Flags>");
    EXPECT_EQ(newMaster, 77u);
    EXPECT_EQ(Guest(1, "CheckOut || '/' || Master || '/' || Caller || '/' || RoomName || '/' || Sequence"),
              "1/0/9/101/1");
    EXPECT_FALSE(store.IsInHouse(1, 1));
    EXPECT_EQ(store.GetMaster(1, "101"), 0u);
}

TEST_P(TSQLInhouseCheckInTest, CheckOutPassesTheMasterRole)
{
    AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1});
    AddGuest({.ResNo = 3, .Sequence = 3});
    AddGuest({.ResNo = 2, .Sequence = 2});
    Cache();
    EXPECT_TRUE(store.CheckOut(1, 1, 9, room, newMaster));
    // The first in-house reservation of the room's list: 3 (stored before 2).
    EXPECT_EQ(newMaster, 3u);
    EXPECT_EQ(store.GetMaster(1, "101"), 3u);
    EXPECT_EQ(room.ToString(), "<Flags><RM>101</RM><RN>1</RN><GS>1</GS><PS>9</PS><OM>1</OM></Flags>");
    // A non-master leaving two others behind.
    Exec("DELETE FROM 'Guests';");
    AddGuest({.ResNo = 1, .Master = 1});
    AddGuest({.ResNo = 2});
    AddGuest({.ResNo = 3});
    Cache();
    // A non-master leaving two guests behind gets MO.
    EXPECT_TRUE(store.CheckOut(1, 3, 9, room, newMaster));
    EXPECT_EQ(room.GetText("MO"), "1");
}

TEST_P(TSQLInhouseCheckInTest, CheckOutOfDepartedOrUnknownChangesNothing)
{
    AddGuest({.ResNo = 1, .CheckOut = 1, .Caller = 3});
    Cache();
    // A departed guest yields true but writes neither the document nor the Caller. An unknown
    // ResNo yields false, as does an empty flags document, and `newMaster` is untouched.
    EXPECT_TRUE(store.CheckOut(1, 1, 9, room, newMaster));
    EXPECT_EQ(room.GetText("XX"), "stale");
    EXPECT_EQ(Guest(1, "Caller"), "3");
    EXPECT_FALSE(store.CheckOut(1, 2, 9, room, newMaster));
    TFlagsXml empty;
    EXPECT_FALSE(store.CheckOut(1, 1, 9, empty, newMaster));
    EXPECT_EQ(newMaster, 77u);
}

TEST_P(TSQLInhouseCheckInTest, RoomNamesDifferingInCaseAreOtherRooms)
{
    AddGuest({.ResNo = 1, .RoomName = "Suite", .Master = 1});
    Cache();
    // "suite" differs from "Suite", so this counts as a move, returning 3.
    EXPECT_EQ(CheckIn("suite", 1), 3);
    EXPECT_EQ(room.GetText("-RM"), "Suite");
    EXPECT_EQ(CheckIn("It's", 2), 0);
    EXPECT_EQ(Guest(2, "RoomName"), "It's");
    EXPECT_EQ(store.GetMaster(1, "It's"), 2u);
}

TEST_P(TSQLInhouseCheckInTest, ConcurrentCheckInsKeepOneMasterAndDistinctPlaces)
{
    Cache();
    constexpr uint32_t PerThread = 20;
    std::vector<std::thread> threads;
    // Three threads each check 20 distinct reservations into room 101; the checks below need
    // exactly one master and Sequences 1 to 60 without gaps or repeats.
    for (uint32_t t = 0; t < 3; ++t)
        threads.emplace_back([this, t] {
            for (uint32_t i = 0; i < PerThread; ++i) {
                TFlagsXml doc;
                TFlagsXml old;
                uint32_t master = 0;
                store.CheckIn(1, "101", 100 * (t + 1) + i, static_cast<int32_t>(t), doc, old, master);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests' WHERE Master=1;"), "1");
    EXPECT_EQ(db.Value("SELECT COUNT(DISTINCT Sequence) || '/' || MIN(Sequence) || '/' || MAX(Sequence) FROM 'Guests';"),
              "60/1/60");
    EXPECT_EQ(store.CountRoomGuests(1, "101"), 60);
}

INSTANTIATE_TEST_SUITE_P(CacheOffOn, TSQLInhouseCheckInTest, testing::Bool());

using TSQLInhouseCheckInWriterTest = TInhouseFixture;

TEST_F(TSQLInhouseCheckInWriterTest, RepeatedCachedWritersRunNoStatement)
{
    struct TCase {
        const char* name;
        std::function<void(TSQLInhouseState&)> write;
        const char* columns;
        const char* written;
        const char* behind; // the row changed behind the store; a repeat leaves it
    };
    // With the cache on, a repeated identical write is skipped, so a row changed by raw SQL stays
    // changed. Turning the cache off makes the write run again. For example, SetCheckedOut(1,1,4)
    // writes CheckOut 1, Master 0 and Caller 4, read as "104".
    const TCase cases[] = {
        {"checked out", [](TSQLInhouseState& s) { s.SetCheckedOut(1, 1, 4); }, "CheckOut || Master || Caller", "104",
         "UPDATE 'Guests' SET CheckOut=0,Master=1,Caller=0;"},
        {"master", [](TSQLInhouseState& s) { s.SetMaster(1, 1, false, 4); }, "Master || Caller", "04",
         "UPDATE 'Guests' SET Master=1,Caller=0;"},
        {"master and sequence", [](TSQLInhouseState& s) { s.SetMasterSequence(1, 1, false, 6); }, "Master || Sequence",
         "06", "UPDATE 'Guests' SET Master=1,Sequence=0;"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM 'Guests';");
        AddGuest({.ResNo = 1, .Master = 1, .Sequence = 1, .Caller = 2});
        // Enabled after the row is added, so the cache reflects it before the first write.
        store.EnableCache(true);
        c.write(store);
        EXPECT_EQ(Guest(1, c.columns), c.written);
        Exec(c.behind);
        const std::string behind = Guest(1, c.columns);
        c.write(store);
        EXPECT_EQ(Guest(1, c.columns), behind);
        // Without the cache the statement runs again.
        store.EnableCache(false);
        c.write(store);
        EXPECT_EQ(Guest(1, c.columns), c.written);
    }
    // SetMaster refuses ResNo 0; SetMasterSequence does not.
    AddGuest({.ResNo = 0, .RoomName = "0", .Master = 1, .Sequence = 1});
    store.SetMaster(1, 0, false, 4);
    EXPECT_EQ(Guest(0, "Master"), "1");
    store.SetMasterSequence(1, 0, false, 3);
    EXPECT_EQ(Guest(0, "Master || Sequence"), "03");
}

TEST(TSQLInhouseCheckInNeutralTest, NoConnection)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLInhouseState store(&master, nullptr);
    TFlagsXml room("<Flags><XX>1</XX></Flags>");
    TFlagsXml previous;
    uint32_t newMaster = 7;
    // Without a connection, CheckIn gives -1 and CheckOut false, and neither touches `room` or
    // `newMaster`.
    EXPECT_EQ(store.CheckIn(1, "101", 1, 1, room, previous, newMaster), -1);
    EXPECT_FALSE(store.CheckOut(1, 1, 1, room, newMaster));
    EXPECT_EQ(newMaster, 7u);
    EXPECT_EQ(room.GetText("XX"), "1");
    EXPECT_EQ(store.GetMaster(1, "101"), 0u);
    EXPECT_EQ(store.CountRoomGuests(1, "101"), 0);
}
