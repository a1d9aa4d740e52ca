/*
 * Tests the helpers that turn an array of TColumn entries into CREATE statements, then runs those
 * statements against a real database. Each entry holds four texts, read through LayoutNumber, that
 * choose the column's type clause; the first entry with no name ends the list. BuildCreateTable
 * builds the text alone, and CreateTable executes it, optionally dropping the table first.
 */
#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/sqlite/sqlite.h"

using namespace SQLite;

TEST(TColumnTest, LayoutNumbersAndTexts)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // LayoutNumber skips leading blanks, takes a sign and stops at the first non-digit. Text with
    // no digits gives 0, and values beyond int32 clamp to its limits: "99999999999" gives
    // 2147483647.
    const Case cases[] = {{"3", 3}, {" 3", 3}, {"  -12x", -12}, {"+7", 7}, {"abc", 0}, {"", 0},
                          {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(LayoutNumber(c.text), c.value) << c.text;
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(-42), "-42");
    EXPECT_EQ(IntToText(2147483647), "2147483647");
    // QuoteName wraps the name in single quotes and doubles any quote inside it.
    EXPECT_EQ(QuoteName("it's"), "'it''s'");
}

TEST(TColumnTest, BuildCreateTable)
{
    // In these cases, type 3 writes TEXT, 1 writes INTEGER and 8 writes INTEGER PRIMARY KEY. A
    // third text of 1 adds ON CONFLICT REPLACE to type 8, and a fourth text of 1 adds NOT NULL.
    const TColumn config[] = {{"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};
    const TColumn eod[] = {{"Date", "8", "1", "1"}, {"Offset", "1", "0", "1"}, {}};
    const TColumn fts[] = {{"a", "10", "0", "0"}, {"b", "3", "0", "1"}, {}};
    const TColumn fts4[] = {{"a", "11", "0", "0"}, {}};
    const TColumn empty[] = {{}};
    // A third text of 0 or empty gives AUTOINCREMENT for type 8, and type 6 takes the third text
    // as the VARCHAR length. Types 2, 5 and an unparsable text write no type, and a 10 outside the
    // first column writes none either. The first empty entry ends the list, so "after" never
    // appears.
    const TColumn mixed[] = {{"Ref", "8", "0", "0"}, {"Rate", "2", "0", "0"}, {"Name", "6", "32", "0"},
                             {"Code", "6", "32", "1"}, {"Id", "8", "", "0"}, {"Odd", " 3", "0", "0"},
                             {"Bad", "abc", "0", "0"}, {"Late", "10", "0", "0"}, {"Flag", "9", "0", "1"},
                             {"Num", "7", "0", "0"}, {"Data", "4", "0", "0"}, {"Plain", "5", "0", "0"},
                             {}, {"after", "3", "0", "0"}};
    struct Case {
        const char* name;
        const TColumn* columns;
        const char* sql;
    };
    const Case cases[] = {
        {"Interface.Config", config,
         "CREATE TABLE IF NOT EXISTS 'Interface.Config' ('Section' TEXT NOT NULL,'Key' TEXT NOT NULL,'Value' TEXT);"},
        {"history.eod", eod,
         "CREATE TABLE IF NOT EXISTS 'history.eod' ('Date' INTEGER PRIMARY KEY ON CONFLICT REPLACE,"
         "'Offset' INTEGER NOT NULL);"},
        {"T", fts, "CREATE VIRTUAL TABLE 'T' USING fts3('a' ,'b' );"},
        {"T", fts4, "CREATE VIRTUAL TABLE 'T' USING fts4('a' );"},
        {"T", empty, "CREATE TABLE IF NOT EXISTS 'T' ();"},
        {"T", nullptr, "CREATE TABLE IF NOT EXISTS 'T' ();"},
        {"M", mixed,
         "CREATE TABLE IF NOT EXISTS 'M' ('Ref' INTEGER PRIMARY KEY AUTOINCREMENT,'Rate' ,"
         "'Name' VARCHAR(32),'Code' VARCHAR(32) NOT NULL,'Id' INTEGER PRIMARY KEY AUTOINCREMENT,"
         "'Odd' TEXT,'Bad' ,'Late' ,'Flag' INTEGER NOT NULL,'Num' NUMERIC,'Data' BLOB,'Plain' );"},
        {"it's", eod + 1, "CREATE TABLE IF NOT EXISTS 'it''s' ('Offset' INTEGER NOT NULL);"},
    };
    // A first column of type 10 or 11 makes an fts3 or fts4 virtual table, without IF NOT EXISTS.
    // A null pointer builds the same empty list as an array holding only the end marker, and eod +
    // 1 starts at the second column.
    for (const Case& c : cases)
        EXPECT_EQ(TSQLBaseConnection::BuildCreateTable(c.name, c.columns), c.sql) << c.name;
}

TEST(TColumnTest, CreateTable)
{
    TSqlTestFolder folder;
    TSQLConnection db;
    ASSERT_EQ(db.Open(folder.File("data.gwy"), false), 0);
    const TColumn config[] = {{"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};
    const TColumn empty[] = {{}};
    const TColumn fts[] = {{"a", "10", "0", "0"}, {"b", "3", "0", "0"}, {}};

    testing::internal::CaptureStderr();
    // An empty column list gives SQL that sqlite rejects, so CreateTable returns false and prints
    // its error line.
    EXPECT_FALSE(db.CreateTable("T", empty, false));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("database error: "), std::string::npos);

    EXPECT_TRUE(db.CreateTable("Interface.Config", config, true)); // drop-first on a missing table
    ASSERT_EQ(db.Exec("INSERT INTO 'Interface.Config' VALUES('System','Port','1');"), 0);
    // Without drop-first, IF NOT EXISTS keeps the existing table and its row. With drop-first, the
    // table is recreated empty.
    EXPECT_TRUE(db.CreateTable("Interface.Config", config, false));
    EXPECT_EQ(db.Query("SELECT * FROM 'Interface.Config';").RowCount(), 1);
    EXPECT_TRUE(db.CreateTable("Interface.Config", config, true));
    EXPECT_EQ(db.Query("SELECT * FROM 'Interface.Config';").RowCount(), 0);
    EXPECT_EQ(db.LastResult, 0);

    EXPECT_TRUE(db.CreateTable("Search", fts, false));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.CreateTable("Search", fts, false)); // no IF NOT EXISTS for virtual tables
    testing::internal::GetCapturedStderr();
}
