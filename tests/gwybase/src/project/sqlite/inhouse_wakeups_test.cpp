/*
 * Tests the wake-up methods of TSQLInhouseState and the per-room call table handled by
 * TSQLWakeupCalls. Guest rows are inserted into 'Guests' with chosen wake-up columns, and
 * WakeColumns reads them back, showing NULL as "null". TWakeupCachedInhouse lets a test fill the
 * reservation cache directly. This shows that SetWakeup and ClearWakeup compare against the first
 * cache entry of a reservation and run no statement when it already holds the values. Other tests
 * cover picking the guest due first in a room, matching a room call to a guest, the room-call
 * cycle of set, read, performed and delete, and neutral results without a connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

// The in-house store with a reservation cache filled by the test.
class TWakeupCachedInhouse : public TSQLInhouseState {
public:
    using TSQLInhouseState::TSQLInhouseState;

    // Replaces the store's cache with a copy of the given entries, bypassing EnableCache, so that
    // the cache can hold values the table does not.
    void SetReservationCache(const TReservationCache& reservations)
    {
        ReservationCache = std::make_unique<TReservationCache>(reservations);
    }
    // Reads a cache entry by position; used to see which of two entries for one key a write
    // changed.
    const TReservationData& Entry(size_t index) const { return ReservationCache->at(index); }
};

// Builds a cache entry marked as checked in, with the given wake-up number, tries and time.
TReservationData Cached(int32_t client, uint32_t resNo, int32_t number, int32_t tries, int64_t time)
{
    TReservationData data;
    data.Client = client;
    data.ResNo = resNo;
    data.CheckedIn = true;
    data.WakeNumber = number;
    data.WakeTries = tries;
    data.WakeUpTime = xtime(time);
    return data;
}

TWakeupCall Call(int32_t client, uint32_t resNo, int32_t number, int32_t tries, int64_t time)
{
    TWakeupCall call;
    call.Client = client;
    call.ResNo = resNo;
    call.WakeNumber = number;
    call.WakeTries = tries;
    call.WakeUpTime = xtime(time);
    return call;
}

// An xtime value of a whole number of seconds after 2001-01-01.
constexpr int64_t At(int64_t seconds) { return seconds * xtime::OneSecond; }

class TSQLInhouseWakeupsTest : public testing::Test {
protected:
    TSchemaDatabase db;
    // Declared after db, which it needs through db.Master; the second argument is null here, as in
    // the no-connection tests.
    TWakeupCachedInhouse inhouse{db.Master.get(), nullptr};
    TSQLWakeupCalls& calls = *db.WakeupCalls;

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
    // A guest row: ResNo, Client, RoomName, CheckOut and the three wake-up columns as SQL texts.
    void Guest(uint32_t resNo, int32_t client, const std::string& room, int checkOut, const std::string& number,
               const std::string& time, const std::string& tries)
    {
        // The room is bound as a parameter, so names with quotes such as O'Hara need no escaping.
        // The wake-up texts are spliced in directly, so "NULL" becomes SQL NULL. Master, Sequence
        // and Caller are fixed at 0, 1 and 0.
        const std::string sql =
            "INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,WakeNumber,WakeUpTime,"
            "WakeTries) VALUES(" +
            std::to_string(resNo) + "," + std::to_string(client) + ",?," + std::to_string(checkOut) + ",0,1,0," +
            number + "," + time + "," + tries + ");";
        ASSERT_EQ(db.Connection().Exec(sql, {room}), 0) << sql;
    }
    // ifnull turns NULL into the text "null", so cleared or never-set columns are visible, e.g.
    // "null,null,null".
    std::string WakeColumns(uint32_t resNo, int32_t client = 1)
    {
        return db.Value("SELECT ifnull(WakeNumber,'null')||','||ifnull(WakeTries,'null')||','||"
                        "ifnull(WakeUpTime,'null') FROM 'Guests' WHERE ResNo=" +
                        std::to_string(resNo) + " AND Client=" + std::to_string(client) + ";");
    }
};

} // namespace

TEST_F(TSQLInhouseWakeupsTest, SetWakeupWritesTheGuestRow)
{
    Guest(10, 1, "101", 0, "NULL", "NULL", "NULL");
    inhouse.SetWakeup(Call(1, 10, 3, 2, At(600)));
    // The time column holds the raw xtime value, so At(600) is stored as 600 times
    // xtime::OneSecond.
    EXPECT_EQ(WakeColumns(10), "3,2," + std::to_string(At(600)));
    // Numbers are written unsigned.
    inhouse.SetWakeup(Call(1, 10, -1, -2, At(600)));
    EXPECT_EQ(WakeColumns(10), "4294967295,4294967294," + std::to_string(At(600)));
    // Client 0 or ResNo 0: ignored.
    inhouse.SetWakeup(Call(0, 10, 5, 5, At(5)));
    inhouse.SetWakeup(Call(1, 0, 5, 5, At(5)));
    EXPECT_EQ(WakeColumns(10), "4294967295,4294967294," + std::to_string(At(600)));
}

TEST_F(TSQLInhouseWakeupsTest, SetWakeupComparesWithTheCacheFirst)
{
    Guest(10, 1, "101", 0, "1", "1", "1");
    Guest(11, 1, "101", 0, "NULL", "NULL", "NULL");
    // Two entries share the key client 1 / reservation 10. Only the first takes part in the
    // comparison and the update, as Entry(1) shows below.
    inhouse.SetReservationCache({Cached(1, 10, 3, 0, At(600)), Cached(1, 10, 9, 9, At(9))});
    // The cache already holds these values: no statement, the row keeps its own.
    inhouse.SetWakeup(Call(1, 10, 3, 0, At(600)));
    EXPECT_EQ(WakeColumns(10), "1,1,1");
    // Other values: the first entry of the key and the row both change.
    inhouse.SetWakeup(Call(1, 10, 4, 1, At(700)));
    EXPECT_EQ(WakeColumns(10), "4,1," + std::to_string(At(700)));
    EXPECT_EQ(inhouse.Entry(0).WakeNumber, 4);
    EXPECT_EQ(inhouse.Entry(0).WakeTries, 1);
    EXPECT_EQ(inhouse.Entry(0).WakeUpTime.value, At(700));
    EXPECT_EQ(inhouse.Entry(1).WakeNumber, 9);
    // Not cached: the update runs.
    inhouse.SetWakeup(Call(1, 11, 2, 0, At(800)));
    EXPECT_EQ(WakeColumns(11), "2,0," + std::to_string(At(800)));
    // Not in Guests either: changes nothing.
    inhouse.SetWakeup(Call(1, 12, 2, 0, At(800)));
    // No row is inserted for an unknown reservation: the table still has two rows.
    EXPECT_EQ(db.Count("Guests"), 2);
}

TEST_F(TSQLInhouseWakeupsTest, ClearWakeupOnlyClearsAFullWakeup)
{
    Guest(10, 1, "101", 0, "3", "100", "1");
    Guest(11, 1, "101", 0, "3", "NULL", "1");
    // Row 10 has a number, a time and tries, so all three become NULL. Row 11 lacks a time, so it
    // keeps its number and tries.
    inhouse.ClearWakeup(1, 10);
    EXPECT_EQ(WakeColumns(10), "null,null,null");
    inhouse.ClearWakeup(1, 11);
    EXPECT_EQ(WakeColumns(11), "3,1,null");

    // A cached reservation without a wake-up: no statement.
    Guest(12, 1, "101", 0, "5", "500", "5");
    Guest(13, 1, "101", 0, "6", "600", "6");
    // Entry 12 holds number 0 and time 0, which the cache treats as no wake-up, so the row keeps
    // 5,5,500. Entry 13 holds a wake-up, so both the row and the entry are cleared.
    inhouse.SetReservationCache({Cached(1, 12, 0, 0, 0), Cached(1, 13, 6, 6, 600)});
    inhouse.ClearWakeup(1, 12);
    EXPECT_EQ(WakeColumns(12), "5,5,500");
    inhouse.ClearWakeup(1, 13);
    EXPECT_EQ(WakeColumns(13), "null,null,null");
    EXPECT_EQ(inhouse.Entry(1).WakeNumber, 0);
    EXPECT_EQ(inhouse.Entry(1).WakeTries, 0);
    EXPECT_FALSE(inhouse.Entry(1).WakeUpTime.IsValid());
    // A zero client or a zero reservation leaves the row as it was.
    inhouse.ClearWakeup(0, 12);
    inhouse.ClearWakeup(1, 0);
    EXPECT_EQ(WakeColumns(12), "5,5,500");
}

TEST_F(TSQLInhouseWakeupsTest, GetWakeupGuestsTakesTheInHouseGuestDueFirst)
{
    Guest(10, 1, "O'Hara", 1, "1", std::to_string(At(100)), "0");  // departed
    Guest(0, 1, "O'Hara", 0, "1", std::to_string(At(100)), "0");   // no reservation number
    Guest(11, 1, "O'Hara", 0, "1", "0", "0");                      // no time
    Guest(12, 1, "O'Hara", 0, "NULL", std::to_string(At(50)), "0"); // not pending
    Guest(13, 1, "O'Hara", 0, "7", std::to_string(At(300)), "2");
    Guest(14, 1, "O'Hara", 0, "5", std::to_string(At(300)), "1");
    Guest(15, 2, "O'Hara", 0, "1", std::to_string(At(10)), "0");   // other client
    Guest(16, 1, "102", 0, "1", std::to_string(At(10)), "0");      // other room

    // For client 1 in room O'Hara, only rows that are not departed and have a reservation number,
    // a nonzero time and a wake-up number count, leaving rows 13 and 14, both due at At(300). The
    // test expects row 14. Row 12's earlier At(50) does not count because it has no number.
    TWakeupCall call = Call(9, 9, 9, 9, At(1));
    // On success the whole record is replaced from the chosen row, overwriting the 9s.
    ASSERT_TRUE(inhouse.GetWakeupGuests(1, "O'Hara", call));
    EXPECT_EQ(call.Client, 1);
    EXPECT_EQ(call.ResNo, 14u);
    EXPECT_EQ(call.WakeNumber, 5);
    EXPECT_EQ(call.WakeTries, 1);
    EXPECT_EQ(call.WakeUpTime.value, At(300));

    // Only rows with time 0: false, the record stays cleared. Guards clear it too.
    for (const auto& [client, room] : {std::pair<int32_t, std::string>{1, "x"}, {0, "O'Hara"}, {1, ""}}) {
        call = Call(9, 9, 9, 9, At(1));
        // Each pass adds one more time-0 row in room 'x', with ResNo 20 plus the row count (28,
        // then 29, then 30), so keys never repeat.
        Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,WakeNumber,WakeUpTime,"
             "WakeTries) SELECT 20+count(*),1,'x',0,0,1,0,1,0,0 FROM 'Guests';");
        // Room 'x' holds only time-0 rows; client 0 and an empty room are refused. Every case
        // gives false and clears the record to 0 with an invalid time.
        EXPECT_FALSE(inhouse.GetWakeupGuests(client, room, call));
        EXPECT_EQ(call.Client, 0);
        EXPECT_EQ(call.ResNo, 0u);
        EXPECT_EQ(call.WakeNumber, 0);
        EXPECT_FALSE(call.WakeUpTime.IsValid());
    }
}

TEST_F(TSQLInhouseWakeupsTest, MatchWakeupCallByNumberThenByTime)
{
    // The guest rows carry only numbers and tries; times for matching come from the WakeupCalls
    // rows.
    Guest(10, 1, "101", 0, "4", "NULL", "2");
    Guest(11, 1, "101", 0, "8", "NULL", "3");
    // The client's calls, also of another room (the join is on the client only).
    Exec("INSERT INTO 'WakeupCalls' VALUES(1,'101',1," + std::to_string(At(500)) + ",0,'');"
         "INSERT INTO 'WakeupCalls' VALUES(1,'205',2," + std::to_string(At(900)) + ",0,'');");

    // WakeNumber 8 matches guest row 11, so the reservation and the tries are taken from that
    // guest row.
    TWakeupCall call = Call(0, 0, 8, 0, At(1));
    ASSERT_TRUE(inhouse.MatchWakeupCall(1, "101", call));
    EXPECT_EQ(call.Client, 1);
    EXPECT_EQ(call.ResNo, 11u);
    EXPECT_EQ(call.WakeTries, 3);
    EXPECT_EQ(call.WakeUpTime.value, At(500)); // the call's time, first row by the call's WakeNumber

    // Number 99 matches no guest, so the time decides: At(900) is the call of room '205', which
    // leads to guest 10 with number 4.
    call = Call(0, 0, 99, 0, At(900));
    ASSERT_TRUE(inhouse.MatchWakeupCall(1, "101", call));
    EXPECT_EQ(call.WakeNumber, 4); // the guest's number of the first row with that time
    EXPECT_EQ(call.ResNo, 10u);
    EXPECT_EQ(call.WakeTries, 2);

    const TWakeupCall unmatched = Call(0, 0, 99, 0, At(901));
    // Copies are used, so each case starts fresh. An unmatched time, number 0 and time 0 each give
    // false and leave ResNo at 0.
    for (TWakeupCall c : {unmatched, Call(0, 0, 0, 0, At(900)), Call(0, 0, 4, 0, 0)}) {
        EXPECT_FALSE(inhouse.MatchWakeupCall(1, "101", c));
        EXPECT_EQ(c.ResNo, 0u);
    }
    call = unmatched;
    call.WakeNumber = 4;
    // Another client and an empty room are refused, even with a number that would match.
    EXPECT_FALSE(inhouse.MatchWakeupCall(2, "101", call));
    EXPECT_FALSE(inhouse.MatchWakeupCall(1, "", call));
}

TEST_F(TSQLInhouseWakeupsTest, RoomCallLifecycle)
{
    bool performed = true;
    TWakeupCall call = Call(5, 5, 5, 5, At(5));
    // With no row, the call gives false and clears the record, leaving performed as it was.
    EXPECT_FALSE(calls.GetWakeupCall(1, "O'Hara", performed, call));
    EXPECT_TRUE(performed);
    EXPECT_EQ(call.Client, 0);
    EXPECT_FALSE(call.WakeUpTime.IsValid());

    xtime time;
    ASSERT_TRUE(time.Parse("2018.12.28 06:30", "YYYY.MM.DD hh:mm"));
    call = Call(1, 77, 3, 4, time.value);
    // Besides the number and the time, the call is written with its time as "yyyy.MM.dd hh:mm"
    // text in Description.
    calls.SetWakeupCall(1, "O'Hara", call);
    EXPECT_EQ(db.Value("SELECT Description FROM 'WakeupCalls';"), "2018.12.28 06:30");
    TWakeupCall read;
    ASSERT_TRUE(calls.GetWakeupCall(1, "O'Hara", performed, read));
    EXPECT_FALSE(performed);
    EXPECT_EQ(read.Client, 1);
    EXPECT_EQ(read.WakeNumber, 3);
    EXPECT_EQ(read.WakeUpTime.value, time.value);
    // Only client, number and time come back; the reservation and tries are not kept in this table
    // and read as 0.
    EXPECT_EQ(read.ResNo, 0u);
    EXPECT_EQ(read.WakeTries, 0);

    calls.SetPerformed(1, "O'Hara");
    ASSERT_TRUE(calls.GetWakeupCall(1, "O'Hara", performed, read));
    EXPECT_TRUE(performed);
    // SetPerformedFlag writes either value, while SetPerformed only sets the flag.
    calls.SetPerformedFlag(1, "O'Hara", false);
    ASSERT_TRUE(calls.GetWakeupCall(1, "O'Hara", performed, read));
    EXPECT_FALSE(performed);
    calls.SetPerformedFlag(1, "O'Hara", true);
    call.WakeNumber = 6;
    // Rewriting the call updates the one row in place and clears the performed flag again.
    calls.SetWakeupCall(1, "O'Hara", call);
    ASSERT_TRUE(calls.GetWakeupCall(1, "O'Hara", performed, read));
    EXPECT_FALSE(performed);
    EXPECT_EQ(read.WakeNumber, 6);
    EXPECT_EQ(db.Count("WakeupCalls"), 1);

    // A quoted room and client 0 delete nothing; only the exact client and room remove the row.
    calls.DeleteWakeupCalls(1, "x' OR '1'='1");
    calls.DeleteWakeupCalls(0, "O'Hara");
    EXPECT_EQ(db.Count("WakeupCalls"), 1);
    calls.DeleteWakeupCalls(1, "O'Hara");
    EXPECT_EQ(db.Count("WakeupCalls"), 0);
}

TEST_F(TSQLInhouseWakeupsTest, RoomCallWithTwoRowsAndWithoutTime)
{
    Exec("INSERT INTO 'WakeupCalls' VALUES(1,'101',1," + std::to_string(At(900)) + ",1,'');"
         "INSERT INTO 'WakeupCalls' VALUES(1,'101',2," + std::to_string(At(500)) + ",1,'');");
    bool performed = false;
    TWakeupCall read;
    // With two rows for one room, the test expects the one with WakeNumber 2, and performed is
    // read as stored.
    ASSERT_TRUE(calls.GetWakeupCall(1, "101", performed, read));
    EXPECT_EQ(read.WakeNumber, 2);
    EXPECT_TRUE(performed);
    // Both rows are rewritten; an invalid time is stored as its marker with an empty description.
    calls.SetWakeupCall(1, "101", TWakeupCall());
    // 9223372036854775807 is INT64_MAX, the value an invalid xtime is stored as.
    EXPECT_EQ(db.Value("SELECT group_concat(WakeNumber||','||WakeUpTime||','||Performed||','||Description,'|') "
                       "FROM 'WakeupCalls';"),
              "0,9223372036854775807,0,|0,9223372036854775807,0,");
    ASSERT_TRUE(calls.GetWakeupCall(1, "101", performed, read));
    EXPECT_FALSE(read.WakeUpTime.IsValid());
    // A stored 0 reads as no time.
    Exec("UPDATE 'WakeupCalls' SET WakeUpTime=0;");
    ASSERT_TRUE(calls.GetWakeupCall(1, "101", performed, read));
    EXPECT_FALSE(read.WakeUpTime.IsValid());
}

TEST_F(TSQLInhouseWakeupsTest, CacheBuiltFromTheTableDecidesTheWrites)
{
    Guest(10, 1, "101", 0, "3", std::to_string(At(600)), "1");
    Guest(11, 1, "101", 0, "NULL", "NULL", "NULL");
    // The cache is filled from 'Guests': reservation 10 with its wake-up, reservation 11 without
    // one.
    inhouse.EnableCache(true);
    // Rows changed behind the cache: writes that match the cache run no statement.
    Exec("UPDATE 'Guests' SET WakeNumber=9,WakeTries=9,WakeUpTime=9;");
    // The set matches the cached 3,1,At(600), and entry 11 has no wake-up to clear, so neither
    // runs a statement and both rows keep 9,9,9.
    inhouse.SetWakeup(Call(1, 10, 3, 1, At(600)));
    inhouse.ClearWakeup(1, 11);
    EXPECT_EQ(WakeColumns(10), "9,9,9");
    EXPECT_EQ(WakeColumns(11), "9,9,9");
    // Entry 10 holds a wake-up, so the clear runs. The set on 11 differs from its empty entry, so
    // it is written too.
    inhouse.ClearWakeup(1, 10);
    EXPECT_EQ(WakeColumns(10), "null,null,null");
    inhouse.SetWakeup(Call(1, 11, 2, 0, At(700)));
    EXPECT_EQ(WakeColumns(11), "2,0," + std::to_string(At(700)));
    // A rebuild takes the table as it stands.
    inhouse.EnableCache(true);
    // After the rebuild, entry 11 holds 2,0,At(700). This call and the same call after the table
    // change run nothing, so WakeNumber 5 stays.
    inhouse.SetWakeup(Call(1, 11, 2, 0, At(700)));
    Exec("UPDATE 'Guests' SET WakeNumber=5 WHERE ResNo=11;");
    inhouse.SetWakeup(Call(1, 11, 2, 0, At(700)));
    EXPECT_EQ(WakeColumns(11), "5,0," + std::to_string(At(700)));
    // With the cache off, every write reaches the table.
    inhouse.EnableCache(false);
    inhouse.SetWakeup(Call(1, 11, 2, 0, At(700)));
    EXPECT_EQ(WakeColumns(11), "2,0," + std::to_string(At(700)));
}

TEST(TSQLInhouseWakeupsNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLInhouseState inhouse(&master, nullptr);
    TSQLWakeupCalls calls(&master);
    TWakeupCall call = Call(1, 10, 3, 1, At(600));
    inhouse.SetWakeup(call);
    inhouse.ClearWakeup(1, 10);
    // Without a connection, MatchWakeupCall leaves the record as it was, unlike GetWakeupGuests
    // below.
    EXPECT_FALSE(inhouse.MatchWakeupCall(1, "101", call));
    EXPECT_EQ(call.ResNo, 10u);
    // The record is cleared before the connection is tested; the flag is left alone.
    EXPECT_FALSE(inhouse.GetWakeupGuests(1, "101", call));
    EXPECT_EQ(call.ResNo, 0u);
    EXPECT_FALSE(call.WakeUpTime.IsValid());
    call = Call(1, 10, 3, 1, At(600));
    bool performed = true;
    // Without a connection the write does nothing. GetWakeupCall then gives false and clears the
    // record but keeps performed.
    calls.SetWakeupCall(1, "101", call);
    EXPECT_FALSE(calls.GetWakeupCall(1, "101", performed, call));
    EXPECT_TRUE(performed);
    EXPECT_EQ(call.WakeNumber, 0);
    calls.SetPerformed(1, "101");
    calls.SetPerformedFlag(1, "101", false);
    calls.DeleteWakeupCalls(1, "101");
}
