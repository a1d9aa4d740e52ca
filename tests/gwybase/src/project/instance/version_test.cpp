/*
 * Checks that BuildStringOf turns a time stamp into day.hour.minute and gives "0" for text it
 * cannot read. Also checks that the program's own build string has that form and ends the version
 * text.
 */
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "project/instance/instance.h"
#include "project/instance/version.h"

TEST(VersionTest, BuildStringOfTimeStampIsDayHourMinute)
{
    EXPECT_EQ("28.09.28", BuildStringOf("Fri Dec 28 09:28:38 2018"));
    // A space-padded day becomes two digits: " 2" gives "02".
    EXPECT_EQ("02.23.05", BuildStringOf("xxx Mar  2 23:05:00 2026"));
    EXPECT_EQ("0", BuildStringOf("not a time stamp"));
}

namespace {

// "dd.dd.dd"
bool IsBuildString(const std::string& text)
{
    if (text.size() != 8)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions 2 and 5 must be dots and all others digits, as in "28.09.28".
        if (i % 3 == 2 ? text[i] != '.' : !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

TEST(VersionTest, ProgramBuildStringAndVersionText)
{
    EXPECT_TRUE(IsBuildString(TInstance::GetBuildString())) << TInstance::GetBuildString();
    EXPECT_EQ("4.812." + TInstance::GetBuildString(), GetVersionText());
}
