// The built program whose web port is taken at its start: it listens on another one, keeps
// it in its settings and says so in one warning.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace {

// A socket that listens on a free port of 127.0.0.1 until it goes.
class TTakenPort {
public:
    TTakenPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 1) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~TTakenPort()
    {
        if (socket_ >= 0)
            ::close(socket_);
    }
    TTakenPort(const TTakenPort&) = delete;
    TTakenPort& operator=(const TTakenPort&) = delete;
    int Port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

using WebPortMoveProgramTest = TStoppedProgramTest;

TEST_F(WebPortMoveProgramTest, AMovedWebPortIsStoredAndTold)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    const TTakenPort taken;
    ASSERT_GT(taken.Port(), 0);
    const std::string asked = std::to_string(taken.Port());
    QueryDatabaseFile(Data() + "/data.gwy", "UPDATE 'Interface.Config' SET Value='" + asked +
                                                "' WHERE Section='WebAccess' AND Key='Port';");
    auto program = Run("run.out", {});
    ASSERT_TRUE(WaitWebPort()) << Log();
    const std::string moved = std::to_string(port_);
    EXPECT_NE(moved, asked);
    // Warnings reach the log file before the program goes on.
    const std::regex line("\\[4\\] [^\\n]* gui: web port " + asked + " is taken, moved to " + moved +
                          ", stored in the setting \"WebAccess\"/\"Port\": later starts keep it\\r?\\n");
    EXPECT_TRUE(WaitFor([&] { return std::regex_search(Log(), line); })) << Log();
    program->Signal(SIGTERM);
    ASSERT_EQ(0, program->Wait()) << Log();
    EXPECT_EQ(1u, LogCount("is taken, moved to")) << Log();
    EXPECT_EQ(QueryDatabaseFile(Data() + "/data.gwy",
                                "SELECT Value FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"),
              moved);
}

} // namespace
