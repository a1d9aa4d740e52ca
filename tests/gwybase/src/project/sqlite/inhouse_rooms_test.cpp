/*
 * Tests the room methods of TSQLInhouseState through TInhouseFixture, whose AddRoom writes a
 * 'Rooms' row as client, name, check-in flag and type. Most tests run twice, once with the room
 * cache off and once with it on. EnableCache(true) rebuilds the cache from the table as it stands,
 * so rows added after it are unknown to cached readers. With the cache on, writers compare against
 * the cached entry first and skip the statement when nothing changes; the tests show this by
 * altering the table behind the cache. The last tests cover a missing connection and a refused
 * insert.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/inhouse_fixture.h"

namespace {

using TSQLInhouseRoomsTest = TInhouseFixture;

// Renders each room as "client:name;" so that a whole list compares as one string, e.g.
// "1:101;1:102;".
std::string Names(const std::vector<TClientRoom>& list)
{
    std::string text;
    for (const TClientRoom& room : list)
        text += std::to_string(room.Client) + ":" + room.RoomName + ";";
    return text;
}

} // namespace

TEST_F(TSQLInhouseRoomsTest, UpdateRoomCreatesWithTheRequestedFlag)
{
    struct TCase {
        uint32_t request;
        bool occupied;
    };
    // Request 0 creates an unoccupied room. Requests 1, 2 and 5 each create an occupied one,
    // including 2 on a room that has no row yet.
    const TCase cases[] = {{0, false}, {1, true}, {2, true}, {5, true}};
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        // The table is emptied on each pass so that every request creates its room afresh.
        Exec("DELETE FROM 'Rooms';");
        store.EnableCache(cached);
        for (const TCase& c : cases) {
            const std::string name = "R" + std::to_string(c.request);
            // UpdateRoom returns the room's resulting check-in flag, and a new row gets a NULL
            // RoomState.
            EXPECT_EQ(store.UpdateRoom(1, name, 4, c.request), c.occupied) << c.request;
            EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType || ',' || ifnull(RoomState,'null') FROM 'Rooms' "
                               "WHERE RoomName='" + name + "';"),
                      std::string(c.occupied ? "1" : "0") + ",4,null");
            EXPECT_EQ(store.GetRoomCheckIn(1, name), c.occupied);
            EXPECT_EQ(store.GetRoomType(1, name), 4);
        }
        // With the cache on, each of the four created rooms adds an entry; with it off, the count
        // is 0.
        EXPECT_EQ(store.RoomCacheCount(), cached ? 4u : 0u);
    }
}

TEST_F(TSQLInhouseRoomsTest, UpdateRoomKeepsOrChangesAnExistingRoom)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        Exec("DELETE FROM 'Rooms';");
        AddRoom(1, "101", 1, 3);
        store.EnableCache(cached);
        // Same type, request 2: the stored flag.
        EXPECT_TRUE(store.UpdateRoom(1, "101", 3, 2));
        // New type, request 2: only the type changes.
        EXPECT_TRUE(store.UpdateRoom(1, "101", 6, 2));
        EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType FROM 'Rooms';"), "1,6");
        // Request 0 clears the stored flag. A later request 2 keeps that 0 and returns false, and
        // no second row appears.
        EXPECT_FALSE(store.UpdateRoom(1, "101", 6, 0));
        EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType FROM 'Rooms';"), "0,6");
        EXPECT_FALSE(store.UpdateRoom(1, "101", 6, 2));
        EXPECT_EQ(db.Count("Rooms"), 1);
        // Client 0 and an empty name both return false.
        EXPECT_FALSE(store.UpdateRoom(0, "101", 6, 1));
        EXPECT_FALSE(store.UpdateRoom(1, "", 6, 1));
    }
}

TEST_F(TSQLInhouseRoomsTest, CachedWriterRunsNoStatementWhenTheEntryMatches)
{
    AddRoom(1, "101", 1, 3);
    store.EnableCache(true);
    // The table is changed behind the cache, so any statement the store ran would show in the row.
    Exec("UPDATE 'Rooms' SET CheckIn=0,RoomType=8;");
    // Type 3 and check-in 1 match the cached entry, so the call returns true and no statement
    // runs; the row keeps "0,8".
    EXPECT_TRUE(store.UpdateRoom(1, "101", 3, 1));
    store.SetRoomCheckIn(1, "101", true);
    EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType FROM 'Rooms';"), "0,8");
    // The cache says the room is checked in, so false is a change and updates the entry; the
    // reader then answers from it.
    store.SetRoomCheckIn(1, "101", false);
    EXPECT_FALSE(store.GetRoomCheckIn(1, "101"));
}

TEST_F(TSQLInhouseRoomsTest, RoomOutsideTheCacheIsNotFound)
{
    // The cache is built while the table is empty, so cached readers do not find the row added
    // next.
    store.EnableCache(true);
    AddRoom(1, "101", 1, 3);
    EXPECT_FALSE(store.RoomExists(1, "101"));
    EXPECT_EQ(store.GetRoomType(1, "101"), -1);
    EXPECT_FALSE(store.GetRoomCheckIn(1, "101"));
    // The upsert then appends an entry; the unique index refuses the insert.
    EXPECT_FALSE(store.UpdateRoom(1, "101", 5, 0));
    EXPECT_EQ(store.RoomCacheCount(), 1u);
    EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType FROM 'Rooms';"), "1,3");
}

TEST_F(TSQLInhouseRoomsTest, ReadersMatchNamesExactly)
{
    AddRoom(1, "Suite", 1, 0);
    AddRoom(1, "O'Hara", 0, 2);
    // A NULL type reads as 0 on both paths.
    Exec("UPDATE 'Rooms' SET RoomType=NULL WHERE RoomName='Suite';");
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        store.EnableCache(cached);
        EXPECT_TRUE(store.RoomExists(1, "Suite"));
        // Matching is case-sensitive and per client: a lower-case name and another client both
        // miss.
        EXPECT_FALSE(store.RoomExists(1, "suite"));
        EXPECT_FALSE(store.RoomExists(2, "Suite"));
        EXPECT_TRUE(store.RoomExists(1, "O'Hara"));
        EXPECT_EQ(store.GetRoomType(1, "Suite"), 0);
        EXPECT_EQ(store.GetRoomType(1, "O'Hara"), 2);
        EXPECT_EQ(store.GetRoomType(1, "none"), -1);
        EXPECT_EQ(store.GetRoomType(0, "Suite"), -1);
        EXPECT_FALSE(store.GetRoomCheckIn(1, "O'Hara"));
        // A quoted name finds no room.
        EXPECT_FALSE(store.RoomExists(1, "x' OR '1'='1"));
    }
}

TEST_F(TSQLInhouseRoomsTest, RoomStateReadAndWrite)
{
    AddRoom(1, "101", 1, 3);
    store.EnableCache(true);
    // A NULL RoomState reads as -1.
    EXPECT_EQ(store.GetRoomState(1, "101"), -1);
    EXPECT_TRUE(store.SetRoomState(1, "101", 4));
    EXPECT_EQ(store.GetRoomState(1, "101"), 4);
    // Setting the value the room already holds returns false; a change returns true.
    EXPECT_FALSE(store.SetRoomState(1, "101", 4));
    EXPECT_TRUE(store.SetRoomState(1, "101", 0));
    EXPECT_EQ(store.GetRoomState(1, "101"), 0);
    // A room without a row is created unoccupied, type 0, and joins the cache.
    EXPECT_TRUE(store.SetRoomState(1, "It's", 7));
    EXPECT_EQ(db.Value("SELECT CheckIn || ',' || RoomType || ',' || RoomState FROM 'Rooms' WHERE RoomName='It''s';"),
              "0,0,7");
    EXPECT_TRUE(store.RoomExists(1, "It's"));
    EXPECT_EQ(store.GetRoomType(1, "It's"), 0);
    // Client 0 is refused, and an unknown room reads as -1.
    EXPECT_FALSE(store.SetRoomState(0, "101", 1));
    EXPECT_EQ(store.GetRoomState(1, "none"), -1);
}

TEST_F(TSQLInhouseRoomsTest, CheckInFlagAndDeletion)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        Exec("DELETE FROM 'Rooms';");
        AddRoom(1, "101", 1, 3);
        AddRoom(1, "102", 1, 3);
        store.EnableCache(cached);
        store.SetRoomCheckIn(1, "101", false);
        EXPECT_FALSE(store.GetRoomCheckIn(1, "101"));
        EXPECT_EQ(db.Value("SELECT CheckIn FROM 'Rooms' WHERE RoomName='101';"), "0");
        // Setting the flag of an unknown room creates no row.
        store.SetRoomCheckIn(1, "999", true);
        EXPECT_EQ(db.Count("Rooms"), 2);
        store.DeleteRoom(1, "101");
        EXPECT_FALSE(store.RoomExists(1, "101"));
        EXPECT_TRUE(store.RoomExists(1, "102"));
        EXPECT_EQ(db.Count("Rooms"), 1);
    }
}

TEST_F(TSQLInhouseRoomsTest, RoomListsPerClientAndPerName)
{
    AddRoom(1, "101", 1, 0);
    AddRoom(2, "101", 0, 0);
    AddRoom(1, "102", 0, 0);
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        store.EnableCache(cached);
        // The stale {9,"x"} entry is dropped because each call replaces the list. The lists come
        // back in client and name order, as the expected strings show.
        std::vector<TClientRoom> list{{9, "x"}};
        store.GetRoomNames(1, list);
        EXPECT_EQ(Names(list), "1:101;1:102;");
        store.GetRoomClients("101", list);
        EXPECT_EQ(Names(list), "1:101;2:101;");
        // Client 0 and an empty name both leave the list empty.
        store.GetRoomNames(0, list);
        EXPECT_TRUE(list.empty());
        list.push_back({9, "x"});
        store.GetRoomClients("", list);
        EXPECT_TRUE(list.empty());
    }
}

TEST(TSQLInhouseRoomsNeutralTest, NoConnection)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // Built on a master without a connection: readers give -1 or false, and the list is emptied.
    TSQLInhouseState store(&master, nullptr);
    std::vector<TClientRoom> list{{1, "x"}};
    store.GetRoomNames(1, list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(store.UpdateRoom(1, "101", 1, 1));
    EXPECT_EQ(store.GetRoomType(1, "101"), -1);
    EXPECT_EQ(store.GetRoomState(1, "101"), -1);
    EXPECT_FALSE(store.SetRoomState(1, "101", 1));
    store.SetRoomCheckIn(1, "101", true);
    store.DeleteRoom(1, "101");
}

TEST_F(TSQLInhouseRoomsTest, RefusedRoomInsertKeepsItsEntryUntilTheNextBuild)
{
    store.EnableCache(true);
    Exec("CREATE TRIGGER 'no.insert' BEFORE INSERT ON 'Rooms' BEGIN SELECT RAISE(ABORT,'refused'); END;");
    // The caller learns of the failure; the entry stands until the caches are built again.
    EXPECT_FALSE(store.SetRoomState(1, "101", 4));
    // The call still returns the requested flag, even though the insert is refused and the table
    // stays empty.
    EXPECT_TRUE(store.UpdateRoom(1, "102", 2, 1));
    EXPECT_EQ(db.Count("Rooms"), 0);
    EXPECT_TRUE(store.RoomExists(1, "101"));
    EXPECT_TRUE(store.GetRoomCheckIn(1, "102"));
    // A rebuild reads the empty table and drops both entries.
    store.EnableCache(true);
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    EXPECT_FALSE(store.RoomExists(1, "101"));
    EXPECT_FALSE(store.RoomExists(1, "102"));
}
