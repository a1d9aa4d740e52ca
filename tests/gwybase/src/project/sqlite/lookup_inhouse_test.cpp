/*
 * Checks the in-house store: display-name patterns, card deletion, room lookups by name, room
 * treatments and the purge of guests who have left. TCachedInhouseState opens up the room and
 * reservation caches so a test can fill them and read them back. GetRoomClient is run once with
 * the cache empty and once with it filled, to show that both paths give the same answers. Seed
 * rows go in with raw SQL on the fixture's TSchemaDatabase, and results are read back from SQLite.
 * The neutral test repeats the calls on a master that was never opened, then opens it and creates
 * the tables on the same object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

// The in-house store with caches filled by the test.
class TCachedInhouseState : public TSQLInhouseState {
public:
    using TSQLInhouseState::TSQLInhouseState;

    // Replaces the protected cache with a copy of the given entries, so the counts and lookups see
    // exactly these.
    void SetRoomCache(const TRoomCache& rooms) { RoomCache = std::make_unique<TRoomCache>(rooms); }
    void SetReservationCache(const TReservationCache& reservations)
    {
        ReservationCache = std::make_unique<TReservationCache>(reservations);
    }
    // Dereferences the cache, so call it only after SetReservationCache.
    const TReservationCache& Reservations() const { return *ReservationCache; }
};

// A reservation of client 1; only ResNo and CheckedIn vary between tests.
TReservationData Reservation(uint32_t resNo, bool checkedIn)
{
    TReservationData data;
    data.ResNo = resNo;
    data.Client = 1;
    data.CheckedIn = checkedIn;
    return data;
}

class TSQLInhouseLookupTest : public testing::Test {
protected:
    TSchemaDatabase db;
    // Built on the fixture's master with a null second argument; both caches start empty.
    TCachedInhouseState inhouse{db.Master.get(), nullptr};

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
};

} // namespace

TEST(TSQLInhouseDisplayNameTest, ExpandsCodesAndReservationNumber)
{
    const TFlagsXml flags("<Flags><AB>Smith</AB><CD>John</CD></Flags>");
    struct TCase {
        const char* pattern;
        const char* expected;
    };
    // A $ takes the next two characters as a code. Known codes give their flag text, unknown ones
    // give nothing, and $RN gives the reservation number. A third letter after a code stays as
    // text, so $ABC gives SmithC. Spaces at both ends are dropped; spaces inside are kept.
    const TCase cases[] = {
        {"$AB, $CD ($RN)", "Smith, John (4711)"},
        {"  $AB $CD  ", "Smith John"},
        {"$AB $XY!", "Smith !"},
        {"$ABC", "SmithC"},
        {"$RN$RN", "47114711"},
        {"no codes", "no codes"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        xstring text = c.pattern;
        TSQLInhouseState::FormatDisplayName(text, flags, 4711);
        EXPECT_EQ(text, c.expected) << c.pattern;
    }
}

TEST_F(TSQLInhouseLookupTest, CreateTablesAgainKeepsRows)
{
    Exec("INSERT INTO 'Rooms' VALUES(1,'101',1,0,0);");
    // Creating the tables a second time leaves the seeded room row in place.
    inhouse.CreateTables();
    EXPECT_EQ(db.Count("Rooms"), 1);
    // Before any cache is set, both counts are zero.
    EXPECT_EQ(inhouse.RoomCacheCount(), 0u);
    EXPECT_EQ(inhouse.ReservationCacheCount(), 0u);
    inhouse.SetRoomCache({{1, "101", true, 0}, {1, "102", false, 0}});
    inhouse.SetReservationCache({Reservation(5, true)});
    EXPECT_EQ(inhouse.RoomCacheCount(), 2u);
    EXPECT_EQ(inhouse.ReservationCacheCount(), 1u);
}

TEST_F(TSQLInhouseLookupTest, DeleteCardRemovesEveryRowOfTheCard)
{
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,10,'CARD-1',0,0);INSERT INTO 'Guests.Cards' VALUES(1,11,'CARD-1',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(1,10,'CARD-2',0,0);");
    // Both rows of CARD-1 go, across reservations 10 and 11, while CARD-2 stays.
    EXPECT_TRUE(inhouse.DeleteCard("CARD-1"));
    EXPECT_EQ(db.Value("SELECT group_concat(CardIdentifier) FROM 'Guests.Cards';"), "CARD-2");
    // A second delete finds nothing and returns false.
    EXPECT_FALSE(inhouse.DeleteCard("CARD-1"));
    // Card identifiers come from the network and cannot widen the delete.
    EXPECT_FALSE(inhouse.DeleteCard("x' OR '1'='1"));
    EXPECT_EQ(db.Count("Guests.Cards"), 1);
    // A card whose identifier holds a quote is matched exactly as written.
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,10,'it''s',0,0);");
    EXPECT_TRUE(inhouse.DeleteCard("it's"));
    EXPECT_EQ(db.Count("Guests.Cards"), 1);
}

TEST_F(TSQLInhouseLookupTest, RoomClientFromTableAndCacheAlike)
{
    Exec("INSERT INTO 'Rooms' VALUES(3,'Suite A',1,0,0);INSERT INTO 'Rooms' VALUES(4,'O''Hara',1,0,0);");
    // Client starts at -1 so that a miss shows: on no match the call leaves the entry as it was.
    const auto lookUp = [&](const std::string& name, int32_t& client) {
        TRoomCacheEntry room;
        room.Client = -1;
        const bool found = inhouse.GetRoomClient(name, room);
        client = room.Client;
        if (found) {
            EXPECT_EQ(room.RoomName, name);
        }
        return found;
    };
    // Both passes expect the same answers; the second fills the cache with the same rooms the
    // table holds.
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        if (cached)
            inhouse.SetRoomCache({{3, "Suite A", true, 0}, {4, "O'Hara", true, 0}});
        int32_t client = 0;
        EXPECT_TRUE(lookUp("Suite A", client));
        EXPECT_EQ(client, 3);
        EXPECT_TRUE(lookUp("O'Hara", client));
        EXPECT_EQ(client, 4);
        // Names match case-sensitively.
        EXPECT_FALSE(lookUp("suite a", client));
        EXPECT_EQ(client, -1);
        EXPECT_FALSE(lookUp("", client));
        EXPECT_FALSE(lookUp("x' OR '1'='1", client));
    }
}

TEST_F(TSQLInhouseLookupTest, IsRoomFromTheTreatments)
{
    bool isRoom = true;
    // Without a Rooms.Treatments table nothing is found.
    EXPECT_FALSE(inhouse.IsRoom("101", isRoom));
    // IsRoom 0 marks a non-room; the value 2 shows that any non-zero value reads as a room.
    Exec("CREATE TABLE 'Rooms.Treatments' ('HalvikRoom' TEXT NOT NULL,'IsRoom' INTEGER NOT NULL);"
         "INSERT INTO 'Rooms.Treatments' VALUES('BAR',0);INSERT INTO 'Rooms.Treatments' VALUES('Rob''s',2);");
    EXPECT_TRUE(inhouse.IsRoom("BAR", isRoom));
    EXPECT_FALSE(isRoom);
    EXPECT_TRUE(inhouse.IsRoom("Rob's", isRoom));
    EXPECT_TRUE(isRoom);
    isRoom = false;
    // A room missing from the treatments returns false and leaves isRoom as it was.
    EXPECT_FALSE(inhouse.IsRoom("101", isRoom));
    EXPECT_FALSE(isRoom);
    EXPECT_FALSE(inhouse.IsRoom("", isRoom));
}

TEST_F(TSQLInhouseLookupTest, PurgeKeepsWhatBelongsToGuestsInHouse)
{
    Exec("CREATE TABLE 'Guests.Invoice' ('Client' INTEGER NOT NULL,'ResNo' INTEGER NOT NULL,'Date' TEXT NOT NULL,"
         "'Text' TEXT NOT NULL,'Amount' TEXT NOT NULL,'Currency' TEXT,'Type' INTEGER,'MainGroup' INTEGER,"
         "'Payment' INTEGER);");
    // Two guests of room 101: 10 in house, 20 checked out; client 2 has no reservation 10.
    Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(10,1,'101',0,1,0,0);"
         "INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(20,1,'101',2,0,1,0);");
    for (const char* resNo : {"10", "20", "99"}) {
        Exec(std::string("INSERT INTO 'Guests.Messages' VALUES(1,") + resNo + ",1,0,0,'text',0,'');");
        Exec(std::string("INSERT INTO 'Guests.Invoice' VALUES(1,") + resNo + ",'d','t','1,00','EUR',0,0,0);");
    }
    Exec("INSERT INTO 'Guests.Messages' VALUES(2,10,1,0,0,'other client',0,'');");
    Exec("INSERT INTO 'Rooms' VALUES(1,'101',1,0,0);INSERT INTO 'Guests.Cards' VALUES(1,20,'C',0,0);");
    // Reservation 11 has no guest row but is checked in; reservation 20 is not checked in.
    inhouse.SetReservationCache({Reservation(10, true), Reservation(20, false), Reservation(11, true)});

    inhouse.Purge();

    // Guest 20 (CheckOut 2) is removed, and guest 10 (CheckOut 0) stays.
    EXPECT_EQ(db.Value("SELECT group_concat(ResNo) FROM 'Guests';"), "10");
    // Messages and invoices stay only where client and ResNo match a remaining guest: 20 and 99
    // go, and so does client 2's message for ResNo 10.
    EXPECT_EQ(db.Value("SELECT group_concat(Client || ':' || ResNo) FROM 'Guests.Messages';"), "1:10");
    EXPECT_EQ(db.Value("SELECT group_concat(ResNo) FROM 'Guests.Invoice';"), "10");
    EXPECT_EQ(db.Count("Rooms"), 1);
    // The purge leaves Rooms alone, and it keeps the card of the removed guest 20.
    EXPECT_EQ(db.Count("Guests.Cards"), 1);
    // The cache keeps only checked-in reservations, in their old order: 10, then 11.
    ASSERT_EQ(inhouse.Reservations().size(), 2u);
    EXPECT_EQ(inhouse.Reservations()[0].ResNo, 10u);
    EXPECT_EQ(inhouse.Reservations()[1].ResNo, 11u);
}

TEST_F(TSQLInhouseLookupTest, PurgeWithoutInvoiceTable)
{
    Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(20,1,'101',1,0,0,0);"
         "INSERT INTO 'Guests.Messages' VALUES(1,20,1,0,0,'text',0,'');");
    // No invoice table and no reservation cache here; the purge still clears the checked-out guest
    // and its message, and it does not create the invoice table.
    inhouse.Purge();
    EXPECT_EQ(db.Count("Guests"), 0);
    EXPECT_EQ(db.Count("Guests.Messages"), 0);
    EXPECT_FALSE(db.Connection().ExistTable("Guests.Invoice"));
}

TEST(TSQLInhouseNeutralTest, NoConnectionGivesNeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLInhouseState inhouse(&master, nullptr);
    TRoomCacheEntry room;
    bool isRoom = true;
    EXPECT_FALSE(inhouse.DeleteCard("C"));
    EXPECT_FALSE(inhouse.GetRoomClient("101", room));
    EXPECT_FALSE(inhouse.IsRoom("101", isRoom));
    // isRoom keeps its true.
    EXPECT_TRUE(isRoom);
    EXPECT_EQ(inhouse.RoomCacheCount(), 0u);
    // Returns without effect while nothing is open.
    inhouse.Purge();
    // The tables appear once the master is open and the tables are created again.
    ASSERT_TRUE(master.Open());
    inhouse.CreateTables();
    EXPECT_TRUE(master.GetConnection()->ExistTable("Guests.Cards"));
}
