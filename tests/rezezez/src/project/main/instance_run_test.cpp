// The start-up of the built program on a data folder: sole use of the folder, the
// installer's reset, the console port search, the log rotation and a corrupted database.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/process_sockets.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

// A TCP socket on 127.0.0.1: listening on a free port, or connecting to one.
class TLoopbackSocket {
public:
    TLoopbackSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~TLoopbackSocket() { ::close(fd_); }
    // The port listened on; 0 on failure.
    int Listen()
    {
        sockaddr_in address = Address(0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0)
            return 0;
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    bool Connect(int port, const char* host = "127.0.0.1")
    {
        sockaddr_in address = Address(port, host);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

private:
    static sockaddr_in Address(int port, const char* host = "127.0.0.1")
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &address.sin_addr);
        return address;
    }
    int fd_;
};

class InstanceRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Data());
    }

    std::string Work() const { return folder_.File("work"); }
    std::string Data() const { return folder_.File("data"); }
    std::string Log() const { return TProgramProcess::ReadText(Data() + "/logs/Rezezez.log"); }
    // The last 64 KiB of the log: a test may start it as a large sparse file.
    std::string LogTail() const
    {
        std::ifstream in(Data() + "/logs/Rezezez.log", std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
        const std::streamoff from = std::max<std::streamoff>(0, size - 65536);
        in.seekg(from);
        std::string text(static_cast<size_t>(size - from), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        return text;
    }
    // The port of the first "service port: " line; empty while there is none.
    std::string ServicePort() const
    {
        const std::string log = LogTail();
        const size_t at = log.find("service port: ");
        if (at == std::string::npos)
            return "";
        const size_t end = log.find('\r', at);
        return end == std::string::npos ? "" : log.substr(at + 14, end - at - 14);
    }

    // Starts the program on the data folder and waits until its console step is done.
    std::unique_ptr<TProgramProcess> Start(const std::vector<std::string>& options = {}, const char* output = "out")
    {
        std::vector<std::string> arguments{"-c", "--f", Data()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto program = std::make_unique<TProgramProcess>(arguments, Work(), folder_.File(output));
        EXPECT_TRUE(program->Started());
        EXPECT_TRUE(WaitFor([&] { return !ServicePort().empty(); })) << Log();
        return program;
    }
    void Stop(TProgramProcess& program)
    {
        program.Signal(SIGTERM);
        EXPECT_EQ(0, program.Wait());
    }
    // Statements on the stopped program's database; the first value of the last one.
    std::string Sql(const std::string& statements) const
    {
        return QueryDatabaseFile(Data() + "/data.gwy", statements);
    }

    TSqlTestFolder folder_;
};

} // namespace

TEST_F(InstanceRunTest, SecondProcessOnTheSameFolderStopsAndLeavesTheFirstRunning)
{
    auto first = Start();
    TProgramProcess second({"-c", "--f", Data()}, Work(), folder_.File("second"));
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(1, second.Wait());
    EXPECT_NE(std::string::npos, second.Output().find("database file already in use")) << second.Output();
    EXPECT_EQ(std::string::npos, second.Output().find("database '")) << "the second opened the database";

    // The first still owns its database and its log.
    const std::string log = Log();
    EXPECT_EQ(std::string::npos, log.find("already in use")) << log;
    Stop(*first);
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Interface.Error' WHERE Message LIKE '%already in use%';"));
    // Once the first has ended, the folder is free again.
    std::filesystem::remove(Data() + "/logs/Rezezez.log");
    auto third = Start({}, "third");
    Stop(*third);
}

TEST_F(InstanceRunTest, ResetLeavesTheAlertRowAndStartsInactive)
{
    Stop(*Start());
    Sql("UPDATE 'Interface.Config' SET Value='1' WHERE Section='System' AND Key='Active';"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) SELECT 'System','Active','1' WHERE NOT EXISTS "
        "(SELECT 1 FROM 'Interface.Config' WHERE Section='System' AND Key='Active');"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('~','TransferNumber','77');"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('~','TemplateGuestName','$LN');"
        "INSERT INTO 'Interface.Error'(Level,Message) VALUES('alert','an old error');");
    std::filesystem::remove(Data() + "/logs/Rezezez.log");

    auto program = Start({"--reset"});
    Stop(*program);
    EXPECT_EQ("(none)", Sql("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='Active';"));
    EXPECT_EQ("(none)", Sql("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"));
    EXPECT_EQ("$LN", Sql("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TemplateGuestName';"));
    // The error table is emptied first; the alert of the reset is its one row.
    EXPECT_EQ("1", Sql("SELECT count(*) FROM 'Interface.Error';"));
    EXPECT_EQ("alert|Check configuration, because database was reseted by installer.",
              Sql("SELECT Level || '|' || Message FROM 'Interface.Error';"));
}

TEST_F(InstanceRunTest, ConsolePortAndAddressFromTheSettings)
{
    TLoopbackSocket taken;
    const int port = taken.Listen();
    ASSERT_NE(0, port);
    Stop(*Start());
    EXPECT_EQ("passiv", ServicePort()) << "no Debug/Port";

    Sql("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','" + std::to_string(port) + "');");
    std::filesystem::remove(Data() + "/logs/Rezezez.log");
    auto program = Start();
    const int listened = std::atoi(ServicePort().c_str());
    EXPECT_GT(listened, port) << Log();
    TLoopbackSocket client;
    EXPECT_TRUE(client.Connect(listened));
    EXPECT_THAT(process_sockets::ListeningAddresses(program->Pid(), listened), testing::ElementsAre("127.0.0.1"));
    Stop(*program);

    // Another loopback address by setting; the default address then has no listener of the
    // program. Another process on the machine may listen on 127.0.0.1 at the same port number:
    // what the program listens on is asked of the system's table of the program's sockets.
    Sql("UPDATE 'Interface.Config' SET Value='0' WHERE Section='Debug' AND Key='Port';"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Address','127.0.0.2');");
    std::filesystem::remove(Data() + "/logs/Rezezez.log");
    program = Start();
    const int chosen = std::atoi(ServicePort().c_str());
    ASSERT_GT(chosen, 0) << Log();
    TLoopbackSocket other;
    EXPECT_TRUE(other.Connect(chosen, "127.0.0.2"));
    EXPECT_THAT(process_sockets::ListeningAddresses(program->Pid(), chosen), testing::ElementsAre("127.0.0.2"));
    Stop(*program);
}

TEST_F(InstanceRunTest, LogOfFourGibibytesIsMovedAsideAtTheStart)
{
    std::filesystem::create_directories(Data() + "/logs");
    const std::string log = Data() + "/logs/Rezezez.log";
    for (const uintmax_t size : {uintmax_t{100} << 20, uintmax_t{1} << 32}) {
        std::filesystem::remove(log + ".sik");
        { std::ofstream(log, std::ios::binary) << "old"; }
        std::filesystem::resize_file(log, size); // sparse
        Stop(*Start());
        const bool moved = size >= (uintmax_t{1} << 32);
        EXPECT_EQ(moved, std::filesystem::exists(log + ".sik")) << size;
        if (moved) {
            EXPECT_EQ(size, std::filesystem::file_size(log + ".sik"));
        }
        EXPECT_EQ(moved, std::filesystem::file_size(log) < size) << size;
    }
}

TEST_F(InstanceRunTest, CorruptedDatabaseStopsTheStartAndIsNotWritten)
{
    Stop(*Start());
    std::string bytes = TProgramProcess::ReadText(Data() + "/data.gwy");
    ASSERT_GT(bytes.size(), 4096u);
    bytes.replace(100, 60, std::string(60, '\xff'));
    std::ofstream(Data() + "/data.gwy", std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::remove(Data() + "/logs/Rezezez.log");

    TProgramProcess program({"-c", "--f", Data(), "--reset", "--clear"}, Work(), folder_.File("out"));
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(1, program.Wait());
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("database integrity check: failed (database disk image is malformed)"))
        << log;
    EXPECT_NE(std::string::npos, log.find("database failed")) << log;
    EXPECT_EQ(bytes, TProgramProcess::ReadText(Data() + "/data.gwy"));
}
