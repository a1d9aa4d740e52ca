// The daily backup on a filled database: the archive read back with the standard tools,
// the folder naming, and the message history kept when the archive fails.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/src/platform/shell_output.h"
#include "instance_fixture.h"
#include "project/instance/instance_backup.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// The password the archive entries are opened with by unzip.
constexpr const char* kPassword = "*350268";

// Every row of a table as text, NULL distinct from an empty text.
std::string RowsOf(sqlite3* db, const std::string& table)
{
    std::string rows;
    sqlite3_stmt* statement = nullptr;
    // The quoted rowid makes row identity part of the comparison, and ORDER BY rowid fixes the
    // order. The double quotes keep a dotted name such as Test.Values one identifier.
    const std::string sql = "SELECT quote(rowid), * FROM \"" + table + "\" ORDER BY rowid;";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return "(no table)";
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const int type = sqlite3_column_type(statement, column);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // Each value is prefixed by its SQLite type code, so NULL prints as "5:|" and an empty
            // text as "3:|".
            rows += std::to_string(type) + ":" + (text ? text : "") + "|";
        }
        rows += "\n";
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

class InstanceBackupTest : public InstanceFixture {
protected:
    // Builds the backup context from the instance; the two callbacks count their calls in the
    // fixture's counters for the checks after a backup.
    TBackupContext Context(TTestInstance& instance)
    {
        TBackupContext context;
        context.log = &instance;
        context.master = instance.GetMasterDatabase();
        context.config = instance.GetConfigStore();
        context.logFolder = instance.GetLogPath();
        context.instanceName = instance.GetInstanceName();
        context.startTime = instance.GetStartTime();
        context.buildString = TInstance::GetBuildString();
        context.progress = [this] { ++progress_; };
        context.needCompress = [this] { ++needCompress_; };
        return context;
    }
    // A table with awkward values and some message history, on business date 2026-12-10.
    void Fill(TTestInstance& instance)
    {
        TSQLBase& db = *instance.GetMasterDatabase();
        // The queue makes the history when it first archives finished rows.
        ASSERT_EQ(SQLite::kOk, db.Execute(xstring("CREATE TABLE IF NOT EXISTS 'history.messages'(Ref INTEGER, "
                                                  "Client INTEGER, ResNo INTEGER, MessageID INTEGER, MessageType "
                                                  "TEXT, Automate INTEGER, AutomateClass INTEGER, QueueClient "
                                                  "INTEGER, Command TEXT, Flags TEXT);")));
        ASSERT_EQ(SQLite::kOk, db.Execute(xstring("CREATE TABLE 'Test.Values'(n INTEGER, t TEXT, b BLOB, r REAL);")));
        // The values cover a quote in text, a zero byte and CR LF in a blob, NULL next to an empty
        // text, an empty blob, a huge real, the largest 64-bit integer and non-ASCII text, so the
        // exported script must escape each of them.
        ASSERT_EQ(SQLite::kOk, db.Execute(xstring("INSERT INTO 'Test.Values' VALUES(1,'it''s',X'00FF0D0A',2.5),"
                                                  "(NULL,'',NULL,-0.125),(-7,'line\r\nbreak',X'',1e300),"
                                                  "(9223372036854775807,'\xc3\xa4 | ;',X'27',0);")));
        // Three history rows, with Ref 100 to 102 and MessageID 0 to 2.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SQLite::kOk, db.Execute("INSERT INTO 'history.messages'(Ref,Client,MessageID,Automate,"
                                              "AutomateClass,QueueClient,Command) VALUES(?,1,?,2,3,4,'x');",
                                              {std::to_string(100 + i), std::to_string(i)}));
        // The business date that names the backup folder.
        instance.GetConfigStore()->SetValue("System", "HalvikDate", "20261210");
    }
    std::vector<std::string> Tables(sqlite3* db)
    {
        std::vector<std::string> tables;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return tables;
    }
    // The rows of every table of the instance's database.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> rows;
        sqlite3* db = Handle();
        for (const std::string& table : Tables(db))
            if (table.rfind("Inhouse", 0) != 0)
                rows[table] = RowsOf(db, table);
        return rows;
    }

    int progress_ = 0;
    int needCompress_ = 0;
};

TEST_F(InstanceBackupTest, ArchiveEntriesOpenWithThePasswordAndReimportTheSameRows)
{
    TTestInstance& instance = Connected();
    Fill(instance);
    // A log file that the backup is expected to move into the dated folder.
    std::filesystem::create_directories(instance.GetLogPath());
    std::ofstream(instance.GetLogPath() + "day.log") << "a log line\n";
    const std::map<std::string, std::string> before = Snapshot();
    ASSERT_TRUE(before.count("history.messages"));

    // True asks for a forced backup; the false case is the switched-off daily call tested below.
    ASSERT_TRUE(DailyBackup(Context(instance), true));

    const std::string folder = instance.GetLogPath() + "20261210/";
    const std::string zip = folder + "data.zip";
    struct stat status {};
    ASSERT_EQ(0, ::stat(zip.c_str(), &status));
    // Only the owner may read or write the archive.
    EXPECT_EQ(0600u, status.st_mode & 0777);
    EXPECT_TRUE(std::filesystem::exists(folder + "day.log"));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(".export", entry.path().extension()) << entry.path();
    // A successful backup drops the message history table.
    EXPECT_EQ("(no table)", RowsOf(Handle(), "history.messages"));
    // The watchdog hears of each step: the clean-up, the moved log file, and each table's
    // export and archive entry.
    EXPECT_GE(progress_, 2 + 2 * static_cast<int>(before.size()));
    // One request for the log archive, because a log file was moved; with no moved file it stays
    // 0.
    EXPECT_EQ(1, needCompress_);
    EXPECT_EQ("1", Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='NeedCompress';"));
    EXPECT_TRUE(WaitFor([&] { return !LogLines(6, "daily backup finished (").empty(); }));

    // Without the password no entry opens.
    int status_code = 0;
    Shell("unzip -P wrong -p '" + zip + "' 'Test.Values.export' 2>/dev/null", &status_code);
    EXPECT_NE(0, status_code);
    // Every entry carries the comment.
    const std::string listing = Shell("zipinfo -v '" + zip + "'");
    size_t comments = 0;
    // Each match starts the next search one byte further on. One comment per entry means the count
    // equals the number of tables exported.
    for (size_t at = 0; (at = listing.find("Rezezez 4812", at)) != std::string::npos; ++at)
        ++comments;
    EXPECT_EQ(before.size(), comments) << listing;

    for (const auto& [table, rows] : before) {
        SCOPED_TRACE(table);
        // Each table's script is extracted with the password and run into a fresh database with
        // sqlite3 -bail, which stops with a nonzero status at the first error. The rows, types and
        // rowids read back must equal the snapshot.
        const std::string script = folder + "restore.sql";
        Shell("unzip -P '" + std::string(kPassword) + "' -p '" + zip + "' '" + table + ".export' > '" + script + "'",
              &status_code);
        // On failure, prints the archive's own test and the folder listing.
        ASSERT_EQ(0, status_code) << Shell("unzip -P '" + std::string(kPassword) + "' -t '" + zip + "' 2>&1; ls -la '" + folder + "'");
        const std::string restored = folder + "restored.db";
        // Removed so each script runs against an empty database.
        std::filesystem::remove(restored);
        Shell("sqlite3 -bail '" + restored + "' < '" + script + "'", &status_code);
        ASSERT_EQ(0, status_code);
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(restored.c_str(), &db));
        EXPECT_EQ(rows, RowsOf(db, table));
        sqlite3_close(db);
    }
}

TEST_F(InstanceBackupTest, FurtherBackupsOfTheSameDateGetNumberedFolders)
{
    TTestInstance& instance = Connected();
    Fill(instance);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(DailyBackup(Context(instance), true));
    // The first folder carries the plain business date; later ones on the same date get _1, then
    // _2.
    for (const char* name : {"20261210", "20261210_1", "20261210_2"})
        EXPECT_TRUE(std::filesystem::exists(instance.GetLogPath() + name + "/data.zip")) << name;
    // No log file moved: the log archive is not asked for.
    EXPECT_EQ(0, needCompress_);
}

TEST_F(InstanceBackupTest, SwitchedOffDailyCallOnlySetsOversizedLogsAside)
{
    TTestInstance& instance = Connected();
    instance.GetConfigStore()->SetValue("System", "DailyBackup", "0");
    const std::string logs = instance.GetLogPath();
    std::filesystem::create_directories(logs);
    // Sparse files: the size counts, not the blocks.
    std::filesystem::resize_file((std::ofstream(logs + "big.log"), logs + "big.log"), kOversizedLog + 1);
    std::filesystem::resize_file((std::ofstream(logs + "edge.log"), logs + "edge.log"), kOversizedLog);

    // Switched off, the daily call only renames logs larger than kOversizedLog with a .sik suffix;
    // edge.log stays, so the limit is strictly greater than.
    EXPECT_TRUE(DailyBackup(Context(instance), false));
    EXPECT_TRUE(std::filesystem::exists(logs + "big.log.sik"));
    EXPECT_FALSE(std::filesystem::exists(logs + "big.log"));
    EXPECT_TRUE(std::filesystem::exists(logs + "edge.log"));
    size_t folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        folders += entry.is_directory() ? 1 : 0;
    // No backup folder is made.
    EXPECT_EQ(0u, folders);

    // The command's forced backup runs all the same.
    EXPECT_TRUE(DailyBackup(Context(instance), true));
    // Without Fill no business date is stored, so the folder may instead be named from the current
    // date.
    EXPECT_TRUE(std::filesystem::exists(logs + "20261210/data.zip") ||
                std::filesystem::exists(logs + xtime(true).Format("%Y%m%d") + "/data.zip"));
}

// A child process runs the backup under a file-size limit: the export or the archive fails,
// and the message history and the data stay.
TEST_F(InstanceBackupTest, BackupOutOfSpaceKeepsTheMessageHistory)
{
    {
        // The block scope ends use of the reference before instance_ is reset.
        TTestInstance& instance = Connected();
        Fill(instance);
        // Enough rows that a script outgrows the limit.
        for (int i = 0; i < 200; ++i)
            instance.GetMasterDatabase()->Execute("INSERT INTO 'history.messages'(Ref,Client,MessageID,Automate,"
                                                  "AutomateClass,QueueClient,Command) VALUES(?,1,1,2,3,4,?);",
                                                  {std::to_string(1000 + i), std::string(200, 'm')});
    }
    // Taken before the child runs, so the parent can compare afterwards.
    const std::map<std::string, std::string> before = Snapshot();
    // Released before fork, so the child opens its own instance and the parent holds none while
    // the child writes.
    instance_.reset();

    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child never returns into the test program: it would run the shard's next tests
        // under the file-size limit.
        int code = 4;
        try {
            TTestInstance& instance = Connected();
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending
            // the process.
            std::signal(SIGXFSZ, SIG_IGN);
            // 16 KiB: the 200 history rows, each with a 200-byte command, already make about 40 KB
            // of data.
            const rlimit limit{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            code = DailyBackup(Context(instance), true) ? 0 : 3;
            // Closes the child's instance before _exit, which runs no static destructors or test
            // framework exit code.
            instance_.reset();
        } catch (...) {
            code = 5;
        }
        ::_exit(code);
    }
    int status = 0;
    // On timeout, the child is killed and reaped before the failure is reported.
    if (!WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the backup child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));

    // Reconnects in the parent. The snapshot includes history.messages, which a successful backup
    // would have dropped.
    Connected();
    EXPECT_EQ(before, Snapshot());
    const std::string folder = instance_->GetLogPath() + "20261210/";
    // The dated folder exists because the backup started in it; a script left behind would expose
    // table data.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(".export", entry.path().extension()) << "script left in the clear: " << entry.path();
}

TEST_F(InstanceBackupTest, LogArchivePacksEachFolderOnceAndStopsOnRequest)
{
    TTestInstance& instance = Connected();
    const std::string logs = instance.GetLogPath();
    for (const char* folder : {"20261201", "20261202", "20261203"}) {
        std::filesystem::create_directories(logs + folder);
        std::ofstream(logs + folder + "/a.log") << "line " << folder << "\n";
    }
    // An existing log.zip marks this folder as already packed.
    std::ofstream(logs + "20261202/log.zip") << "older archive";

    int visited = 0;
    // The callback answers true on its first call only; the test expects the work to end after at
    // most one folder.
    CompressLogArchive(instance, logs, [&] { return ++visited == 1; });
    // Stopped after the first entry: at most that folder packed, no closing line.
    int packed = 0;
    for (const char* folder : {"20261201", "20261203"})
        packed += std::filesystem::exists(logs + folder + "/a.log") ? 0 : 1;
    // At most, not exactly one: directory iteration order is unspecified, so the first folder
    // reached may be the one already packed.
    EXPECT_LE(packed, 1);
    EXPECT_TRUE(std::filesystem::exists(logs + "20261202/a.log"));

    // An empty callback never stops the run.
    CompressLogArchive(instance, logs, {});
    EXPECT_FALSE(std::filesystem::exists(logs + "20261201/a.log"));
    EXPECT_FALSE(std::filesystem::exists(logs + "20261203/a.log"));
    // The packed log reads back unchanged from the new archive.
    EXPECT_EQ("line 20261203\n", Shell("unzip -p '" + logs + "20261203/log.zip' a.log"));
    EXPECT_TRUE(std::filesystem::exists(logs + "20261202/a.log")); // folder with an archive is passed over
    // The closing line is queued last: once the writer thread filed it, it filed both opening ones.
    EXPECT_TRUE(WaitFor([&] { return LogLines(7, "compress log archive finished (").size() == 1; }));
    // One opening line per call, but only the uninterrupted call writes a closing line.
    EXPECT_EQ(2u, LogLines(7, "compress log archive initialized").size());
}
