// The instance's database connection: integrity check and repair, settings, stores,
// duplicate configuration rows, and the schema upgrade by stored version.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fixture.h"
#include "project/callcalculation/callcalculation.h"
#include "project/instance/instance_host.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Each test works on an instance connected to data.gwy in the fixture's data folder, while Value
// and Sql read and write that same file directly.
class InstanceDatabaseTest : public InstanceFixture {};

// A link that counts its starts.
class TCountingLink : public TIdleLink {
public:
    // The counter lives in the test, so the link must not outlive it.
    explicit TCountingLink(int& starts) : starts_(starts) {}
    // Each start adds one and returns true while the count is positive, which holds for any start
    // from 0.
    bool Start() override { return ++starts_ > 0; }

private:
    int& starts_;
};

// A posting object that records its activations.
class TRecordingPosting : public TInstancePosting {
public:
    // calls_ refers to the test's vector, which is why the test resets the posting object before
    // that vector goes out of scope.
    explicit TRecordingPosting(std::vector<std::string>& calls) : calls_(calls) {}
    void Activate(bool keep) override
    {
        // A re-read on an open connection arrives with keep set and a fresh start after a
        // reconnect without it; the test tells the two apart by this text.
        calls_.push_back(keep ? "activate keep" : "activate");
        active_ = true;
    }
    void Deactivate() override
    {
        calls_.push_back("deactivate");
        active_ = false;
    }
    bool IsActive() override { return active_; }

private:
    std::vector<std::string>& calls_;
    bool active_ = false;
};

} // namespace

TEST_F(InstanceDatabaseTest, ReconnectRefreshesOrRemakesTheParts)
{
    TTestInstance& instance = Connected();
    std::vector<std::string> calls;
    instance.PosPosting = std::make_unique<TRecordingPosting>(calls);
    instance.CallCalculation = std::make_unique<TCallCalculation>(*instance.Host);
    ASSERT_TRUE(instance.CallCalculation->IsActive());
    TSQLInhouseState* const inhouse = instance.GetInhouseStore();

    // An open connection: an inactive posting object is left alone, an active one re-reads.
    instance.ConnectDatabase();
    // The posting object is activated after a connect on the open connection and the list is
    // cleared, so only the next connect's calls are checked.
    instance.PosPosting->Activate(false);
    calls.clear();
    instance.ConnectDatabase();
    EXPECT_EQ((std::vector<std::string>{"activate keep"}), calls);

    // After a disconnect both parts are made afresh on the new handle; the stores stay.
    calls.clear();
    // Disconnecting stops the call calculation. The reconnect deactivates and re-activates the
    // posting object and starts the call calculation again, while the inhouse store keeps its
    // address and is connected again.
    instance.DisconnectDatabase();
    EXPECT_FALSE(instance.CallCalculation->IsActive());
    instance.ConnectDatabase();
    EXPECT_EQ((std::vector<std::string>{"deactivate", "activate"}), calls);
    EXPECT_TRUE(instance.CallCalculation->IsActive());
    EXPECT_EQ(inhouse, instance.GetInhouseStore());
    EXPECT_TRUE(inhouse->IsConnected());
    instance.PosPosting.reset(); // records into this test's list
}

TEST_F(InstanceDatabaseTest, NewDatabaseLogsItsSettingsAndStoresTheInstanceName)
{
    TTestInstance& instance = Connected();
    ASSERT_TRUE(instance.GetGenericStore() && instance.GetInhouseStore() && instance.GetMappingsStore() &&
                instance.GetWakeupStore());
    // Connection and integrity lines are logged at level 6 and the settings at level 7. A new
    // database gets exclusive locking, write-ahead log, full sync and a 250 ms busy timeout.
    EXPECT_TRUE(WaitForLine(6, "database '" + Data() + "data.gwy' connected"));
    EXPECT_TRUE(WaitForLine(6, "database integrity check: ok"));
    EXPECT_TRUE(WaitForLine(7, "database exclusive mode: yes"));
    EXPECT_TRUE(WaitForLine(7, "database journal mode: write-ahead log"));
    EXPECT_TRUE(WaitForLine(7, "database synchronous mode: full"));
    EXPECT_TRUE(WaitForLine(7, "database busy timeout: 250 ms"));
    // A new database records the instance name under System/GwyName, and no level 4 warning about
    // its creator is logged.
    EXPECT_EQ("Rezezez", Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='GwyName';"));
    EXPECT_FALSE(HasLine(4, "database created by: Rezezez"));

    // Exclusive: a connection of another process gets no read while the instance holds it.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((Data() + "data.gwy").c_str(), &other));
    // While the instance holds exclusive locking, even a read from a second connection returns
    // SQLITE_BUSY.
    EXPECT_EQ(SQLITE_BUSY, sqlite3_exec(other, "SELECT count(*) FROM 'Interface.Config';", nullptr, nullptr, nullptr));
    sqlite3_close(other);
}

TEST_F(InstanceDatabaseTest, SettingsOfTheConnectionAreReadBack)
{
    struct Case {
        const char* key;
        const char* value;
        const char* line;
    };
    // The journal mode of the file stays write-ahead log for a value that names no mode.
    TTestInstance& instance = Connected();
    // Counts connects including the one Connected made, because each connect writes one line per
    // setting.
    size_t connects = 1;
    // Any sync value other than 0 and 1 gives full; journal values 0 and 7 keep write-ahead log,
    // and 1 gives delete.
    for (const Case& c : {Case{"SQLSyncMode", "1", "database synchronous mode: normal"},
                          Case{"SQLSyncMode", "0", "database synchronous mode: off"},
                          Case{"SQLSyncMode", "9", "database synchronous mode: full"},
                          Case{"SQLBusyTimeout", "1200", "database busy timeout: 1200 ms"},
                          Case{"SQLJournalMode", "0", "database journal mode: write-ahead log"},
                          Case{"SQLJournalMode", "7", "database journal mode: write-ahead log"},
                          Case{"SQLJournalMode", "1", "database journal mode: delete"}}) {
        instance.GetConfigStore()->SetValue("Debug", c.key, c.value);
        instance.DisconnectDatabase();
        instance.ConnectDatabase();
        ++connects;
        // The last line of that setting, once the reconnect's lines are written.
        const std::string setting = std::string(c.line).substr(0, std::string(c.line).find(':') + 1);
        std::vector<std::string> lines;
        // Waiting for one line per connect makes the last line the one from this reconnect, not an
        // earlier one.
        ASSERT_TRUE(WaitFor(
            [&] {
                lines = LogLines(7, setting);
                return lines.size() == connects;
            },
            10000));
        EXPECT_TRUE(lines.back().ends_with(c.line)) << c.key << "=" << c.value << ": " << lines.back();
        // Deleting the key puts the next case back on the defaults.
        instance.GetConfigStore()->Delete("Debug", c.key);
    }
}

TEST_F(InstanceDatabaseTest, DatabaseOfAnotherInstanceIsUsedWithAWarning)
{
    // The stored name is changed to another instance's and the instance is dropped, so the next
    // Connected opens a database created elsewhere.
    Connected().GetConfigStore()->SetValue("System", "GwyName", "Other.2");
    instance_.reset();
    TTestInstance& instance = Connected();
    // The foreign name only draws a level 4 warning: it is kept, and the stores connect as usual.
    EXPECT_TRUE(WaitForLine(4, "database created by: Other.2"));
    EXPECT_EQ("Other.2", Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='GwyName';"));
    EXPECT_TRUE(instance.GetGenericStore()->IsConnected());
}

TEST_F(InstanceDatabaseTest, DuplicateConfigurationRowsLeaveTheFirst)
{
    Connected();
    instance_.reset();
    // The rows are written while no instance holds the file, so the next connect meets three rows
    // for one Section and Key.
    Sql("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Test','Twice','first');"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Test','Twice','second');"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Test','Twice','third');"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Test','Once','only');");
    Connected();
    // Connecting keeps the row inserted first and removes the later ones; the last query shows
    // that no Section and Key pair is left twice.
    EXPECT_EQ("1", Value("SELECT count(*) FROM 'Interface.Config' WHERE Section='Test' AND Key='Twice';"));
    EXPECT_EQ("first", Value("SELECT Value FROM 'Interface.Config' WHERE Section='Test' AND Key='Twice';"));
    EXPECT_EQ("only", Value("SELECT Value FROM 'Interface.Config' WHERE Section='Test' AND Key='Once';"));
    EXPECT_EQ("0", Value("SELECT count(*) FROM (SELECT Section,Key FROM 'Interface.Config' GROUP BY Section,Key "
                         "HAVING count(*)>1);"));
}

TEST_F(InstanceDatabaseTest, DuplicateCheckReportsTheLaterRows)
{
    TTestInstance& instance = Connected();
    instance.GetMasterDatabase()->Execute(xstring("DELETE FROM 'Mappings.Device';"));
    // Device 7 is written three times and device 8 once, so two of the 7 rows are duplicates.
    for (const char* device : {"7", "7", "8", "7"})
        instance.GetMasterDatabase()->Execute(
            xstring(std::string("INSERT INTO 'Mappings.Device'(Device,TAA) VALUES(") + device + ",0);"));
    const std::string first = Value("SELECT min(rowid) FROM 'Mappings.Device';");
    Json::Value result;
    // The check is by Device, with rowid as the row key, and false asks for a report only.
    // Findings are filed under the table name as given.
    instance.CheckDuplicates("mappings.device", "Device", "rowid", false, &result);
    ASSERT_EQ(2u, result["mappings.device"].size()) << result.toStyledString();
    for (const Json::Value& finding : result["mappings.device"]) {
        EXPECT_EQ("duplicate entry (check: Device)", finding["type"].asString());
        EXPECT_EQ(1, finding["error"].asInt());
        // The first 7 row, which has the lowest rowid, is not reported; only the later two are.
        EXPECT_NE(first, std::to_string(finding["rowid"].asUInt64()));
    }
    EXPECT_EQ("4", Value("SELECT count(*) FROM 'Mappings.Device';")) << "report mode deletes nothing";
}

TEST_F(InstanceDatabaseTest, DatabaseLockedByAnotherConnectionFailsAsLocked)
{
    Connected();
    instance_.reset();
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((Data() + "data.gwy").c_str(), &other));
    // BEGIN EXCLUSIVE in a second connection holds the file while the new instance tries to
    // connect.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    TTestInstance& instance = MakeInstance();
    try {
        instance.ConnectDatabase();
        ADD_FAILURE() << "no exception";
    } catch (const TMyException& exception) {
        EXPECT_EQ("database connect failed, database already locked", exception.Message());
    }
    // After the failure there is no master connection and no config store.
    EXPECT_FALSE(instance.GetMasterDatabase()->IsConnected());
    EXPECT_EQ(nullptr, instance.GetConfigStore());
    // Rollback and close release the lock so later use of the file is not blocked.
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(InstanceDatabaseTest, IndexFaultIsRepairedByReindexing)
{
    // The queue table comes with the dispatcher's store.
    Connected().GetMasterDatabase()->GetConnection()->CreateTable("Messages", LayoutMessages, false);
    // The instance is dropped so the raw SQL below can edit the file.
    instance_.reset();
    // An index whose stored order no longer fits its definition.
    Sql("CREATE INDEX 'TestMessagesIndex' ON 'Messages'(MessageType);"
        "INSERT INTO 'Messages'(Client,MessageID,MessageType,Automate,AutomateClass,QueueClient) "
        "VALUES(0,1,'a',2,1,0),(0,1,'b',2,1,0),(0,1,'c',2,1,0);"
        "PRAGMA writable_schema=1;"
        "UPDATE sqlite_master SET sql='CREATE INDEX ''TestMessagesIndex'' ON ''Messages''(MessageType DESC)' "
        "WHERE name='TestMessagesIndex';");
    // With writable_schema, the stored definition becomes DESC while the index entries stay in
    // ascending order. The integrity check at connect then finds entries missing from the index,
    // and a reindex rebuilds it.
    TTestInstance& instance = Connected();
    EXPECT_TRUE(WaitForLine(3, "missing from index TestMessagesIndex"));
    EXPECT_TRUE(WaitForLine(6, "database reindex successful"));
    // After the reindex, the integrity check passes.
    EXPECT_TRUE(instance.GetMasterDatabase()->GetConnection()->IntegrityCheck());
}

TEST_F(InstanceDatabaseTest, CorruptedDatabaseIsLeftAsItWas)
{
    Connected();
    instance_.reset();
    struct Case {
        std::streamoff offset;
        const char* message;
    };
    for (const Case& c : {Case{100, "database connect failed, database corrupted"},
                          Case{0, "database connect failed"}}) {
        // Each case starts from the good file and writes a changed copy to a fresh folder; the
        // size check keeps the changed bytes inside the file.
        std::string bytes = ReadText(Data() + "data.gwy");
        ASSERT_GT(bytes.size(), 4096u);
        // 60 bytes of 0xff are written. At offset 0 they cover the SQLite header string, so the
        // file is not taken as a database at all. At offset 100 they fall just past the 100-byte
        // file header, on the first page, which is reported as corruption.
        bytes.replace(static_cast<size_t>(c.offset), 60, std::string(60, '\xff'));
        TSqlTestFolder copy;
        std::ofstream(copy.File("data.gwy"), std::ios::binary) << bytes;

        TTestInstance instance;
        instance.SelectDataFolder(xtokens(("--f " + copy.Path()).c_str(), " "));
        try {
            instance.ConnectDatabase();
            ADD_FAILURE() << "no exception";
        } catch (const TMyException& exception) {
            EXPECT_EQ(c.message, exception.Message());
        }
        EXPECT_FALSE(instance.GetMasterDatabase()->IsConnected());
        EXPECT_EQ(nullptr, instance.GetConfigStore());
        // The failed connect leaves the copy byte for byte as it was written.
        EXPECT_EQ(bytes, ReadText(copy.File("data.gwy"))) << c.message;
    }
}

TEST_F(InstanceDatabaseTest, SchemaUpgradeRunsTheStepsTheOldVersionNeeds)
{
    struct Case {
        const char* version;
        std::vector<int> steps;
    };
    // Tracing the table: 4111.111111 still runs step 1, while 4111.111112 begins at step 2.
    // 4209.240999 still runs step 2, 4503.311099 still runs steps 3 and 4, and 4602.111510 still
    // runs step 6. A bare 4602 and "-1" run none, while "v4000" runs all.
    const std::vector<Case> cases = {
        {"4110.999999", {1, 2, 3, 4, 6}}, {"4111.111111", {1, 2, 3, 4, 6}}, {"4111.111112", {2, 3, 4, 6}},
        {"4209.240999", {2, 3, 4, 6}},    {"4209.241000", {3, 4, 6}},       {"4503.311099", {3, 4, 6}},
        {"4504.81130", {6}},              {"4602.111510", {6}},             {"4602.1.1.5", {6}},
        {"4602", {}},                     {"4602.111511", {}},              {"4812.28.09.28", {}},
        {"-1", {}},                       {"v4000", {1, 2, 3, 4, 6}},
    };
    // Steps 1 and 2 show as their statements; 3 and 4 as the columns they add to tables
    // that lack them; 6 as its stored value.
    const char* const marks[] = {"DROP TABLE 'Interface.Connector'", "CREATE VIEW 'Messages.QueueList.Web'"};
    TTestInstance& instance = Connected();
    SQLite::TSQLBaseConnection& connection = *instance.GetMasterDatabase()->GetConnection();
    const auto hasColumn = [&](const char* table, const char* column) {
        return Value(std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name='" + column +
                     "';") == "1";
    };
    for (const Case& c : cases) {
        // Each case removes the Initialized value and rebuilds both tables without the columns
        // that steps 3 and 4 add, so every step can be seen afresh.
        instance.GetConfigStore()->Delete("System", "Initialized");
        connection.Exec("DROP TABLE 'Guests.Messages';CREATE TABLE 'Guests.Messages'(ResNo INTEGER);");
        connection.Exec("DROP TABLE 'Rooms';CREATE TABLE 'Rooms'(RoomName TEXT);");
        ASSERT_FALSE(hasColumn("Guests.Messages", "TimeStamp") || hasColumn("Rooms", "RoomState"));
        std::vector<int> ran;
        {
            // The trace records statements only within this block, during the upgrade.
            TStatementTrace trace(Handle());
            instance.UpdateDatabaseSchema(c.version, "4812.1");
            for (int step = 1; step <= 2; ++step) {
                // marks holds step 1 at index 0 and step 2 at index 1.
                if (trace.Count(marks[step - 1]) > 0)
                    ran.push_back(step);
            }
        }
        if (hasColumn("Guests.Messages", "TimeStamp"))
            ran.push_back(3);
        if (hasColumn("Rooms", "RoomState"))
            ran.push_back(4);
        if (instance.GetConfigStore()->Exists("System", "Initialized"))
            ran.push_back(6);
        EXPECT_EQ(c.steps, ran) << c.version;
    }
    // A step that meets its change made already only fails its statement.
    instance.UpdateDatabaseSchema("4000", "4812.1");
    // The second run meets the columns already added; they remain, and the test carries on without
    // an exception.
    instance.UpdateDatabaseSchema("4000", "4812.1");
    EXPECT_TRUE(hasColumn("Rooms", "RoomState"));
    // The steps leave a usable schema: the view exists, the columns once.
    EXPECT_TRUE(instance.GetMasterDatabase()->GetConnection()->ExistView("Messages.QueueList.Web"));
    // Step 6 stores "n/a" as the Initialized value.
    EXPECT_EQ("n/a", Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='Initialized';"));
    // Interface.Connector, dropped by step 1's statement, is there after the upgrade.
    EXPECT_TRUE(instance.GetMasterDatabase()->GetConnection()->ExistTable("Interface.Connector"));
}

TEST_F(InstanceDatabaseTest, SchemaUpgradeEnablesAFunctionServerOnce)
{
    int starts = 0;
    TTestInstance& instance = Connected();
    // The counting link replaces the instance's link, so each start of it shows in starts.
    instance.HalvikLink = std::make_unique<TCountingLink>(starts);
    // Without Debug/FunctionServer, the step neither starts the link nor writes
    // FunctionServer/Enabled.
    instance.UpdateDatabaseSchema("4508.1", "4812.1");
    EXPECT_EQ(0, starts) << "no function server";
    EXPECT_FALSE(instance.GetConfigStore()->Exists("FunctionServer", "Enabled"));

    instance.GetConfigStore()->SetValue("Debug", "FunctionServer", "1");
    // 4509.301100 lies past the step and 4509.301099 before it, so only the second run starts the
    // link, once, and stores Enabled=1.
    instance.UpdateDatabaseSchema("4509.301100", "4812.1");
    EXPECT_EQ(0, starts) << "version after the step";
    instance.UpdateDatabaseSchema("4509.301099", "4812.1");
    EXPECT_EQ(1, starts);
    EXPECT_EQ("1", Value("SELECT Value FROM 'Interface.Config' WHERE Section='FunctionServer' AND Key='Enabled';"));
    // With an old version again, the step is skipped because FunctionServer/Enabled now exists.
    instance.UpdateDatabaseSchema("4500", "4812.1");
    EXPECT_EQ(1, starts) << "the setting exists now";
}
