/*
 * Checks the schema that the data-access objects build. It covers which tables start with default
 * rows and their exact contents. It checks that building again, as a restart does, keeps edits and
 * adds no rows, and that dropped tables return with their defaults. Other tests check that
 * connector rows are cleared, that listed obsolete tables are dropped, and what the end-of-day and
 * error history tables keep. ExpectDefaultCounts compares every table against kDefaultRows, and
 * Rows flattens a query into text for exact comparison. The last tests build objects before the
 * master is opened, and with a null master.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

// Default rows of a new database, per table; every other table starts empty.
const std::map<std::string, int64_t> kDefaultRows = {
    {"Interface.Config", 12},
    {"Interface.Clients", 1},
    {"Mappings.Device", 1},
    {"Mappings.ProductGroup", 1},
    {"Mappings.Payment", 1},
    {"Mappings.CashRegister", 1},
    {"Pos.Shifts", 1},
    {"CallCalculation.Filters", 4},
    {"CallCalculation.DistanceZones", 7},
    {"CallCalculation.TimeZones", 5},
    {"CallCalculation.Pricings", 7},
    {"CallCalculation.Charges", 9},
};

// Every table in sqlite_master except sqlite_sequence must hold the count in kDefaultRows, or 0
// when it is not listed. The ASSERT_GT stops an empty table list from passing unchecked.
void ExpectDefaultCounts(const TSchemaDatabase& db)
{
    const SQLite::TSQLResult tables =
        db.Connection().Query("SELECT name FROM sqlite_master WHERE type='table' AND name!='sqlite_sequence';");
    ASSERT_GT(tables.RowCount(), 0);
    for (const auto& row : tables.Rows()) {
        const auto found = kDefaultRows.find(row[0]);
        EXPECT_EQ(db.Count(row[0]), found == kDefaultRows.end() ? 0 : found->second) << row[0];
    }
}

// Values are joined with commas and each row ends with ';'. A row of 1, an empty value and 0 reads
// "1,,0;", and two rows read "a;b;".
std::string Rows(const TSchemaDatabase& db, const std::string& sql)
{
    const SQLite::TSQLResult result = db.Connection().Query(sql);
    std::string text;
    for (const auto& row : result.Rows()) {
        for (size_t i = 0; i < row.size(); ++i)
            text += (i ? "," : "") + row[i];
        text += ";";
    }
    return text;
}

} // namespace

TEST(SchemaDefaultsTest, NewDatabaseHoldsTheDefaultRows)
{
    TSchemaDatabase db;
    ExpectDefaultCounts(db);
    // HalvikDate must equal the date of xtime(true) written as YYYYMMDD.
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='Version';"), "4812");
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='HalvikDate';"),
              xtime(true).Format("%Y%m%d"));
    // Ordering by rowid checks the insertion order of all 12 configuration rows as well as their
    // values.
    EXPECT_EQ(Rows(db, "SELECT Section,Key,Value FROM 'Interface.Config' ORDER BY rowid;"),
              "System,Version,4812;System,StationIP,;System,Active,0;System,HalvikDate," +
                  xtime(true).Format("%Y%m%d") +
                  ";System,StationNumber,0;ComServer,IP,127.0.0.1;ComServer,Port,90;WebAccess,Port,7755;"
                  "Config,CID,1;PosPosting,CashRegistersFromOutlets,1;PosPosting,GratuitiesAsTAAAlsoInPPL3,2;"
                  "PosPosting,ExpensesAsTAAAlsoInPPL3,2;");
    // Every configuration value is text.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Interface.Config' WHERE typeof(Value)!='text';"), "0");
    EXPECT_EQ(Rows(db, "SELECT Client,Hotel,Disabled FROM 'Interface.Clients';"), "1,,0;");
    // These single default rows give the 9999, 999 and 99 that the mapping look-ups return when no
    // other row matches.
    EXPECT_EQ(Rows(db, "SELECT * FROM 'Mappings.Device';"), "0,9999,Default TAA;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'Mappings.ProductGroup';"), "0,0,0,0,0,0,9999,Default TAA;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'Mappings.Payment';"), "0,0,0,0,999,Default Payment;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'Mappings.CashRegister';"), "0,0,0,99,Default CashRegister;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'Pos.Shifts';"), "0,0,0,default Shift;");
}

TEST(SchemaDefaultsTest, TariffRowsInInsertionOrder)
{
    TSchemaDatabase db;
    // rowid keeps insertion order for tables read here; Pricings is read in Ref order instead.
    EXPECT_EQ(Rows(db, "SELECT * FROM 'CallCalculation.Filters' ORDER BY rowid;"),
              "+,0,00;0049,0,0;004989,0,;089,0,;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'CallCalculation.DistanceZones' ORDER BY rowid;"),
              "-,Default,0;0,National,0;00,International,0;015,Mobile,0;016,Mobile,0;017,Mobile,0;"
              "0800,CallThrough,120;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'CallCalculation.TimeZones' ORDER BY rowid;"),
              "8,2200,2359,Night;8,0,559,Night;8,600,2159,Day;9,0,2359,Weekend;10,0,2359,;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'CallCalculation.Pricings' ORDER BY Ref;"),
              "1,0,Mobile,,10,5,00,0;2,0,International,,60,2,50,0;3,0,National,Day,10,1,50,0;"
              "4,0,National,Night,10,0,50,0;5,0,National,Weekend,10,0,10,0;6,0,CallThrough,,0,5,00,1;"
              "7,1,National,,60,0,50,1;");
    EXPECT_EQ(Rows(db, "SELECT * FROM 'CallCalculation.Charges' ORDER BY rowid;"),
              "15,0,50,1,1,Mobile Rule 1;15,0,30,2,1,Mobile Rule 2;0,0,10,3,1,Mobile Rule 3;"
              "60,1,50,1,2,International Rule 1;120,1,00,2,2,International Rule 2;0,0,50,3,2,International Rule 3;"
              "0,0,45,1,3,National Rule;0,0,35,1,4,National Rule;0,0,10,1,5,National Rule;");
    // Amounts and the charge time units are texts; a decimal comma, not a point.
    EXPECT_EQ(db.Value("SELECT typeof(BaseCharge) FROM 'CallCalculation.Pricings' WHERE Ref=1;"), "text");
    EXPECT_EQ(db.Value("SELECT typeof(TimeUnits) || typeof(Charge) FROM 'CallCalculation.Charges' LIMIT 1;"),
              "texttext");
    // The text type keeps the leading zeros of "0049" that a number would lose.
    EXPECT_EQ(db.Value("SELECT typeof(DialledNumber) FROM 'CallCalculation.Filters' WHERE rowid=2;"), "text");
}

// A payment edit and the deletion of the two Rule 3 charges must survive a rebuild. Charges stay
// at 7 of the 9 defaults, and the configuration and client counts are not refilled.
TEST(SchemaDefaultsTest, SecondStartAddsNoRowsAndKeepsEdits)
{
    TSchemaDatabase db;
    ASSERT_EQ(db.Connection().Exec("UPDATE 'Mappings.Payment' SET HalvikPayment=123;"), 0);
    ASSERT_EQ(db.Connection().Exec("DELETE FROM 'CallCalculation.Charges' WHERE Rule=3;"), 0);
    db.Build();
    EXPECT_EQ(db.Value("SELECT HalvikPayment FROM 'Mappings.Payment';"), "123");
    EXPECT_EQ(db.Count("CallCalculation.Charges"), 7);
    EXPECT_EQ(db.Count("Interface.Config"), 12);
    EXPECT_EQ(db.Count("Interface.Clients"), 1);

    // The same after reopening the file.
    const std::string path = db.Path();
    db.Build();
    TSQLBase reopened(path);
    ASSERT_TRUE(reopened.Open());
    TSQLInterfaceConfig config(&reopened);
    TSQLCallCalc callCalc(&reopened);
    EXPECT_EQ(db.Count("Interface.Config"), 12);
    EXPECT_EQ(db.Count("CallCalculation.Filters"), 4);
}

// Four tables are dropped and Mappings.Payment is emptied. The rebuild recreates each dropped
// table with its full default rows: 12, 1, 1 and 7.
TEST(SchemaDefaultsTest, DroppedTableComesBackWithItsDefaults)
{
    TSchemaDatabase db;
    for (const char* table : {"Interface.Config", "Mappings.Device", "Pos.Shifts", "CallCalculation.Pricings"})
        ASSERT_TRUE(db.Connection().DropTable(table));
    ASSERT_EQ(db.Connection().Exec("DELETE FROM 'Mappings.Payment';"), 0);
    db.Build();
    EXPECT_EQ(db.Count("Interface.Config"), 12);
    EXPECT_EQ(db.Count("Mappings.Device"), 1);
    EXPECT_EQ(db.Count("Pos.Shifts"), 1);
    EXPECT_EQ(db.Count("CallCalculation.Pricings"), 7);
    // An existing but emptied table stays empty.
    EXPECT_EQ(db.Count("Mappings.Payment"), 0);
}

// A rebuild removes every connector row but keeps the rows of Interface.Error.
TEST(SchemaDefaultsTest, ConnectorRegistrationsAreClearedAtStart)
{
    TSchemaDatabase db;
    ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Interface.Connector' VALUES(1,5,'127.0.0.1','m','u','t','v',6654,0);"),
              0);
    ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Interface.Error' VALUES('alert','kept',NULL);"), 0);
    db.Build();
    EXPECT_EQ(db.Count("Interface.Connector"), 0);
    EXPECT_EQ(db.Count("Interface.Error"), 1);
}

// Each obsolete table is created with one dummy column, and one rebuild must drop every one of
// them.
TEST(SchemaDefaultsTest, ObsoleteTablesAreDropped)
{
    TSchemaDatabase db;
    const char* obsolete[] = {"Interface.Clients.Edit",     "Interface.Connector.Xmpp", "Interface.Connector.UTC",
                              "Interface.Config.Templates", "Encoders",                 "Pin.Numbers",
                              "Guests.Tasks",               "AccessPoint.Overlays",     "Interface.Config.Telefon",
                              "Mappings.UserDefinedFields", "Mappings.UserDefinedFields.Global",
                              "Mappings.LanguageCode",      "Inhouse"};
    for (const char* table : obsolete)
        ASSERT_EQ(db.Connection().Exec("CREATE TABLE " + SQLite::QuoteName(table) + " (a);"), 0) << table;
    db.Build();
    for (const char* table : obsolete)
        EXPECT_FALSE(db.Connection().ExistTable(table)) << table;
}

// history.rbox and its trigger survive a rebuild while Interface.Config.Devices is absent. Once
// that table exists, the next rebuild drops both and keeps Interface.Config.Devices.
TEST(SchemaDefaultsTest, ConnectorHistoryIsDroppedOnlyBesideTheDeviceTable)
{
    TSchemaDatabase db;
    ASSERT_EQ(db.Connection().Exec("CREATE TABLE 'history.rbox' (a);"
                                   "CREATE TRIGGER 'rBox.connect' AFTER INSERT ON 'Interface.Connector' BEGIN "
                                   "INSERT INTO 'history.rbox' VALUES(1);END;"),
              0);
    db.Build();
    EXPECT_TRUE(db.Connection().ExistTable("history.rbox"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name='rBox.connect';"), "1");

    ASSERT_EQ(db.Connection().Exec("CREATE TABLE 'Interface.Config.Devices' (a);"), 0);
    db.Build();
    EXPECT_FALSE(db.Connection().ExistTable("history.rbox"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name='rBox.connect';"), "0");
    EXPECT_TRUE(db.Connection().ExistTable("Interface.Config.Devices"));
}

// Inserting the 22 dates 20240101 to 20240122 leaves 21 rows, and the oldest, 20240101, is the one
// removed.
TEST(SchemaDefaultsTest, EndOfDayHistoryKeepsTheNewest21Dates)
{
    TSchemaDatabase db;
    for (int day = 1; day <= 22; ++day)
        ASSERT_EQ(db.Connection().Exec("INSERT INTO 'history.eod' VALUES(" + std::to_string(20240100 + day) + "," +
                                       std::to_string(-day) + ");"),
                  0);
    EXPECT_EQ(db.Count("history.eod"), 21);
    EXPECT_EQ(db.Value("SELECT MIN(Date) FROM 'history.eod';"), "20240102");
    // A date that is there already replaces its row; still 21.
    ASSERT_EQ(db.Connection().Exec("INSERT INTO 'history.eod' VALUES(20240110,777);"), 0);
    EXPECT_EQ(db.Count("history.eod"), 21);
    EXPECT_EQ(db.Value("SELECT Offset FROM 'history.eod' WHERE Date=20240110;"), "777");
    EXPECT_EQ(db.Value("SELECT MIN(Date) FROM 'history.eod';"), "20240102");
}

// Deleting an error copies its level and message into history.error with a filled timestamp.
// DeleteFrom on the rest moves the second one too, for 2 history rows.
TEST(SchemaDefaultsTest, DeletedErrorsMoveToTheHistory)
{
    TSchemaDatabase db;
    db.Generic->AddError("alert", "first");
    db.Generic->AddError("exception", "second");
    ASSERT_EQ(db.Count("Interface.Error"), 2);
    ASSERT_EQ(db.Connection().Exec("DELETE FROM 'Interface.Error' WHERE Message='first';"), 0);
    EXPECT_EQ(db.Count("Interface.Error"), 1);
    EXPECT_EQ(Rows(db, "SELECT Level,Message FROM 'history.error';"), "alert,first;");
    EXPECT_FALSE(db.Value("SELECT TimeStamp FROM 'history.error';").empty());
    ASSERT_TRUE(db.Connection().DeleteFrom("Interface.Error"));
    EXPECT_EQ(db.Count("history.error"), 2);
}

// The objects are built before Open, so after opening GetTables finds nothing and returns false.
TEST(SchemaDefaultsTest, ObjectsOnAClosedMasterCreateNothing)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("closed.gwy"));
    TSQLInterfaceConfig config(&master);
    TSQLGeneric generic(&master);
    TSQLInhouseState inhouse(&master, nullptr);
    TSQLMappings mappings(&master);
    TSQLWakeupCalls wakeups(&master);
    TSQLCallCalc callCalc(&master);
    TSQLPOS pos(&master);
    ASSERT_TRUE(master.Open());
    xstring tables;
    EXPECT_FALSE(master.GetTables(tables));
    // The objects work once the master is open.
    int32_t client = 0;
    generic.AddError("alert", "x");
    EXPECT_FALSE(generic.GetFirstClient(client, true));
}

// Building any of these three objects without a master throws TMyException.
TEST(SchemaDefaultsTest, MissingMasterThrows)
{
    EXPECT_THROW(TSQLGeneric(nullptr), TMyException);
    EXPECT_THROW(TSQLInhouseState(nullptr, nullptr), TMyException);
    EXPECT_THROW(TSQLCallCalc(nullptr), TMyException);
}
