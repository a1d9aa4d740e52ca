// The options of the command line: what counts as one, the folder after "--f", and the
// values that options need.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/main/options.h"
#include "project/main/time_zone_name.h"

namespace {

// UnknownOption gives the first token that is not a known option or the value of one, and an empty
// string when every token is known; the empty line has no token, so it gives an empty string too.
TEST(OptionsTest, FirstTokenThatIsNoOption)
{
    const struct {
        const char* line;
        const char* unknown;
    } cases[] = {
        {"", ""},
        {"-c --f /data --stop --clear --reset --fs --tz:UTC-5", ""},
        {"-i -#2 -c --f 'a folder with blanks' --stop", ""},
        {"-u -m", ""},
        {"--build-web", ""},
        {"--f \"a b\" -c", ""},
        // An option's value is never another option.
        {"-c --f --bogus", "--bogus"},
        {"-c --f '--bogus'", ""},
        {"-i --versionx", ""},
        {"-c --f d --bogus", "--bogus"},
        {"--help", "--help"},
        {"-h -c", "-h"},
        {"-cx", "-cx"},
        {"-ix", "-ix"},
        {"-c -mm", "-mm"},
        {"-c --fx d", "--fx"},
        {"-c -# --tz:", "-#"},
        {"-c --f 'a b' c", "c"},
    };
    // The line is split at blanks, so a quoted folder such as 'a b' reaches UnknownOption as two
    // tokens; the last case expects them taken as one value, since it reports the "c" after the
    // folder and not "b'".
    for (const auto& entry : cases)
        EXPECT_EQ(entry.unknown, UnknownOption(xtokens(entry.line, " "))) << entry.line;
}

// OptionWithoutValue names the first option that lacks its value. A value is only taken when it is
// well formed: "-" or an empty quote after "--f" counts as missing, and "-#" needs its number
// joined to it, so "-# 2" is a fault.
TEST(OptionsTest, EveryValuedOptionHasItsValue)
{
    const struct {
        const char* line;
        const char* option;
    } cases[] = {
        {"-c --f /data --tz:CET-1CEST -#2", ""},
        {"-c --f 'a folder' --stop", ""},
        {"-c --f \"a b\"", ""},
        // Quoted, it is a folder whatever it looks like.
        {"-c --f '-d'", ""},
        {"-c --f", "--f"},
        {"-c --f --stop", "--f"},
        {"-c --f -", "--f"},
        {"-c --f ''", "--f"},
        {"-c --f '", "--f"},
        {"-c --f a --f", "--f"},
        {"-c --tz:", "--tz:"},
        {"-c --tz:-1", "--tz:"},
        {"-i -#", "-#"},
        {"-i -# 2", "-#"},
        {"-u -#--stop", "-#"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.option, OptionWithoutValue(xtokens(entry.line, " "))) << entry.line;
    // CommandLineFault turns the first fault found into the text the program reports, and gives an
    // empty string for a line without one.
    EXPECT_EQ(CommandLineFault(xtokens("-c --f", " ")), "option '--f' needs a value");
    EXPECT_EQ(CommandLineFault(xtokens("-c -x", " ")), "unknown option '-x'");
    EXPECT_EQ(CommandLineFault(xtokens("-c --f data", " ")), "");
}

// RepeatedOption names an option that appears a second time; "--versionx" after "--version" is
// expected to count as a repeat, while "--fs" after "--f" is not.
TEST(OptionsTest, AnOptionGivenTwiceIsAFault)
{
    const struct {
        const char* line;
        const char* repeated;
    } cases[] = {
        {"-c --f a --stop --tz:UTC -#2", ""},
        {"-c --f a --f b", "--f"},
        {"--f 'a b' -c --f \"c d\"", "--f"},
        {"-c --stop -c", "-c"},
        {"-c --tz:UTC --tz:CET", "--tz:"},
        {"-i -#2 -#2", "-#"},
        {"--version --versionx", "--version"},
        // "--fs" is an option of its own, not a second "--f".
        {"-c --f a --fs", ""},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.repeated, RepeatedOption(xtokens(entry.line, " "))) << entry.line;
    EXPECT_EQ(CommandLineFault(xtokens("-c --f a --f b", " ")), "option '--f' given twice");
    // EmptyArgument works on the raw arguments before any splitting, counts them from 1, and
    // treats an argument of blanks alone as empty.
    EXPECT_EQ(EmptyArgument({"-c", "--f", "a"}), "");
    EXPECT_EQ(EmptyArgument({"-c", "", "a"}), "argument 2 is empty");
    EXPECT_EQ(EmptyArgument({"  "}), "argument 1 is empty");
}

TEST(OptionsTest, UsageNamesEveryForm)
{
    // The program name given to UsageText is expected at the start of every form line.
    const std::string usage = UsageText("Rezezez");
    for (const char* form : {"usage: Rezezez --version\n", "       Rezezez -c [--f folder]", "       Rezezez -i [",
                             "       Rezezez -u [", "       Rezezez --build-web\n"})
        EXPECT_NE(std::string::npos, usage.find(form)) << form << " in\n" << usage;
}

// A zone is a file of the time-zone database, by a name that stays inside its folder, or a
// POSIX rule; any other value is refused, never taken as UTC.
TEST(OptionsTest, ATimeZoneNamesAZoneFileInsideTheDatabaseOrIsAPosixRule)
{
    // A small zone database is built: two zone files, a table that is no zone, a link that leads
    // outside the folder and a relative link that stays inside it.
    TSqlTestFolder folder;
    const std::string zones = folder.File("zoneinfo");
    std::filesystem::create_directories(zones + "/Europe");
    std::ofstream(zones + "/Europe/Berlin") << "TZif2 zone";
    std::ofstream(zones + "/Etc+5") << "TZif2 zone";
    std::ofstream(zones + "/zone.tab") << "# a table, no zone";
    std::ofstream(folder.File("Outside")) << "TZif2 zone outside";
    std::filesystem::create_symlink(folder.File("Outside"), zones + "/Escape");
    std::filesystem::create_symlink("Europe/Berlin", zones + "/Link");
    const struct {
        std::string zone;
        bool known;
    } cases[] = {
        {"Europe/Berlin", true},
        {":Europe/Berlin", true},
        {"Etc+5", true},
        {"Link", true},
        {"UTC-5", true},
        {"CET-1CEST", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"<+0330>-3:30", true},
        {"Not/AZone", false},
        {"Europe", false},
        {"zone.tab", false},
        {"Escape", false},
        {"../Outside", false},
        {"Europe/../../Outside", false},
        {"Europe/./Berlin", false},
        {"./Etc+5", false},
        {"/etc/passwd", false},
        {folder.File("Outside"), false},
        {"UTC", false},
        {"", false},
    };
    // Each name is checked against this folder, not the system's own zone database.
    for (const auto& entry : cases)
        EXPECT_EQ(entry.known, IsKnownTimeZone(entry.zone, zones)) << entry.zone;
    // UnknownTimeZone gives the value after "--tz:" when it is refused, and an empty string when
    // the zone is known or the option is absent.
    EXPECT_EQ(UnknownTimeZone(xtokens("-c --f a --tz:Not/AZone", " "), zones), "Not/AZone");
    EXPECT_EQ(UnknownTimeZone(xtokens("-c --tz:Europe/Berlin --stop", " "), zones), "");
    EXPECT_EQ(UnknownTimeZone(xtokens("-c --stop", " "), zones), "");
}

} // namespace
