/*
 * Checks that GetDeviceRoom maps a PMS room name to its device room through the Mappings.Room
 * table; without a match, a table or an open connection, it hands the PMS name back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

TEST(TSQLMappingsLookupTest, DeviceRoomOfAPmsRoom)
{
    TSchemaDatabase db;
    xstring room;
    // The schema has no Mappings.Room table yet, so the name comes back as given.
    db.Mappings->GetDeviceRoom("101", room);
    EXPECT_EQ(room, "101");

    ASSERT_EQ(db.Connection().Exec("CREATE TABLE 'Mappings.Room' ('DeviceRoom' TEXT NOT NULL,'HalvikRoom' TEXT NOT NULL);"
                                   "INSERT INTO 'Mappings.Room' VALUES('D-101','101');"
                                   "INSERT INTO 'Mappings.Room' VALUES('D-OH','O''Hara');"),
              0);
    const struct {
        const char* halvikRoom;
        const char* deviceRoom;
    } cases[] = {{"101", "D-101"}, {"O'Hara", "D-OH"}, {"102", "102"}, {"x' OR '1'='1", "x' OR '1'='1"}, {"", ""}};
    for (const auto& c : cases) {
        // Reset each round, so an output that is not written would show as stale.
        room = "stale";
        db.Mappings->GetDeviceRoom(c.halvikRoom, room);
        EXPECT_EQ(room, c.deviceRoom) << c.halvikRoom;
    }
}

TEST(TSQLMappingsLookupTest, NoConnectionGivesThePmsRoom)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLMappings mappings(&master);
    xstring room;
    mappings.GetDeviceRoom("101", room);
    EXPECT_EQ(room, "101");
}
