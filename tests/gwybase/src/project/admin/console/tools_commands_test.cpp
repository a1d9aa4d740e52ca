// "time", "find", "ipconfig", "getip", "ping" and "xxx".
#include <gtest/gtest.h>

#include "console_instance_fixture.h"
#include "platform/regex.h"

namespace {

using consoletest::TInstanceConsole;

TEST(ToolsCommandsTest, TimeTurnsAStoredNumberIntoADate)
{
    TInstanceConsole console;
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"time 536870912", "2001.01.01 00:00:01.000\r\n"},
        {"time -536870912", "2000.12.31 23:59:59.000\r\n"},
        {"time 9223372036854775806", "invalid timestamp\r\n"},
        {"time 99999999999999999999999", "invalid timestamp\r\n"},
        {"time 9223372036854775808", "invalid timestamp\r\n"},
        {"time -99999999999999999999", "invalid timestamp\r\n"},
    };
    // Each case pairs a stored number with its reply. A value past the 64-bit range
    // (9223372036854775808 and beyond), or one too large to become a date, gives "invalid
    // timestamp".
    for (const auto& c : cases)
        EXPECT_EQ(console.Run(c.line), c.reply) << c.line;
    // With no number, with 0, with text that is not a number, or as "timezone", the command prints
    // the current time with its dst and gmt fields.
    const platform::TRegex nowLine(R"(^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} dst: [01] gmt: -?\d+\r\n$)", 0);
    for (const char* now : {"time", "time 0", "time abc", "timezone"}) {
        const std::string reply = console.Run(now);
        EXPECT_TRUE(nowLine.Search(reply)) << now << ": " << reply;
    }
}

TEST(ToolsCommandsTest, FindNetworkConfigAndProjectText)
{
    TInstanceConsole console;
    EXPECT_EQ(console.Run("find guest"), "fts not enabled\r\n");
    // Once the connection is closed, the reply turns from the fts message to "database not
    // connected".
    console.Db.Master->GetConnection()->Close();
    EXPECT_EQ(console.Run("find guest"), "database not connected\r\n");
    EXPECT_EQ(console.Run("ipconfig"), "not supported\r\n");
    // "ipconfigure all" gets the same reply as "ipconfig", as does "ipconfigx" in the web table
    // test.
    EXPECT_EQ(console.Run("ipconfigure all"), "not supported\r\n");
    EXPECT_EQ(console.Run("xxx hello"), "");
    EXPECT_EQ(console.Run("Xxx ignored"), "");
    // The rest of the line after "xxx", leading space included, is kept as project text. "Xxx"
    // matches nothing and leaves no text.
    EXPECT_EQ(console.Host.ProjectTexts(), std::vector<std::string>{" hello"}) << "the comparison is case-sensitive";
}

TEST(ToolsCommandsTest, GetIpListsTheAddressesOfAHost)
{
    TInstanceConsole console;
    const std::string reply = console.Raw("getip localhost");
    // The reply opens with the host name in colour 15, and each address follows on its own line in
    // colour 220, indented by one space.
    EXPECT_EQ(reply.rfind("\033[38;5;15m\r\nlocalhost\r\n\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\033[38;5;220m 127.0.0.1\r\n"), std::string::npos) << reply;
}

TEST(ToolsCommandsTest, PingWritesTheToolsReportAtOnce)
{
    TInstanceConsole console;
    const std::string reply = console.Run("ping 127.0.0.1");
    EXPECT_EQ(reply.rfind("\r\n", 0), 0u) << reply;
    const bool ran = reply.find("pinging ") != std::string::npos;
    const bool refused = reply.find("sorry, ") != std::string::npos;
    // Either outcome is accepted: the ping ran, or it was refused with a "sorry, " line.
    EXPECT_TRUE(ran || refused) << reply;
}

} // namespace
