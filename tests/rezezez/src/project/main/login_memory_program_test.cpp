// The built program gives back what its web log-ins hold once the sweeper has removed their
// sessions: after a round of log-ins that were never used and the sweep, the program's
// resident memory is back where it was before the round.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/src/platform/resident_figures.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace login_memory {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Memory";
constexpr int kLogIns = 2000;
// Each log-in of the round comes from a page with a long nonce, which its session keeps:
// what a log-in holds then stands well out of the program's own memory.
constexpr size_t kNonceLength = 5500;
// A session never used ends after the idle limit (2700 s, 27 s at the time scale), which a
// loaded machine may stretch.
constexpr uint32_t kSweptWithinMs = 240000;
// The wait for the sweep opens the log-in page (which runs the sweeper) this seldom, so that
// its own requests hardly touch the memory measured.
constexpr uint64_t kSweepPauseMs = 250;
constexpr char kRemoved[] = "gui: remove invalid session";
// At the time scale a log-in's challenge lives 1.2 s, which a loaded machine can let pass
// between the two requests of a log-in: it is asked again with a new challenge.
constexpr int kLogInTries = 5;

// Freed memory is reused at once and its pages go back to the system, as the sweeper has the
// allocator of a build without address checks do.
const std::vector<std::string> kEnvironment{
    "GWY_TIME_SCALE=0.01", "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"};

class LoginMemoryProgramTest : public TStoppedProgramTest {
protected:
    // The program with an all-roles account (no idle limit), listening on its web port.
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(MakeDatabase(kEnvironment));
        std::ofstream(Data() + "/accounts.txt")
            << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
        QueryDatabaseFile(Data() + "/data.gwy",
                          "DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key IN ('Port','RequestTimeout');"
                          "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
                          // At the time scale the default would leave a request 0.3 s.
                          "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout',"
                          "'86400');");
        program_ = Run("second.out", kEnvironment);
        ASSERT_TRUE(WaitWebPort()) << Log();
        pid_ = process_status::ProcessIn(Work());
        ASSERT_GT(pid_, 0);
    }
    // count log-ins, none of them used afterwards; false when one was refused kLogInTries
    // times in a row.
    bool LogIns(int count, size_t nonceLength)
    {
        for (int i = 0; i < count; ++i, ++sessions_) {
            // Every page its own nonce.
            const std::string number = std::to_string(sessions_);
            int tries = 0;
            for (;; ++tries) {
                if (tries == kLogInTries)
                    return false;
                const std::string page = number + "-" + std::to_string(tries);
                if (!PageLogin(kAdmin, kPassword, "tab" + page, page + std::string(nonceLength - page.size(), 'n'))
                         .empty())
                    break;
            }
            refusals_ += tries;
        }
        return true;
    }
    // Waits until the sweeper removed every session logged in so far.
    bool AllSwept()
    {
        uint64_t asked = 0;
        return WaitFor([&] {
            const uint64_t now = platform::GetTickCount64();
            if (now - asked >= kSweepPauseMs) {
                Request("GET", "/gwy/login.html");
                asked = now;
            }
            return LogCount(kRemoved) >= sessions_;
        }, kSweptWithinMs);
    }
    long ResidentKiB() const { return process_status::StatusKiB(pid_, "VmRSS"); }

    std::unique_ptr<TProgramProcess> program_;
    pid_t pid_ = 0;
    size_t sessions_ = 0;
    // Log-ins asked again.
    int refusals_ = 0;
};

TEST_F(LoginMemoryProgramTest, SweptLogInsGiveTheirMemoryBack)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    ASSERT_NO_FATAL_FAILURE(Start());
    // A first round: the program's memory for serving such log-ins at all.
    ASSERT_TRUE(LogIns(kLogIns, kNonceLength));
    EXPECT_TRUE(AllSwept()) << sessions_ << " log-ins, " << LogCount(kRemoved) << " sessions removed";
    const bool peakReset = process_status::ResetPeak(pid_);
    const long before = ResidentKiB();

    ASSERT_TRUE(LogIns(kLogIns, kNonceLength));
    const long loggedIn = ResidentKiB();
    const long peak = process_status::StatusKiB(pid_, "VmHWM");
    EXPECT_TRUE(AllSwept()) << sessions_ << " log-ins, " << LogCount(kRemoved) << " sessions removed";
    const long after = ResidentKiB();

    const std::string figures = "VmRSS before " + std::to_string(before) + " KiB, after the log-ins " +
                                std::to_string(loggedIn) + " KiB, after the sweep " + std::to_string(after) +
                                " KiB; VmHWM of the round " + (peakReset ? std::to_string(peak) : "-") + " KiB; " +
                                std::to_string(refusals_) + " log-ins asked again";
    RecordProperty("memory", figures);
    ASSERT_GT(before, 0);
    // The round's sessions and nonces took more than a tenth of the program's memory: the
    // check below tells whether they went.
    EXPECT_GT(loggedIn - before, before / 10) << figures;
    EXPECT_LT(after - before, before / 10) << figures;
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->Wait());
}

} // namespace login_memory
