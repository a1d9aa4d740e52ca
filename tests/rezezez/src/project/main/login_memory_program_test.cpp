// The built program gives back what its web log-ins hold once the sweeper has removed their
// sessions, whatever the interface's state and the audit setting: after a round of log-ins
// through login.json that load no page, and the sweeper's period, the program's resident
// memory is back where it was before the round.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/src/platform/program_time_scale.h"
#include "base/src/platform/resident_figures.h"
#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace login_memory {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Memory";
// Log-ins of a round at most; a round ends once its sessions hold more than a fifth of the
// program's memory, twice what may stay after the sweep.
constexpr size_t kMostLogIns = 1000;
// Log-ins between two looks at the program's memory.
constexpr size_t kLogInsPerLook = 10;
// Pages logging in at once.
constexpr int kPages = 4;
// Each log-in of the round comes from a page with a long nonce, which its session keeps:
// what a log-in holds then stands well out of the program's own memory. The nonce goes in the
// Referer of both requests of a log-in, whose heads stay below the server's 64 KiB.
constexpr size_t kNonceLength = 60000;
// A session never used ends after the idle limit (2700 s, 54 s at the time scale: the few
// log-ins of a round end before it, also on a busy active interface of a loaded machine) and
// goes at the next sweep (60 s, 1.2 s); a loaded machine may stretch both.
constexpr uint32_t kSweptWithinMs = 600000;
constexpr char kRegistered[] = "gui: register session";
constexpr char kRemoved[] = "gui: remove invalid session";
constexpr char kActivated[] = "halvik communication activated";

// Freed memory is reused at once and its pages go back to the system, as the sweeper has the
// allocator of a build without address checks do.
const std::vector<std::string> kEnvironment{
    ProgramTimeScale(0.02), "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"};

// The interface the log-ins meet: deactivated ("--stop"), or active with the fake PMS and the
// audit switched off, so that nothing but the sweeper removes a session.
struct TInterface {
    const char* Name;
    bool Active;
};

class LoginMemoryProgramTest : public TStoppedProgramTest, public testing::WithParamInterface<TInterface> {
protected:
    // The program with an all-roles account (no idle limit), listening on its web port.
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(MakeDatabase(kEnvironment));
        std::ofstream(Data() + "/accounts.txt")
            << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
        // At the time scale the default would leave a request 0.3 s.
        std::string settings = Setting("WebAccess", "Port", "0") + Setting("WebAccess", "RequestTimeout", "86400");
        if (GetParam().Active) {
            pms_ = std::make_unique<TPmsPeer>();
            ASSERT_TRUE(pms_->Running());
            settings += Setting("System", "Active", "1") + Setting("System", "StationNumber", "12") +
                        Setting("ComServer", "IP", "127.0.0.1") +
                        Setting("ComServer", "Port", std::to_string(pms_->Port())) + Setting("Debug", "Audit", "0") +
                        "INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0);";
        }
        QueryDatabaseFile(Data() + "/data.gwy", settings);
        program_ = GetParam().Active ? Run("second.out", {"-c", "--f", Data()}, kEnvironment)
                                     : Run("second.out", kEnvironment);
        ASSERT_TRUE(WaitWebPort()) << Log();
        if (GetParam().Active) {
            ASSERT_TRUE(WaitFor([&] { return LogCount(kActivated) > 0; })) << Log();
        }
        pid_ = process_status::ProcessIn(Work());
        ASSERT_GT(pid_, 0);
    }
    static std::string Setting(const std::string& section, const std::string& key, const std::string& value)
    {
        return "DELETE FROM 'Interface.Config' WHERE Section='" + section + "' AND Key='" + key +
               "';INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('" + section + "','" + key + "','" +
               value + "');";
    }
    // Log-ins through login.json from kPages pages at once, none of them used afterwards, until
    // enough() holds (looked at every few log-ins) or kMostLogIns; false when one was refused
    // until the deadline. The pages overlap their waits for a busy machine, so that a round stays
    // well inside the idle limit. A page asks again after a refusal, as a browser does: a
    // challenge lives 2.4 s at the time scale and may lapse before its proof on a loaded
    // machine, and a busy server answers 503 for a while.
    bool LogIns(const std::function<bool()>& enough)
    {
        const size_t first = sessions_;
        std::atomic<bool> done{false};
        std::atomic<bool> refused{false};
        const auto page = [&] {
            while (!done) {
                const size_t number = pages_++;
                // Every page its own nonce.
                const std::string text = std::to_string(number);
                const std::string nonce = text + std::string(kNonceLength - text.size(), 'n');
                if (!WaitFor([&] { return !PageLogin(kAdmin, kPassword, "tab" + text, nonce).empty(); })) {
                    refused = true;
                    done = true;
                    break;
                }
                const size_t count = ++sessions_ - first;
                if (count >= kMostLogIns || (count % kLogInsPerLook == 0 && enough()))
                    done = true;
            }
        };
        std::vector<std::thread> pages;
        for (int i = 0; i < kPages; ++i)
            pages.emplace_back(page);
        for (std::thread& running : pages)
            running.join();
        return !refused;
    }
    // Waits, without a request, until the sweeper removed every session logged in so far (a
    // log-in asked again may have made one more).
    bool AllSwept()
    {
        return WaitFor([&] { return LogCount(kRemoved) >= std::max(sessions_.load(), LogCount(kRegistered)); },
                       kSweptWithinMs);
    }
    std::string LogTail() const
    {
        const std::string log = Log();
        return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    long ResidentKiB() const { return process_status::StatusKiB(pid_, "VmRSS"); }

    std::unique_ptr<TPmsPeer> pms_;
    std::unique_ptr<TProgramProcess> program_;
    pid_t pid_ = 0;
    // Log-ins, and pages opened (each its own nonce), so far.
    std::atomic<size_t> sessions_{0};
    std::atomic<size_t> pages_{0};
};

TEST_P(LoginMemoryProgramTest, SweptLogInsGiveTheirMemoryBack)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    ASSERT_NO_FATAL_FAILURE(Start());
    // A first round: the program's memory for serving such log-ins at all.
    const long started = ResidentKiB();
    ASSERT_TRUE(LogIns([&] { return ResidentKiB() - started > started / 5; }))
        << sessions_.load() << " log-ins before the refusal\n" << LogTail();
    ASSERT_TRUE(AllSwept()) << sessions_.load() << " log-ins, " << LogCount(kRemoved) << " sessions removed";
    const bool peakReset = process_status::ResetPeak(pid_);
    const long before = ResidentKiB();

    const size_t firstRound = sessions_.load();
    ASSERT_TRUE(LogIns([&] { return ResidentKiB() - before > before / 5; }))
        << sessions_.load() << " log-ins before the refusal\n" << LogTail();
    const long loggedIn = ResidentKiB();
    const long peak = process_status::StatusKiB(pid_, "VmHWM");
    EXPECT_TRUE(AllSwept()) << sessions_.load() << " log-ins, " << LogCount(kRemoved) << " sessions removed";
    const long after = ResidentKiB();

    const std::string figures = std::to_string(sessions_.load() - firstRound) + " log-ins; VmRSS before " +
                                std::to_string(before) + " KiB, after the log-ins " +
                                std::to_string(loggedIn) + " KiB, after the sweep " + std::to_string(after) +
                                " KiB; VmHWM of the round " + (peakReset ? std::to_string(peak) : "-") + " KiB";
    RecordProperty("memory", figures);
    std::cout << figures << std::endl;
    ASSERT_GT(before, 0);
    // The round's sessions and nonces took more than a tenth of the program's memory (the
    // round went on till a fifth, which the figure may have left again since): the check below
    // tells whether they went.
    EXPECT_GT(loggedIn - before, before / 10) << figures;
    EXPECT_LT(after - before, before / 10) << figures;
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->Wait());
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LoginMemoryProgramTest,
                         testing::Values(TInterface{"Inactive", false}, TInterface{"ActiveWithoutAudit", true}),
                         [](const testing::TestParamInfo<TInterface>& info) { return info.param.Name; });

} // namespace login_memory
