/*
 * Exercises the export route, which answers a registered table path with an XML spreadsheet
 * workbook, through TDataFixture::Export. Cells pulls the text of every data cell out of the
 * workbook, so a whole worksheet can be compared as one flat list: header names first, then each
 * row's values in order. A sort query may name only table columns, each with an optional
 * direction. Anything else is refused with 400 and an empty body, and the database Dump is
 * compared to show nothing ran.
 */
#include <gtest/gtest.h>

#include "gui_data_support.h"

namespace {

using guitest::TDataFixture;

// The texts of the worksheet's data cells, in order.
std::vector<std::string> Cells(const std::string& workbook)
{
    std::vector<std::string> cells;
    // Each "<Data" is found in turn, and the '>' after it ends its opening tag.
    for (size_t at = workbook.find("<Data"); at != std::string::npos; at = workbook.find("<Data", at + 1)) {
        const size_t start = workbook.find('>', at);
        // A self-closing "<Data .../>" has no text and adds an empty cell.
        if (workbook[start - 1] == '/') {
            cells.emplace_back();
            continue;
        }
        // The cell's text runs from after the '>' up to the next "</Data>".
        cells.push_back(workbook.substr(start + 1, workbook.find("</Data>", start) - start - 1));
    }
    return cells;
}

TEST(TGUIExportTest, RegisteredTablesAsWorkbooks)
{
    TDataFixture fixture({"Pos.Outlets", "Guests", "Messages"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar'),(1,30,'Pool'),(1,20,'Spa');");
    fixture.Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,DisplayName) "
                 "VALUES (5,1,'101',0,0,0,0,'Ann');");
    fixture.Exec("CREATE VIEW 'Messages.QueueList.Web' AS SELECT Client,MessageID FROM 'Messages';");

    // The file name in the path is ignored for the table, and %20 decodes to the space before
    // DESC.
    const guitest::TAnswer answer = fixture.Export("pos/outlets/Outlets.xls?sort=Outlet%20DESC");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/msexcel");
    // The worksheet is named after the path, "pos outlets", and the body starts with the XML
    // declaration.
    EXPECT_NE(answer.Body.find("ss:Name=\"pos outlets\""), std::string::npos);
    EXPECT_EQ(answer.Body.rfind("<?xml", 0), 0u);
    // Outlets come 30, 20, 10, the reverse of neither insert order nor the two-key sort.
    const std::vector<std::string> sorted = {"Client", "Outlet", "Description", "", "1", "30", "Pool",
                                             "1",      "20",     "Spa",         "1", "10", "Bar"};
    EXPECT_EQ(Cells(answer.Body), sorted);
    const std::vector<std::string> plain = Cells(fixture.Export("pos/outlets/").Body);
    ASSERT_EQ(plain.size(), sorted.size());
    // Index 5 is the first row's Outlet; with no sort it is 10, the first row inserted.
    EXPECT_EQ(plain[5], "10"); // database order without a sort
    const std::vector<std::string> twoKeys = Cells(fixture.Export("pos/outlets/x?sort=Client,Description%20asc").Body);
    ASSERT_EQ(twoKeys.size(), sorted.size());
    // Both rows share Client 1, so Description ascending decides and Bar comes first at index 6.
    EXPECT_EQ(twoKeys[6], "Bar");

    // A select of its own exports only its columns; a view exports like a table.
    const std::vector<std::string> inhouse = Cells(fixture.Export("internal/inhouse/").Body);
    EXPECT_EQ(inhouse.front(), "Client");
    EXPECT_EQ(std::count(inhouse.begin(), inhouse.end(), "Ann"), 1);
    EXPECT_EQ(std::count(inhouse.begin(), inhouse.end(), "Sequence"), 0);
    // A path that refuses writes still exports.
    EXPECT_EQ(fixture.Export("interface/orders/").Status, 200);
    // An empty table: a worksheet without rows.
    const guitest::TAnswer empty = fixture.Export("internal/messages/");
    EXPECT_EQ(empty.Status, 200);
    // An empty table yields no data cells at all, not even a header row.
    EXPECT_TRUE(Cells(empty.Body).empty());
}

TEST(TGUIExportTest, UnknownTablesAndSortsAreRefused)
{
    TDataFixture fixture({"Pos.Outlets", "Mappings.Device"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar');");
    const std::string before = fixture.Dump();
    // Each target with the status its export must answer; a trailing comma in the sort is still
    // accepted.
    const struct {
        const char* target;
        int status;
    } cases[] = {
        {"pos/outlets", 404},                    // key "pos"
        {"nothing/x.xls", 404},
        {"encoders/x.xls", 500},                 // registered, no such table
        {"pos/outlets/x?sort=Nope", 400},        // no column of the table
        {"pos/outlets/x?sort=Outlet%20DOWN", 400},
        {"pos/outlets/x?sort=Outlet,", 200},
        {"pos/outlets/x?sort=(SELECT%201)", 400},
        {"pos/outlets/x?sort=Outlet;DROP%20TABLE%20'Mappings.Device'", 400},
        {"pos/outlets/x?sort=Outlet%20ASC%20LIMIT%201", 400},
        {"pos/outlets/x?sort=(SELECT%20count(*)%20FROM%20sqlite_master)", 400},
    };
    for (const auto& c : cases) {
        const guitest::TAnswer answer = fixture.Export(c.target);
        EXPECT_EQ(answer.Status, c.status) << c.target;
        // Refused exports carry no body.
        if (c.status != 200) {
            EXPECT_TRUE(answer.Body.empty()) << c.target;
        }
    }
    EXPECT_EQ(fixture.Dump(), before);
    // A select that fails (a table of an older layout) is a failed export, not an empty one.
    fixture.Exec("CREATE TABLE 'Guests' (ResNo INTEGER);");
    EXPECT_EQ(fixture.Export("internal/inhouse/x.xls").Status, 500);
    // Without a session the route refuses.
    EXPECT_EQ(fixture.Request("GET", "/gwy/api/v1/export/pos/outlets/x").Status, 403);
}

} // namespace
