#pragma once
// The POS road with the built program: a data folder configured for the fake connector's
// remote file device and the fake PMS, the program started and killed as a subprocess, and
// what the peers saw.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "base/src/generic/filesystem/folder_names.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "base/src/platform/program_time_scale.h"
#include "generic/filesystem/filesystem.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/program_process.h"

namespace road_test {

// Two invoices: a settled one with two lines and a payment, one transferred to a room.
constexpr char kSalesText[] = "9300,211,K1\n9301,102,1;11,6,00\n9301,102,2;11,4,00\n9302,101,1;111,10,00\n"
                              "9200,211,K2;101,55;112,3,00\n9201,102,1;11,3,00\n";
// Time limits of the program shortened for the road.
constexpr double kRoadScale = 0.02;
inline const std::string kTimeScale = ProgramTimeScale(kRoadScale);

// The web server's port from its first "activated" line in the log; false while there is
// none. A log that holds earlier starts is given from where this start began (LaunchLog).
inline bool FindWebPort(const std::string& log, int& port)
{
    static const std::regex line("gui: '[^']*:(\\d+)' activated");
    std::smatch found;
    if (!std::regex_search(log, found, line))
        return false;
    port = std::stoi(found[1].str());
    return true;
}
// The reference the postings automate (100.1) gives its remote file commands.
constexpr char kPostingsRef[] = "25601";
// What the fake PMS books of kSalesText: one posting per TAN.
inline const std::vector<std::string> kSalesBookings{"PostCharge 3,00", "PostCharge 4,00", "PostCharge 6,00",
                                                     "PostPayment -10,00"};

// A posting the fake PMS received: its action, TAN and amount.
struct TBooking {
    std::string Action;
    std::string Tan;
    std::string Amount;
    bool operator<(const TBooking& other) const
    {
        return std::tie(Action, Amount, Tan) < std::tie(other.Action, other.Amount, other.Tan);
    }
};

class RoadFixture : public testing::Test {
protected:
    // The line a started program logs once its console step is done.
    static constexpr char kStartLine[] = "service port: ";

    void SetUp() override
    {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Data());
        std::filesystem::create_directories(remote_.Path());
    }
    void TearDown() override
    {
        program_.reset();
        connector_.reset();
    }

    std::string Work() const { return folder_.File("work"); }
    std::string Data() const { return folder_.File("data"); }
    std::string LogFile() const { return Data() + "/logs/Rezezez.log"; }
    std::string Log() const { return TProgramProcess::ReadText(LogFile()); }
    std::string LocalFolder() const { return Data() + "/local/"; }
    std::string ArchiveFolder() const { return Data() + "/logs/postings/"; }
    std::string Sql(const std::string& statements) const { return QueryDatabaseFile(Data() + "/data.gwy", statements); }

    // The peers, and a data folder made by a first deactivated run and configured for them;
    // rbox is the device row's rBox column.
    void Prepare(std::vector<std::string> connectorOptions = {}, const std::string& rbox = "{}")
    {
        ASSERT_TRUE(pms_.Running());
        connectorOptions.insert(connectorOptions.end(), {"--auto-device", "--files", remote_.Path()});
        connector_ = std::make_unique<rat_test::TConnectorPeer>(connectorOptions);
        startLines_ = 0;
        program_ = Launch({"--stop"});
        ASSERT_TRUE(program_ && program_->Started());
        Stop();
        // The exchange folders are settings of the file device.
        const std::string config = "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES";
        Sql("DELETE FROM 'Interface.Config' WHERE Section IN ('System','ComServer','Communicator') AND Key IN "
            "('Active','StationNumber','IP','Port');" +
            config + "('System','Active','1');" + config + "('System','StationNumber','12');" + config +
            "('ComServer','IP','127.0.0.1');" + config + "('ComServer','Port','" + std::to_string(pms_.Port()) +
            "');" + config + "('Communicator','IP','127.0.0.1');" + config + "('Communicator','Port','" +
            std::to_string(connector_->Port) + "');"
            "INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0);"
            "DELETE FROM 'Interface.Config.Devices';"
            "INSERT INTO 'Interface.Config.Devices' VALUES(1,'pos','{\"DeviceType\":1,\"CommunicatorID\":7,"
            "\"LocalPath\":\"" + LocalFolder() + "\",\"RemotePath\":\"c:/pos/\"}','" + rbox + "');");
        std::filesystem::remove(LogFile());
    }

    std::unique_ptr<TProgramProcess> Launch(const std::vector<std::string>& options = {})
    {
        NoteLaunch();
        std::vector<std::string> arguments{"-c", "--f", Data()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<TProgramProcess>(arguments, Work(), folder_.File("out" + std::to_string(++runs_)),
                                                 std::vector<std::string>{timeScale_});
    }
    // Notes where the log ends as a program is started: its own lines come after.
    void NoteLaunch()
    {
        std::error_code missing;
        const uintmax_t size = std::filesystem::file_size(LogFile(), missing);
        launchedAt_ = missing ? 0 : size_t(size);
    }
    // The log from where the latest start began, without the lines of earlier starts.
    std::string LaunchLog() const
    {
        const std::string log = Log();
        return log.substr(std::min(launchedAt_, log.size()));
    }
    // Waits until the latest start's web server listens and notes its port.
    bool WaitWebPort(int& port) const
    {
        return WaitFor([&] { return FindWebPort(LaunchLog(), port); }, kTestPatienceMs);
    }
    // The configured program, active.
    void Start()
    {
        startLines_ = LogCount(kStartLine);
        program_ = Launch();
        ASSERT_TRUE(program_->Started());
    }
    // A clean stop once the program is up (a signal before it is would simply end it).
    void Stop()
    {
        EXPECT_TRUE(WaitFor([&] { return LogCount(kStartLine) > startLines_; })) << Log() << program_->Output();
        program_->Signal(SIGTERM);
        EXPECT_EQ(0, program_->Wait()) << program_->Output();
        program_.reset();
    }
    void Kill()
    {
        program_->Signal(SIGKILL);
        program_->Wait();
        program_.reset();
    }

    void WriteRemote(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(remote_.File(name), std::ios::binary) << bytes;
    }
    bool RemoteExists(const std::string& name) const { return std::filesystem::exists(remote_.File(name)); }
    // The tills' connector announces a file that changed to the program's folder monitor. A
    // file written after the program's first look is fetched only then.
    void AnnounceRemote(const std::string& name)
    {
        Json::Value notice;
        notice["cmd"] = "notice";
        notice["name"] = name;
        notice["action"] = 3;
        ASSERT_TRUE(connector_->Command(notice)["ok"].asBool());
    }

    // The "id" of every remote file command of the postings automate, over all links.
    std::vector<int> CommandIds()
    {
        std::vector<int> ids;
        Json::Value command;
        command["cmd"] = "state";
        const Json::Value state = connector_->Command(command);
        for (const Json::Value& connection : state["connections"])
            for (const Json::Value& frame : connection["frames"]) {
                if (frame["kind"].asUInt() != 53)
                    continue;
                XXML document(frame["data"].asString());
                if (std::string(document.Get("dc", "ref")) == kPostingsRef)
                    ids.push_back(std::stoi("0" + std::string(document.Get("dc", "id"))));
            }
        return ids;
    }

    // The data of every remote device set-up (kind 70) the connector received, over all links.
    std::vector<std::string> SetupData()
    {
        std::vector<std::string> setups;
        Json::Value command;
        command["cmd"] = "state";
        const Json::Value state = connector_->Command(command);
        for (const Json::Value& connection : state["connections"])
            for (const Json::Value& frame : connection["frames"])
                if (frame["kind"].asUInt() == 70)
                    setups.push_back(frame["data"].asString());
        return setups;
    }

    // The postings the fake PMS received, one per request.
    std::vector<TBooking> Postings()
    {
        std::vector<TBooking> postings;
        const int count = pms_.Count();
        for (int index = 0; index < count; ++index) {
            const std::string request = pms_.Request(index);
            for (const char* action : {"PostCharge", "PostPayment"})
                if (request.find(std::string("<") + action + ">") != std::string::npos ||
                    request.find(std::string("<") + action + " ") != std::string::npos)
                    postings.push_back({action, Element(request, "TAN"), Element(request, "Amount")});
        }
        return postings;
    }
    // One posting per TAN: what the fake PMS booked.
    std::vector<TBooking> Booked()
    {
        std::map<std::string, TBooking> byTan;
        for (const TBooking& posting : Postings())
            byTan.emplace(posting.Tan, posting);
        std::vector<TBooking> booked;
        for (const auto& [tan, posting] : byTan)
            booked.push_back(posting);
        std::sort(booked.begin(), booked.end());
        return booked;
    }
    // The actions and amounts of the bookings, sorted.
    std::vector<std::string> BookedAmounts()
    {
        std::vector<std::string> amounts;
        for (const TBooking& booking : Booked())
            amounts.push_back(booking.Action + " " + booking.Amount);
        std::sort(amounts.begin(), amounts.end());
        return amounts;
    }

    static std::string Element(const std::string& text, const std::string& name)
    {
        const size_t open = text.find("<" + name + ">");
        if (open == std::string::npos)
            return "";
        const size_t from = open + name.size() + 2;
        const size_t close = text.find("</" + name + ">", from);
        return close == std::string::npos ? "" : text.substr(from, close - from);
    }

    // The requests the fake PMS received per TAN it booked.
    std::map<std::string, int> RequestsPerTan()
    {
        std::map<std::string, int> counts;
        const Json::Value bookings = pms_.Command(TPmsPeer::Message("bookings"))["bookings"];
        for (const std::string& tan : bookings.getMemberNames())
            counts[tan] = bookings[tan].asInt();
        return counts;
    }
    // The lines of the failed-postings log in that folder; empty when there is none.
    static std::string FailedPostings(const std::string& folder)
    {
        return TProgramProcess::ReadText(folder + "/failpost.log");
    }
    // The lines of the program's log holding text.
    size_t LogCount(const std::string& text) const { return TProgramProcess::CountIn(Log(), text); }
    // LogCount as a function, for helpers outside the fixture.
    std::function<size_t(const char*)> LogCounter() const
    {
        return [this](const char* text) { return LogCount(text); };
    }
    // The number of pattern's group in the latest start's log, such as a listener's port; 0
    // when it did not come.
    int WaitLoggedPort(const std::string& pattern) const
    {
        int port = 0;
        EXPECT_TRUE(WaitFor([&] {
            std::smatch found;
            const std::string log = LaunchLog();
            if (!std::regex_search(log, found, std::regex(pattern)))
                return false;
            port = std::stoi(found[1].str());
            return true;
        })) << pattern << "\n" << Log();
        return port;
    }
    // The program logged the given number of POS orders as stored and as finished by their
    // posting automates (33 and 34).
    bool OrdersFinished(size_t orders) const
    {
        return LogCount("stored 'POS ") == orders &&
               LogCount("deleted by automate: 33.") + LogCount("deleted by automate: 34.") == orders;
    }

    // Nothing left of the sales file on either side.
    bool RoadDone() const
    {
        return !RemoteExists("HOTEL.EXP") && !RemoteExists("postings.pms") &&
               !std::filesystem::exists(LocalFolder() + "postings.pms");
    }

    // The sales file went its whole way: nothing left of it on either side, and the program
    // logged the end of the local file, which comes after its archive is written (until
    // then the archive folder may hold the plain copy or a part of the compressed one).
    bool SalesFileDone() const { return RoadDone() && LogCount("local postings.pms file deleted") > 0; }

    std::vector<std::string> Archived() const { return SortedFolderNames(ArchiveFolder()); }
    std::string Gunzipped(const std::string& name) const
    {
        const std::string target = folder_.File("unzipped");
        std::filesystem::remove(target);
        EXPECT_TRUE(XFileSystem().GunzipFile(ArchiveFolder() + name, target, true));
        return TProgramProcess::ReadText(target);
    }

    // The program's GWY_TIME_SCALE setting.
    std::string timeScale_ = kTimeScale;
    TSqlTestFolder folder_;
    TSqlTestFolder remote_;
    TPmsPeer pms_;
    std::unique_ptr<rat_test::TConnectorPeer> connector_;
    std::unique_ptr<TProgramProcess> program_;
    int runs_ = 0;
    size_t startLines_ = 0;
    // The log's size when the latest program was started.
    size_t launchedAt_ = 0;
};

} // namespace road_test
