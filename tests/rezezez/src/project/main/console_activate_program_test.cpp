// The built program's console switches the interface on: a start that fails is answered with
// its reason as soon as it failed.
#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

using ConsoleActivateProgramTest = ConsoleProgramFixture;

TEST_F(ConsoleActivateProgramTest, ActivateWithoutAStationIdAnswersWhyTheStartFailed)
{
    program_->Signal(SIGTERM);
    ASSERT_EQ(0, program_->Wait()) << Log();
    QueryDatabaseFile(Data() + "/data.gwy", "DELETE FROM 'Interface.Config' WHERE Section='System' AND "
                                            "Key='StationNumber'; INSERT INTO 'Interface.Config'(Section,Key,Value) "
                                            "VALUES('System','StationNumber','0');");
    std::filesystem::remove(Data() + "/logs/Rezezez.log");
    StartProgram("");
    port_ = std::atoi(ServicePort().c_str());
    ASSERT_GT(port_, 0) << Log();

    auto client = LogIn();
    client->Send("activate\r\n");
    ASSERT_TRUE(client->ReadUntil(kConsolePrompt)) << client->Read();
    const std::string answer = client->Take(kConsolePrompt);
    EXPECT_NE(std::string::npos, answer.find("interface start failed: no valid station id configured\r\n")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("no change within")) << answer;
    // Dots, if any, come without padding.
    EXPECT_EQ(std::string::npos, answer.find('\0')) << answer;
    // The log's writer thread files the line after the answer may have gone out.
    EXPECT_TRUE(WaitFor([&] {
        return Log().find("interface startup failed - no valid station id configured") != std::string::npos;
    })) << Log();
}

} // namespace
