/*
 * Tests TSQLInfo, a cache of column type codes per table read from a TSQLBase's database, together
 * with TSQLBase::TableQuery and QueryTableJson, which page through a table and turn its rows into
 * JSON, using the cached codes to choose each JSON type. The fixture opens the master and creates
 * 'Typed.Table' with a spread of declared column types. Cached table names are lower case and
 * lookups by table are exact, so callers must use the lowered name that CreateTableInfo writes
 * back into its argument.
 */
#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql.h"

namespace {

class TSQLInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        ASSERT_EQ(master.Execute("CREATE TABLE 'Typed.Table' (Id INTEGER PRIMARY KEY, Flag BOOL NOT NULL,"
                                 "Num NUMERIC, Low integer, Rate FLOAT, Big DOUBLE, Name TEXT, Code CHAR,"
                                 "Word VARCHAR, Small text, Data BLOB, Sized VARCHAR(32), Plain, Odd int);"),
                  0);
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
};

} // namespace

TEST_F(TSQLInfoTest, TypeCodesOfDeclaredTypes)
{
    TSQLInfo info(&master);
    // Before CreateTableInfo, an unknown table gives -1.
    EXPECT_EQ(info.GetColumnType("typed.table", "id"), -1);
    std::string table = "Typed.Table";
    // CreateTableInfo lowers the caller's string in place and caches the table under that name.
    ASSERT_TRUE(info.CreateTableInfo(table));
    EXPECT_EQ(table, "typed.table");
    EXPECT_TRUE(info.HasTable("typed.table"));
    EXPECT_FALSE(info.HasTable("Typed.Table"));
    struct Case {
        const char* column;
        int32_t type;
    };
    // Column names match in any case; declared types in upper or lower case get codes 1 to 4,
    // while "int", a sized "VARCHAR(32)", no type, and a missing column in a known table all give
    // 0.
    const Case cases[] = {{"Id", 1},   {"FLAG", 1}, {"num", 1},   {"Low", 1},   {"Rate", 2},
                          {"Big", 2},  {"Name", 3}, {"Code", 3},  {"Word", 3},  {"Small", 3},
                          {"Data", 4}, {"Sized", 0}, {"Plain", 0}, {"Odd", 0},   {"Missing", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(info.GetColumnType("typed.table", c.column), c.type) << c.column;
    // The mixed-case table name, an empty table name, or an empty column gives -1, as for an
    // unknown table.
    EXPECT_EQ(info.GetColumnType("Typed.Table", "Id"), -1);
    EXPECT_EQ(info.GetColumnType("", "Id"), -1);
    EXPECT_EQ(info.GetColumnType("typed.table", ""), -1);
}

TEST_F(TSQLInfoTest, MissingTablesAddAndClear)
{
    try {
        // A null base makes the constructor throw, naming "SQLBase" and "TSQLInfo".
        TSQLInfo bad(nullptr);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "SQLBase");
        EXPECT_EQ(e.Function(), "TSQLInfo");
    }
    TSQLInfo info(&master);
    info.AddTable("early");
    EXPECT_FALSE(info.HasTable("early")); // no map yet
    std::string empty;
    EXPECT_FALSE(info.CreateTableInfo(empty));
    std::string missing = "Nowhere";
    // A table that does not exist is refused and is not cached.
    EXPECT_FALSE(info.CreateTableInfo(missing));
    EXPECT_FALSE(info.HasTable("nowhere"));
    info.AddTable("manual");
    EXPECT_TRUE(info.HasTable("manual"));
    // A table added by hand has no columns, so any column gives 0.
    EXPECT_EQ(info.GetColumnType("manual", "x"), 0);
    info.AddTable("");
    EXPECT_FALSE(info.HasTable(""));
    std::string quoted = "it's";
    // A name holding a quote is refused.
    EXPECT_FALSE(info.CreateTableInfo(quoted));
    // Clear drops every cached table, including ones added by hand.
    info.Clear();
    EXPECT_FALSE(info.HasTable("manual"));
}

TEST(TSQLInfoTypeCodeTest, ExactComparison)
{
    // TypeCode compares the whole string exactly: mixed case, a size in brackets or an empty
    // string gives 0.
    EXPECT_EQ(TSQLInfo::TypeCode("INTEGER"), 1);
    EXPECT_EQ(TSQLInfo::TypeCode("Integer"), 0);
    EXPECT_EQ(TSQLInfo::TypeCode("VARCHAR(10)"), 0);
    EXPECT_EQ(TSQLInfo::TypeCode(""), 0);
    EXPECT_EQ(TSQLInfo::TypeCode("BLOB"), 4);
}

TEST(TSQLBaseTableQueryTest, LimitForms)
{
    struct Case {
        uint32_t offset;
        uint32_t count;
        const char* sql;
    };
    // A count of 0 means no limit; with an offset and no count, the offset is paired with
    // 4294967295 so that LIMIT can carry the offset.
    const Case cases[] = {
        {0, 0, "SELECT _ROWID_,* FROM 'interface.config';"},
        {0, 10, "SELECT _ROWID_,* FROM 'interface.config' LIMIT 10;"},
        {20, 0, "SELECT _ROWID_,* FROM 'interface.config' LIMIT 20,4294967295;"},
        {20, 5, "SELECT _ROWID_,* FROM 'interface.config' LIMIT 20,5;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSQLBase::TableQuery("interface.config", "", c.offset, c.count), c.sql);
    // A given SELECT replaces the default one, and the LIMIT is appended to it.
    EXPECT_EQ(TSQLBase::TableQuery("t", "SELECT a FROM t", 0, 3), "SELECT a FROM t LIMIT 3;");
    // A quote in the table name is doubled inside the quoted name.
    EXPECT_EQ(TSQLBase::TableQuery("it's", "", 0, 0), "SELECT _ROWID_,* FROM 'it''s';");
}

TEST_F(TSQLInfoTest, QueryTableJsonTypesValues)
{
    ASSERT_EQ(master.Execute("CREATE TABLE 'interface.config' (n INTEGER, t TEXT, r FLOAT, u);"
                             "INSERT INTO 'interface.config' VALUES(7, '7', 1.5, 'x');"
                             "INSERT INTO 'interface.config' VALUES(NULL, NULL, NULL, '-3');"
                             "INSERT INTO 'interface.config' VALUES(4294967295, 'a', 2, NULL);"
                             "INSERT INTO 'interface.config' VALUES(3000000000, 'b', 0, 5);"),
              0);
    TSQLInfo info(&master);
    Json::Value page;
    std::string key;
    // With a TSQLInfo and an empty key, the key is made from the table name with dots replaced by
    // underscores, and the table's types are cached as a side effect.
    ASSERT_TRUE(master.QueryTableJson("interface.config", page, &info, key, "", 0, 0));
    EXPECT_EQ(key, "interface_config");
    EXPECT_TRUE(info.HasTable("interface.config"));
    ASSERT_EQ(page["total"].asInt(), 4);
    const Json::Value& rows = page["interface_config"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0]["rowid"].isIntegral()) << rows[0].toStyledString();
    EXPECT_EQ(rows[0]["rowid"].asInt(), 1);
    EXPECT_TRUE(rows[0]["n"].isIntegral());
    EXPECT_EQ(rows[0]["n"].asInt(), 7);
    EXPECT_TRUE(rows[0]["t"].isString());
    EXPECT_EQ(rows[0]["t"].asString(), "7");
    EXPECT_TRUE(rows[0]["r"].isDouble());
    EXPECT_DOUBLE_EQ(rows[0]["r"].asDouble(), 1.5);
    // An untyped column holding text such as 'x' still yields an integral JSON value.
    EXPECT_TRUE(rows[0]["u"].isIntegral()); // untyped column: read as a number
    EXPECT_EQ(rows[1]["n"].asInt(), 0);     // NULL in an integer column
    EXPECT_EQ(rows[1]["t"].asString(), "");
    EXPECT_EQ(rows[1]["u"].asInt(), -3);
    // In an integer column, 4294967295 comes out as a string while 3000000000 below stays
    // integral.
    EXPECT_TRUE(rows[2]["n"].isString());
    EXPECT_EQ(rows[2]["n"].asString(), "4294967295");
    EXPECT_TRUE(rows[3]["n"].isIntegral());
    EXPECT_EQ(rows[3]["n"].asUInt(), 3000000000u);

    Json::Value plain;
    std::string plainKey = "rows";
    // Without a TSQLInfo every value is a string, NULL as empty; a key that is given is kept, and
    // offset 1 with count 2 returns the second and third rows.
    ASSERT_TRUE(master.QueryTableJson("interface.config", plain, nullptr, plainKey, "", 1, 2));
    EXPECT_EQ(plainKey, "rows");
    // total counts the rows returned in this page, not the rows in the table.
    EXPECT_EQ(plain["total"].asInt(), 2);
    EXPECT_TRUE(plain["rows"][0]["n"].isString());
    EXPECT_EQ(plain["rows"][0]["n"].asString(), "");
    EXPECT_EQ(plain["rows"][1]["n"].asString(), "4294967295");
}

TEST_F(TSQLInfoTest, QueryTableJsonEdges)
{
    TSQLInfo info(&master);
    Json::Value page;
    std::string key;
    // An empty table name fails at once.
    EXPECT_FALSE(master.QueryTableJson("", page, &info, key, "", 0, 0));
    ASSERT_TRUE(master.QueryTableJson("Typed.Table", page, &info, key, "", 0, 0));
    EXPECT_EQ(page["total"].asInt(), 0);
    // An empty table gives total 0 and no rows member, though the key is still set.
    EXPECT_FALSE(page.isMember("Typed_Table"));
    EXPECT_EQ(key, "Typed_Table");

    testing::internal::CaptureStderr();
    Json::Value failed;
    std::string failedKey;
    // A missing table still returns true, with total 0; the query error goes to the log.
    EXPECT_TRUE(master.QueryTableJson("Absent", failed, &info, failedKey, "", 0, 0));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed["total"].asInt(), 0);

    TSQLBase closed(folder.File("closed.gwy"));
    // An unopened base returns false.
    EXPECT_FALSE(closed.QueryTableJson("t", page, nullptr, key, "", 0, 0));
}
