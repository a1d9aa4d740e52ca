// A second program whose console port is the first one's: its console listens on another
// port, keeps it in its settings and says so in one warning, so that an operator who telnets
// to the known port does not reach the other program's console unwarned.
#include <regex>

#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

using ConsolePortMoveProgramTest = ConsoleProgramFixture;

TEST_F(ConsolePortMoveProgramTest, AMovedConsolePortIsStoredAndTold)
{
    const std::string data = folder_.File("second-data");
    const std::string work = folder_.File("second-work");
    const std::string log = data + "/logs/Rezezez.log";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(work);
    const auto servicePort = [&] {
        std::smatch found;
        const std::string text = TProgramProcess::ReadText(log);
        return std::regex_search(text, found, std::regex("service port: ([^\r\n]+)")) ? found[1].str() : "";
    };
    {
        // A first run makes the second program's database.
        TProgramProcess first({"-c", "--f", data, "--stop"}, work, folder_.File("second-first.out"), environment_);
        ASSERT_TRUE(WaitFor([&] { return !servicePort().empty(); })) << TProgramProcess::ReadText(log);
        first.Signal(SIGTERM);
        ASSERT_EQ(0, first.Wait());
    }
    const std::string asked = std::to_string(port_);
    QueryDatabaseFile(data + "/data.gwy", "DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port';"
                                          "INSERT INTO 'Interface.Config'(Section,Key,Value) "
                                          "VALUES('Debug','Port','" + asked + "');");
    std::filesystem::remove(log);
    TProgramProcess second({"-c", "--f", data, "--stop"}, work, folder_.File("second.out"), environment_);
    ASSERT_TRUE(WaitFor([&] { return !servicePort().empty(); })) << TProgramProcess::ReadText(log);
    const std::string moved = servicePort();
    EXPECT_GT(std::atoi(moved.c_str()), 0) << moved;
    EXPECT_NE(moved, asked);
    const std::regex line("\\[4\\] [^\\n]* console: service port " + asked + " is taken, moved to " + moved +
                          ", stored in the setting \"Debug\"/\"Port\": later starts keep it\\r?\\n");
    EXPECT_TRUE(WaitFor([&] { return std::regex_search(TProgramProcess::ReadText(log), line); }))
        << TProgramProcess::ReadText(log);
    second.Signal(SIGTERM);
    ASSERT_EQ(0, second.Wait()) << TProgramProcess::ReadText(log);
    EXPECT_EQ(QueryDatabaseFile(data + "/data.gwy",
                                "SELECT Value FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port';"),
              moved);
    // The first program's console is still where its operator knows it.
    auto client = LogIn();
    client->Send("select 12345+54321\r\n");
    EXPECT_TRUE(client->ReadUntil("66666")) << client->Read();
}

} // namespace
