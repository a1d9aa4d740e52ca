// The built program's web console, through the Console page's WebSocket, answers a command as
// the telnet console does: switching on an interface whose data folder has no station id
// answers why the start failed, not only the next prompt.
#include <fstream>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace web_console {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Console";
constexpr char kStartFailed[] = "interface start failed: no valid station id configured\r\n";

using guitest::ConsoleLine;
using WebConsoleProgramTest = TStoppedProgramTest;

TEST_F(WebConsoleProgramTest, ASwitchOnThatFailsIsAnsweredWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    std::ofstream(Data() + "/accounts.txt")
        << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
    QueryDatabaseFile(Data() + "/data.gwy", "DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"
                                            "INSERT INTO 'Interface.Config'(Section,Key,Value) "
                                            "VALUES('WebAccess','Port','0');");
    // Without "--stop": the new data folder's interface tries to start and stays off.
    auto program = Run("second.out", {"-c", "--f", Data()}, {});
    ASSERT_TRUE(WaitWebPort()) << Log();
    guitest::TWsPage page(*this, kAdmin, kPassword, "tab1");
    ASSERT_EQ(page.Status, 101);
    page.Send(ConsoleLine(""));
    ASSERT_NE(page.ReadEvent(16)["buffer"].asString().find(":/ # "), std::string::npos) << Log();

    for (const char* command : {"activate", "restart gwy"}) {
        page.Send(ConsoleLine(command));
        const Json::Value answer = page.ReadEvent(16);
        const std::string buffer = answer["buffer"].asString();
        EXPECT_TRUE(answer["success"].asBool()) << command;
        EXPECT_NE(buffer.find(kStartFailed), std::string::npos) << command << "\n" << buffer << Log();
        // The result comes before the next prompt, as on the telnet console.
        EXPECT_LT(buffer.find(kStartFailed), buffer.rfind(":/ # ")) << command << "\n" << buffer;
        EXPECT_EQ(buffer.find("no change within"), std::string::npos) << command << "\n" << buffer;
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait()) << Log();
}

} // namespace web_console
