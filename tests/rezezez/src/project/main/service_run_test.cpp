// The built program as a service started by systemd: its start arguments, its status
// notifications and its stop on SIGTERM, with a notification socket of the test's own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "platform/registry.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

// The receiving end of sd_notify messages.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TNotifySocket() { ::close(fd_); }
    bool Bound() const { return bound_; }

    // Every message received so far, joined by "|".
    const std::string& Received()
    {
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            received_ += std::string(buffer, static_cast<size_t>(n)) + "|";
        return received_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string received_;
};

} // namespace

TEST(ServiceRunTest, StartedBySystemdRunsWithTheStartArgumentsAndStopsOnSigterm)
{
    TSqlTestFolder folder;
    const std::string data = folder.File("data");
    const std::string state = folder.File("state");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(folder.File("work"));
    // The arguments an install's start left for this start.
    platform::SetRegistryRoot(state);
    platform::TRegistryKey pending("SYSTEM\\Services\\Rezezez.service");
    ASSERT_TRUE(pending.Create());
    ASSERT_TRUE(pending.SetValue("StartArguments", "-i --f " + data));
    platform::SetRegistryRoot("");

    TNotifySocket notify(folder.File("notify"));
    ASSERT_TRUE(notify.Bound());
    TProgramProcess program({}, folder.File("work"), folder.File("stdout.txt"),
                            {"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + folder.File("notify"),
                             "GWY_STATE_DIR=" + state});
    ASSERT_TRUE(program.Started());
    // It starts deactivated: running, then paused.
    ASSERT_TRUE(WaitFor([&] { return notify.Received().find("STATUS=paused") != std::string::npos; }))
        << notify.Received();
    program.Signal(SIGTERM);
    ASSERT_EQ(0, program.Wait());
    EXPECT_EQ("STATUS=start pending|STATUS=running\nREADY=1|STATUS=pause pending|STATUS=paused|"
              "STATUS=stop pending\nSTOPPING=1|STATUS=stopped|",
              notify.Received());

    const std::string log = TProgramProcess::ReadText(data + "/logs/Rezezez.log");
    for (const char* line : {"service status: running", "service stopped", "shutdown interface", "finished"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << " missing in:\n" << log;
    // The start's arguments are now the installation's "cmd"; the pending ones are used up.
    platform::SetRegistryRoot(state);
    platform::TRegistryKey used("SYSTEM\\Services\\Rezezez.service");
    std::string value;
    EXPECT_TRUE(used.Open());
    EXPECT_FALSE(used.QueryValue("StartArguments", value));
    platform::SetRegistryRoot("");
    size_t keys = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state + "/SOFTWARE/halvik/gwy")) {
        EXPECT_NE(std::string::npos, TProgramProcess::ReadText(entry.path()).find("cmd\tRezezez -i --f " + data));
        ++keys;
    }
    EXPECT_EQ(1u, keys);
}

// The service manager starts the service in another folder than the install's: a relative
// data folder reaches the start absolute, against the folder the install ran in.
TEST(ServiceRunTest, AnInstallLeavesARelativeDataFolderAbsoluteForTheStart)
{
    TSqlTestFolder folder;
    const std::string work = folder.File("work");
    const std::string state = folder.File("state");
    const std::string units = folder.File("units");
    const std::string bin = folder.File("bin");
    for (const std::string& made : {work + "/my data", state, units, bin})
        std::filesystem::create_directories(made);
    // A systemctl that starts and reports the unit as not active.
    {
        std::ofstream script(bin + "/systemctl");
        script << "#!/bin/sh\n[ \"$1\" = start ] && exit 0\nexit 3\n";
    }
    std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const struct {
        std::vector<std::string> arguments;
        std::string stored;
    } cases[] = {
        {{"-i", "--f", "data"}, "-i --f " + work + "/data"},
        {{"-i", "--f", "\"my data/\"", "--tz:UTC"}, "-i --f \"" + work + "/my data\" --tz:UTC"},
        {{"-i", "--f", "'./my data/../my data'"}, "-i --f \"" + work + "/my data\""},
        {{"-i", "--f", work}, "-i --f " + work},
    };
    for (const auto& c : cases) {
        TProgramProcess install(c.arguments, work, folder.File("stdout.txt"),
                                {"GWY_STATE_DIR=" + state, "GWY_UNIT_DIR=" + units + "/",
                                 "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
        ASSERT_TRUE(install.Started());
        EXPECT_EQ(0, install.Wait()) << install.Output();
        platform::SetRegistryRoot(state);
        platform::TRegistryKey pending("SYSTEM\\Services\\Rezezez.service");
        std::string value;
        EXPECT_TRUE(pending.Open() && pending.QueryValue("StartArguments", value)) << install.Output();
        EXPECT_EQ(c.stored, value);
        pending.DeleteValue("StartArguments");
        platform::SetRegistryRoot("");
        std::filesystem::remove(units + "/Rezezez.service");
    }
}
