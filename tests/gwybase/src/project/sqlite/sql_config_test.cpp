/*
 * Tests TSQLConfig, a section/key/value store kept in a table that it reaches through a master
 * TSQLBase's connection, or through its own file and table name. Before each test the fixture
 * opens the master and creates 'Interface.Config' from kConfigLayout; RowCount counts rows with
 * plain SQL to check what the store actually wrote. The tests cover quoting of values and names,
 * reading from the table on every call, boolean and typed parsing, IncrementValue counters,
 * locking across threads and reconnects, and the neutral results given when the master never
 * opens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/event.h"
#include "project/sqlite/sql.h"

namespace {

// The layout ends with an empty entry, which marks the end of the columns.
const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};

class TSQLConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The master must be open before the table can be made; config already points to it, since
        // members are built in declaration order.
        ASSERT_TRUE(master.Open());
        ASSERT_TRUE(master.GetConnection()->CreateTable("Interface.Config", kConfigLayout, false));
    }

    int RowCount(const std::string& where)
    {
        SQLite::TSQLResult result;
        master.Execute("SELECT count(*) FROM 'Interface.Config' WHERE " + where + ";", &result);
        // count(*) always yields one row, so -1 appears only when the query itself fails.
        return result.Get(0) ? std::atoi(result.Get(0)) : -1;
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    TSQLConfig config{&master};
};

} // namespace

TEST_F(TSQLConfigTest, SetValueUpdatesTheOneRow)
{
    EXPECT_EQ(config.GetTableName(), "Interface.Config");
    EXPECT_FALSE(config.Exists("System", "Port"));
    // SetValue inserts a missing key; a second call updates the same row, as the count below
    // shows.
    config.SetValue("System", "Port", "90");
    EXPECT_TRUE(config.Exists("System", "Port"));
    config.SetValue("System", "Port", "91");
    EXPECT_EQ(RowCount("Section='System' AND Key='Port'"), 1);
    std::string value;
    config.GetValue("System", "Port", value, "x");
    EXPECT_EQ(value, "91");
    // Lookup by key is case-sensitive: "port" finds nothing and the default is returned.
    config.GetValue("System", "port", value, "x");
    EXPECT_EQ(value, "x");
}

TEST_F(TSQLConfigTest, ValuesAndNamesAreStoredAsGiven)
{
    // Values holding quotes, an SQL-looking fragment, and an empty string must all read back
    // exactly as written.
    const std::vector<std::string> values = {"O'Neil", "pa'ss\"word", "'); DELETE FROM 'Interface.Config'; --", ""};
    for (const std::string& text : values) {
        config.SetValue("Sec'tion", "K'ey", text);
        xstring read;
        config.GetString("Sec'tion", "K'ey", read, "default");
        EXPECT_EQ(read, text);
    }
    config.SetValue("Other", "Key", "1");
    // All four writes updated one row; with "Other" the table holds two.
    EXPECT_EQ(RowCount("1"), 2);
    EXPECT_TRUE(config.Exists("Sec'tion", "K'ey"));
    // A name shaped like an SQL condition matches nothing.
    EXPECT_FALSE(config.Exists("Sec'tion' OR '1'='1", "x"));
}

TEST_F(TSQLConfigTest, NextReadSeesTheWrite)
{
    // A second store on the same master sees each write at once, so no value is cached per object.
    TSQLConfig other(&master);
    config.SetValue("Debug", "Level", "3");
    EXPECT_TRUE(other.GetBool("Debug", "Level", false));
    int level = 0;
    other.Get("Debug", "Level", level, 0);
    EXPECT_EQ(level, 3);
    other.SetValue("Debug", "Level", "7");
    config.Get("Debug", "Level", level, 0);
    EXPECT_EQ(level, 7);
}

TEST_F(TSQLConfigTest, ReadsGoToTheTableEveryTime)
{
    config.SetValue("Debug", "Level", "3");
    EXPECT_EQ(config.GetBool("Debug", "Level", false), true);
    // An update that bypasses the store is seen by the next read; "0" reads as false.
    ASSERT_EQ(master.Execute("UPDATE 'Interface.Config' SET Value='0' WHERE Key='Level';"), 0);
    EXPECT_EQ(config.GetBool("Debug", "Level", true), false);
    ASSERT_EQ(master.Execute("DELETE FROM 'Interface.Config';"), 0);
    int level = 0;
    // After the row is deleted, the given default 9 comes back.
    config.Get("Debug", "Level", level, 9);
    EXPECT_EQ(level, 9);
}

// GetValue runs under its caller's lock only: it finishes while another thread holds the
// store's lock.
TEST_F(TSQLConfigTest, GetValueTakesNoLock)
{
    config.SetValue("System", "Port", "90");
    platform::TEvent done;
    std::string value;
    std::thread reader;
    bool finished = false;
    {
        // This thread holds the store's lock for the whole block; the reader's GetValue must
        // finish without waiting for it.
        scope_lock held(config);
        reader = std::thread([&] {
            config.GetValue("System", "Port", value, "");
            done.Set();
        });
        // If the wait times out, finished stays false; the lock is released when the block ends,
        // so the reader can still finish and join returns.
        finished = done.Wait(10000);
    }
    reader.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(value, "90");
}

TEST_F(TSQLConfigTest, DeleteKeyOrSection)
{
    config.SetValue("Debug", "A", "1");
    config.SetValue("Debug", "B", "2");
    config.SetValue("System", "A", "3");
    config.Delete("Debug", "A");
    EXPECT_FALSE(config.Exists("Debug", "A"));
    EXPECT_TRUE(config.Exists("Debug", "B"));
    // An empty key deletes every key of the section, while other sections stay.
    config.Delete("Debug", "");
    EXPECT_EQ(RowCount("Section='Debug'"), 0);
    EXPECT_TRUE(config.Exists("System", "A"));
}

TEST_F(TSQLConfigTest, GetValueOfMissingAndNull)
{
    std::string value = "old";
    config.GetValue("System", "None", value, "dflt");
    EXPECT_EQ(value, "dflt");
    // A null default yields an empty string.
    config.GetValue("System", "None", value, nullptr);
    EXPECT_EQ(value, "");
    ASSERT_EQ(master.Execute("INSERT INTO 'Interface.Config' VALUES('System','Null',NULL);"), 0);
    config.GetValue("System", "Null", value, "dflt");
    // A stored NULL reads as empty, not as the default.
    EXPECT_EQ(value, "");
}

TEST_F(TSQLConfigTest, Switches)
{
    struct Case {
        const char* stored; // null: no row
        bool defaultValue;
        bool expected;
    };
    // A missing row or an empty string gives the default; only "0" and the tested spellings of
    // "false" give false; anything else, even " ", "no", "off" or "00", gives true.
    const Case cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"", true, true},     {"0", true, false},
        {"FALSE", true, false}, {"False", true, false}, {"false", true, false}, {" ", false, true},
        {"1", false, true},     {"2", false, true},     {"yes", false, true},   {"no", false, true},
        {"off", false, true},   {"00", false, true},
    };
    for (const Case& c : cases) {
        config.Delete("S", "K");
        if (c.stored)
            config.SetValue("S", "K", c.stored);
        // out starts opposite to the expected value, so a ReadBool that left it unchanged would
        // fail.
        bool out = !c.expected;
        config.ReadBool("S", "K", out, c.defaultValue);
        EXPECT_EQ(out, c.expected) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(config.GetBool("S", "K", c.defaultValue), c.expected) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(TSQLConfigTest, TypedReads)
{
    struct Case {
        const char* stored;
        int expected;
    };
    // Leading blanks are skipped, a sign is taken, trailing text is ignored, non-numeric text
    // gives 0, and values beyond int are clamped to its limits; only a missing row or an exactly
    // empty string gives the default 250, while "   " gives 0.
    const Case cases[] = {{nullptr, 250}, {"", 250},  {"12 ms", 12},     {"abc", 0},           {"  -7", -7},
                          {"+5x", 5},     {"   ", 0}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        config.Delete("S", "K");
        if (c.stored)
            config.SetValue("S", "K", c.stored);
        int value = -1;
        config.Get("S", "K", value, 250);
        EXPECT_EQ(value, c.expected) << (c.stored ? c.stored : "(none)");
    }
    config.SetValue("S", "K", "4294967296 rest");
    long big = 0;
    // Reads into long and unsigned long keep the full value beyond 32 bits, up to the first
    // non-digit.
    config.Get("S", "K", big, 1);
    EXPECT_EQ(big, 4294967296L);
    unsigned long unsignedValue = 0;
    config.Get("S", "K", unsignedValue, 1);
    EXPECT_EQ(unsignedValue, 4294967296UL);

    xstring word;
    config.SetValue("S", "K", "  first second");
    // A read into xstring takes the first word after leading blanks; an all-blank value gives an
    // empty word, and only a missing row gives the default.
    config.Get("S", "K", word, "dflt");
    EXPECT_EQ(word, "first");
    config.SetValue("S", "K", "   ");
    config.Get("S", "K", word, "dflt");
    EXPECT_EQ(word, "");
    config.Delete("S", "K");
    config.Get("S", "K", word, "dflt");
    EXPECT_EQ(word, "dflt");
}

TEST_F(TSQLConfigTest, HalvikDateAndVersion)
{
    // With no row, the date is invalid and the version is "0".
    EXPECT_FALSE(config.GetHalvikDate().IsValid());
    EXPECT_EQ(config.GetHalvikVersion(), "0");
    // Stored as YYYYMMDD, the date reads back as that day at midnight.
    config.SetValue("System", "HalvikDate", "20240229");
    config.SetValue("System", "HalvikVersion", "8.13");
    const xtime date = config.GetHalvikDate();
    ASSERT_TRUE(date.IsValid());
    EXPECT_EQ(date.Format("%Y-%m-%d %H:%M:%S"), "2024-02-29 00:00:00");
    EXPECT_EQ(config.GetHalvikVersion(), "8.13");
    config.SetValue("System", "HalvikDate", "");
    EXPECT_FALSE(config.GetHalvikDate().IsValid());
    // A seven-digit value is rejected, and the log quotes the text it could not read.
    config.SetValue("System", "HalvikDate", "2024022");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.GetHalvikDate().IsValid());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("xtime format: '2024022'"), std::string::npos);
}

TEST_F(TSQLConfigTest, NumbersAndCounters)
{
    // A uint32_t is written as its unsigned decimal, so the cast -1 is stored as 4294967295.
    config.SetValue("~", "sync#1", static_cast<uint32_t>(-1));
    xstring text;
    config.GetString("~", "sync#1", text, "");
    EXPECT_EQ(text, "4294967295");
    config.SetValue("~", "sync#1", 7u);
    config.GetString("~", "sync#1", text, "");
    EXPECT_EQ(text, "7");
    EXPECT_EQ(RowCount("Key='sync#1'"), 1);

    struct Case {
        const char* stored; // null: no row
        uint32_t expected;
    };
    // A missing, non-numeric, negative or 4294967295 value restarts at 1; otherwise the stored
    // number plus one is written back and returned, trailing text ignored, so "12 ms" gives 13 and
    // 2147483647 gives 2147483648.
    const Case cases[] = {{nullptr, 1}, {"41", 42}, {"4294967295", 1}, {"-1", 1}, {"abc", 1},
                          {"2147483647", 2147483648u}, {"4294967294", 4294967295u}, {"12 ms", 13}};
    for (const Case& c : cases) {
        config.Delete("~", "TransferNumber");
        if (c.stored)
            config.SetValue("~", "TransferNumber", c.stored);
        EXPECT_EQ(config.IncrementValue("~", "TransferNumber"), c.expected) << (c.stored ? c.stored : "(none)");
        config.GetString("~", "TransferNumber", text, "");
        EXPECT_EQ(text, std::to_string(c.expected));
        EXPECT_EQ(RowCount("Key='TransferNumber'"), 1);
    }
}

TEST_F(TSQLConfigTest, FailedIncrementHandsOutNoNumber)
{
    // The triggers below make every UPDATE and INSERT on the table abort.
    config.SetValue("~", "TransferNumber", "41");
    // Writes fail from now on; the stored 41 can still be read.
    ASSERT_EQ(master.Execute("CREATE TRIGGER no_update BEFORE UPDATE ON 'Interface.Config' "
                             "BEGIN SELECT RAISE(ABORT, 'read only'); END;"
                             "CREATE TRIGGER no_insert BEFORE INSERT ON 'Interface.Config' "
                             "BEGIN SELECT RAISE(ABORT, 'read only'); END;"),
              0);
    testing::internal::CaptureStderr();
    // When the write fails, IncrementValue returns 0 rather than 42, both for an existing key and
    // for one that needs an insert, and it logs a database error.
    EXPECT_EQ(config.IncrementValue("~", "TransferNumber"), 0u);
    EXPECT_EQ(config.IncrementValue("~", "Missing"), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("database error: "), std::string::npos);
    ASSERT_EQ(master.Execute("DROP TRIGGER no_update; DROP TRIGGER no_insert;"), 0);
    // The result 42 shows the failed attempts left 41 in place.
    EXPECT_EQ(config.IncrementValue("~", "TransferNumber"), 42u);
}

TEST_F(TSQLConfigTest, ConcurrentIncrementsNeverRepeat)
{
    TSQLConfig other(&master);
    constexpr int kPerThread = 50;
    std::vector<uint32_t> first, second;
    // Both threads use the same store object and counter key.
    std::thread a([&] {
        for (int i = 0; i < kPerThread; ++i)
            first.push_back(config.IncrementValue("~", "TransferNumber"));
    });
    std::thread b([&] {
        for (int i = 0; i < kPerThread; ++i)
            second.push_back(config.IncrementValue("~", "TransferNumber"));
    });
    a.join();
    b.join();
    std::set<uint32_t> seen(first.begin(), first.end());
    seen.insert(second.begin(), second.end());
    // No 0, 100 distinct numbers and a largest of 100 together mean the two threads received
    // exactly 1 to 100, each once.
    EXPECT_EQ(seen.count(0), 0u);
    EXPECT_EQ(seen.size(), first.size() + second.size());
    EXPECT_EQ(*seen.rbegin(), 2u * kPerThread);
}

TEST_F(TSQLConfigTest, AReconnectExcludesAWriteOnAnotherThread)
{
    // The instance's reconnect (close under the master's lock, open again) on one thread; on
    // another the PMS log-in stores its own address meanwhile. Every write either lands or
    // finds no database: it never uses a handle that closes under it.
    constexpr int kReconnects = 200;
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    // Writes and reads without pause until done is set; stored counts only the writes that
    // returned true.
    std::thread user([&] {
        for (int i = 0; !done; ++i) {
            if (config.SetValue("System", "StationIP", "127.0.0." + std::to_string(i % 250)))
                ++stored;
            xstring read;
            config.GetString("System", "StationIP", read, "");
        }
    });
    for (int i = 0; i < kReconnects; ++i) {
        {
            scope_lock lock(master);
            // Closes under the master's lock, so a write on the other thread either completes
            // first or finds no connection.
            master.GetConnection()->Close();
        }
        ASSERT_TRUE(master.Open());
    }
    const int before = stored;
    // At least one more write must land after the last reconnect, showing the store works again
    // with the reopened connection.
    EXPECT_TRUE(WaitFor([&] { return stored > before; }));
    done = true;
    user.join();
    // After the writer has stopped, a write and read on the reopened connection must round-trip.
    EXPECT_TRUE(config.SetValue("System", "StationIP", "127.0.0.9"));
    xstring read;
    config.GetString("System", "StationIP", read, "");
    EXPECT_EQ(read, "127.0.0.9");
}

TEST(TSQLConfigNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    // The master is never opened, so every call below runs without a connection.
    TSQLBase master(folder.File("data.gwy"));
    TSQLConfig config(&master);
    EXPECT_FALSE(config.Exists("S", "K"));
    // Writes without a connection do nothing and do not throw.
    config.SetValue("S", "K", "v");
    config.SetValue("S", "K", 5u);
    config.Delete("S", "K");
    EXPECT_EQ(config.IncrementValue("S", "K"), 0u);
    std::string value;
    config.GetValue("S", "K", value, "d");
    EXPECT_EQ(value, "d");
    xstring text;
    config.GetString("S", "K", text, "d2");
    EXPECT_EQ(text, "d2");
    bool flag = false;
    // ReadBool stores the default true; GetBool below returns its own default false.
    config.ReadBool("S", "K", flag, true);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(config.GetBool("S", "K", false));
    int number = 0;
    config.Get("S", "K", number, 250);
    EXPECT_EQ(number, 250);
    EXPECT_FALSE(config.GetHalvikDate().IsValid());
    EXPECT_EQ(config.GetHalvikVersion(), "0");
}

TEST(TSQLConfigOwnFileTest, OwnConnectionAndTable)
{
    TSqlTestFolder folder;
    // Given a file and a table name, the store holds its own connection, which must be opened
    // before the table is made.
    TSQLConfig config(folder.File("own.gwy"), "Own.Config");
    ASSERT_TRUE(config.Open());
    ASSERT_TRUE(config.GetConnection()->CreateTable("Own.Config", kConfigLayout, false));
    config.SetValue("A", "B", "c");
    EXPECT_TRUE(config.Exists("A", "B"));
    EXPECT_EQ(config.GetTableName(), "Own.Config");
}
