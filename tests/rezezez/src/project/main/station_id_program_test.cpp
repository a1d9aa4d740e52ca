// The built program's station id: the settings API refuses a value that is no station id, an
// empty one too, and a stored value that is none is what a switch-on reports, on the page's
// console as on telnet.
#include <fstream>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace station_id {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Station";
constexpr char kSettings[] = "/gwy/api/v1/interface/config/";
constexpr char kNoStation[] = "interface start failed: no valid station id configured\r\n";

using StationIdProgramTest = TStoppedProgramTest;

std::string StoredStation(const std::string& data)
{
    return QueryDatabaseFile(data + "/data.gwy", "SELECT Value FROM 'Interface.Config' WHERE Section='System' AND "
                                                 "Key='StationNumber';");
}

TEST_F(StationIdProgramTest, NoStationIdIsSavedAndAStoredOneOutOfRangeIsReported)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    std::ofstream(Data() + "/accounts.txt")
        << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
    QueryDatabaseFile(Data() + "/data.gwy", "UPDATE 'Interface.Config' SET Value='0' WHERE Section='WebAccess' AND "
                                            "Key='Port';");
    for (const std::string stored : {"", "70000"}) {
        SCOPED_TRACE("stored '" + stored + "'");
        QueryDatabaseFile(Data() + "/data.gwy", "UPDATE 'Interface.Config' SET Value='" + stored +
                                                    "' WHERE Section='System' AND Key='StationNumber';");
        std::filesystem::remove(Data() + "/logs/Rezezez.log");
        port_ = 0;
        auto program = Run("run.out", {});
        ASSERT_TRUE(WaitWebPort()) << Log();
        guitest::TWsPage page(*this, kAdmin, kPassword, "tab1");
        ASSERT_EQ(page.Status, 101);
        const std::vector<std::string> session{"x-gwy-session: " + page.Session};
        const Json::Value form = RequestWhileBusy("GET", kSettings, session).Json();
        ASSERT_TRUE(form.isObject()) << Log();
        // Values that are no station id are refused with a hint, and nothing is stored.
        for (const char* posted : {R"("")", "null", "70000", "-5", R"("abc")"}) {
            const std::string body = std::string(R"({"data":[{"System-StationNumber":)") + posted + "}]}";
            const Json::Value answer = RequestWhileBusy("POST", kSettings, session, body).Json();
            EXPECT_FALSE(answer["success"].asBool()) << posted << " " << answer;
            EXPECT_EQ(answer["item"].asString(), "System-StationNumber") << posted;
            EXPECT_FALSE(answer["hint"].asString().empty()) << posted;
        }
        // A switch-on tells why the interface stays off, as it does for "0" or "abc".
        page.Send(guitest::ConsoleLine(""));
        ASSERT_NE(page.ReadEvent(16)["buffer"].asString().find(":/ # "), std::string::npos) << Log();
        page.Send(guitest::ConsoleLine("activate"));
        const std::string buffer = page.ReadEvent(16)["buffer"].asString();
        EXPECT_NE(buffer.find(kNoStation), std::string::npos) << buffer << Log();
        program->Signal(SIGTERM);
        ASSERT_EQ(0, program->Wait()) << Log();
        EXPECT_EQ(StoredStation(Data()), stored);
    }
}

} // namespace station_id
