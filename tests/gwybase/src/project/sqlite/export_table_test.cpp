/*
 * Checks that TSQLBase::ExportTable writes a table as a script of SQL statements, each ending in a
 * CR, and that WriteSqlText writes one text as a single-line SQL literal. The fixture opens a
 * fresh database that holds table 'Guests.Test' and fills it through Insert. Export writes the
 * script to one file and reads that file back. Two tests then replay the script into a second
 * database through Import and compare the stored values through Value. Each export overwrites the
 * script file unless append is asked for.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_export.h"

namespace {

// Reads the whole file in binary mode, so each CR the exporter wrote arrives unchanged for a
// byte-exact comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TSQLBaseExportTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        ASSERT_EQ(master.Execute("CREATE TABLE 'Guests.Test' ('Name' TEXT,'Number' INTEGER,'Note' TEXT NOT NULL);"), 0);
    }

    // An ASSERT inside a void helper ends only this helper when it fails; the calling test runs
    // on.
    void Insert(const std::string& values) { ASSERT_EQ(master.Execute("INSERT INTO 'Guests.Test' VALUES(" + values + ");"), 0); }

    std::string Export(const std::string& table, const std::string& where = "", bool append = false)
    {
        // EXPECT rather than ASSERT, so a refused export still lets the caller compare whatever
        // the file holds.
        EXPECT_TRUE(master.ExportTable(table, script, where, append));
        return ReadFile(script);
    }

    // Runs a script as the import runner does: one statement per line, lines split at CR.
    void Import(TSQLBase& target, const std::string& text)
    {
        std::istringstream lines(text);
        std::string line;
        // Reading up to each CR means a raw CR inside a value would cut its statement in two; the
        // round-trip tests rely on the exporter never writing one there.
        while (std::getline(lines, line, '\r'))
            ASSERT_EQ(target.Execute(line), 0) << line;
    }

    std::string Value(TSQLBase& base, const std::string& sql)
    {
        SQLite::TSQLResult result;
        base.Execute(sql, &result);
        const char* value = result.Get(0);
        return value ? value : "<none>";
    }

    // Declared before master because members are built in declaration order, and master's file
    // name comes from folder.
    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    const std::string script = folder.File("Guests.Test.export");
};

TEST_F(TSQLBaseExportTableTest, WholeTableScript)
{
    Insert("'O''Neil',12,''");
    Insert("'plain',NULL,'x'");
    // A whole-table export drops the table and recreates it from its stored CREATE statement, then
    // writes one INSERT with explicit column names per row. The quote of O'Neil is doubled, and
    // the NULL in Number stays the bare word NULL.
    EXPECT_EQ(Export("Guests.Test"),
              "DROP TABLE IF EXISTS 'Guests.Test';\r"
              "CREATE TABLE 'Guests.Test' ('Name' TEXT,'Number' INTEGER,'Note' TEXT NOT NULL);\r"
              "INSERT INTO 'Guests.Test' (Name,Number,Note) VALUES('O''Neil',12,'');\r"
              "INSERT INTO 'Guests.Test' (Name,Number,Note) VALUES('plain',NULL,'x');\r");
}

TEST_F(TSQLBaseExportTableTest, WhereClauseReplacesOnlyItsRows)
{
    Insert("'a',1,'PbxPosting'");
    Insert("'b',2,'Other'");
    // With a WHERE clause the script keeps the table, deletes only the rows that match the same
    // clause and then inserts just those rows, so row 'b' appears nowhere.
    EXPECT_EQ(Export("Guests.Test", "WHERE Note='PbxPosting'"),
              "DELETE FROM 'Guests.Test' WHERE Note='PbxPosting';\r"
              "INSERT INTO 'Guests.Test' (Name,Number,Note) VALUES('a',1,'PbxPosting');\r");
}

TEST_F(TSQLBaseExportTableTest, AppendAddsAndOverwriteReplaces)
{
    Insert("'a',1,'n'");
    const std::string once = Export("Guests.Test");
    // With append the second export lands behind the first, giving the same text twice; without it
    // the file is rewritten to a single copy.
    EXPECT_EQ(Export("Guests.Test", "", true), once + once);
    EXPECT_EQ(Export("Guests.Test"), once);
}

TEST_F(TSQLBaseExportTableTest, SequenceTableHasBothColumnsQuoted)
{
    ASSERT_EQ(master.Execute("CREATE TABLE q (Ref INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO q(v) VALUES(1);"),
              0);
    // SQLite's own sqlite_sequence is cleared rather than dropped; its counter for q, set to 1 by
    // the single insert, is expected as the quoted text '1'.
    EXPECT_EQ(Export("sqlite_sequence"),
              "DELETE FROM 'sqlite_sequence';\r"
              "INSERT INTO 'sqlite_sequence' (name,seq) VALUES('q','1');\r");
}

TEST_F(TSQLBaseExportTableTest, RefusesWhatItCannotExport)
{
    // Refused in turn: an empty table name, an empty script path, a path whose directories do not
    // exist and a base that was never opened.
    EXPECT_FALSE(master.ExportTable("", script, "", false));
    EXPECT_FALSE(master.ExportTable("Guests.Test", "", "", false));
    EXPECT_FALSE(master.ExportTable("Guests.Test", folder.File("missing/dir/x.export"), "", false));
    TSQLBase closed(folder.File("other.gwy"));
    EXPECT_FALSE(closed.ExportTable("Guests.Test", script, "", false));
}

// A text with line breaks stays on its INSERT line and comes back unchanged.
TEST_F(TSQLBaseExportTableTest, LineBreaksInTextsStayOnTheLine)
{
    // The note mixes CR, LF, single quotes and a whole DELETE statement; it is bound as a
    // parameter, so it is stored exactly as written.
    const std::string note = "\r\nfirst line\rsecond 'line'\n\nDELETE FROM 'Guests.Test';\r";
    ASSERT_EQ(master.Execute("INSERT INTO 'Guests.Test' VALUES(?,?,?);", {std::string("a\rb"), int64_t{1}, note}), 0);
    const std::string text = Export("Guests.Test");
    // No LF may appear anywhere in the script, and each CR inside a value becomes char(13) joined
    // with ||, which leaves CR only as the end of a statement.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("VALUES('a'||char(13)||'b',1,char(13)||char(10)||'first line'||char(13)||'second ''line'''||"
                        "char(10)||char(10)||'DELETE FROM ''Guests.Test'';'||char(13));\r"),
              std::string::npos)
        << text;

    TSQLBase target(folder.File("target.gwy"));
    ASSERT_TRUE(target.Open());
    Import(target, text);
    // Replaying the script into a new file must give one row whose texts equal the originals byte
    // for byte.
    EXPECT_EQ(Value(target, "SELECT count(*) FROM 'Guests.Test';"), "1");
    EXPECT_EQ(Value(target, "SELECT Name FROM 'Guests.Test';"), "a\rb");
    EXPECT_EQ(Value(target, "SELECT Note FROM 'Guests.Test';"), note);
}

// NULL stays NULL and a text stays a quoted text whatever the declared type, so a value
// can neither turn into another nor add SQL of its own to the script.
TEST_F(TSQLBaseExportTableTest, StoredKindsSurviveTheScript)
{
    const std::string hostile = "1);DROP TABLE 'Guests.Test';--";
    // The bound values put a NULL in Name, an SQL fragment in the INTEGER column Number and an
    // empty text in Note, which is NOT NULL.
    ASSERT_EQ(master.Execute("INSERT INTO 'Guests.Test' VALUES(?,?,?);", {nullptr, hostile, std::string("")}), 0);
    ASSERT_EQ(master.Execute("INSERT INTO 'Guests.Test' VALUES(NULL,2.5,x'00FF');"), 0);
    const std::string text = Export("Guests.Test");
    EXPECT_NE(text.find("VALUES(NULL,'1);DROP TABLE ''Guests.Test'';--','');\r"), std::string::npos) << text;
    // A REAL and a blob keep their kinds, with the blob written as an X'..' literal.
    EXPECT_NE(text.find("VALUES(NULL,2.5,X'00FF');\r"), std::string::npos) << text;

    TSQLBase target(folder.File("target.gwy"));
    ASSERT_TRUE(target.Open());
    Import(target, text);
    // quote() shows each stored kind, so a text that turned into a number, or a NULL that turned
    // into a text, would change the compared line.
    EXPECT_EQ(Value(target, "SELECT group_concat(quote(Name)||'/'||quote(Number)||'/'||quote(Note), ' ') FROM "
                            "'Guests.Test';"),
              "NULL/'1);DROP TABLE ''Guests.Test'';--'/'' NULL/2.5/X'00FF'");
}

// One input text and the exact literal that WriteSqlText must write for it.
struct TSqlTextCase {
    const char* text;
    const char* written;
};

TEST(TSQLBaseExportWriteSqlTextTest, WritesOneLiteralOnOneLine)
{
    // Plain runs are quoted with their quotes doubled, and each CR or LF becomes char(13) or
    // char(10) joined by ||. A break at either end adds no empty '' piece, while "" alone still
    // gives ''.
    const TSqlTextCase cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"O'Neil", "'O''Neil'"},
        {"'", "''''"},
        {"a\rb", "'a'||char(13)||'b'"},
        {"\r\n", "char(13)||char(10)"},
        {"x\n", "'x'||char(10)"},
        {"\n'y", "char(10)||'''y'"},
    };
    TSqlTestFolder folder;
    for (const TSqlTextCase& test : cases) {
        SCOPED_TRACE(test.written);
        const std::string path = folder.File("text");
        // Each case reopens the same path with "wb", which truncates what the previous case wrote.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        WriteSqlText(file, test.text);
        std::fclose(file);
        EXPECT_EQ(ReadFile(path), test.written);
    }
}

} // namespace
