// Range and duplicate findings, the start-up checks and the maintenance clean-up.
#include <filesystem>
#include <fstream>

#include "instance_fixture.h"
#include "project/instance/instance_hygiene.h"

namespace fs = std::filesystem;

// Builds tables through the instance's own connection and hands Cleanup a context taken from the
// current instance.
class InstanceHygieneTest : public InstanceFixture {
protected:
    // The ASSERT inside this helper returns only from Exec; the calling test body goes on after
    // the recorded failure.
    void Exec(const std::string& sql) { ASSERT_EQ(SQLite::kOk, instance_->GetMasterDatabase()->Execute(xstring(sql))); }
    // errorCount is read when the context is built, so the tests build a new context for each
    // Cleanup call after changing rows.
    TCleanupContext Context()
    {
        TCleanupContext context;
        context.log = instance_.get();
        context.master = instance_->GetMasterDatabase();
        context.config = instance_->GetConfigStore();
        context.logFolder = instance_->GetLogPath();
        context.cacheFolder = instance_->GetCachePath();
        context.programPath = Data() + "program";
        context.errorCount = instance_->GetErrorCount();
        return context;
    }
    // Moves the modification time back by whole days: 365 days becomes 8760 hours.
    static void Age(const std::string& path, int days)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    }
};

// Each finding is written as "rowid:error:type ". In (1,1,10),(1,5,20), row 1's upper bound 10
// lies inside row 2's range and row 2's lower bound 5 lies inside row 1's, each with error 3. In
// (1,1,10),(1,3,4), only the enclosed row 2 is flagged. Ranges of different clients never clash.
// (1,10,0), whose start is above its end, is invalid with error 2, while (1,0,0) gives nothing.
TEST_F(InstanceHygieneTest, CashRegisterRangesGiveTheFindingsOfEachRow)
{
    static const struct {
        const char* rows; // Client, FromOriginal, ToOriginal per row
        const char* findings;
    } kCases[] = {
        {"(1,1,10),(1,5,20)", "1:3:range overlap (check: max) 2:3:range overlap (check: min) "},
        {"(1,1,10),(1,3,4)", "2:3:range overlap (check: min/max) "},
        {"(1,1,10),(2,5,20)", ""},
        {"(1,10,0),(1,0,0),(1,1,3)", "1:2:invalid range "},
        // A negative bound counts as a very large one.
        {"(1,5,-1),(1,7,8)", "2:3:range overlap (check: min/max) "},
    };
    TTestInstance& instance = Connected();
    instance.RegisterTableChecks();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rows);
        Exec("DELETE FROM 'Mappings.CashRegister';");
        // The temp table numbers its rows 1, 2, 3 in order. Copying its rowid into the mapping
        // keeps the expected rowids the same in every case, even though DELETE does not reset
        // them.
        Exec("CREATE TEMP TABLE IF NOT EXISTS Rows(c, f, t); DELETE FROM Rows;");
        Exec(std::string("INSERT INTO Rows VALUES") + c.rows + ";");
        Exec("INSERT INTO 'Mappings.CashRegister'(rowid,Client,FromOriginal,ToOriginal,CashRegister) "
             "SELECT rowid,c,f,t,1 FROM Rows;");
        Json::Value result;
        // The table is named in mixed case, but the findings are read back under the lower-case
        // key.
        instance.CheckRanges("Mappings.CashRegister", false, &result);
        std::string findings;
        const Json::Value& found = result;
        for (const Json::Value& finding : found["mappings.cashregister"])
            findings += finding["rowid"].asString() + ":" + finding["error"].asString() + ":" +
                finding["type"].asString() + " ";
        EXPECT_EQ(c.findings, findings);
        // The result holds one member when there is any finding and none otherwise.
        EXPECT_EQ(result.size(), findings.empty() ? 0u : 1u);
    }
    // Repair deletes every row with a finding.
    Exec("DELETE FROM 'Mappings.CashRegister';");
    Exec("INSERT INTO 'Mappings.CashRegister'(Client,FromOriginal,ToOriginal,CashRegister) "
         "VALUES(1,1,10,1),(1,5,20,1),(2,5,20,1);");
    // Repair with the lower-case name: rows 1 and 2 of client 1 overlap and are deleted, and row 3
    // of client 2 stays.
    instance.CheckRanges("mappings.cashregister", true, nullptr);
    EXPECT_EQ("3", Value("SELECT group_concat(rowid) FROM 'Mappings.CashRegister';"));
}

// Device 5 sits at rowids 1, 2 and 4. The first is kept and the later two are flagged with error
// 1. An empty table name checks every registered table, yet only the device table has findings.
TEST_F(InstanceHygieneTest, DuplicateDevicesAreReportedUnderTheLowerCaseTableName)
{
    TTestInstance& instance = Connected();
    instance.RegisterTableChecks();
    Exec("DELETE FROM 'Mappings.Device';");
    Exec("INSERT INTO 'Mappings.Device'(rowid,Device,TAA) VALUES(1,5,1),(2,5,2),(3,6,1),(4,5,3);");
    Json::Value result;
    instance.CheckRanges("", false, &result);
    ASSERT_EQ((std::vector<std::string>{"mappings.device"}), result.getMemberNames());
    const Json::Value& findings = result["mappings.device"];
    ASSERT_EQ(2u, findings.size());
    for (Json::ArrayIndex i = 0; i < findings.size(); ++i) {
        EXPECT_EQ("duplicate entry (check: Device)", findings[i]["type"].asString());
        EXPECT_EQ(1, findings[i]["error"].asInt());
    }
    EXPECT_EQ(2u, findings[0]["rowid"].asUInt());
    EXPECT_EQ(4u, findings[1]["rowid"].asUInt());
    EXPECT_EQ("4", Value("SELECT COUNT(*) FROM 'Mappings.Device';")); // report mode deletes nothing
}

TEST_F(InstanceHygieneTest, StartupChecksDropSelfMappedRoomsAndReportStrangeOrders)
{
    TTestInstance& instance = Connected();
    // Tables that other parts make on first use.
    Exec("CREATE TABLE IF NOT EXISTS 'Mappings.Room'(DeviceRoom TEXT, HalvikRoom TEXT);");
    Exec("CREATE TABLE IF NOT EXISTS 'Messages'(Ref INTEGER PRIMARY KEY, Client INTEGER, MessageID INTEGER, "
         "MessageType TEXT, Automate INTEGER, AutomateClass INTEGER, QueueClient INTEGER);");
    // '101' maps to itself and should go; '102' maps elsewhere and should stay.
    Exec("INSERT INTO 'Mappings.Room'(DeviceRoom,HalvikRoom) VALUES('101','101'),('102','201');");
    Exec("INSERT OR IGNORE INTO 'Interface.Clients'(Client,Disabled) VALUES(1,0);");
    // Client 99 is not in 'Interface.Clients', so all seven CI orders count as strange. The CO
    // rows of clients 1 and 0 add nothing to the count.
    for (int i = 0; i < 7; ++i)
        Exec("INSERT INTO 'Messages'(Client,MessageID,MessageType,Automate,AutomateClass,QueueClient) "
             "VALUES(99,1,'CI',2,3,4);");
    Exec("INSERT INTO 'Messages'(Client,MessageID,MessageType,Automate,AutomateClass,QueueClient) "
         "VALUES(1,1,'CO',2,3,4),(0,1,'CO',2,3,4);");

    CleanupRoomMappings(*instance.GetMasterDatabase());
    CheckStrangeOrders(*instance.GetMasterDatabase(), instance);

    EXPECT_EQ("102", Value("SELECT group_concat(DeviceRoom) FROM 'Mappings.Room';"));
    // Of the seven strange orders, five get a warning line each and the remaining two are summed
    // up in one line.
    ASSERT_TRUE(WaitFor([&] { return HasLine(4, "detected 2 more strange orders"); }));
    const std::vector<std::string> warnings = LogLines(4, "strange order: message type CI of unknown client 99");
    EXPECT_EQ(5u, warnings.size());
    EXPECT_EQ("9", Value("SELECT COUNT(*) FROM 'Messages';")); // the orders stay
}

// The first four rows share the stamps +1 s, +1 s, +2 s, +2 s, since (i+1)/2 gives 1, 1, 2, 2; the
// rest get +i seconds. Cleanup drops the four rows of the two oldest stamps: 251 - 4 = 247.
TEST_F(InstanceHygieneTest, CleanupThinsTheErrorTableToItsTwoOldestStamps)
{
    TTestInstance& instance = Connected();
    // 251 rows: the two oldest stamps hold two rows each, the rest one each.
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<251) "
         "INSERT INTO 'Interface.Error'(Level,Message,TimeStamp) SELECT 1,CASE WHEN i<=4 THEN 'old' ELSE 'e' END, "
         "strftime('%Y-%m-%d %H:%M:%S', 'now', '-1 day', '+' || (CASE WHEN i<=4 THEN (i+1)/2 ELSE i END) || "
         "' seconds') FROM n;");
    ASSERT_EQ(251, instance.GetErrorCount());
    Cleanup(Context());
    EXPECT_EQ("247", Value("SELECT COUNT(*) FROM 'Interface.Error';"));
    EXPECT_EQ("0", Value("SELECT COUNT(*) FROM 'Interface.Error' WHERE Message='old';"));

    // At most 250 rows: nothing goes.
    Cleanup(Context());
    EXPECT_EQ("247", Value("SELECT COUNT(*) FROM 'Interface.Error';"));

    // Above 10000 rows the 10000 newest stay.
    Exec("DELETE FROM 'Interface.Error';");
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10003) "
         "INSERT INTO 'Interface.Error'(Level,Message,TimeStamp) SELECT 1,i, "
         "strftime('%Y-%m-%d %H:%M:%S', 'now', '-1 day', '+' || i || ' seconds') FROM n;");
    ASSERT_EQ(10003, instance.GetErrorCount());
    // 10003 rows down to the 10000 newest: messages 1 to 3 go, so the smallest left is 4.
    Cleanup(Context());
    EXPECT_EQ("10000", Value("SELECT COUNT(*) FROM 'Interface.Error';"));
    EXPECT_EQ("4", Value("SELECT MIN(CAST(Message AS INTEGER)) FROM 'Interface.Error';"));
}

// Each case gives two files: recent.log, two days old, and old/sub/data.zip, a year old. A value
// of 0 or 1 removes the two-day-old file; 3 and 400 keep it; every value except 400 removes the
// year-old folder, including an empty one.
TEST_F(InstanceHygieneTest, KeepBackupDaysDecidesWhatAgeGoes)
{
    static const struct {
        const char* days;
        bool twoDaysGo;
        bool yearGoes;
    } kCases[] = {{"", false, true}, {"0", true, true}, {"1", true, true}, {"3", false, true}, {"400", false, false}};
    TTestInstance& instance = Connected();
    const std::string logs = instance.GetLogPath();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("KeepBackupDays '") + c.days + "'");
        // Each case starts from freshly written files, because the previous case's leftovers are
        // removed at its end.
        fs::create_directories(logs + "old/sub");
        std::ofstream(logs + "old/sub/data.zip") << "x";
        std::ofstream(logs + "recent.log") << "x";
        Age(logs + "recent.log", 2);
        Age(logs + "old/sub/data.zip", 365);
        // The folders are aged after the file is written, since writing a file into a folder
        // updates the folder's own time.
        Age(logs + "old/sub", 365);
        Age(logs + "old", 365);
        instance.GetConfigStore()->SetValue("System", "KeepBackupDays", c.days);
        Cleanup(Context());
        EXPECT_EQ(c.twoDaysGo, !fs::exists(logs + "recent.log"));
        EXPECT_EQ(c.yearGoes, !fs::exists(logs + "old/sub"));
        // The parent was tried while its old subfolder was still in it.
        EXPECT_TRUE(fs::exists(logs + "old"));
        fs::remove_all(logs + "old");
        fs::remove_all(logs + "recent.log");
    }
}

// KeepBackupDays 0 is treated like 1 and logs a level-4 warning. The 3-day-old dated folder goes
// and today's stays. program.ib4, both zips and the old .sik go whatever their age, as does the
// cache folder itself.
TEST_F(InstanceHygieneTest, CleanupRemovesLeftoversAndBackupsOlderThanTheDaysKept)
{
    TTestInstance& instance = Connected();
    instance.GetConfigStore()->SetValue("System", "KeepBackupDays", "0");
    const std::string logs = instance.GetLogPath();
    fs::create_directories(logs + "20261101");
    fs::create_directories(logs + "20261210");
    fs::create_directories(instance.GetCachePath() + "sub");
    for (const std::string& file : {Data() + "program.ib4", logs + "snapshot.zip", logs + "analyse.zip",
                                    logs + "20261101/data.zip", logs + "20261210/data.zip", logs + "old.log.sik"})
        std::ofstream(file) << "x";
    Age(logs + "20261101/data.zip", 3);
    Age(logs + "old.log.sik", 3);
    // The dated folder is aged last, after the file inside it.
    Age(logs + "20261101", 3);

    Cleanup(Context());

    for (const std::string& gone : {Data() + "program.ib4", logs + "snapshot.zip", logs + "analyse.zip",
                                    logs + "20261101", logs + "old.log.sik", std::string(instance.GetCachePath())})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(logs + "20261210/data.zip"));
    EXPECT_TRUE(WaitFor([&] { return !LogLines(4, "KeepBackupDays 0 below 1").empty(); }));
}
