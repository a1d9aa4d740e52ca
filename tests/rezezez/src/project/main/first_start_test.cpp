// A start that does not activate says why and what to do, once in the log and in the
// dashboard's state; the first activation an operator asks for is kept, so later starts
// activate by themselves.
#include <fstream>
#include <optional>
#include <regex>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace {

constexpr char kFirstAdmin[] = "admin";
constexpr char kFirstPassword[] = "Adm1n-First";
constexpr char kActivated[] = "halvik communication activated";
constexpr char kNotActive[] = "interface not active: ";
constexpr int kActivateEvent = 11101;
constexpr char kActivateLine[] = " activate interface";
constexpr int kPressAgainMs = 5000;

class FirstStartTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return webPort_; }

    // The data folder for the peers with an all-roles account, the web server on a free
    // port, "System"/"Active" as a new data folder has it (absent) and the station id given.
    void Configure(const std::string& station)
    {
        std::ofstream(Data() + "/accounts.txt") << kFirstAdmin << ";"
                                                << guitest::StoredHash(kFirstAdmin, kFirstPassword)
                                                << ";Administrator;0xFFFF;4\n";
        std::filesystem::remove(LogFile());
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE (Section='WebAccess' AND Key='Port') OR "
            "(Section='System' AND Key IN ('Active','StationNumber'));"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0'),"
            "('System','StationNumber','" + station + "');");
    }
    // Starts the program with the options and waits for its web server.
    void StartWith(const std::vector<std::string>& options)
    {
        startLines_ = LogCount(kStartLine);
        program_ = Launch(options);
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitFor([&] { return LogCount(kStartLine) > startLines_; }, 60000)) << Log();
        ASSERT_TRUE(WaitWebPort(webPort_)) << Log();
    }
    // The dashboard's reason for the interface ("" for none), as a page that sets up its
    // session gets it; nothing when no dashboard answer came. A busy GUI is asked again.
    std::optional<std::string> InterfaceReason()
    {
        std::optional<std::string> reason;
        WaitFor([&] {
            const std::string session = Login(kFirstAdmin, kFirstPassword);
            if (session.empty())
                return false;
            const guitest::TAnswer answer = Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + session});
            const Json::Value setup = answer.Json();
            if (answer.Status != 200 || !setup.isObject() || !setup["state"].isObject())
                return false;
            reason = setup["state"]["reason"]["interface"].asString();
            return true;
        });
        return reason;
    }
    // A warning line ("[4] date time text") ends with the text.
    bool LoggedAsWarning(const std::string& text) const
    {
        return std::regex_search(Log(), std::regex("(^|\n)\\[4\\] [^\n]*" + text + "\r?(\n|$)"));
    }

    int webPort_ = 0;
};

} // namespace

TEST_F(FirstStartTest, AStartThatDoesNotActivateSaysWhatToDoOnce)
{
    struct Case {
        const char* name;
        std::string station;
        std::vector<std::string> options;
        std::string reason;
        bool warning;
    };
    const Case cases[] = {
        {"new data folder without a station id", "0", {}, "switched off: set the station id, then press Activate", true},
        {"station id set, never activated", "12", {}, "switched off: press Activate", true},
        // Asked for: told, not warned.
        {"started with --stop", "12", {"--stop"}, "started with --stop: press Activate", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.station);
        StartWith(c.options);
        EXPECT_EQ(InterfaceReason(), std::optional<std::string>(c.reason)) << Log();
        const std::string line = kNotActive + c.reason;
        // The log writer takes its lines in rounds: the web server's line may come first.
        ASSERT_TRUE(WaitFor([&] { return LogCount(line) > 0; }, 60000)) << Log();
        EXPECT_EQ(LogCount(line), 1u) << Log();
        EXPECT_EQ(LoggedAsWarning(line), c.warning) << Log();
        // Nothing was tried: no activation, no failure of one.
        EXPECT_EQ(LogCount(kActivated), 0u) << Log();
        EXPECT_EQ(LogCount("interface startup"), 0u) << Log();
        Stop();
    }
}

TEST_F(FirstStartTest, ActivateOnceAndLaterStartsActivateByThemselves)
{
    Configure("12");
    StartWith({});
    ASSERT_EQ(InterfaceReason(), std::optional<std::string>("switched off: press Activate")) << Log();
    {
        guitest::TWsPage page(*this, kFirstAdmin, kFirstPassword, "tab1");
        ASSERT_EQ(page.Status, 101);
        // A page message that finds the GUI busy is dropped: pressed again until it is taken.
        ASSERT_TRUE(WaitFor([&] {
            page.Send(kActivateEvent);
            return WaitFor([&] { return LogCount(kActivateLine) > 0; }, kPressAgainMs);
        }, 60000)) << Log();
        ASSERT_TRUE(WaitFor([&] { return LogCount(kActivated) > 0; }, 60000)) << Log();
    }
    EXPECT_TRUE(WaitFor([&] { return InterfaceReason() == std::optional<std::string>(""); }, 60000)) << Log();
    Stop();
    EXPECT_EQ(Sql("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='Active';"), "1");

    StartWith({});
    EXPECT_TRUE(WaitFor([&] { return LogCount(kActivated) == 2; }, 60000)) << Log();
    EXPECT_EQ(LogCount(kNotActive), 1u) << "only the first start was switched off\n" << Log();
    EXPECT_EQ(InterfaceReason(), std::optional<std::string>("")) << Log();
    Stop();
}
