// The built program says why a part does not work: one log line per change (not one per
// retry) with the address that failed, and the reason in the dashboard's state. Debug lines
// go to the log, not to standard error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <regex>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace {

constexpr char kReasonAdmin[] = "admin";
constexpr char kReasonPassword[] = "Adm1n-Reason";

// A port of 127.0.0.1: held by a listener that never accepts, or closed (bound without
// listening: connections are refused, and no other socket can take the port meanwhile).
class TReasonPort {
public:
    explicit TReasonPort(bool held)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        if (held) {
            EXPECT_EQ(::listen(socket_, 1), 0);
        }
    }
    ~TReasonPort()
    {
        if (socket_ != -1)
            ::close(socket_);
    }
    TReasonPort(const TReasonPort&) = delete;
    TReasonPort& operator=(const TReasonPort&) = delete;

    std::string Text() const { return std::to_string(port_); }

private:
    int socket_ = -1;
    int port_ = 0;
};

class StateReasonProgramTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return webPort_; }

    // The data folder for the peers with an all-roles account, the web server on a free
    // port, and the settings given as (section, key, value).
    void Configure(const std::vector<std::array<std::string, 3>>& settings)
    {
        std::ofstream(Data() + "/accounts.txt") << kReasonAdmin << ";"
                                                << guitest::StoredHash(kReasonAdmin, kReasonPassword)
                                                << ";Administrator;0xFFFF;4\n";
        // The start line of an earlier run must not end the next run's wait.
        std::filesystem::remove(LogFile());
        Prepare();
        std::string statements = "DELETE FROM 'Interface.Config' WHERE (Section='WebAccess' AND Key='Port') OR "
                                 "(Section='System' AND Key='StationPort');"
                                 "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');";
        for (const auto& [section, key, value] : settings)
            statements += "DELETE FROM 'Interface.Config' WHERE Section='" + section + "' AND Key='" + key +
                          "';INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('" + section + "','" + key +
                          "','" + value + "');";
        Sql(statements);
    }
    // Starts the program with its standard error in a file, and waits for its web server.
    void StartWeb()
    {
        startLines_ = LogCount(kStartLine);
        NoteLaunch();
        program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                     folder_.File("web.out"),
                                                     std::vector<std::string>{road_test::kTimeScale},
                                                     GWY_PROGRAM_PATH, ErrorFile());
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitWebPort(webPort_)) << Log();
    }
    std::string ErrorFile() const { return folder_.File("web.err"); }

    // The dashboard's state as a page that sets up its session gets it.
    Json::Value DashboardState()
    {
        if (session_.empty())
            session_ = Login(kReasonAdmin, kReasonPassword);
        return Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + session_}).Json()["state"];
    }
    // The level of the first log line that holds the text; 0 without one. Lines read
    // "[level] date time text".
    int LevelOf(const std::string& text) const
    {
        const std::string log = Log();
        const size_t at = log.find(text);
        if (at == std::string::npos)
            return 0;
        const size_t start = log.rfind('\n', at) + 1;
        return log[start] == '[' ? std::atoi(log.c_str() + start + 1) : 0;
    }

    int webPort_ = 0;
    std::string session_;
};

} // namespace

TEST_F(StateReasonProgramTest, EachPartThatFailsSaysWhyOnceAndTheDashboardShowsIt)
{
    const TReasonPort closedPms(false);
    const TReasonPort closedConnector(false);
    const TReasonPort heldStationPort(true);
    // A line that says why, and a line each try writes ("" for a part that does not retry).
    struct Said {
        std::string reason;
        std::string eachTry;
    };
    struct Case {
        const char* name;
        std::vector<std::array<std::string, 3>> settings;
        std::vector<Said> lines;
        // The dashboard state's "reason" members.
        std::map<std::string, std::string> reasons;
    };
    const std::string pms = "127.0.0.1:" + closedPms.Text();
    const std::string connector = "127.0.0.1:" + closedConnector.Text();
    const std::string listen = "gwy server failed, socket error: 10048 (port: " + heldStationPort.Text() + ")";
    const Case cases[] = {
        {"no station id",
         {{"System", "StationNumber", "0"}},
         {{"interface startup failed - no valid station id configured", ""}},
         {{"interface", "start failed: no valid station id configured; set the station id, then press Activate"}}},
        {"own server port taken",
         {{"System", "StationPort", heldStationPort.Text()}},
         {{"interface not active: " + listen, "interface startup failed - retry in 60 seconds"}},
         {{"interface", "start failed: " + listen + "; tried again every 60 seconds, or press Activate"}}},
        {"PMS and connector unreachable",
         {{"ComServer", "Port", closedPms.Text()}, {"Communicator", "Port", closedConnector.Text()}},
         {{"halvik: PMS " + pms + " unreachable: connection refused", "halvik: network error 10061"},
          {"rat: connecting server " + connector + " failed, error: 10061, connection refused",
           "rat: connecting server " + connector + " failed again"}},
         {{"comserver", "PMS " + pms + " unreachable: connection refused"},
          {"rbox", "connector " + connector + " unreachable: connection refused"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.clear();
        Configure(c.settings);
        StartWeb();
        for (const Said& said : c.lines) {
            ASSERT_TRUE(WaitFor([&] { return LogCount(said.reason) > 0; }, 60000)) << said.reason << "\n" << Log();
            if (!said.eachTry.empty()) {
                ASSERT_TRUE(WaitFor([&] { return LogCount(said.eachTry) >= 2; }, 60000)) << said.eachTry << Log();
                EXPECT_EQ(LogCount(said.reason), 1u) << "not repeated on each try: " << said.reason << "\n" << Log();
            }
            EXPECT_GE(LevelOf(said.reason), 1) << Log();
            EXPECT_LE(LevelOf(said.reason), 4) << said.reason;
        }
        Json::Value state;
        ASSERT_TRUE(WaitFor([&] {
            state = DashboardState();
            return state["reason"].size() == c.reasons.size();
        }, 60000)) << state << Log();
        for (const auto& [part, reason] : c.reasons)
            EXPECT_EQ(state["reason"][part].asString(), reason) << state;
        // A failed start is told apart from a deactivation.
        EXPECT_EQ(state["startFailed"].asBool(), c.reasons.count("interface") == 1) << state;
        Stop();
    }
}

TEST_F(StateReasonProgramTest, DebugLinesGoToTheLogAndNotToStandardError)
{
    Configure({{"System", "StationNumber", "0"}});
    StartWeb();
    // A log-in or a request that finds the GUI busy is answered 503 and never read: both are
    // asked again.
    session_ = LoginWhileBusy(kReasonAdmin, kReasonPassword);
    ASSERT_FALSE(session_.empty()) << Log();
    // A body that is no JSON: its debug line goes to the log.
    const guitest::TAnswer answer =
        RequestWhileBusy("POST", "/gwy/api/v1/db/Rooms/", {"x-gwy-session: " + session_}, "{not json");
    ASSERT_EQ(answer.Status, 200) << answer.Head << answer.Body;
    EXPECT_TRUE(WaitFor([&] { return LevelOf("gui: GetJson json parser failed -> 9 bytes") == 7; })) << Log();
    // A second program on the data folder in use ends with the exception's message for the
    // person who started it, and nothing on standard error.
    const std::string secondError = folder_.File("second.err");
    TProgramProcess second({"-c", "--f", Data()}, Work(), folder_.File("second.out"), {road_test::kTimeScale},
                           GWY_PROGRAM_PATH, secondError);
    EXPECT_NE(second.Wait(), 0) << "the data folder is in use";
    EXPECT_TRUE(std::regex_search(second.Output(), std::regex("(^|\n)database file already in use\r?\n")))
        << second.Output();
    Stop();
    for (const std::string& file : {ErrorFile(), secondError})
        for (const char* debug : {"GetJson", "File: ", "Line: ", "TRAT::", "TCommunicationHandler::", "xml failed"})
            EXPECT_EQ(TProgramProcess::ReadText(file).find(debug), std::string::npos)
                << debug << " in " << TProgramProcess::ReadText(file);
}
