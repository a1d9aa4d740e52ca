// Configuration flags, PMS version test, error count, number reading and folders of the
// instance, against a real database in a temp folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/log/log_entry.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// An instance of a project whose moves are allowed by default, on a temp data folder.
class TProjectInstance : public TInstance {
public:
    // With DefaultMovesAllowed set, the defaults test expects MovesAllowed to be true before any
    // store is connected.
    TProjectInstance() : TInstance("Test", 0) { DefaultMovesAllowed = true; }
};

// Each test gets its own temp folder and an instance pointed at it. No database is open until
// Connect is called, so several tests check the state both before and after connecting.
class InstanceConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Console echo is off for each test and is switched back on in TearDown, which gtest runs
        // even when a test fails.
        ConsoleEcho = false;
        // The argument text is split at blanks into "--f" and the folder path, the same form that
        // DataFolderFromTheCommandLine varies.
        instance_.SelectDataFolder(xtokens(("--f " + folder_.Path()).c_str(), " "));
    }
    void TearDown() override { ConsoleEcho = true; }

    void Connect()
    {
        // Opens the database file in the data folder; the tests that write settings need a
        // connected config store first.
        instance_.ConnectDatabase();
        ASSERT_TRUE(instance_.GetConfigStore() && instance_.GetConfigStore()->IsConnected());
    }

    TSqlTestFolder folder_;
    TProjectInstance instance_;
};

} // namespace

TEST_F(InstanceConfigTest, ReloadWithoutStoreGivesTheDefaults)
{
    // Passing true forces a re-read, and with no store every flag comes from the defaults.
    const TConfigFlags flags = instance_.ReadConfig(true);
    EXPECT_TRUE(flags.MovesAllowed);
    EXPECT_FALSE(flags.ReportChanges || flags.ExtensionBased || flags.InhouseInquiry || flags.SendCodingSuccess);
    EXPECT_EQ("$AD $LN", flags.TemplateGuestName);
    EXPECT_EQ("", flags.AccessPoints);
    EXPECT_EQ(0, flags.ForeCast);
}

TEST_F(InstanceConfigTest, ReloadReadsTheStoredFlagsAndCachesThem)
{
    Connect();
    TSQLInterfaceConfig& config = *instance_.GetConfigStore();
    // Values are given as text. "0", "1" and "true" are read as flags, and AccessPoints comes back
    // upper-cased ("ab,c1" gives "AB,C1"). ForeCast takes the leading number of " 12ab", which is
    // 12, the same way ReadNumber does.
    config.SetValue("Config", "MovesAllowed", "0");
    config.SetValue("Config", "ReportChanges", "1");
    config.SetValue("FunctionServer", "InhouseInquiry", "true");
    config.SetValue("Config", "TemplateGuestName", "$LN");
    config.SetValue("Config", "AccessPoints", "ab,c1");
    config.SetValue("Config", "ForeCast", " 12ab");

    const TConfigFlags flags = instance_.ReadConfig(true);
    EXPECT_FALSE(flags.MovesAllowed);
    EXPECT_TRUE(flags.ReportChanges);
    EXPECT_TRUE(flags.InhouseInquiry);
    EXPECT_EQ("$LN", flags.TemplateGuestName);
    EXPECT_EQ("AB,C1", flags.AccessPoints);
    EXPECT_EQ(12, flags.ForeCast);

    // Without reload the cached record comes back; an empty ForeCast keeps 0.
    config.SetValue("Config", "ForeCast", "");
    // Passing false returns the record cached by the last reload, so 12 stays although the store
    // now holds an empty ForeCast; the reload on the next line reads 0.
    EXPECT_EQ(12, instance_.ReadConfig(false).ForeCast);
    EXPECT_EQ(0, instance_.ReadConfig(true).ForeCast);
}

TEST_F(InstanceConfigTest, PmsVersionAtLeast)
{
    // Without a store even version 0.0 counts as not reached.
    EXPECT_FALSE(instance_.IsHalvikVersionAtLeast(0, 0)) << "no configuration store";
    Connect();
    struct Case {
        const char* stored;
        int32_t major;
        int32_t minor;
        bool expected;
    };
    // The major number decides first, then the minor: 19.10 is at least 18.99 but not 19.11.
    // Leading blanks, a plus sign and a third part are accepted, and a lone "7" counts as 7.0. A
    // negative version meets nothing, while majors beyond the int32 range still count as at least
    // 19.702.
    for (const Case& c : {Case{"19.10", 19, 10, true}, Case{"19.10", 18, 99, true}, Case{"19.10", 19, 11, false},
                          Case{"19.10", 20, 0, false}, Case{"0", 1, 0, false}, Case{"0", 0, 1, false},
                          Case{" 7.2.1", 7, 2, true}, Case{"7", 7, 0, true}, Case{"\t+19.702", 19, 702, true},
                          Case{"-19.702", 0, 0, false}, Case{"2147483648.0", 19, 702, true},
                          Case{"4294967296.0", 19, 702, true}}) {
        // Each case overwrites the single stored version under System/HalvikVersion.
        instance_.GetConfigStore()->SetValue("System", "HalvikVersion", c.stored);
        EXPECT_EQ(c.expected, instance_.IsHalvikVersionAtLeast(c.major, c.minor))
            << c.stored << " >= " << c.major << "." << c.minor;
    }
}

TEST_F(InstanceConfigTest, ErrorCountIsMinusOneBeforeConnecting)
{
    // -1 marks that there is no store to count in; a fresh database starts at 0 and each AddError
    // adds one.
    EXPECT_EQ(-1, instance_.GetErrorCount());
    Connect();
    EXPECT_EQ(0, instance_.GetErrorCount());
    instance_.GetGenericStore()->AddError("exception", "text");
    EXPECT_EQ(1, instance_.GetErrorCount());
}

TEST_F(InstanceConfigTest, FunctionServerSwitch)
{
    EXPECT_FALSE(instance_.IsFunctionServer());
    Connect();
    EXPECT_FALSE(instance_.IsFunctionServer());
    // Once a store is connected, the switch follows Debug/FunctionServer without reconnecting.
    instance_.GetConfigStore()->SetValue("Debug", "FunctionServer", "1");
    EXPECT_TRUE(instance_.IsFunctionServer());
}

TEST(InstanceNumberTest, LeadingNumberOfAText)
{
    struct Case {
        std::string text;
        int32_t value;
    };
    // The number may start after tab, CR, LF, VT or backspace, but not after a form feed. The sign
    // must touch the digits, and reading stops at the first non-digit ("3.9" gives 3). A value
    // past the int32 range gives INT32_MAX.
    for (const Case& c : {Case{"", 0}, Case{"abc", 0}, Case{" 12ab", 12}, Case{"\t\r\n\v\b-7", -7}, Case{"+42", 42},
                          Case{"\f5", 0}, Case{"- 5", 0}, Case{"99999999999", INT32_MAX}, Case{"3.9", 3}}) {
        EXPECT_EQ(c.value, TInstance::ReadNumber(c.text)) << c.text;
    }
}

TEST_F(InstanceConfigTest, FoldersLieInTheDataFolder)
{
    const std::string data = folder_.Path() + "/";
    // Every folder ends in "/", and the subfolders are named below the data folder whether or not
    // they exist yet.
    EXPECT_EQ(data, instance_.GetDataFolder());
    EXPECT_EQ(data + "logs/", instance_.GetLogPath());
    EXPECT_EQ(data + "cache/", instance_.GetCachePath());
    EXPECT_EQ(data + "import/", instance_.GetImportPath());
    EXPECT_EQ("/", TInstance::GetSeparator());
    // GetPid gives the process id as decimal text.
    EXPECT_EQ(std::to_string(getpid()), TInstance::GetPid());
    std::string table = "Mappings.Room";
    EXPECT_FALSE(instance_.IsCheckedTable(table)) << "no tables are registered";
}

// The log's writer finds no log folder for its main file: the instance makes the folder,
// and the batch is written on a later try.
TEST_F(InstanceConfigTest, AMissingLogFolderIsMadeAndTheLinesStillLand)
{
    const std::string file = instance_.GetLogPath() + "own.log";
    // The log folder must be absent here, so the write below has to make it.
    ASSERT_FALSE(std::filesystem::exists(instance_.GetLogPath()));
    instance_.Start(true, false);
    instance_.SetFileName(file);
    // A level 5 line on the main channel goes to the file named just before.
    instance_.Log("written after the folder was made", 5, LOG_MAIN_CHANNEL);
    // The file is read afresh on each poll, because the batch only lands on a later try, after the
    // folder is made.
    const auto text = [&] {
        std::ifstream in(file);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    EXPECT_TRUE(WaitFor([&] { return text().find("written after the folder was made") != std::string::npos; }));
    EXPECT_TRUE(std::filesystem::is_directory(instance_.GetLogPath()));
    instance_.Stop();
}

TEST_F(InstanceConfigTest, TempAndHomeFoldersFromTheEnvironment)
{
    // HOME is saved and set back after the check so later tests see the original home; an unset
    // HOME comes back as an empty one.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/night", 1);
    EXPECT_EQ("/home/night/", TInstance::GetHomePath());
    setenv("HOME", home.c_str(), 1);
    // The temp path ends in "/" and names a folder that exists.
    const xstring temp = TInstance::GetTempPath();
    EXPECT_EQ('/', temp.back());
    EXPECT_TRUE(std::filesystem::is_directory(std::string(temp)));
}

TEST_F(InstanceConfigTest, DataFolderFromTheCommandLine)
{
    const std::string spaced = folder_.File("with blank");
    std::filesystem::create_directory(spaced);
    std::filesystem::create_directory(folder_.File("plain"));
    // The folder of the running test binary, read from /proc/self/exe, is where the data folder
    // falls back to.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    struct Case {
        std::string commandLine;
        std::string folder;
    };
    // Single or double quotes keep a path with a blank together, options after the path are
    // skipped, and "--fs" is not taken for "--f". A missing folder, a "--f" with no value, or no
    // "--f" at all each give the program's folder.
    for (const Case& c : {Case{"-c --f '" + spaced + "' --stop", spaced + "/"},
                          Case{"-c --f \"" + spaced + "\"", spaced + "/"},
                          Case{"-c --f " + folder_.File("plain") + " --clear", folder_.File("plain") + "/"},
                          Case{"-c --f " + folder_.File("missing"), program}, Case{"-c --f", program},
                          Case{"-c --fs --f " + folder_.File("plain"), folder_.File("plain") + "/"}, Case{"-c", program}}) {
        // Each call replaces the folder selected before, so a failing case falls back to the
        // program folder rather than keeping the previous choice.
        instance_.SelectDataFolder(xtokens(c.commandLine.c_str(), " "));
        EXPECT_EQ(c.folder, instance_.GetDataFolder()) << c.commandLine;
    }
}
