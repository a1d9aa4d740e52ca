// The built program under floods that outside clients can make: silent console connections,
// wrong console passwords and throttled web log-ins. Each repeated line is written once per
// burst, so the log and standard output together grow by little.
#include <filesystem>
#include <regex>

#include "base/src/generic/socket/socket_test_support.h"
#include "rezezez/src/project/main/listening_road_fixture.h"

namespace {

constexpr int kFloodConnections = 600;
constexpr int kFloodPasswords = 200;
constexpr int kFloodWebLogIns = 200;
// What a flood may add to the log and standard output together.
constexpr uintmax_t kFloodLogBound = uintmax_t(1) << 20;
// A kind of line written more often than this in the flood is written per event.
constexpr size_t kFloodLinesPerKind = 20;

// Reads from the peer until text came or the peer closed; what came.
std::string FloodReadUntil(const sockettest::TPeer& peer, const std::string& text)
{
    std::string read;
    char buffer[4096];
    while (read.find(text) == std::string::npos) {
        const size_t n = peer.ReadSome(buffer, sizeof buffer, kTestPatienceMs);
        if (n == 0)
            break;
        read.append(buffer, n);
    }
    return read;
}

class LogFloodProgramTest : public ListeningRoadFixture {
protected:
    void SetUp() override
    {
        // Unscaled: one burst lasts as long as the flood.
        timeScale_ = ProgramTimeScale(1);
        ListeningRoadFixture::SetUp();
    }
    uintmax_t Written() const
    {
        std::error_code error;
        const uintmax_t log = std::filesystem::file_size(LogFile(), error);
        return (error ? 0 : log) + program_->Output().size();
    }
};

TEST_F(LogFloodProgramTest, FloodsOfConnectionsAndFailedLogInsAreLoggedOncePerBurst)
{
    StartListening();
    const int webPort = webPort_;
    const int consolePort = consolePort_;
    const uintmax_t before = Written();

    for (int i = 0; i < kFloodConnections; ++i) {
        const sockettest::TPeer silent = sockettest::TPeer::ConnectTo(consolePort);
        ASSERT_NE(FloodReadUntil(silent, "user: ").find("user: "), std::string::npos) << i;
    }
    {
        const sockettest::TPeer guesser = sockettest::TPeer::ConnectTo(consolePort);
        ASSERT_NE(FloodReadUntil(guesser, "user: ").find("user: "), std::string::npos);
        for (int i = 0; i < kFloodPasswords; ++i) {
            guesser.Send("admin\r\n");
            ASSERT_NE(FloodReadUntil(guesser, "password: ").find("password: "), std::string::npos) << i;
            // The line after a rejected password asks for the user again.
            guesser.Send("wrong\r\n\r\n");
            ASSERT_NE(FloodReadUntil(guesser, "user: ").find("user: "), std::string::npos) << i;
        }
    }
    for (int i = 0; i < kFloodWebLogIns; ++i) {
        const sockettest::TPeer browser = sockettest::TPeer::ConnectTo(webPort);
        browser.Send("GET /gwy/login.json HTTP/1.1\r\nHost: 127.0.0.1\r\nx-gwy-t: tab\r\nx-gwy-i: guess\r\n"
                     "x-gwy-s: guess\r\nConnection: close\r\n\r\n");
        ASSERT_NE(FloodReadUntil(browser, "\"success\"").find("\"success\""), std::string::npos) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return LogCount("console: destroy") > 0; })) << Log();

    const uintmax_t added = Written() - before;
    RecordProperty("LogAndOutputBytes", std::to_string(added));
    EXPECT_LT(added, kFloodLogBound);
    for (const char* kind : {"console: create", "console: destroy", "rejected (client", "gui: log-in delayed",
                             "gui: log-in 'unknown' rejected"})
        EXPECT_LE(LogCount(kind), kFloodLinesPerKind) << kind << "\n" << Log().substr(0, 20000);
    // The throttle did delay the web log-ins: their line is there.
    EXPECT_GT(LogCount("gui: log-in delayed"), 0u) << Log().substr(0, 20000);
    Stop();
}

} // namespace
