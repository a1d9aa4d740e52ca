/*
 * Checks TSQLBase::ExportExcel and ExportXml on a small 'Pos.Outlets' table. The fixture creates
 * the table in a fresh database, and Fill adds two rows, one holding '&' and a NULL. Workbook
 * exports the table and returns the document text, so tests can compare whole SpreadsheetML output
 * built from kHead; Cells keeps only the data cell texts. The tests cover header words split from
 * column names, sorting and custom statements, rejection of sort text that is not a column list,
 * refusal without a table or an open base, and the XML page form.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/xml/xmlwrapper.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_export.h"

namespace {

// The fixed prefix every workbook starts with: namespaces plus a default style and a bold "header"
// style.
const char* const kHead =
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" "
    "xmlns:html=\"http://www.w3.org/TR/REC-html40\"><Styles><Style ss:ID=\"Default\" ss:Name=\"Normal\"/><Style "
    "ss:ID=\"header\"><Font ss:Bold=\"1\"/></Style></Styles>";

class TSQLBaseExportExcelTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        ASSERT_EQ(master.Execute("CREATE TABLE 'Pos.Outlets' (Client INTEGER PRIMARY KEY, RoomName TEXT, TAA INTEGER);"),
                  0);
    }

    void Fill() { ASSERT_EQ(master.Execute("INSERT INTO 'Pos.Outlets' VALUES(1,'A&B',NULL),(2,'Bar',7);"), 0); }

    std::string Workbook(const std::string& orderBy = "", const std::string& statement = "")
    {
        XXML document;
        EXPECT_TRUE(master.ExportExcel("Pos.Outlets", document, orderBy, statement));
        return document.GetText(1);
    }

    // The texts of the Data cells after the header and the empty row, joined by "|".
    std::string Cells(const std::string& workbook)
    {
        std::string cells;
        // The search starts at the empty row between header and data. Because the loop searches
        // from at+1, that row's own Data element is skipped.
        size_t at = workbook.find("</Row><Row><Cell><Data ss:Type=\"String\"/></Cell></Row>");
        const std::string open = "<Data ss:Type=\"String\">";
        // The prefix lacks '>', so it also matches self-closing empty cells. These add a separator
        // but no text: rows 2,'Bar',7 then 1,'A B',NULL give "2|Bar|7|1|A B|".
        while ((at = workbook.find("<Data ss:Type=\"String\"", at + 1)) != std::string::npos) {
            if (!cells.empty())
                cells += '|';
            if (workbook.compare(at, open.size(), open) == 0)
                cells += workbook.substr(at + open.size(), workbook.find('<', at + open.size()) - at - open.size());
        }
        return cells;
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
};

TEST_F(TSQLBaseExportExcelTest, WorkbookOfATable)
{
    Fill();
    // The sheet is named "Pos Outlets", and the header shows column names split into words.
    // ExpandedRowCount 4 counts the header, the empty row and two data rows. "A&B" is exported as
    // "A B", and NULL becomes a self-closing Data.
    EXPECT_EQ(Workbook(),
              std::string(kHead) +
                  "<Worksheet ss:Name=\"Pos Outlets\"><Table ss:ExpandedColumnCount=\"3\" ss:DefaultColumnWidth=\"110\" "
                  "ss:ExpandedRowCount=\"4\" x:FullColumns=\"1\" x:FullRows=\"1\">"
                  "<Row><Cell ss:StyleID=\"header\"><Data ss:Type=\"String\">Client</Data></Cell>"
                  "<Cell ss:StyleID=\"header\"><Data ss:Type=\"String\">Room Name</Data></Cell>"
                  "<Cell ss:StyleID=\"header\"><Data ss:Type=\"String\">TAA</Data></Cell></Row>"
                  "<Row><Cell><Data ss:Type=\"String\"/></Cell></Row>"
                  "<Row><Cell><Data ss:Type=\"String\">1</Data></Cell><Cell><Data ss:Type=\"String\">A B</Data></Cell>"
                  "<Cell><Data ss:Type=\"String\"/></Cell></Row>"
                  "<Row><Cell><Data ss:Type=\"String\">2</Data></Cell><Cell><Data ss:Type=\"String\">Bar</Data></Cell>"
                  "<Cell><Data ss:Type=\"String\">7</Data></Cell></Row>"
                  "</Table></Worksheet></Workbook>");
}

TEST_F(TSQLBaseExportExcelTest, EmptyTableHasNoRows)
{
    // With no rows the Table is self-closing, with ExpandedRowCount 0 and not even a header row.
    EXPECT_EQ(Workbook(), std::string(kHead) +
                              "<Worksheet ss:Name=\"Pos Outlets\"><Table ss:ExpandedColumnCount=\"3\" "
                              "ss:DefaultColumnWidth=\"110\" ss:ExpandedRowCount=\"0\" x:FullColumns=\"1\" "
                              "x:FullRows=\"1\"/></Worksheet></Workbook>");
}

TEST_F(TSQLBaseExportExcelTest, StatementAndSortChooseTheRows)
{
    Fill();
    // "Client DESC" puts row 2 first. In the second call SQLite sorts the NULL TAA first in
    // ascending order, so "A B" with its empty cell precedes "Bar|7".
    EXPECT_EQ(Cells(Workbook("Client DESC")), "2|Bar|7|1|A B|");
    EXPECT_EQ(Cells(Workbook("TAA asc, RoomName", "SELECT RoomName,TAA FROM 'Pos.Outlets'")), "A B||Bar|7");
}

// The sort text arrives from a request: anything but column names runs no statement.
TEST_F(TSQLBaseExportExcelTest, SortTextThatIsNotAColumnListGivesNoRows)
{
    Fill();
    // The sorts cover a stacked statement, a subquery, a doubled direction, a trailing comma and
    // an unknown column; each must give an empty sheet.
    const char* const sorts[] = {
        "Client; DELETE FROM 'Pos.Outlets'",
        "(SELECT 1)",
        "Client DESC DESC",
        "Client,",
        "NoSuchColumn",
    };
    for (const char* sort : sorts) {
        SCOPED_TRACE(sort);
        const std::string workbook = Workbook(sort);
        EXPECT_NE(workbook.find("ss:ExpandedRowCount=\"0\""), std::string::npos);
        EXPECT_EQ(workbook.find("<Row>"), std::string::npos);
    }
    // A count still at 2 shows the DELETE in the first sort never ran.
    SQLite::TSQLResult count;
    master.Execute("SELECT count(*) FROM 'Pos.Outlets';", &count);
    EXPECT_STREQ(count.Get(0), "2");
}

TEST_F(TSQLBaseExportExcelTest, RefusesWithoutTableOrConnection)
{
    XXML document;
    // An empty table name and a base that was never opened are both refused, and the document
    // stays empty.
    EXPECT_FALSE(master.ExportExcel("", document));
    TSQLBase closed(folder.File("other.gwy"));
    EXPECT_FALSE(closed.ExportExcel("Pos.Outlets", document));
    EXPECT_EQ(document.GetText(1), "");
}

TEST(TSQLBaseExportColumnWordsTest, SplitsBeforeTheLastCapitalOfARun)
{
    // The expected splits break before a capital that follows a lowercase letter ("RoomName"), and
    // inside a run of capitals before its last one when lowercase follows ("TAAText" gives "TAA
    // Text"). A run that ends the name stays joined ("DeviceID").
    const std::pair<const char*, const char*> cases[] = {
        {"RoomName", "Room Name"}, {"ResNo", "Res No"},       {"IsRoom", "Is Room"},
        {"CardIdentifier", "Card Identifier"},                {"TAA", "TAA"},
        {"DeviceID", "DeviceID"},  {"MessageID", "MessageID"}, {"HalvikRef", "Halvik Ref"},
        {"TAAText", "TAA Text"},   {"", ""},                   {"x", "x"},
    };
    for (const auto& [name, words] : cases)
        EXPECT_EQ(SplitColumnWords(name), words) << name;
}

TEST_F(TSQLBaseExportExcelTest, XmlPageListsRowsWithTheirRowId)
{
    Fill();
    XXML page("<result/>");
    ASSERT_TRUE(master.ExportXml("Pos.Outlets", page));
    // Each row element takes the table name with '.' turned into '_'. Client appears twice
    // because, as an INTEGER PRIMARY KEY, it is also the rowid listed first. '&' is escaped, NULL
    // is an empty element, and TotalResults is the row count.
    EXPECT_EQ(page.GetText(1),
              "<result><data><TotalResults>2</TotalResults>"
              "<Pos_Outlets><Client>1</Client><Client>1</Client><RoomName>A&amp;B</RoomName><TAA/></Pos_Outlets>"
              "<Pos_Outlets><Client>2</Client><Client>2</Client><RoomName>Bar</RoomName><TAA>7</TAA></Pos_Outlets>"
              "</data></result>");

    XXML named("<page/>");
    // The third argument names the row elements.
    ASSERT_TRUE(master.ExportXml("Pos.Outlets", named, "row"));
    EXPECT_EQ(named.Get("page\\data", "TotalResults"), "2");
    EXPECT_TRUE(named.ExistTag("page\\data", "row"));

    // These are the same refusals as ExportExcel's.
    EXPECT_FALSE(master.ExportXml("", named));
    TSQLBase closed(folder.File("other.gwy"));
    EXPECT_FALSE(closed.ExportXml("Pos.Outlets", named));
}

} // namespace
