// The options of the command line: what counts as one, and the folder after "--f".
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
        // A folder named like an option is a folder.
        {"-c --f --bogus", ""},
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

TEST(OptionsTest, UsageNamesEveryForm)
{
    const std::string usage = UsageText("Rezezez");
    for (const char* form : {"usage: Rezezez --version\n", "       Rezezez -c [--f folder]", "       Rezezez -i [",
                             "       Rezezez -u [", "       Rezezez --build-web\n"})
        EXPECT_NE(std::string::npos, usage.find(form)) << form << " in\n" << usage;
}

} // namespace
