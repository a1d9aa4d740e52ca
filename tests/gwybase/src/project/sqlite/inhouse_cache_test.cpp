/*
 * Tests the optional in-memory cache of TSQLInhouseState over the 'Rooms' and 'Guests' tables,
 * using TInhouseFixture, whose store starts with the cache off. EnableCache(true) builds both
 * caches from the tables, and calling it again rebuilds them; EnableCache(false) drops them. While
 * the caches are off, every reader queries the tables. While they are on, readers answer from the
 * caches alone, so rows written around the store stay unseen until the next build. The agreement
 * test runs one writer scenario on two databases, one cached and one not, and requires equal
 * answers, logs and table rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/log/log.h"
#include "gwybase/src/project/sqlite/inhouse_fixture.h"

namespace {

using TSQLInhouseCacheTest = TInhouseFixture;

// Collects the lines of the main channel with their level.
class TLinesLog : public TLog {
public:
    TLinesLog() : TLog(100) {}
    // Stops the log inside the derived destructor, while mutex_ and lines_ still exist for any
    // entry still being handed to OnEntry.
    ~TLinesLog() override { Stop(); }

    std::vector<std::string> Lines()
    {
        // Returns a copy taken under the lock, so the caller can compare it while entries keep
        // arriving.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void OnEntry(const TLogEntry& entry) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each line reads "level mask text", as the expected lines below spell out.
        lines_.push_back(std::to_string(entry.Level) + " " + std::to_string(entry.Mask) + " " + entry.Text);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace

TEST_F(TSQLInhouseCacheTest, BuildsAreLoggedOnlyWhenTheyRun)
{
    // Console echo is switched off for this test and restored at its end.
    const bool echo = ConsoleEcho;
    ConsoleEcho = false;
    TLinesLog log;
    log.Start(false, false);
    log.SetHooks(true);
    TSQLInhouseState logged(db.Master.get(), &log);
    // Switching off first must log nothing; only the switch-on logs, one line per cache built.
    logged.EnableCache(false);
    logged.EnableCache(true);
    const std::vector<std::string> expected{"7 256 database build inhouse cache (rooms)",
                                            "7 256 database build inhouse cache (reservations)"};
    EXPECT_TRUE(WaitFor([&] { return log.Lines().size() >= 2; }));
    // After waiting for two lines and an empty queue, exact equality also proves that no third
    // line was written.
    EXPECT_TRUE(log.WaitEmpty());
    EXPECT_EQ(log.Lines(), expected);
    ConsoleEcho = echo;
}

TEST_F(TSQLInhouseCacheTest, OffByDefaultReadersQueryTheTables)
{
    AddRoom(1, "101", 1, 3);
    AddGuest({.ResNo = 10, .Master = 1});
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    EXPECT_EQ(store.ReservationCacheCount(), 0u);
    // With the cache off, rows added straight into the tables are seen at once, and switching off
    // again keeps both counts at 0.
    EXPECT_TRUE(store.RoomExists(1, "101"));
    EXPECT_TRUE(store.IsInHouse(1, 10));
    store.EnableCache(false);
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    EXPECT_TRUE(store.RoomExists(1, "101"));
}

TEST_F(TSQLInhouseCacheTest, EmptyTablesGivePresentEmptyCaches)
{
    store.EnableCache(true);
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    // Rows added behind the store are not seen: the empty cache answers alone.
    AddRoom(1, "101", 1, 3);
    AddGuest({.ResNo = 10, .Master = 1});
    EXPECT_FALSE(store.RoomExists(1, "101"));
    // A room missing from the cache has type -1.
    EXPECT_EQ(store.GetRoomType(1, "101"), -1);
    EXPECT_FALSE(store.IsInHouse(1, 10));
    TReservationData guest;
    EXPECT_FALSE(store.GetGuest(1, 10, guest));
    // A second switch-on rebuilds from the tables.
    store.EnableCache(true);
    EXPECT_EQ(store.RoomCacheCount(), 1u);
    EXPECT_EQ(store.ReservationCacheCount(), 1u);
    EXPECT_TRUE(store.RoomExists(1, "101"));
    EXPECT_TRUE(store.IsInHouse(1, 10));
}

TEST_F(TSQLInhouseCacheTest, EntriesCarryTheRowValues)
{
    // A second store on the same database, with no log; it builds its own cache from the rows
    // added below.
    TSQLInhouseState logged(db.Master.get(), nullptr);
    AddRoom(2, "Suite", 1, 7);
    // Only the named fields are set here; WakeNumber 7 and WakeTries 2, checked below, are
    // expected though this call does not set them.
    AddGuest({.ResNo = 10, .Client = 2, .RoomName = "Suite", .CheckOut = 2, .Master = 1, .Sequence = 4, .Caller = -3,
              .Flags = "<Flags><NA>Smith</NA></Flags>", .DisplayName = "Smith", .WakeUpTime = 123456789});
    AddGuest({.ResNo = 11, .Client = 2, .RoomName = "Suite"});
    logged.EnableCache(true);
    ASSERT_EQ(logged.ReservationCacheCount(), 2u);
    ASSERT_EQ(logged.RoomCacheCount(), 1u);
    // AddRoom(2, "Suite", 1, 7) gave the check-in flag 1 and the room type 7.
    EXPECT_EQ(logged.GetRoomType(2, "Suite"), 7);
    EXPECT_TRUE(logged.GetRoomCheckIn(2, "Suite"));

    TReservationData guest;
    ASSERT_TRUE(logged.GetGuest(2, 10, guest));
    EXPECT_FALSE(guest.CheckedIn); // CheckOut 2 counts as departed
    EXPECT_TRUE(guest.Master);
    EXPECT_EQ(guest.Sequence, 4);
    EXPECT_EQ(guest.Caller, -3);
    EXPECT_EQ(guest.RoomName, "Suite");
    EXPECT_EQ(guest.DisplayName, "Smith");
    EXPECT_EQ(guest.WakeNumber, 7);
    EXPECT_EQ(guest.WakeTries, 2);
    EXPECT_EQ(guest.WakeUpTime.value, 123456789);
    EXPECT_EQ(guest.Flags.GetText("NA"), "Smith");
    EXPECT_EQ(guest.State, -1);

    // WakeUpTime 0 and empty Flags: invalid time, empty document.
    ASSERT_TRUE(logged.GetGuest(2, 11, guest));
    EXPECT_TRUE(guest.CheckedIn);
    EXPECT_FALSE(guest.WakeUpTime.IsValid());
    // An empty Flags text leaves the document with no root node.
    EXPECT_EQ(guest.Flags.GetRootNode(), nullptr);
}

TEST_F(TSQLInhouseCacheTest, NullWakeUpTimeReadsInvalid)
{
    AddGuest({.ResNo = 10});
    // Both wake columns are set to NULL behind the store, then read with the cache off and then
    // on.
    Exec("UPDATE 'Guests' SET WakeUpTime=NULL,WakeNumber=NULL;");
    for (bool cached : {false, true}) {
        store.EnableCache(cached);
        TReservationData guest;
        ASSERT_TRUE(store.GetGuest(1, 10, guest));
        EXPECT_FALSE(guest.WakeUpTime.IsValid());
        EXPECT_EQ(guest.WakeNumber, 0);
    }
}

TEST_F(TSQLInhouseCacheTest, FirstOfTwoSameKeyEntriesAnswersAndTakesChanges)
{
    // Two rooms of one key: only possible in the cache, by a rebuild over a table without index.
    Exec("DROP INDEX 'Rooms.idx';");
    AddRoom(1, "101", 0, 3);
    AddRoom(1, "101", 1, 9);
    store.EnableCache(true);
    ASSERT_EQ(store.RoomCacheCount(), 2u);
    // The entry built first, with type 3, answers and takes the check-in. Deleting removes only
    // that entry, so the second one, with type 9, answers afterwards.
    EXPECT_EQ(store.GetRoomType(1, "101"), 3);
    store.SetRoomCheckIn(1, "101", true);
    EXPECT_TRUE(store.GetRoomCheckIn(1, "101"));
    store.DeleteRoom(1, "101");
    EXPECT_EQ(store.RoomCacheCount(), 1u);
    EXPECT_EQ(store.GetRoomType(1, "101"), 9);
}

TEST_F(TSQLInhouseCacheTest, RebuildDropsWhatAFailedStatementLeft)
{
    AddGuest({.ResNo = 10, .Master = 1});
    store.EnableCache(true);
    // The row refuses the change; the entry keeps it until the next build.
    Exec("CREATE TRIGGER 'no.update' BEFORE UPDATE ON 'Guests' BEGIN SELECT RAISE(ABORT,'refused'); END;");
    // SetCheckedOut changes the cached entry although the row stays at CheckOut 0; the next build
    // reads the row again, and the guest is in house once more.
    store.SetCheckedOut(1, 10, 5);
    EXPECT_FALSE(store.IsInHouse(1, 10));
    EXPECT_EQ(Guest(10, "CheckOut"), "0");
    store.EnableCache(true);
    EXPECT_TRUE(store.IsInHouse(1, 10));
}

TEST_F(TSQLInhouseCacheTest, DisableDropsBothCaches)
{
    AddRoom(1, "101", 1, 3);
    AddGuest({.ResNo = 10});
    store.EnableCache(true);
    EXPECT_TRUE(store.IsCacheEnabled());
    EXPECT_EQ(store.RoomCacheCount(), 1u);
    store.EnableCache(false);
    EXPECT_FALSE(store.IsCacheEnabled());
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    EXPECT_EQ(store.ReservationCacheCount(), 0u);
}

TEST_F(TSQLInhouseCacheTest, RebuildAfterTheTablesWereEmptied)
{
    AddRoom(1, "101", 1, 3);
    AddGuest({.ResNo = 10});
    store.EnableCache(true);
    Exec("DELETE FROM 'Rooms';DELETE FROM 'Guests';");
    // Passing the current state rebuilds while the cache is on; the tables are empty now, so both
    // caches become empty but stay on.
    store.EnableCache(store.IsCacheEnabled());
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    EXPECT_EQ(store.ReservationCacheCount(), 0u);
    EXPECT_FALSE(store.RoomExists(1, "101"));
    // Still on: a new room joins the cache.
    EXPECT_TRUE(store.UpdateRoom(1, "101", 3, 1));
    EXPECT_EQ(store.RoomCacheCount(), 1u);
}

TEST_F(TSQLInhouseCacheTest, AllReservationsLeaveOutResNoZero)
{
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        Exec("DELETE FROM 'Guests';");
        // Reservation 0 is never listed, so a table that holds only it gives false, and the list
        // passed in is reset to null.
        AddGuest({.ResNo = 0, .RoomName = "100"});
        store.EnableCache(cached);
        auto list = std::make_unique<TSQLInhouseState::TReservationCache>(1);
        EXPECT_FALSE(store.GetAllReservations(list));
        EXPECT_EQ(list, nullptr);

        AddGuest({.ResNo = 12, .RoomName = "300", .CheckOut = 1, .Flags = "<Flags><NA>B</NA></Flags>"});
        AddGuest({.ResNo = 11, .RoomName = "200"});
        store.EnableCache(cached);
        // Reservation 12 is in room "300" and 11 in room "200". The table order therefore puts 11
        // first, and the cache order puts 12 first because it was added first.
        ASSERT_TRUE(store.GetAllReservations(list));
        ASSERT_EQ(list->size(), 2u);
        // The table is read by room name; the cache keeps its own order (by client, then as stored).
        const TReservationData& departed = (*list)[cached ? 0 : 1];
        EXPECT_EQ(departed.ResNo, 12u);
        EXPECT_EQ((*list)[cached ? 1 : 0].ResNo, 11u);
        EXPECT_EQ(departed.Flags.GetText("NA"), "B");
        // Reservation 12 was added with CheckOut 1, so it is listed as not checked in, with its
        // flags parsed.
        EXPECT_FALSE(departed.CheckedIn);
    }
}

TEST(TSQLInhouseCacheNeutralTest, NoConnectionLeavesCachesAbsent)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLInhouseState store(&master, nullptr);
    store.EnableCache(true);
    // Without a connection nothing is built, so the count stays at 0.
    EXPECT_EQ(store.RoomCacheCount(), 0u);
    auto list = std::make_unique<TSQLInhouseState::TReservationCache>(1);
    EXPECT_FALSE(store.GetAllReservations(list));
    EXPECT_NE(list, nullptr); // left unchanged without a connection
}

namespace {

// What the readers say about the rooms and guests of the scenario below.
std::string ReadAll(TSQLInhouseState& store)
{
    // One line per client and room name, including one with a quote, holding every room reader's
    // answer and then the room's guests.
    std::string text;
    for (int32_t client : {1, 2})
        for (const char* room : {"101", "102", "103", "O'Hara"}) {
            text += std::to_string(client) + room + ":" + std::to_string(store.RoomExists(client, room)) + "," +
                    std::to_string(store.GetRoomType(client, room)) + "," +
                    std::to_string(store.GetRoomCheckIn(client, room)) + "," +
                    std::to_string(store.GetRoomState(client, room)) + "," +
                    std::to_string(store.GetMaster(client, room)) + "," +
                    std::to_string(store.GetFirstGuest(client, room)) + "," +
                    std::to_string(store.CountRoomGuests(client, room)) + ";";
            std::vector<TReservation> guests;
            store.GetRoomGuests(client, room, guests);
            std::vector<uint32_t> numbers;
            for (const TReservation& guest : guests)
                numbers.push_back(guest.ResNo * 100 + static_cast<uint32_t>(guest.Sequence));
            // Each guest becomes ResNo*100+Sequence, so reservation 3 with sequence 2 becomes 302.
            // Sorting these numbers makes the text the same whatever order the cache or the table
            // returns.
            std::sort(numbers.begin(), numbers.end());
            for (uint32_t number : numbers)
                text += std::to_string(number) + " ";
            text += "\n";
        }
    // Reservations 1 to 4 of client 1 then go through the guest readers; a guest that is not found
    // leaves its fields at their defaults, which still go into the text.
    for (uint32_t resNo = 1; resNo <= 4; ++resNo) {
        TReservationData guest;
        TFlagsXml params;
        TFlagsXml flags;
        xstring name;
        const bool found = store.GetGuest(1, resNo, guest);
        const bool inHouse = store.IsInHouse(1, resNo);
        const bool info = store.GetGuestRoomInfo(1, resNo, params, flags);
        const bool named = store.GetDisplayName(1, resNo, name);
        text += std::to_string(resNo) + ":" + std::to_string(found) + "," + guest.RoomName + "," +
                std::to_string(guest.CheckedIn) + std::to_string(guest.Master) + "," + std::to_string(guest.Sequence) +
                "," + std::to_string(guest.Caller) + "," + guest.DisplayName + "," + guest.Flags.ToString() + "," +
                std::to_string(inHouse) + "," + std::to_string(info) + params.ToString() + flags.ToString() + "," +
                std::to_string(named) + name + "\n";
    }
    return text;
}

// One run of writers; the log holds every answer and parameter document.
std::string RunScenario(TSQLInhouseState& store)
{
    std::string log;
    // Each room writer's boolean result goes into the log, followed by ';'.
    const auto room = [&](bool result) { log += std::to_string(result) + ";"; };
    room(store.UpdateRoom(1, "101", 3, 1));
    room(store.UpdateRoom(1, "102", 3, 0));
    room(store.UpdateRoom(2, "101", 4, 2));
    room(store.UpdateRoom(1, "101", 5, 2));
    room(store.UpdateRoom(1, "O'Hara", 5, 0));
    room(store.SetRoomState(1, "103", 7));
    room(store.SetRoomState(1, "101", 2));
    // The same state set twice, the unknown room "999" and room 103, which had no UpdateRoom, show
    // how repeats and missing rooms are answered.
    room(store.SetRoomState(1, "101", 2));
    store.SetRoomCheckIn(1, "102", true);
    store.SetRoomCheckIn(1, "999", true);
    store.DeleteRoom(2, "101");
    log += "\n";

    const auto checkIn = [&](const char* roomName, uint32_t resNo, int32_t caller) {
        // The stale documents and master 99 show whether CheckIn replaced each output or left it
        // as it was.
        TFlagsXml doc("<Flags><XX>stale</XX></Flags>");
        TFlagsXml previous("<Flags><XX>stale</XX></Flags>");
        uint32_t master = 99;
        const int32_t result = store.CheckIn(1, roomName, resNo, caller, doc, previous, master);
        log += "in " + std::to_string(result) + " " + std::to_string(master) + " " + doc.ToString() + " " +
               previous.ToString() + "\n";
    };
    const auto checkOut = [&](uint32_t resNo, int32_t caller) {
        TFlagsXml doc;
        uint32_t master = 99;
        const bool result = store.CheckOut(1, resNo, caller, doc, master);
        log += "out " + std::to_string(result) + " " + std::to_string(master) + " " + doc.ToString() + "\n";
    };
    checkIn("101", 1, 1);
    checkIn("101", 2, 1);
    checkIn("101", 3, 1);
    checkIn("O'Hara", 4, 1);
    checkIn("102", 1, 2);  // the master moves
    checkOut(2, 3);        // the new master leaves
    checkOut(2, 3);        // departed: nothing
    checkIn("102", 2, 4);  // returns elsewhere, keeps its place
    checkIn("101", 3, 5);  // same room, new caller
    checkOut(4, 6);        // the last guest of O'Hara
    checkIn("O'Hara", 4, 7);

    // With the name template set, UpdateGuestFlags returns a text that goes into the log. The
    // second call gives only NA, which the first call already set.
    store.SetGuestNameTemplate("$NA ($RN)");
    TFlagsXml flags("<Flags><NA>O'Neil</NA><AR>20261212</AR><BC>1</BC></Flags>");
    log += store.UpdateGuestFlags(1, 3, flags) + "\n";
    TFlagsXml same("<Flags><NA>O'Neil</NA></Flags>");
    log += store.UpdateGuestFlags(1, 3, same) + "\n";
    std::vector<TReservation> sharers;
    // The count from RenumberSharers for room 101 goes into the log; UpdateDisplayNames then ends
    // the run, so its effect shows through Tables and ReadAll.
    log += std::to_string(store.RenumberSharers(1, "101", sharers)) + "\n";
    store.UpdateDisplayNames();
    return log;
}

// The rows of Rooms and Guests as text, in key order.
std::string Tables(const TSchemaDatabase& database)
{
    // ifnull turns a NULL RoomState or Arrival into "-", because || with a NULL makes the whole
    // line NULL and group_concat would then skip it.
    return database.Value("SELECT group_concat(r, '\n') FROM (SELECT Client || '|' || RoomName || '|' || CheckIn || '|' "
                          "|| RoomType || '|' || ifnull(RoomState, '-') AS r FROM 'Rooms' ORDER BY Client, RoomName);") +
           "\n" +
           database.Value("SELECT group_concat(r, '\n') FROM (SELECT ResNo || '|' || Client || '|' || RoomName || '|' "
                          "|| CheckOut || '|' || Master || '|' || Sequence || '|' || Caller || '|' || Flags || '|' || "
                          "DisplayName || '|' || ifnull(Arrival, '-') AS r FROM 'Guests' ORDER BY Client, ResNo);");
}

} // namespace

TEST(TSQLInhouseCacheAgreementTest, CacheOnAndOffGiveTheSameAnswersAndRows)
{
    TSchemaDatabase plain;
    TSchemaDatabase cached;
    // The cache is switched on before any row exists, so every row of the cached database reaches
    // the cache only through the writers.
    cached.Inhouse->EnableCache(true);
    const std::string plainLog = RunScenario(*plain.Inhouse);
    EXPECT_EQ(RunScenario(*cached.Inhouse), plainLog);
    EXPECT_EQ(Tables(cached), Tables(plain));
    const std::string answers = ReadAll(*plain.Inhouse);
    EXPECT_EQ(ReadAll(*cached.Inhouse), answers);
    // The cache kept in step with the rows: a fresh build answers alike.
    EXPECT_EQ(cached.Inhouse->RoomCacheCount(), 4u);
    cached.Inhouse->EnableCache(true);
    EXPECT_EQ(ReadAll(*cached.Inhouse), answers);
    // A few anchors, so that both runs agreeing is not both being empty.
    EXPECT_NE(plainLog.find("in 3 2 <Flags><RM>102</RM><RN>1</RN><GS>1</GS><PS>2</PS><_x002D_RM>101</_x002D_RM>"),
              std::string::npos)
        << plainLog;
    EXPECT_NE(answers.find("3:1,101,11,1,5,O'Neil (3)"), std::string::npos) << answers;
}
