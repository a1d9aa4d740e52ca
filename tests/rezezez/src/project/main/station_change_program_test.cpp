// The built program restarted by a station change while the guest-list writer (1.1) waits for
// the connector to close INHOUSE.PMS. The connector answers the close only once the writer was
// told to stop, holds its answer to the move that follows and drops the link a while later:
// the writer still ends within the stop bound with its order kept, so the program stays up, the
// restart completes, the link comes back and the order writes the list once, under its reference.
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "gwybase/src/project/gui/gui_test_support.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace station_change {
namespace {

// The program's limits against each other stand on this scale: the task watchdog (75 s) ends
// the program 7.5 s after the restart began when the writer is still waiting then.
constexpr double kScale = 0.1;
const std::string kFixedScale = FixedTimeScale(kScale);
// The connector drops the link this long after it held the move: past the stop bound (2 s) and
// within the move's request time-out (60 s), as a connector that holds its answer and then goes.
constexpr int kDropAfterMs = static_cast<int>(50000 * kScale);
// The connector's delay of a frame.
constexpr int kFrameDelayMs = 100;
// The frame of a remote device going down.
constexpr int kDeviceDown = 91;
constexpr int kClose = 202;
constexpr int kMove = 211;
// The reference of the writer's remote file commands.
constexpr char kWriterRef[] = "257";
constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Station";
constexpr char kSettings[] = "/gwy/api/v1/interface/config/";
constexpr char kWritten[] = "written new remote file '";

class StationChangeProgramTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return port_; }

    // The configured program with an account for the settings and its web server on a free port.
    void PrepareSettings()
    {
        // The connector does not confirm the device going down: the writer learns of the link
        // only when it drops.
        Prepare({"--silent-down"});
        std::ofstream(Data() + "/accounts.txt")
            << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
        Sql("UPDATE 'Interface.Config' SET Value='0' WHERE Section='WebAccess' AND Key='Port';");
    }

    // The next command of that id from the writer on the next link to connect is held, with the
    // peer's further options of a hold.
    bool Hold(int id, const std::map<std::string, int>& options)
    {
        Json::Value hold;
        hold["cmd"] = "hold";
        hold["id"] = id;
        hold["ref"] = kWriterRef;
        for (const auto& [name, value] : options)
            hold[name] = value;
        return connector_->Command(hold)["ok"].asBool();
    }
    bool WaitHeld(int id)
    {
        Json::Value held;
        held["cmd"] = "wait_held";
        held["id"] = id;
        return connector_->Command(held)["ok"].asBool();
    }

    // A station change through the settings, as the page sends it: the interface restarts.
    void ChangeStation()
    {
        ASSERT_TRUE(WaitWebPort(port_)) << Log();
        const std::string session = LoginWhileBusy(kAdmin, kPassword);
        ASSERT_FALSE(session.empty()) << Log();
        const std::vector<std::string> headers{"x-gwy-session: " + session};
        ASSERT_TRUE(RequestWhileBusy("GET", kSettings, headers).Json().isObject()) << Log();
        const Json::Value answer =
            RequestWhileBusy("POST", kSettings, headers, R"({"data":[{"System-StationNumber":13}]})").Json();
        ASSERT_TRUE(answer["success"].asBool()) << answer << Log();
    }

    // The references of the log lines that match pattern (its group 1), in order.
    std::vector<std::string> Refs(const std::string& pattern) const
    {
        const std::regex line(pattern);
        std::vector<std::string> refs;
        const std::string log = Log();
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            refs.push_back((*it)[1].str());
        return refs;
    }
    // The writer's orders the program stored, and those it finished.
    std::vector<std::string> Stored() const { return Refs("ref: (\\d+) stored 'authorization switch'"); }
    std::vector<std::string> Finished() const { return Refs("ref: (\\d+) deleted by automate: 1\\.1"); }

    // The links the program opened so far.
    int Links()
    {
        Json::Value count;
        count["cmd"] = "wait_connections";
        count["count"] = 0;
        return connector_->Command(count)["count"].asInt();
    }

    int port_ = 0;
};

TEST_F(StationChangeProgramTest, WriterStoppedWhileClosingEndsInTimeAndItsOrderWritesTheListAfterTheRestart)
{
    timeScale_ = kFixedScale;
    PrepareSettings();
    // The close is answered a frame's delay after the device goes down with the restart.
    ASSERT_TRUE(Hold(kClose, {{"release_kind", kDeviceDown}, {"release_ms", kFrameDelayMs}}));
    ASSERT_TRUE(Hold(kMove, {{"drop_ms", kDropAfterMs}}));
    // The start's authorization switches have the writer write the list.
    Start();
    ASSERT_TRUE(WaitHeld(kClose)) << Log();
    ASSERT_TRUE(WaitFor([&] { return LogCount("1.1 change state to 'close remote file inhouse.pms'") > 0; })) << Log();
    const std::vector<std::string> taken = Refs("automate: 1\\.1 change state to 'busy' processing ref: (\\d+)");
    ASSERT_FALSE(taken.empty()) << Log();
    const std::string ref = taken.back();
    ASSERT_NO_FATAL_FAILURE(ChangeStation());

    // The restart completes and the link comes back, unless the program ends.
    int exitCode = TProgramProcess::kNotEnded;
    ASSERT_TRUE(WaitFor([&] {
        exitCode = program_->Wait(0);
        return exitCode != TProgramProcess::kNotEnded || (LogCount("interface restarted") > 0 && Links() >= 2);
    })) << Log();
    ASSERT_EQ(exitCode, TProgramProcess::kNotEnded) << "the program ended\n" << program_->Output() << Log();
    EXPECT_EQ(LogCount("task: no response"), 0u) << Log();
    ASSERT_TRUE(connector_->Wait("wait_gwy"));
    // The list is written over the new link.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> finished = Finished();
        return std::count(finished.begin(), finished.end(), ref) > 0 && LogCount(kWritten) > 0 &&
               Stored().size() == finished.size();
    })) << Log();
    Stop();
    // The order in hand at the change was kept over the restart and finished once; no order is
    // lost or finished twice, and the list was written once.
    std::vector<std::string> stored = Stored();
    std::vector<std::string> finished = Finished();
    std::sort(stored.begin(), stored.end());
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, stored) << Log();
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
    EXPECT_EQ(LogCount(kWritten), 1u) << Log();
    EXPECT_TRUE(RemoteExists("HOTEL.IMP"));
    EXPECT_FALSE(RemoteExists("INHOUSE.PMS"));
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Messages' WHERE Automate=1 AND TimeStamp NOT NULL;"));
}

} // namespace
} // namespace station_change
