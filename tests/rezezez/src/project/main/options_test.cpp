// The options of the command line: what counts as one, the folder after "--f", and the
// values that options need.
#include <gtest/gtest.h>

#include "project/main/options.h"

namespace {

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
    for (const auto& entry : cases)
        EXPECT_EQ(entry.unknown, UnknownOption(xtokens(entry.line, " "))) << entry.line;
}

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
    EXPECT_EQ(CommandLineFault(xtokens("-c --f", " ")), "option '--f' needs a value");
    EXPECT_EQ(CommandLineFault(xtokens("-c -x", " ")), "unknown option '-x'");
    EXPECT_EQ(CommandLineFault(xtokens("-c --f data", " ")), "");
}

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
    EXPECT_EQ(EmptyArgument({"-c", "--f", "a"}), "");
    EXPECT_EQ(EmptyArgument({"-c", "", "a"}), "argument 2 is empty");
    EXPECT_EQ(EmptyArgument({"  "}), "argument 1 is empty");
}

TEST(OptionsTest, UsageNamesEveryForm)
{
    const std::string usage = UsageText("Rezezez");
    for (const char* form : {"usage: Rezezez --version\n", "       Rezezez -c [--f folder]", "       Rezezez -i [",
                             "       Rezezez -u [", "       Rezezez --build-web\n"})
        EXPECT_NE(std::string::npos, usage.find(form)) << form << " in\n" << usage;
}

} // namespace
