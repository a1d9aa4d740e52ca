/*
 * Table names reach the three exports from requests, and only a name that matches an existing
 * table exactly may be used. The fixture makes table x with two rows and a table whose name holds
 * a single quote, a space and double quotes. Names built to close a quote and append statements,
 * an unknown name and "X " must be refused: no script file, an empty workbook, an untouched page
 * and x still holding two rows. The table with the quoted name must export in all three forms.
 * With its own statement, ExportExcel uses the name only for the sheet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/xml/xmlwrapper.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

// Table names reach the exports from requests.
class TSQLBaseExportTableNameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        ASSERT_EQ(master.Execute("CREATE TABLE x (a INTEGER, b TEXT);"
                                 "INSERT INTO x VALUES(1,'one'),(2,'two');"
                                 "CREATE TABLE \"O'Neil \"\"Rooms\"\"\" (Room TEXT, Beds INTEGER);"
                                 "INSERT INTO \"O'Neil \"\"Rooms\"\"\" VALUES('101',2),('102',1);"),
                  0);
    }

    std::string Value(TSQLBase& base, const std::string& sql)
    {
        SQLite::TSQLResult result;
        base.Execute(sql, &result);
        const char* value = result.Get(0);
        return value ? value : "<none>";
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    const std::string oddName = "O'Neil \"Rooms\"";
};

TEST_F(TSQLBaseExportTableNameTest, NameThatIsNoTableExportsNothingAndRunsNothing)
{
    const char* const names[] = {
        "t' ; DELETE FROM x; SELECT * FROM 't",
        "x\" ; DELETE FROM x; SELECT * FROM \"x",
        "x'); DELETE FROM x; --",
        "x; DELETE FROM x",
        "NoSuchTable",
        "X ",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string script = folder.File("out.export");
        EXPECT_FALSE(master.ExportTable(name, script));
        EXPECT_FALSE(master.ExportTable(name, script, "WHERE 1", true));
        // No file may exist after either call, including append mode with a WHERE clause.
        EXPECT_FALSE(std::filesystem::exists(script));

        XXML workbook;
        EXPECT_FALSE(master.ExportExcel(name, workbook));
        EXPECT_EQ(workbook.GetText(1), "");

        XXML page("<result/>");
        EXPECT_FALSE(master.ExportXml(name, page));
        EXPECT_EQ(page.GetText(1), "<result/>");

        // Two rows left in x show that none of the injected DELETEs ran.
        EXPECT_EQ(Value(master, "SELECT count(*) FROM x;"), "2");
    }
}

TEST_F(TSQLBaseExportTableNameTest, TableWithQuotesInItsNameIsExported)
{
    XXML page("<result/>");
    ASSERT_TRUE(master.ExportXml(oddName, page, "row"));
    EXPECT_EQ(page.Get("result\\data", "TotalResults"), "2");

    XXML workbook;
    ASSERT_TRUE(master.ExportExcel(oddName, workbook, "Room DESC"));
    const std::string text = workbook.GetText(1);
    // "Room DESC" puts 102 ahead of 101 in the text.
    EXPECT_LT(text.find(">102<"), text.find(">101<")) << text;

    const std::string script = folder.File("odd.export");
    ASSERT_TRUE(master.ExportTable(oddName, script));
    std::ifstream in(script, std::ios::binary);
    std::string line;
    TSQLBase copy(folder.File("copy.gwy"));
    ASSERT_TRUE(copy.Open());
    // The script is read in pieces ending at each '\r', and each piece is run on the copy and must
    // return 0.
    while (std::getline(in, line, '\r'))
        ASSERT_EQ(copy.Execute(line), 0) << line;
    // group_concat gives "101/2,102/1" only if both rows arrived under the quoted name.
    EXPECT_EQ(Value(copy, "SELECT group_concat(Room||'/'||Beds) FROM \"O'Neil \"\"Rooms\"\"\";"), "101/2,102/1");
}

TEST_F(TSQLBaseExportTableNameTest, OwnStatementNamesOnlyTheSheet)
{
    XXML workbook;
    // "Report of x" is no table, yet with a statement given the export succeeds and the name only
    // titles the sheet.
    ASSERT_TRUE(master.ExportExcel("Report of x", workbook, "", "SELECT b FROM x ORDER BY a"));
    EXPECT_NE(workbook.GetText(1).find("ss:Name=\"Report of x\""), std::string::npos);
    EXPECT_NE(workbook.GetText(1).find(">two<"), std::string::npos);
}

} // namespace
