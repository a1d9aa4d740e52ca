// Every table of an interface database exported as one SQL script and run by the sqlite3
// shell into an empty file gives the same rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "generic/string/xstring.h"
#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/sqlite/sql/sql_messages.h"

namespace {

bool HaveShell() { return std::system("sqlite3 -version >/dev/null 2>&1") == 0; }

// Every row of a table as SQL literals (types kept apart), sorted, one row per line.
std::string TableRows(SQLite::TSQLBaseConnection& connection, const std::string& table)
{
    const SQLite::TSQLResult columns = connection.Query("PRAGMA table_info(" + SQLite::QuoteName(table) + ");");
    std::string row;
    for (const auto& column : columns.Rows()) {
        if (!row.empty())
            row += "||'|'||";
        // The sequence is written back as text and counted on from there.
        row += table == "sqlite_sequence" ? "\"" + column.at(1) + "\"" : "quote(\"" + column.at(1) + "\")";
    }
    const SQLite::TSQLResult rows = connection.Query("SELECT group_concat(r, char(10)) FROM (SELECT " + row +
                                                     " AS r FROM " + SQLite::QuoteName(table) + " ORDER BY 1);");
    const char* text = rows.Get(0);
    return text ? text : "";
}

class TSQLBaseExportRoundTripTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveShell())
            GTEST_SKIP() << "the sqlite3 shell is not installed";
        messages = std::make_unique<TSQLMessages>(source.Master.get(), true);
    }

    // Exports every table into one script, the first one replacing the file.
    void ExportAll(const std::string& script)
    {
        xstring tables;
        ASSERT_TRUE(source.Master->GetTables(tables));
        bool append = false;
        for (const std::string& table : xstring(tables).Split("|")) {
            ASSERT_TRUE(source.Master->ExportTable(table, script, "", append)) << table;
            append = true;
        }
    }

    void ExpectSameRows(const std::string& target)
    {
        TSQLBase copy(target);
        ASSERT_TRUE(copy.Open());
        xstring sourceTables;
        xstring copyTables;
        ASSERT_TRUE(source.Master->GetTables(sourceTables));
        ASSERT_TRUE(copy.GetTables(copyTables));
        EXPECT_EQ(copyTables, sourceTables);
        for (const std::string& table : xstring(sourceTables).Split("|"))
            EXPECT_EQ(TableRows(*copy.GetConnection(), table), TableRows(source.Connection(), table)) << table;
    }

    std::string RunShell(const std::string& target, const std::string& script)
    {
        const std::string errors = work.File("shell.err");
        const int code = std::system(("sqlite3 -bail '" + target + "' < '" + script + "' 2> '" + errors + "'").c_str());
        std::ifstream in(errors);
        std::ostringstream text;
        text << in.rdbuf();
        return code == 0 ? "" : "exit " + std::to_string(code) + ": " + text.str();
    }

    TSchemaDatabase source;
    std::unique_ptr<TSQLMessages> messages;
    TSqlTestFolder work;
};

TEST_F(TSQLBaseExportRoundTripTest, FreshDatabase)
{
    const std::string script = work.File("all.export");
    const std::string target = work.File("copy.gwy");
    ExportAll(script);
    ASSERT_EQ(RunShell(target, script), "");
    ExpectSameRows(target);
}

TEST_F(TSQLBaseExportRoundTripTest, RowsWithQuotesLineBreaksAndNulls)
{
    source.Config->SetValue("Debug", "Note", "O'Neil\r\nsecond line\rthird\n");
    ASSERT_GT(messages->Append(20, 1, 1, "<Cmd RN=\"1\">it's\r\n</Cmd>", "", 7, 0, "Posting", 4711, 0), 0);
    const int64_t finished = messages->Append(20, 1, 1, "done", "", 7, 0, "Posting", 4712, 0);
    ASSERT_TRUE(messages->Done(static_cast<uint32_t>(finished)));
    messages->Append(3, 2, 2, "later", "", 4, 1, "Wakeup", 0, xtime(true, 3600).value);
    ASSERT_EQ(source.Master->Execute("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,"
                                     "Flags,DisplayName) VALUES(4711,1,'101',0,0,0,0,NULL,'');"),
              0);

    const std::string script = work.File("all.export");
    const std::string target = work.File("copy.gwy");
    ExportAll(script);
    ASSERT_EQ(RunShell(target, script), "");
    ExpectSameRows(target);

    // The finished order comes back finished, not ready to run again.
    TSQLBase copy(target);
    ASSERT_TRUE(copy.Open());
    SQLite::TSQLResult result;
    copy.Execute("SELECT count(*) FROM Messages WHERE TimeStamp IS NULL AND Ref=" + std::to_string(finished) + ";",
                 &result);
    EXPECT_STREQ(result.Get(0), "1");
}

} // namespace
