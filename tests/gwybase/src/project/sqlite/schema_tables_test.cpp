#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Column names of a layout, in order.
std::vector<std::string> LayoutNames(const SQLite::TColumn* columns)
{
    std::vector<std::string> names;
    for (const SQLite::TColumn* column = columns; !column->name.empty(); ++column)
        names.push_back(column->name);
    return names;
}

std::vector<std::string> TableNames(const SQLite::TSQLBaseConnection& connection, const std::string& table)
{
    auto& writable = const_cast<SQLite::TSQLBaseConnection&>(connection);
    const SQLite::TSQLResult info = writable.Query("PRAGMA table_info(" + SQLite::QuoteName(table) + ");");
    std::vector<std::string> names;
    for (const auto& row : info.Rows())
        names.push_back(row[1]);
    return names;
}

} // namespace

TEST(SchemaTablesTest, LayoutsGiveTheTablesAsDeclared)
{
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Interface.Config", LayoutInterfaceConfig),
              "CREATE TABLE IF NOT EXISTS 'Interface.Config' ('Section' TEXT NOT NULL,'Key' TEXT NOT NULL,'Value' "
              "TEXT);");
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("history.eod", LayoutHistoryEod),
              "CREATE TABLE IF NOT EXISTS 'history.eod' ('Date' INTEGER PRIMARY KEY ON CONFLICT REPLACE,'Offset' "
              "INTEGER NOT NULL);");
    EXPECT_TRUE(SQLite::TSQLBaseConnection::BuildCreateTable("Messages", LayoutMessages)
                    .starts_with("CREATE TABLE IF NOT EXISTS 'Messages' ('Ref' INTEGER PRIMARY KEY AUTOINCREMENT,"));
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Interface.Clients", LayoutInterfaceClients),
              "CREATE TABLE IF NOT EXISTS 'Interface.Clients' ('Client' INTEGER PRIMARY KEY,'Hotel' TEXT,'Disabled' "
              "INTEGER NOT NULL);");
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Rooms.Treatments", LayoutRoomsTreatments),
              "CREATE TABLE IF NOT EXISTS 'Rooms.Treatments' ('HalvikRoom' TEXT NOT NULL,'IsRoom' INTEGER NOT NULL);");
}

TEST(SchemaTablesTest, EveryLayoutIsNamedAndCreatable)
{
    ASSERT_EQ(TableLayoutCount, 33);
    EXPECT_STREQ(TableLayouts[0].table, "Interface.Config");
    EXPECT_STREQ(TableLayouts[6].table, "Messages");
    EXPECT_STREQ(TableLayouts[31].table, "history.eod");
    EXPECT_STREQ(TableLayouts[32].table, "Interface.Config.Devices");
    // Column counts in declaration order.
    const size_t columns[TableLayoutCount] = {3, 3, 3, 3, 5, 2, 12, 10, 14, 8, 3, 8, 7, 5, 4, 3, 3,
                                              6, 8, 5, 3, 3, 4, 8, 6, 5, 5, 2, 3, 9, 9, 2, 4};
    TSqlTestFolder folder;
    SQLite::TSQLConnection connection;
    ASSERT_EQ(connection.Open(folder.File("layouts.gwy"), false), 0);
    for (int i = 0; i < TableLayoutCount; ++i) {
        SCOPED_TRACE(TableLayouts[i].table);
        EXPECT_EQ(LayoutNames(TableLayouts[i].columns).size(), columns[i]);
        ASSERT_TRUE(connection.CreateTable(TableLayouts[i].table, TableLayouts[i].columns, false));
        EXPECT_EQ(TableNames(connection, TableLayouts[i].table), LayoutNames(TableLayouts[i].columns));
    }
}

TEST(SchemaTablesTest, DecimalConstantsAreZeroAndMinusOne)
{
    EXPECT_EQ(DecimalZero.value, 0.0);
    EXPECT_EQ(DecimalMinusOne.value, -1.0);
}

// Every table that the start-up creates has the columns of its layout, in layout order.
TEST(SchemaTablesTest, NewDatabaseTablesFollowTheirLayouts)
{
    TSchemaDatabase db;
    const std::map<std::string, const SQLite::TColumn*> created = {
        {"Interface.Config", LayoutInterfaceConfig},
        {"Interface.Error", LayoutInterfaceError},
        {"history.error", LayoutInterfaceError},
        {"Interface.Clients", LayoutInterfaceClients},
        {"Interface.Connector", LayoutInterfaceConnector},
        {"history.eod", LayoutHistoryEod},
        {"Rooms", LayoutRooms},
        {"Guests", LayoutGuests},
        {"Extensions", LayoutExtensions},
        {"Guests.Messages", LayoutGuestsMessages},
        {"Guests.Cards", LayoutGuestsCards},
        {"WakeupCalls", LayoutWakeupCalls},
        {"Mappings.Device", LayoutMappingsDevice},
        {"Mappings.ProductGroup", LayoutMappingsProductGroup},
        {"Mappings.Payment", LayoutMappingsPayment},
        {"Mappings.CashRegister", LayoutMappingsCashRegister},
        {"PostedItems", LayoutPostedItems},
        {"Pos.Outlets", LayoutPosOutlets},
        {"Pos.Payments", LayoutPosPayments},
        {"Pos.Shifts", LayoutPosShifts},
        {"Pos.Articles", LayoutPosArticles},
        {"CallCalculation.Filters", LayoutCallFilters},
        {"CallCalculation.DistanceZones", LayoutCallDistanceZones},
        {"CallCalculation.TimeZones", LayoutCallTimeZones},
        {"CallCalculation.Pricings", LayoutCallPricings},
        {"CallCalculation.Charges", LayoutCallCharges},
    };
    for (const auto& [table, layout] : created) {
        SCOPED_TRACE(table);
        EXPECT_EQ(TableNames(db.Connection(), table), LayoutNames(layout));
    }
    const SQLite::TSQLResult all =
        db.Connection().Query("SELECT name FROM sqlite_master WHERE type='table' AND name!='sqlite_sequence';");
    EXPECT_EQ(static_cast<size_t>(all.RowCount()), created.size());
    // Tables created on demand by others are not made at start.
    for (const char* table : {"Messages", "Guests.Invoice", "Mappings.Room", "Rooms.Treatments",
                              "Interface.Clients.Edit", "Interface.Config.Devices", "AccessPoint.Overlays"})
        EXPECT_FALSE(db.Connection().ExistTable(table)) << table;
}

TEST(SchemaTablesTest, IndexesAndTriggersOfANewDatabase)
{
    TSchemaDatabase db;
    const std::map<std::string, std::string> objects = {
        {"Rooms.idx", "index"},         {"Guests.ResNo.idx", "index"}, {"Guests.RoomName.idx", "index"},
        {"err.backup", "trigger"},      {"eod.cycle", "trigger"},
    };
    for (const auto& [name, type] : objects)
        EXPECT_EQ(db.Value("SELECT type FROM sqlite_master WHERE name='" + name + "';"), type) << name;
    EXPECT_NE(db.Value("SELECT sql FROM sqlite_master WHERE name='Rooms.idx';").find("UNIQUE"), std::string::npos);
    EXPECT_NE(db.Value("SELECT sql FROM sqlite_master WHERE name='Guests.ResNo.idx';").find("UNIQUE"),
              std::string::npos);
    EXPECT_EQ(db.Value("SELECT sql FROM sqlite_master WHERE name='Guests.RoomName.idx';").find("UNIQUE"),
              std::string::npos);
    // The unique room index refuses a second room of the same client and name.
    EXPECT_EQ(db.Connection().Exec("INSERT INTO 'Rooms' VALUES(1,'101',0,0,0);"), 0);
    EXPECT_NE(db.Connection().Exec("INSERT INTO 'Rooms' VALUES(1,'101',0,0,0);"), 0);
}

namespace {

// Every layout in declaration order with its column declarations as CREATE TABLE writes them.
struct TDeclaredTable {
    const char* table;
    const char* columns;
};

const TDeclaredTable kDeclaredTables[] = {
    {"Interface.Config", "'Section' TEXT NOT NULL,'Key' TEXT NOT NULL,'Value' TEXT"},
    {"Interface.Error", "'Level' TEXT NOT NULL,'Message' TEXT NOT NULL,'TimeStamp' TEXT"},
    {"Interface.Clients", "'Client' INTEGER PRIMARY KEY,'Hotel' TEXT,'Disabled' INTEGER NOT NULL"},
    {"Interface.Clients.Edit", "'Client' INTEGER NOT NULL,'Hotel' TEXT,'Disabled' INTEGER NOT NULL"},
    {"Rooms", "'Client' INTEGER NOT NULL,'RoomName' TEXT NOT NULL,'CheckIn' INTEGER,'RoomType' INTEGER,"
              "'RoomState' INTEGER"},
    {"Rooms.Treatments", "'HalvikRoom' TEXT NOT NULL,'IsRoom' INTEGER NOT NULL"},
    {"Messages", "'Ref' INTEGER PRIMARY KEY AUTOINCREMENT,'Client' INTEGER NOT NULL,'ResNo' INTEGER,'MessageID' "
                 "INTEGER NOT NULL,'MessageType' TEXT,'Automate' INTEGER NOT NULL,'AutomateClass' INTEGER NOT NULL,"
                 "'QueueClient' INTEGER NOT NULL,'TimeStamp' TEXT,'ExecuteTime' INTEGER,'Command' TEXT,'Flags' TEXT"},
    {"history.messages", "'Ref' INTEGER NOT NULL,'Client' INTEGER NOT NULL,'ResNo' INTEGER,'MessageID' INTEGER NOT "
                         "NULL,'MessageType' TEXT,'Automate' INTEGER NOT NULL,'AutomateClass' INTEGER NOT NULL,"
                         "'QueueClient' INTEGER NOT NULL,'Command' TEXT,'Flags' TEXT"},
    {"Guests", "'ResNo' INTEGER NOT NULL,'Client' INTEGER NOT NULL,'RoomName' TEXT NOT NULL,'CheckOut' INTEGER NOT "
               "NULL,'Master' INTEGER NOT NULL,'Sequence' INTEGER NOT NULL,'Caller' INTEGER NOT NULL,'Arrival' "
               "INTEGER,'Departure' INTEGER,'WakeNumber' INTEGER,'WakeUpTime' INTEGER,'WakeTries' INTEGER,'Flags' "
               "TEXT,'DisplayName' TEXT"},
    {"Extensions", "'Client' INTEGER NOT NULL,'RoomName' TEXT NOT NULL,'Extension' TEXT NOT NULL,'Wakeup' INTEGER "
                   "NOT NULL,'Groups' INTEGER NOT NULL,'Switch' INTEGER NOT NULL,'Lamp' INTEGER NOT NULL,'CCT' "
                   "INTEGER NOT NULL"},
    {"Mappings.Device", "'Device' INTEGER NOT NULL,'TAA' INTEGER NOT NULL,'Description' TEXT"},
    {"PostedItems", "'Client' INTEGER NOT NULL,'RoomName' TEXT NOT NULL,'ResNo' INTEGER NOT NULL,'HalvikRef' "
                    "INTEGER NOT NULL,'Total' TEXT NOT NULL,'Quantity' INTEGER NOT NULL,'TimeStamp' TEXT NOT NULL,"
                    "'Command' TEXT NOT NULL"},
    {"CallCalculation.Pricings", "'Ref' INTEGER PRIMARY KEY AUTOINCREMENT,'LineNumber' INTEGER NOT NULL,"
                                 "'DistanceZone' TEXT NOT NULL,'TimeZone' TEXT NOT NULL,'TimeUnits' INTEGER NOT "
                                 "NULL,'BaseCharge' TEXT NOT NULL,'BaseOnly' INTEGER NOT NULL"},
    {"CallCalculation.Charges", "'TimeUnits' TEXT NOT NULL,'Charge' TEXT NOT NULL,'Rule' INTEGER NOT NULL,"
                                "'PricingRef' INTEGER NOT NULL,'Description' TEXT"},
    {"CallCalculation.TimeZones", "'DayOfWeek' INTEGER NOT NULL,'FromTime' INTEGER NOT NULL,'ToTime' INTEGER NOT "
                                  "NULL,'TimeZone' TEXT NOT NULL"},
    {"CallCalculation.DistanceZones", "'DialledNumber' TEXT NOT NULL,'DistanceZone' TEXT NOT NULL,'Threshold' "
                                      "INTEGER NOT NULL"},
    {"CallCalculation.Filters", "'DialledNumber' TEXT NOT NULL,'DeleteChars' INTEGER NOT NULL,'ReplaceWith' TEXT "
                                "NOT NULL"},
    {"WakeupCalls", "'Client' INTEGER NOT NULL,'RoomName' TEXT NOT NULL,'WakeNumber' INTEGER,'WakeUpTime' INTEGER,"
                    "'Performed' INTEGER NOT NULL,'Description' TEXT"},
    {"Guests.Messages", "'Client' INTEGER NOT NULL,'ResNo' INTEGER NOT NULL,'Number' INTEGER NOT NULL,'Sent' "
                        "INTEGER NOT NULL,'Read' INTEGER NOT NULL,'Text' TEXT NOT NULL,'Hash' INTEGER NOT NULL,"
                        "'TimeStamp' TEXT"},
    {"Guests.Cards", "'Client' INTEGER NOT NULL,'ResNo' INTEGER NOT NULL,'CardIdentifier' TEXT NOT NULL,"
                     "'CardSequence' INTEGER NOT NULL,'Reference' INTEGER NOT NULL"},
    {"Pos.Outlets", "'Client' INTEGER NOT NULL,'Outlet' INTEGER NOT NULL,'Description' TEXT"},
    {"Pos.Payments", "'Payment' INTEGER,'PaymentType' INTEGER,'Description' TEXT"},
    {"Pos.Shifts", "'Shift' INTEGER NOT NULL,'FromTime' INTEGER NOT NULL,'ToTime' INTEGER NOT NULL,'Description' "
                   "TEXT"},
    {"Mappings.ProductGroup", "'FromProductGroup' INTEGER NOT NULL,'ToProductGroup' INTEGER NOT NULL,"
                              "'TaxReference' INTEGER NOT NULL,'FromOutlet' INTEGER NOT NULL,'ToOutlet' INTEGER NOT "
                              "NULL,'Shift' INTEGER NOT NULL,'TAA' INTEGER NOT NULL,'Description' TEXT"},
    {"Mappings.Payment", "'Payment' INTEGER NOT NULL,'SubPayment' INTEGER NOT NULL,'FromOutlet' INTEGER NOT NULL,"
                         "'ToOutlet' INTEGER NOT NULL,'HalvikPayment' INTEGER NOT NULL,'Description' TEXT"},
    {"Mappings.CashRegister", "'Client' INTEGER NOT NULL,'FromOriginal' INTEGER NOT NULL,'ToOriginal' INTEGER NOT "
                              "NULL,'CashRegister' INTEGER NOT NULL,'Description' TEXT"},
    {"Pos.Articles", "'Device' INTEGER NOT NULL,'Article' INTEGER NOT NULL,'Charge' TEXT NOT NULL,'TAA' INTEGER NOT "
                     "NULL,'Description' TEXT NOT NULL"},
    {"Mappings.Room", "'DeviceRoom' TEXT NOT NULL,'HalvikRoom' TEXT NOT NULL"},
    {"AccessPoint.Overlays", "'Type' TEXT NOT NULL,'Source' TEXT NOT NULL,'Overlay' TEXT NOT NULL"},
    {"Guests.Invoice", "'Client' INTEGER NOT NULL,'ResNo' INTEGER NOT NULL,'Date' TEXT NOT NULL,'Text' TEXT NOT "
                       "NULL,'Amount' TEXT NOT NULL,'Currency' TEXT,'Type' INTEGER,'MainGroup' INTEGER,'Payment' "
                       "INTEGER"},
    {"Interface.Connector", "'CID' INTEGER,'Socket' INTEGER NOT NULL,'IP' TEXT NOT NULL,'Machine' TEXT,'UUID' TEXT,"
                            "'TimeStamp' TEXT,'Version' TEXT,'Port' INTEGER,'SSL' INTEGER"},
    {"history.eod", "'Date' INTEGER PRIMARY KEY ON CONFLICT REPLACE,'Offset' INTEGER NOT NULL"},
    {"Interface.Config.Devices", "'DeviceID' INTEGER NOT NULL,'DeviceName' TEXT NOT NULL,'Config' TEXT NOT NULL,"
                                 "'rBox' TEXT NOT NULL"},
};

const TDeclaredTable* Declared(const std::string& table)
{
    for (const TDeclaredTable& declared : kDeclaredTables)
        if (table == declared.table)
            return &declared;
    return nullptr;
}

} // namespace

TEST(SchemaTablesTest, EveryLayoutDeclaresItsColumnsExactly)
{
    static_assert(std::size(kDeclaredTables) == TableLayoutCount);
    for (int i = 0; i < TableLayoutCount; ++i) {
        const TDeclaredTable& declared = kDeclaredTables[i];
        SCOPED_TRACE(declared.table);
        EXPECT_STREQ(TableLayouts[i].table, declared.table);
        EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable(declared.table, TableLayouts[i].columns),
                  std::string("CREATE TABLE IF NOT EXISTS '") + declared.table + "' (" + declared.columns + ");");
    }
}

// The schema of a new database, object by object, as SQLite keeps it.
TEST(SchemaTablesTest, NewDatabaseHoldsExactlyTheDeclaredSchema)
{
    TSchemaDatabase db;
    std::map<std::string, std::string> expected;
    for (const char* table :
         {"Interface.Config", "Interface.Error", "history.error", "Interface.Clients", "Interface.Connector",
          "history.eod", "Rooms", "Guests", "Extensions", "Guests.Messages", "Guests.Cards", "WakeupCalls",
          "Mappings.Device", "Mappings.ProductGroup", "Mappings.Payment", "Mappings.CashRegister", "PostedItems",
          "Pos.Outlets", "Pos.Payments", "Pos.Shifts", "Pos.Articles", "CallCalculation.Filters",
          "CallCalculation.DistanceZones", "CallCalculation.TimeZones", "CallCalculation.Pricings",
          "CallCalculation.Charges"}) {
        const TDeclaredTable* declared = Declared(table == std::string("history.error") ? "Interface.Error" : table);
        ASSERT_NE(declared, nullptr) << table;
        expected[std::string("table ") + table] = std::string("CREATE TABLE '") + table + "' (" + declared->columns + ")";
    }
    expected["table sqlite_sequence"] = "CREATE TABLE sqlite_sequence(name,seq)";
    expected["index Rooms.idx"] = "CREATE UNIQUE INDEX 'Rooms.idx' ON 'Rooms'(Client,RoomName)";
    expected["index Guests.ResNo.idx"] = "CREATE UNIQUE INDEX 'Guests.ResNo.idx' ON 'Guests'(ResNo,Client)";
    expected["index Guests.RoomName.idx"] = "CREATE INDEX 'Guests.RoomName.idx' ON 'Guests'(RoomName,Client)";
    expected["trigger err.backup"] =
        "CREATE TRIGGER 'err.backup' BEFORE DELETE ON 'Interface.Error' FOR EACH ROW BEGIN INSERT INTO "
        "'history.error' VALUES(old.Level,old.Message,old.TimeStamp);END";
    expected["trigger eod.cycle"] =
        "CREATE TRIGGER 'eod.cycle' AFTER INSERT ON 'history.eod' BEGIN DELETE FROM 'history.eod' WHERE "
        "'history.eod'.Date NOT IN (SELECT Date FROM 'history.eod' ORDER BY Date DESC LIMIT 21);END";

    std::map<std::string, std::string> stored;
    const SQLite::TSQLResult objects =
        db.Connection().Query("SELECT type,name,sql FROM sqlite_master WHERE sql NOT NULL;");
    for (const auto& row : objects.Rows())
        stored[row[0] + " " + row[1]] = row[2];
    EXPECT_EQ(stored, expected);
}
