// A run of the built program that ends through the emergency shutdown exits with a failure
// code, so that a service manager sees the failure and may start it again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rezezez/src/project/automate/road_fixture.h"

namespace {

// A listener on 127.0.0.1 whose queue is full: a further connect hangs until its time-out.
class TBlackHole {
public:
    TBlackHole()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Never accepted: it fills the queue.
        filled_ = ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TBlackHole()
    {
        ::close(filler_);
        ::close(listener_);
    }
    TBlackHole(const TBlackHole&) = delete;
    TBlackHole& operator=(const TBlackHole&) = delete;

    bool Ready() const { return filled_ && port_ > 0; }
    int Port() const { return port_; }

private:
    const int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
    bool filled_ = false;
};

// Exit codes of the emergency path as a shell sees them: in order (-7), or by the watchdog
// when the orderly shutdown did not end in time (-5).
constexpr int kEmergencyInOrder = -7 & 255;
constexpr int kEmergencyHung = -5 & 255;

using EmergencyExitProgramTest = road_test::RoadFixture;

TEST_F(EmergencyExitProgramTest, RunEndedByTheEmergencyShutdownExitsWithAFailureCode)
{
    // The watchdog's limit at this scale is its floor, below the connect's time-out.
    timeScale_ = FixedTimeScale(0.02);
    Prepare();
    const TBlackHole pms;
    ASSERT_TRUE(pms.Ready());
    // The log-in task's connect to the PMS outlasts the task watchdog (5 s at least) by a
    // second: the watchdog starts the emergency shutdown, and the task ends soon after.
    Sql("UPDATE 'Interface.Config' SET Value='" + std::to_string(pms.Port()) +
        "' WHERE Section='ComServer' AND Key='Port';"
        "DELETE FROM 'Interface.Config' WHERE Section='ComServer' AND Key='Timeout';"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('ComServer','Timeout','6');");
    Start();
    const int code = program_->Wait();
    EXPECT_TRUE(code == kEmergencyInOrder || code == kEmergencyHung) << code << "\n" << Log();
    EXPECT_GT(LogCount("task: no response (shutdown interface)"), 0u) << Log();
    program_.reset();
}

} // namespace
