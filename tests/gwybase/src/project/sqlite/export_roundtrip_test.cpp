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

// std::system returns 0 only when the shell ran and exited 0; all output is discarded.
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
    // ORDER BY 1 sorts on the whole joined row, so storage order does not matter. An empty table
    // makes group_concat NULL, which is returned as "".
    const SQLite::TSQLResult rows = connection.Query("SELECT group_concat(r, char(10)) FROM (SELECT " + row +
                                                     " AS r FROM " + SQLite::QuoteName(table) + " ORDER BY 1);");
    const char* text = rows.Get(0);
    return text ? text : "";
}

class TSQLBaseExportRoundTripTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture skips before building messages when the shell is missing.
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
        // GetTables yields the names joined by '|'.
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
        // Equal table lists show that the script recreated every table and nothing more.
        EXPECT_EQ(copyTables, sourceTables);
        for (const std::string& table : xstring(sourceTables).Split("|"))
            EXPECT_EQ(TableRows(*copy.GetConnection(), table), TableRows(source.Connection(), table)) << table;
    }

    std::string RunShell(const std::string& target, const std::string& script)
    {
        const std::string errors = work.File("shell.err");
        // -bail stops at the first failing statement, giving a non-zero exit. Stderr goes to a
        // file so the shell's errors reach the assertion message.
        const int code = std::system(("sqlite3 -bail '" + target + "' < '" + script + "' 2> '" + errors + "'").c_str());
        std::ifstream in(errors);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty string on success lets ASSERT_EQ(..., "") print the exit code and the shell
        // errors on failure.
        return code == 0 ? "" : "exit " + std::to_string(code) + ": " + text.str();
    }

    // Exports every table into one script, runs it by the shell into target and compares.
    void Restore(const std::string& target)
    {
        const std::string script = work.File("all.export");
        ExportAll(script);
        ASSERT_EQ(RunShell(target, script), "");
        ExpectSameRows(target);
    }

    TSchemaDatabase source;
    std::unique_ptr<TSQLMessages> messages;
    TSqlTestFolder work;
};

TEST_F(TSQLBaseExportRoundTripTest, FreshDatabase)
{
    const std::string target = work.File("copy.gwy");
    // ASSERT_NO_FATAL_FAILURE ends the test if Restore hit a fatal assertion.
    ASSERT_NO_FATAL_FAILURE(Restore(target));
}

TEST_F(TSQLBaseExportRoundTripTest, RowsWithQuotesLineBreaksAndNulls)
{
    // The value mixes a single quote, CR LF, a lone CR and a trailing LF, all of which must
    // survive quoting in the script.
    source.Config->SetValue("Debug", "Note", "O'Neil\r\nsecond line\rthird\n");
    ASSERT_GT(messages->Append(20, 1, 1, "<Cmd RN=\"1\">it's\r\n</Cmd>", "", 7, 0, "Posting", 4711, 0), 0);
    const int64_t finished = messages->Append(20, 1, 1, "done", "", 7, 0, "Posting", 4712, 0);
    // The copy must later hold exactly one row with this Ref and a NULL TimeStamp.
    ASSERT_TRUE(messages->Done(static_cast<uint32_t>(finished)));
    messages->Append(3, 2, 2, "later", "", 4, 1, "Wakeup", 0, xtime(true, 3600).value);
    // The guest row has a NULL Flags and an empty DisplayName, so NULL and '' must both come back
    // distinct.
    ASSERT_EQ(source.Master->Execute("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,"
                                     "Flags,DisplayName) VALUES(4711,1,'101',0,0,0,0,NULL,'');"),
              0);

    const std::string target = work.File("copy.gwy");
    ASSERT_NO_FATAL_FAILURE(Restore(target));

    // The finished order comes back finished, not ready to run again.
    TSQLBase copy(target);
    ASSERT_TRUE(copy.Open());
    SQLite::TSQLResult result;
    copy.Execute("SELECT count(*) FROM Messages WHERE TimeStamp IS NULL AND Ref=" + std::to_string(finished) + ";",
                 &result);
    EXPECT_STREQ(result.Get(0), "1");
}

// The daily backup restores every value as it was: REALs bit for bit (infinities too) and texts
// that hold a zero byte, with every row after them.
TEST_F(TSQLBaseExportRoundTripTest, RealsAndZeroBytesComeBackExactly)
{
    // The values include ones needing 17 significant digits, overflowing literals that SQLite
    // reads as infinities, and the extremes of the double range.
    const char* const reals[] = {"0.30000000000000004", "0.1",      "9e999",         "-9e999",
                                 "4.9406564584124654e-324",         "1.7976931348623157e308",
                                 "2.2250738585072014e-308",         "123456789.12345679", "-2.5e-7"};
    // Column A has no declared type, so each value keeps the type it was stored with.
    ASSERT_EQ(source.Master->Execute("CREATE TABLE 'Values.Test' (Id INTEGER, R REAL, T TEXT, A);"), 0);
    int id = 0;
    for (const char* real : reals)
        ASSERT_EQ(source.Master->Execute("INSERT INTO 'Values.Test' VALUES(" + std::to_string(++id) + "," + real +
                                         ",'r','x');"),
                  0);
    // T holds zero bytes inside and at the end of a text, and as the only byte. Row 22 comes after
    // them and checks that nothing after a zero byte is lost. A holds reals with integral values.
    ASSERT_EQ(source.Master->Execute("INSERT INTO 'Values.Test' VALUES(20,NULL,'a'||char(0)||'b'||char(0),2.0);"
                                     "INSERT INTO 'Values.Test' VALUES(21,NULL,char(0),1e20);"
                                     "INSERT INTO 'Values.Test' VALUES(22,NULL,'after the zeros',-3.0);"),
              0);

    const std::string target = work.File("copy.gwy");
    ASSERT_NO_FATAL_FAILURE(Restore(target));

    TSQLBase copy(target);
    ASSERT_TRUE(copy.Open());
    const auto value = [&](TSQLBase& base, const std::string& sql) {
        SQLite::TSQLResult result;
        base.Execute(sql, &result);
        const char* text = result.Get(0);
        return std::string(text ? text : "<none>");
    };
    id = 0;
    for (const char* real : reals) {
        const std::string row = " FROM 'Values.Test' WHERE Id=" + std::to_string(++id) + ";";
        // Comparing R with the same literal parsed afresh gives "1" only for an equal double;
        // typeof checks it stayed real.
        EXPECT_EQ(value(copy, "SELECT R=" + std::string(real) + row), "1") << real;
        EXPECT_EQ(value(copy, "SELECT typeof(R)" + row), "real") << real;
    }
    // hex(T) exposes zero bytes that a plain text read would cut short. quote(A) shows how each
    // real is spelled.
    const std::string kinds = "SELECT group_concat(Id||':'||hex(T)||':'||typeof(A)||':'||quote(A), ' ') FROM "
                              "(SELECT * FROM 'Values.Test' WHERE Id>=20 ORDER BY Id);";
    EXPECT_EQ(value(copy, kinds), "20:61006200:real:2.0 21:00:real:1.0e+20 22:" +
                                      xstring("after the zeros").BytesToHex() + ":real:-3.0");
    // The same query on the source must give identical text.
    EXPECT_EQ(value(copy, kinds), value(*source.Master, kinds));
}

} // namespace
