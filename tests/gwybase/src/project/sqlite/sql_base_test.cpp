/*
 * Tests TSQLBase, which either owns a database file or shares the connection of a master TSQLBase
 * passed by pointer. A sharing object reports the master's file name but works only while the
 * master is open; before that, and after the master is destroyed, every call gives a neutral
 * result: false, 1 from Execute, output left untouched. The other tests cover how Execute treats
 * the caller's result object, how GetTables filters names, the text WriteInt64 writes, and the
 * order ReservationSequenceLess gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql.h"

namespace {

class TSQLBaseTest : public testing::Test {
protected:
    TSqlTestFolder folder;
    // The fixture never opens the master; each test calls Open itself when it needs a connection.
    TSQLBase master{folder.File("data.gwy")};
};

} // namespace

TEST_F(TSQLBaseTest, SharingObjectsWorkOnceTheMasterOpens)
{
    TSQLBase shared(&master);
    EXPECT_EQ(shared.GetDatabaseName(), folder.File("data.gwy"));
    EXPECT_FALSE(shared.IsConnected());
    EXPECT_FALSE(shared.Open());
    // Execute returns 0 on success and 1 on failure, including when there is no connection.
    EXPECT_EQ(shared.Execute("SELECT 1;"), 1);
    xstring tables = "unchanged";
    EXPECT_FALSE(shared.GetTables(tables));
    EXPECT_EQ(tables, "unchanged");
    EXPECT_FALSE(shared.Insert("t", "1"));

    ASSERT_TRUE(master.Open());
    EXPECT_TRUE(shared.Open());
    // Equal handles show the sharing object uses the master's connection rather than opening a
    // second one.
    EXPECT_EQ(shared.GetConnection()->Handle(), master.GetConnection()->Handle());
    EXPECT_EQ(shared.Execute("CREATE TABLE t (n INTEGER);"), 0);
    EXPECT_TRUE(shared.Insert("t", "7"));
    SQLite::TSQLResult result;
    EXPECT_EQ(master.Execute("SELECT n FROM t;", &result), 0);
    EXPECT_STREQ(result.Get(0), "7");
}

TEST_F(TSQLBaseTest, DestroyingTheMasterLeavesNeutralResults)
{
    auto owner = std::make_unique<TSQLBase>(folder.File("other.gwy"));
    ASSERT_TRUE(owner->Open());
    TSQLBase shared(owner.get());
    EXPECT_TRUE(shared.IsConnected());
    owner.reset();
    // Once the owner is gone, the sharing object reports no connection instead of using the freed
    // master.
    EXPECT_FALSE(shared.IsConnected());
    EXPECT_FALSE(shared.Open());
    EXPECT_EQ(shared.Execute("SELECT 1;"), 1);
}

TEST_F(TSQLBaseTest, ConstructorChecks)
{
    // A null master makes the constructor throw a TMyException naming "SQLBase" and the
    // constructor.
    for (TSQLBase* bad : {static_cast<TSQLBase*>(nullptr)}) {
        try {
            TSQLBase shared(bad);
            FAIL() << "no exception";
        } catch (const TMyException& e) {
            EXPECT_EQ(e.Message(), "SQLBase");
            EXPECT_EQ(e.Function(), "TSQLBase");
        }
    }
    TSQLBase shared(&master);
    try {
        // A sharing object cannot serve as master to another; that is refused with "SQLDataBase".
        TSQLBase second(&shared);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "SQLDataBase");
    }
}

TEST_F(TSQLBaseTest, ExecuteReplacesTheCallersRows)
{
    ASSERT_TRUE(master.Open());
    SQLite::TSQLResult result;
    EXPECT_EQ(master.Execute("SELECT 1 AS a;", &result), 0);
    EXPECT_EQ(result.RowCount(), 1);
    // A failed Execute leaves the rows of the previous call in the result, whereas a successful
    // one with no rows empties it.
    EXPECT_EQ(master.Execute("", &result), 1);
    EXPECT_EQ(result.RowCount(), 1);
    EXPECT_EQ(master.Execute("SELECT 1 WHERE 0;", &result), 0);
    EXPECT_EQ(result.RowCount(), 0);
    // The parameter is bound, so its quote reaches the result unchanged.
    EXPECT_EQ(master.Execute("SELECT ? AS v;", {std::string("it's")}, &result), 0);
    EXPECT_STREQ(result.Get("v"), "it's");
    // Captures the error log so it stays out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(master.Execute("SELEC;"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(master.Execute("SELEC;", &result), 1);
}

TEST_F(TSQLBaseTest, GetTablesSkipsFullTextShadowTables)
{
    ASSERT_TRUE(master.Open());
    xstring tables;
    // GetTables returns false when it lists no table and true otherwise.
    EXPECT_FALSE(master.GetTables(tables));
    // Tables ending in "_content" or "_segdir" are left out, so with only these the list is empty.
    ASSERT_EQ(master.Execute("CREATE TABLE x_content (n); CREATE TABLE y_segdir (n);"), 0);
    EXPECT_FALSE(master.GetTables(tables));
    EXPECT_EQ(tables, "");
    ASSERT_EQ(master.Execute("DROP TABLE x_content; DROP TABLE y_segdir;"
                             "CREATE TABLE 'Interface.Config' (a); CREATE TABLE b (n);"
                             "CREATE VIRTUAL TABLE zz USING fts3(a);"),
              0);
    EXPECT_TRUE(master.GetTables(tables));
    // Names are joined with '|', with one after the last; the fts3 table itself appears but none
    // of its shadow tables does.
    EXPECT_EQ(tables, "Interface.Config|b|zz|");
}

TEST_F(TSQLBaseTest, WriteInt64)
{
    xstream stream;
    // The smallest int64 is written as -max-1, because the literal 9223372036854775808 does not
    // fit a signed 64-bit value.
    WriteInt64(stream, -9223372036854775807LL - 1);
    stream << ' ';
    WriteInt64(stream, 0);
    stream << ' ';
    WriteInt64(stream, 4294967296LL);
    EXPECT_EQ(stream.str(), "-9223372036854775808 0 4294967296");
}

TEST(TSQLBaseOrderingTest, ReservationSequenceLessComparesUnsigned)
{
    std::vector<TReservationData> reservations(5);
    // Compared as unsigned, -1 is 4294967295, so it sorts after 2147483647.
    const int32_t sequences[] = {3, -1, 0, 2147483647, 3};
    for (size_t i = 0; i < reservations.size(); ++i) {
        reservations[i].Sequence = sequences[i];
        reservations[i].ResNo = static_cast<uint32_t>(i);
    }
    std::stable_sort(reservations.begin(), reservations.end(), ReservationSequenceLess);
    std::vector<int32_t> order;
    for (const TReservationData& reservation : reservations)
        order.push_back(reservation.Sequence);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 3, 3, 2147483647, -1}));
    // After sorting, positions 1 and 2 hold the two 3s, which compare as not less either way.
    EXPECT_FALSE(ReservationSequenceLess(reservations[1], reservations[2])); // equal: not less
}
