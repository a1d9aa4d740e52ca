/*
 * Checks the in-house store's extension records: looking one up by number or by room, listing a
 * room's extensions, upserting and deleting them, and marking one extension per room for wake-up.
 * Each test seeds the 'Extensions' table with raw SQL, calls the store and reads the table back.
 * The cases cover quoted names, threads writing together, and a store built without a connection.
 * Changes() compares total_changes() before and after a call to show whether any write ran at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLInhouseExtensionsTest : public testing::Test {
protected:
    TSchemaDatabase db;
    TSQLInhouseState& inhouse = *db.Inhouse;

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
    // total_changes() counts rows changed on this connection since it opened, so two readings that
    // are equal mean no statement in between wrote a row.
    int64_t Changes() const { return std::stoll(db.Value("SELECT total_changes();")); }
    // Values of one column for the room, in rowid (insertion) order, joined with '|'. The column
    // and room go into the SQL as typed, so a quote in a room name must be doubled by the caller,
    // as with O''Hara below.
    std::string Column(const std::string& column, const std::string& room = "101")
    {
        return db.Value("SELECT group_concat(v,'|') FROM (SELECT " + column + " AS v FROM 'Extensions' WHERE RoomName='" +
                        room + "' ORDER BY rowid);");
    }

    // Builds a record through Set so a test can state all six fields in one call.
    static TExtension Extension(const std::string& number, bool wakeup, int32_t groups, bool switched, bool lamp,
                                int32_t cct)
    {
        TExtension record;
        record.Set(number, wakeup, groups, switched, lamp, cct);
        return record;
    }
};

} // namespace

TEST_F(TSQLInhouseExtensionsTest, GetExtensionFindsTheRoomOfTheFirstRow)
{
    // Columns are Client, RoomName, Extension, Wakeup, Groups, Switch, Lamp, CCT. The client-2 row
    // is stored first, so it is the one found for 555.
    Exec("INSERT INTO 'Extensions' VALUES(2,'201','555',1,7,0,2,9);"
         "INSERT INTO 'Extensions' VALUES(1,'101','555',0,3,1,1,4);");
    TExtension record;
    TClientRoom room;
    ASSERT_TRUE(inhouse.GetExtension("555", record, room));
    EXPECT_EQ(room.Client, 2);
    EXPECT_EQ(room.RoomName, "201");
    EXPECT_EQ(record.Extension, "555");
    EXPECT_TRUE(record.Wakeup);
    EXPECT_FALSE(record.Switch);
    // Only a stored 1 reads as true here.
    EXPECT_FALSE(record.Lamp);
    EXPECT_EQ(record.Groups, 7);
    EXPECT_EQ(record.CCT, 9);

    // A failing lookup must leave both outputs as they were. This covers an empty number and a
    // quoted string that would match every row if pasted into SQL.
    TExtension untouched = Extension("x", true, 1, true, true, 1);
    TClientRoom unchangedRoom{5, "r"};
    EXPECT_FALSE(inhouse.GetExtension("", untouched, unchangedRoom));
    EXPECT_FALSE(inhouse.GetExtension("556", untouched, unchangedRoom));
    EXPECT_FALSE(inhouse.GetExtension("x' OR '1'='1", untouched, unchangedRoom));
    EXPECT_EQ(untouched.Extension, "x");
    EXPECT_EQ(unchangedRoom.Client, 5);
    EXPECT_EQ(unchangedRoom.RoomName, "r");
}

TEST_F(TSQLInhouseExtensionsTest, GetFirstExtensionReadsAnyNonZeroAsTrue)
{
    // Lamp is stored as 2 here, and unlike GetExtension this read takes it as true.
    Exec("INSERT INTO 'Extensions' VALUES(1,'101','100',0,3,0,2,4);");
    TExtension record;
    ASSERT_TRUE(inhouse.GetFirstExtension(1, "101", record));
    EXPECT_EQ(record.Extension, "100");
    EXPECT_TRUE(record.Lamp);
    EXPECT_FALSE(record.Switch);
    EXPECT_FALSE(record.Wakeup);
    EXPECT_EQ(record.Groups, 3);
    EXPECT_EQ(record.CCT, 4);

    TExtension untouched = Extension("keep", false, 0, false, false, 0);
    // A wrong client, client 0 and an empty room all fail without touching the record.
    EXPECT_FALSE(inhouse.GetFirstExtension(2, "101", untouched));
    EXPECT_FALSE(inhouse.GetFirstExtension(0, "101", untouched));
    EXPECT_FALSE(inhouse.GetFirstExtension(1, "", untouched));
    EXPECT_EQ(untouched.Extension, "keep");
}

TEST_F(TSQLInhouseExtensionsTest, GetExtensionsListsTheRoomByExtension)
{
    // Two rows match client 1 room 101; the room-102 row and the row of client 2 must be left out.
    Exec("INSERT INTO 'Extensions' VALUES(1,'101','300',0,1,1,1,0);"
         "INSERT INTO 'Extensions' VALUES(1,'101','100',1,2,0,2,5);"
         "INSERT INTO 'Extensions' VALUES(1,'102','200',0,0,0,0,0);"
         "INSERT INTO 'Extensions' VALUES(2,'101','400',0,0,0,0,0);");
    // Pre-filled with three entries to show that the list is replaced, not appended to.
    std::vector<TExtension> list(3);
    inhouse.GetExtensions(1, "101", list);
    ASSERT_EQ(list.size(), 2u);
    // Sorted by extension text, so 100 comes before 300 although it was stored second.
    EXPECT_EQ(list[0].Extension, "100");
    EXPECT_TRUE(list[0].Wakeup);
    EXPECT_FALSE(list[0].Switch);
    EXPECT_FALSE(list[0].Lamp); // 2 is not 1
    EXPECT_EQ(list[0].CCT, 5);
    EXPECT_EQ(list[1].Extension, "300");
    EXPECT_TRUE(list[1].Switch);
    EXPECT_TRUE(list[1].Lamp);

    // Client 0 and an unknown room both leave the list empty.
    inhouse.GetExtensions(0, "101", list);
    EXPECT_TRUE(list.empty());
    list.resize(1);
    inhouse.GetExtensions(1, "999", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(TSQLInhouseExtensionsTest, UpdateExtensionInsertsThenUpdatesKeepingWakeup)
{
    inhouse.UpdateExtension(1, "101", Extension("100", true, 3, true, false, 7));
    EXPECT_EQ(db.Value("SELECT Client||','||RoomName||','||Extension||','||Wakeup||','||Groups||','||Switch||','||"
                       "Lamp||','||CCT FROM 'Extensions';"),
              "1,101,100,1,3,1,0,7");
    // The same client, room and extension updates the row in place. Wakeup stays 1 although the
    // record now says false.
    inhouse.UpdateExtension(1, "101", Extension("100", false, 4, false, true, 8));
    EXPECT_EQ(db.Count("Extensions"), 1);
    EXPECT_EQ(db.Value("SELECT Wakeup||','||Groups||','||Switch||','||Lamp||','||CCT FROM 'Extensions';"),
              "1,4,0,1,8");
    // Groups and CCT are written unsigned.
    inhouse.UpdateExtension(1, "101", Extension("100", false, -1, false, true, -2));
    // -1 and -2 taken as 32-bit unsigned values are 4294967295 and 4294967294.
    EXPECT_EQ(db.Value("SELECT Groups||','||CCT FROM 'Extensions';"), "4294967295,4294967294");
    // An empty extension is stored like any other; a room of another client is another row.
    inhouse.UpdateExtension(1, "101", Extension("", false, 0, false, false, 0));
    inhouse.UpdateExtension(2, "101", Extension("100", false, 0, false, false, 0));
    EXPECT_EQ(db.Count("Extensions"), 3);
    // Client 0 or an empty room writes nothing, so the count stays 3.
    inhouse.UpdateExtension(0, "101", Extension("9", false, 0, false, false, 0));
    inhouse.UpdateExtension(1, "", Extension("9", false, 0, false, false, 0));
    EXPECT_EQ(db.Count("Extensions"), 3);
}

TEST_F(TSQLInhouseExtensionsTest, SetWakeupExtensionMarksOnlyTheFirstStored)
{
    // With no rows, the call must run no writing statement.
    const int64_t start = Changes();
    inhouse.SetWakeupExtension(1, "101");
    EXPECT_EQ(Changes(), start);

    // One row with Wakeup 0: only the statement that sets it runs.
    Exec("INSERT INTO 'Extensions' VALUES(1,'101','300',0,0,0,0,0);");
    const int64_t one = Changes();
    inhouse.SetWakeupExtension(1, "101");
    EXPECT_EQ(Column("Wakeup"), "1");
    EXPECT_EQ(Changes(), one + 1);
    // Already marked and alone: nothing runs.
    inhouse.SetWakeupExtension(1, "101");
    EXPECT_EQ(Changes(), one + 1);

    // Three rows: all reset, then the first stored one set.
    Exec("INSERT INTO 'Extensions' VALUES(1,'101','100',1,0,0,0,0);"
         "INSERT INTO 'Extensions' VALUES(1,'101','200',1,0,0,0,0);"
         "INSERT INTO 'Extensions' VALUES(1,'102','100',1,0,0,0,0);");
    // In rowid order the rows are 300, 100, 200, so only 300 ends with Wakeup 1. Room 102 keeps
    // its own mark.
    inhouse.SetWakeupExtension(1, "101");
    EXPECT_EQ(Column("Extension"), "300|100|200");
    EXPECT_EQ(Column("Wakeup"), "1|0|0");
    EXPECT_EQ(Column("Wakeup", "102"), "1");
}

TEST_F(TSQLInhouseExtensionsTest, RoomReplacedByTheRoomDetailsSteps)
{
    // The doubled quote stores the room name O'Hara.
    Exec("INSERT INTO 'Extensions' VALUES(1,'O''Hara','1',1,0,0,0,0);"
         "INSERT INTO 'Extensions' VALUES(1,'102','1',1,0,0,0,0);");
    // Deletes only the O'Hara row; room 102 stays.
    inhouse.DeleteExtensions(1, "O'Hara");
    EXPECT_EQ(db.Count("Extensions"), 1);
    // Quotes in room names and extensions must pass through intact. Rowid order is 7'1, 500, 400,
    // so 7'1 gets the wake-up mark.
    for (const char* number : {"7'1", "500", "400"})
        inhouse.UpdateExtension(1, "O'Hara", Extension(number, false, 0, true, true, 0));
    inhouse.SetWakeupExtension(1, "O'Hara");
    EXPECT_EQ(Column("Extension||'='||Wakeup", "O''Hara"), "7'1=1|500=0|400=0");

    TExtension record;
    TClientRoom room;
    ASSERT_TRUE(inhouse.GetExtension("7'1", record, room));
    EXPECT_EQ(room.RoomName, "O'Hara");
    std::vector<TExtension> list;
    inhouse.GetExtensions(1, "O'Hara", list);
    // Listed by extension text as 400, 500, 7'1, so the quoted one is last.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].Extension, "7'1");

    // Neither delete matches anything: the quoted text is taken literally and client 0 removes
    // nothing. That leaves the 102 row and the three O'Hara rows.
    inhouse.DeleteExtensions(1, "x' OR '1'='1");
    inhouse.DeleteExtensions(0, "102");
    EXPECT_EQ(db.Count("Extensions"), 4);
}

TEST_F(TSQLInhouseExtensionsTest, ConcurrentUpsertsOfOneExtensionLeaveOneRow)
{
    std::vector<std::thread> threads;
    // Four threads each write the same key 25 times with varying Groups and CCT, interleaved with
    // wake-up marking.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                inhouse.UpdateExtension(1, "101", Extension("100", false, t, true, false, i));
                inhouse.SetWakeupExtension(1, "101");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Concurrent upserts must never leave a duplicate row, and the survivor must carry the mark.
    EXPECT_EQ(db.Count("Extensions"), 1);
    EXPECT_EQ(Column("Wakeup"), "1");
}

TEST(TSQLInhouseExtensionsNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // The second argument is null; every call below must return false or do nothing rather than
    // fail.
    TSQLInhouseState inhouse(&master, nullptr);
    TExtension record;
    record.Extension = "kept";
    TClientRoom room{5, "r"};
    EXPECT_FALSE(inhouse.GetExtension("100", record, room));
    EXPECT_FALSE(inhouse.GetFirstExtension(1, "101", record));
    EXPECT_EQ(record.Extension, "kept");
    EXPECT_EQ(room.Client, 5);
    // The list is emptied before the connection is tested.
    std::vector<TExtension> list(2);
    inhouse.GetExtensions(1, "101", list);
    EXPECT_TRUE(list.empty());
    // Writes without a connection must simply return.
    inhouse.UpdateExtension(1, "101", record);
    inhouse.SetWakeupExtension(1, "101");
    inhouse.DeleteExtensions(1, "101");
}
