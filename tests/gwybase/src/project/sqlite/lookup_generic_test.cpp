/*
 * Checks the generic lookups of the project database against a fresh schema database: the client
 * list, end-of-day offsets, the error log and the purge of posted items. Each fixture test gets
 * its own TSchemaDatabase, reaches the lookups through its Generic member, and seeds or reads
 * tables with raw SQL on the same connection, so each expectation is stated as the rows SQLite
 * holds. Offsets are minutes between a moment and a midnight: TSQLGeneric stores one per business
 * date and turns them back into a clock time. The last test repeats the calls on a master that was
 * never opened, where each lookup returns false or zero and leaves its output as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLGenericLookupTest : public testing::Test {
protected:
    TSchemaDatabase db;
    // Bound to the fixture's own Generic object; db is declared first, so it is built before this
    // reference and lives as long as it.
    TSQLGeneric& generic = *db.Generic;

    // Runs seed SQL on the fixture's connection; a non-zero result fails the test and prints the
    // statement.
    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
};

// The start of a business date plus hours and minutes.
xtime At(const std::string& date, int64_t hours, int64_t minutes)
{
    // Starts at 00:00 of the date; At("20240315", 2, 30) then adds 2*3600 + 30*60 = 9000 seconds.
    xtime moment(date, "YYYYMMDD");
    moment.AddSeconds(hours * 3600 + minutes * 60);
    return moment;
}

} // namespace

TEST_F(TSQLGenericLookupTest, FirstClientOfANewDatabaseIsOne)
{
    int32_t client = 0;
    // A fresh schema holds client 1 only, so one client is found and HasSeveralClients is false.
    EXPECT_TRUE(generic.GetFirstClient(client, false));
    EXPECT_EQ(client, 1);
    EXPECT_FALSE(generic.HasSeveralClients());
}

TEST_F(TSQLGenericLookupTest, DisabledClientsCountOnlyWhenAsked)
{
    // Disables every client, including the default client 1.
    Exec("UPDATE 'Interface.Clients' SET Disabled=1;");
    int32_t client = 42;
    // Without disabled clients there is none to return, and the output keeps its old value 42.
    EXPECT_FALSE(generic.GetFirstClient(client, false));
    EXPECT_EQ(client, 42);
    // With disabled clients counted, client 1 is found again.
    EXPECT_TRUE(generic.GetFirstClient(client, true));
    EXPECT_EQ(client, 1);
    std::vector<int32_t> clients = {7};
    // No enabled client is found, and the caller's vector is left as it was.
    EXPECT_FALSE(generic.GetClients(clients));
    EXPECT_EQ(clients, std::vector<int32_t>{7});
}

TEST_F(TSQLGenericLookupTest, ClientListEndsWithZeroAndSkipsClientZero)
{
    Exec("INSERT INTO 'Interface.Clients' VALUES(0,'none',0);"
         "INSERT INTO 'Interface.Clients' VALUES(5,'five',0);"
         "INSERT INTO 'Interface.Clients' VALUES(2,'two',0);"
         "INSERT INTO 'Interface.Clients' VALUES(3,'three',1);");
    std::vector<int32_t> clients;
    ASSERT_TRUE(generic.GetClients(clients));
    // Ascending order, with disabled client 3 and client 0 left out, then a 0 that ends the list.
    EXPECT_EQ(clients, (std::vector<int32_t>{1, 2, 5, 0}));
    EXPECT_TRUE(generic.HasSeveralClients());
    // Client 0 sorts first but is no client.
    int32_t client = 9;
    EXPECT_FALSE(generic.GetFirstClient(client, true));
}

TEST_F(TSQLGenericLookupTest, EnableAllClientsLeavesClientZero)
{
    Exec("INSERT INTO 'Interface.Clients' VALUES(0,'',1);"
         "INSERT INTO 'Interface.Clients' VALUES(2,'',1);");
    generic.EnableAllClients();
    // Client 0 keeps Disabled=1, while the default client 1 and the inserted client 2 are enabled.
    EXPECT_EQ(db.Value("SELECT group_concat(Client || ':' || Disabled) FROM 'Interface.Clients' ORDER BY Client;"),
              "0:1,1:0,2:0");
}

TEST(TSQLGenericEndOfDayTest, OffsetToTheMidnightOnTheFarSide)
{
    struct TCase {
        const char* name;
        xtime moment;
        int64_t offset;
    };
    // Worked: 02:30 on the 15th lies 1290 minutes before the 16th's midnight, hence -1290; 23:30
    // on the 14th lies 1410 minutes after the 14th's midnight, hence +1410. Once the moment is off
    // the date only its time of day counts, as the days-after and days-before cases show.
    const TCase cases[] = {
        {"02:30 on the new date", At("20240315", 2, 30), -1290},
        {"23:30 before it", At("20240314", 23, 30), 1410},
        {"midnight itself", At("20240315", 0, 0), -1440},
        {"days after the date", At("20240318", 2, 30), -1290},
        {"days before the date", At("20240311", 23, 30), 1410},
    };
    for (const TCase& c : cases) {
        int64_t offset = 0;
        EXPECT_TRUE(EndOfDayOffset(xtime("20240315", "YYYYMMDD"), c.moment, offset)) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
    }
    int64_t offset = 5;
    // A moment ten years past the date and an invalid date both fail, and offset keeps its 5.
    EXPECT_FALSE(EndOfDayOffset(xtime("20240315", "YYYYMMDD"), At("20340315", 0, 0), offset));
    EXPECT_FALSE(EndOfDayOffset(xtime(false), At("20240315", 0, 0), offset));
    EXPECT_EQ(offset, 5);
}

TEST_F(TSQLGenericLookupTest, EndOfDayAt0230GivesItsTimeBack)
{
    xstring time = "unchanged";
    // With no row stored the call fails but still clears the string, unlike the missing-table case
    // further down.
    EXPECT_FALSE(generic.GetEndOfDayTime(time));
    EXPECT_EQ(time, "");

    generic.AddEndOfDay("20240315", At("20240315", 2, 30));
    // -1290 stands for 02:30, since 1440 - 1290 = 150 minutes; Date is stored as an integer, not
    // as text.
    EXPECT_EQ(db.Value("SELECT Date || ':' || Offset FROM 'history.eod';"), "20240315:-1290");
    EXPECT_EQ(db.Value("SELECT typeof(Date) FROM 'history.eod';"), "integer");
    ASSERT_TRUE(generic.GetEndOfDayTime(time));
    EXPECT_EQ(time, "02:30");

    // The same business date again keeps one row with the later offset.
    generic.AddEndOfDay("20240315", At("20240315", 3, 0));
    EXPECT_EQ(db.Count("history.eod"), 1);
    EXPECT_EQ(db.Value("SELECT Offset FROM 'history.eod';"), "-1260");
}

TEST_F(TSQLGenericLookupTest, EndOfDayTimeIsTheMeanOfTheThreeSmallestOffsets)
{
    // The three smallest offsets are -1290, -1280 and -1200, so -100 is left out.
    Exec("INSERT INTO 'history.eod' VALUES(20240101,-1290);INSERT INTO 'history.eod' VALUES(20240102,-1280);"
         "INSERT INTO 'history.eod' VALUES(20240103,-1200);INSERT INTO 'history.eod' VALUES(20240104,-100);");
    xstring time;
    ASSERT_TRUE(generic.GetEndOfDayTime(time));
    // Sum -3770 over 3 is -1256 with the fraction dropped toward zero; 1440 - 1256 = 184 minutes,
    // which is 03:04.
    EXPECT_EQ(time, "03:04");

    Exec("DELETE FROM 'history.eod';INSERT INTO 'history.eod' VALUES(20240101,-1290);"
         "INSERT INTO 'history.eod' VALUES(20240102,1410);");
    ASSERT_TRUE(generic.GetEndOfDayTime(time));
    // With only two rows both count: (-1290 + 1410) / 2 = 60, so 01:00; signed offsets are
    // averaged as they stand.
    EXPECT_EQ(time, "01:00");
}

TEST_F(TSQLGenericLookupTest, EndOfDayIgnoresUnusableDates)
{
    generic.AddEndOfDay("", At("20240315", 2, 30));
    generic.AddEndOfDay("2024-03-15", At("20240315", 2, 30));
    generic.AddEndOfDay("20240315", At("20440315", 2, 30));
    // An empty date, a dashed date and a moment twenty years off each store nothing.
    EXPECT_EQ(db.Count("history.eod"), 0);
    ASSERT_TRUE(db.Connection().DropTable("history.eod"));
    // With the table gone nothing is stored; the lookup after it fails without touching the
    // string.
    generic.AddEndOfDay("20240315", At("20240315", 2, 30));
    xstring time = "unchanged";
    EXPECT_FALSE(generic.GetEndOfDayTime(time));
    EXPECT_EQ(time, "unchanged");
}

TEST_F(TSQLGenericLookupTest, ErrorsAreStoredAsGiven)
{
    EXPECT_EQ(generic.GetErrorCount(), 0);
    const std::string quoted = "guest O'Neil said \"hello\"";
    // Spliced into an INSERT, this text would close it and drop a table; the checks below find it
    // stored as one message and the table still there.
    const std::string hostile = "x',datetime('now'));DROP TABLE 'Interface.Clients';--";
    generic.AddError("alert", quoted);
    generic.AddError("exception", hostile);
    // Here the quote sits in the level, so both columns are shown to go in as given.
    generic.AddError("it's", "level with a quote");
    EXPECT_EQ(generic.GetErrorCount(), 3);
    EXPECT_EQ(db.Value("SELECT Message FROM 'Interface.Error' WHERE Level='alert';"), quoted);
    EXPECT_EQ(db.Value("SELECT Message FROM 'Interface.Error' WHERE Level='exception';"), hostile);
    EXPECT_EQ(db.Value("SELECT Message FROM 'Interface.Error' WHERE Level='it''s';"), "level with a quote");
    EXPECT_TRUE(db.Connection().ExistTable("Interface.Clients"));
    // Each row gets a timestamp shaped YYYY-MM-DD HH:MM:SS.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Interface.Error' WHERE TimeStamp LIKE '____-__-__ __:__:__';"), "3");

    ASSERT_TRUE(db.Connection().DropTable("Interface.Error"));
    // A missing error table counts as zero errors.
    EXPECT_EQ(generic.GetErrorCount(), 0);
}

TEST_F(TSQLGenericLookupTest, PurgePostedItems)
{
    const xtime today(true);
    xtime yesterday(true);
    yesterday.AddSeconds(-86400);
    xtime older(true);
    older.AddSeconds(-3 * 86400);
    // Posted items use points between date parts and a millisecond suffix.
    const auto stamp = [](const xtime& t) { return t.Format("%Y.%m.%d %H:%M:%S.000"); };
    // Reseeds guest 10 in house (CheckOut 0) and guest 20 checked out (CheckOut 1), each with a
    // posting from today and one from yesterday, plus a three-day-old posting of ResNo 30, which
    // has no guest.
    const auto load = [&] {
        Exec("DELETE FROM 'PostedItems';DELETE FROM 'Guests';"
             "INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(10,1,'101',0,0,0,0);"
             "INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(20,1,'102',1,0,0,0);");
        const struct {
            int resNo;
            std::string stamp;
        } items[] = {{10, stamp(today)}, {10, stamp(yesterday)}, {20, stamp(today)}, {20, stamp(yesterday)},
                     {30, stamp(older)}};
        for (const auto& item : items)
            Exec("INSERT INTO 'PostedItems' VALUES(1,'r'," + std::to_string(item.resNo) + ",1,'1,00',1,'" +
                 item.stamp + "','c');");
    };
    // Lists the rows that are left in insert order, each as its ResNo plus t for today or o for
    // older.
    const auto left = [&] {
        return db.Value("SELECT group_concat(ResNo || (CASE WHEN TimeStamp LIKE '" + today.Format("%Y.%m.%d") +
                        "%' THEN 't' ELSE 'o' END)) FROM (SELECT * FROM 'PostedItems' ORDER BY rowid);");
    };

    load();
    generic.PurgePostedItems(xtime(false), xtime(false));
    // With both times invalid, the postings of checked-out guest 20 and of guestless ResNo 30 go,
    // while both postings of guest 10 stay.
    EXPECT_EQ(left(), "10t,10o");

    load();
    generic.PurgePostedItems(today, xtime(false));
    // Passing today first also keeps today's posting of checked-out guest 20.
    EXPECT_EQ(left(), "10t,10o,20t");

    load();
    generic.PurgePostedItems(xtime(false), today);
    // Passing today second also removes yesterday's posting of guest 10, who is still in house.
    EXPECT_EQ(left(), "10t");

    ASSERT_TRUE(db.Connection().DropTable("PostedItems"));
    // With the table gone the call only has to return.
    generic.PurgePostedItems(xtime(false), today);
}

TEST(TSQLGenericNeutralTest, NoConnectionGivesNeutralResults)
{
    TSqlTestFolder folder;
    // Never opened, so no statement can run on it.
    TSQLBase master(folder.File("none.gwy"));
    TSQLGeneric generic(&master);
    int32_t client = 3;
    std::vector<int32_t> clients;
    xstring time = "x";
    // Each lookup returns false or zero and leaves its output as set above; the void calls below
    // only have to return.
    EXPECT_FALSE(generic.GetFirstClient(client, true));
    EXPECT_EQ(client, 3);
    EXPECT_FALSE(generic.GetClients(clients));
    EXPECT_FALSE(generic.HasSeveralClients());
    EXPECT_FALSE(generic.GetEndOfDayTime(time));
    EXPECT_EQ(time, "x");
    EXPECT_EQ(generic.GetErrorCount(), 0);
    generic.AddError("alert", "nothing");
    generic.AddEndOfDay("20240315");
    generic.EnableAllClients();
    generic.PurgePostedItems(xtime(false), xtime(false));
}
