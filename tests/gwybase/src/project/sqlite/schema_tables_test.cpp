#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/golden_file.h"
#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Column names of a layout, in order.
std::vector<std::string> LayoutNames(const SQLite::TColumn* columns)
{
    // The array must end with an entry whose name is empty; that closing entry stops the loop and
    // is not included in the result.
    std::vector<std::string> names;
    for (const SQLite::TColumn* column = columns; !column->name.empty(); ++column)
        names.push_back(column->name);
    return names;
}

std::vector<std::string> TableNames(const SQLite::TSQLBaseConnection& connection, const std::string& table)
{
    auto& writable = const_cast<SQLite::TSQLBaseConnection&>(connection);
    // Names such as "Interface.Config" hold dots and must be quoted to be read as one table name;
    // a missing table gives no rows, so the result is empty.
    const SQLite::TSQLResult info = writable.Query("PRAGMA table_info(" + SQLite::QuoteName(table) + ");");
    std::vector<std::string> names;
    for (const auto& row : info.Rows())
        names.push_back(row[1]);
    return names;
}

// Every layout in declaration order with its CREATE TABLE statement, as golden/layouts.golden
// keeps them.
constexpr const char* kLayoutsGolden = "layouts.golden";

// Reads and parses the whole golden file on each call, then picks the statement stored under the
// given table name.
std::string Declared(const std::string& table) { return GoldenValue(ReadGolden(kLayoutsGolden), table); }

} // namespace

TEST(SchemaTablesTest, LayoutsGiveTheTablesAsDeclared)
{
    // BuildCreateTable is static and needs no open database, so these five samples compare pure
    // text.
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Interface.Config", LayoutInterfaceConfig),
              Declared("Interface.Config"));
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("history.eod", LayoutHistoryEod), Declared("history.eod"));
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Messages", LayoutMessages), Declared("Messages"));
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Interface.Clients", LayoutInterfaceClients),
              Declared("Interface.Clients"));
    EXPECT_EQ(SQLite::TSQLBaseConnection::BuildCreateTable("Rooms.Treatments", LayoutRoomsTreatments),
              Declared("Rooms.Treatments"));
}

TEST(SchemaTablesTest, EveryLayoutIsNamedAndCreatable)
{
    const TGoldenEntries declared = ReadGolden(kLayoutsGolden);
    // The golden file must hold exactly one statement per layout; ASSERT stops here, before any
    // layout is indexed.
    ASSERT_EQ(TableLayoutCount, static_cast<int32_t>(declared.size()));
    EXPECT_STREQ(TableLayouts[0].table, "Interface.Config");
    EXPECT_STREQ(TableLayouts[6].table, "Messages");
    EXPECT_STREQ(TableLayouts[31].table, "history.eod");
    EXPECT_STREQ(TableLayouts[32].table, "Interface.Config.Devices");
    // Column counts as the declared statements give them, in a second database.
    TSqlTestFolder folder;
    // Two separate files keep the tables made from the golden statements apart from those made by
    // CreateTable, since both use the same names.
    SQLite::TSQLConnection connection;
    SQLite::TSQLConnection goldenConnection;
    ASSERT_EQ(connection.Open(folder.File("layouts.gwy"), false), 0);
    ASSERT_EQ(goldenConnection.Open(folder.File("golden.gwy"), false), 0);
    for (int i = 0; i < TableLayoutCount; ++i) {
        SCOPED_TRACE(TableLayouts[i].table);
        // Running the stored statement makes the table the golden file declares; Exec returns 0 on
        // success.
        ASSERT_EQ(goldenConnection.Exec(GoldenValue(declared, TableLayouts[i].table)), 0);
        // Only the counts are compared here; line-by-line names are compared against CreateTable's
        // result below.
        EXPECT_EQ(LayoutNames(TableLayouts[i].columns).size(),
                  TableNames(goldenConnection, TableLayouts[i].table).size());
        ASSERT_TRUE(connection.CreateTable(TableLayouts[i].table, TableLayouts[i].columns, false));
        // CreateTable must create the columns in exactly the layout's order.
        EXPECT_EQ(TableNames(connection, TableLayouts[i].table), LayoutNames(TableLayouts[i].columns));
    }
}

TEST(SchemaTablesTest, DecimalConstantsAreZeroAndMinusOne)
{
    // Exact comparison is sound for these doubles because 0 and -1 are exactly representable.
    EXPECT_EQ(DecimalZero.value, 0.0);
    EXPECT_EQ(DecimalMinusOne.value, -1.0);
}

// Every table that the start-up creates has the columns of its layout, in layout order.
TEST(SchemaTablesTest, NewDatabaseTablesFollowTheirLayouts)
{
    TSchemaDatabase db;
    // Each table expected at start-up, with the layout it must follow; "history.error" uses the
    // same layout as "Interface.Error".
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
    // SQLite creates sqlite_sequence itself for AUTOINCREMENT tables, so it is left out of the
    // count.
    const SQLite::TSQLResult all =
        db.Connection().Query("SELECT name FROM sqlite_master WHERE type='table' AND name!='sqlite_sequence';");
    // Equal counts mean the start-up made no table beyond those in the map.
    EXPECT_EQ(static_cast<size_t>(all.RowCount()), created.size());
    // Tables created on demand by others are not made at start.
    for (const char* table : {"Messages", "Guests.Invoice", "Mappings.Room", "Rooms.Treatments",
                              "Interface.Clients.Edit", "Interface.Config.Devices", "AccessPoint.Overlays"})
        EXPECT_FALSE(db.Connection().ExistTable(table)) << table;
}

TEST(SchemaTablesTest, IndexesAndTriggersOfANewDatabase)
{
    TSchemaDatabase db;
    // Expected schema objects by name, with the sqlite_master type each must have.
    const std::map<std::string, std::string> objects = {
        {"Rooms.idx", "index"},         {"Guests.ResNo.idx", "index"}, {"Guests.RoomName.idx", "index"},
        {"err.backup", "trigger"},      {"eod.cycle", "trigger"},
    };
    for (const auto& [name, type] : objects)
        EXPECT_EQ(db.Value("SELECT type FROM sqlite_master WHERE name='" + name + "';"), type) << name;
    // Of the three indexes, the two on Rooms and on the reservation number are unique; the room
    // name index is not.
    EXPECT_NE(db.Value("SELECT sql FROM sqlite_master WHERE name='Rooms.idx';").find("UNIQUE"), std::string::npos);
    EXPECT_NE(db.Value("SELECT sql FROM sqlite_master WHERE name='Guests.ResNo.idx';").find("UNIQUE"),
              std::string::npos);
    EXPECT_EQ(db.Value("SELECT sql FROM sqlite_master WHERE name='Guests.RoomName.idx';").find("UNIQUE"),
              std::string::npos);
    // The unique room index refuses a second room of the same client and name.
    EXPECT_EQ(db.Connection().Exec("INSERT INTO 'Rooms' VALUES(1,'101',0,0,0);"), 0);
    // The first insert returns 0 and the identical second one a non-zero code.
    EXPECT_NE(db.Connection().Exec("INSERT INTO 'Rooms' VALUES(1,'101',0,0,0);"), 0);
}

TEST(SchemaTablesTest, EveryLayoutDeclaresItsColumnsExactly)
{
    // Statements are built in the order of the TableLayouts array, so the golden file keeps
    // declaration order.
    TGoldenEntries statements;
    for (const TTableLayout& layout : TableLayouts)
        statements.emplace_back(layout.table,
                                SQLite::TSQLBaseConnection::BuildCreateTable(layout.table, layout.columns));
    ExpectGolden(statements, kLayoutsGolden,
                 "Every table layout in declaration order: table, CREATE TABLE statement.");
}

// The schema of a new database, object by object, as SQLite keeps it.
TEST(SchemaTablesTest, NewDatabaseHoldsExactlyTheDeclaredSchema)
{
    TSchemaDatabase db;
    std::map<std::string, std::string> stored;
    const SQLite::TSQLResult objects =
        db.Connection().Query("SELECT type,name,sql FROM sqlite_master WHERE sql NOT NULL;");
    for (const auto& row : objects.Rows())
        stored[row[0] + " " + row[1]] = row[2];
    ExpectGolden(TGoldenEntries(stored.begin(), stored.end()), "new_database.golden",
                 "The schema of a new database: type and name, the statement SQLite keeps.");
}
