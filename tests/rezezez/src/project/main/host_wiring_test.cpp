// The built program's hosts as the PMS and an operator reach them: a GET on the own SOAP
// server leads to the web interface, and "kill socket" on the console closes a connection
// of the PMS link, which then serves the next log-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "platform/command.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace {

// One HTTP exchange on 127.0.0.1:port: the request's bytes, then everything until the
// program closes the connection.
std::string HostWiringExchange(int port, const std::string& request)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
    }
    ::close(socket);
    return answer;
}

// The value of the header name (as written) in an HTTP answer; "" when missing.
std::string HostWiringHeader(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 4;
    return answer.substr(from, answer.find("\r\n", from) - from);
}

class HostWiringTest : public road_test::RoadFixture {
protected:
    // The number of the first match of pattern's group in the log; 0 until it is there.
    int LoggedNumber(const std::string& pattern) const
    {
        std::smatch found;
        const std::string log = Log();
        return std::regex_search(log, found, std::regex(pattern)) ? std::stoi(found[1].str()) : 0;
    }
    int WaitLoggedNumber(const std::string& pattern) const
    {
        int number = 0;
        EXPECT_TRUE(WaitFor([&] { return (number = LoggedNumber(pattern)) > 0; }, 60000)) << pattern << "\n" << Log();
        return number;
    }
    // Runs the program at the time scale of the real world: the PMS answer time-out of
    // the link must not close a connection before the console does.
    void StartUnscaled()
    {
        startLines_ = LogCount(kStartLine);
        program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                     folder_.File("out-unscaled"),
                                                     std::vector<std::string>{ProgramTimeScale(1)});
        ASSERT_TRUE(program_->Started());
    }
    // The console on a free port and the all-roles account "admin"; its password.
    std::string PrepareConsole()
    {
        Sql("DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port';"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');");
        std::string output;
        EXPECT_EQ(0, platform::RunCommand({std::string(GWY_SOURCE_DIR) + "/tools/create-admin-account.sh", Data()},
                                          &output));
        const size_t at = output.find("password ");
        return at == std::string::npos ? std::string() : output.substr(at + 9, 20);
    }
    // The console session of a person at a telnet client typing the commands.
    std::string Console(int port, const std::string& password, const std::string& commands)
    {
        std::string transcript;
        FILE* pipe = ::popen((std::string("python3 '") + GWY_PEERS_DIR + "/console_walk.py' " + std::to_string(port) +
                              " admin " + password + " " + commands + " 2>&1")
                                 .c_str(),
                             "r");
        if (!pipe)
            return transcript;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            transcript.append(buffer, n);
        EXPECT_EQ(0, ::pclose(pipe)) << transcript;
        return transcript;
    }
};

TEST_F(HostWiringTest, AGetOnTheOwnSoapServerLeadsToTheWebInterface)
{
    Prepare();
    Sql("DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');");
    Start();
    const int webPort = WaitLoggedNumber("gui: '[^']*:(\\d+)' activated");
    const int soapPort = WaitLoggedNumber("gwy server port: (\\d+)");
    ASSERT_GT(webPort, 0);
    ASSERT_GT(soapPort, 0);

    const std::string redirect = HostWiringExchange(soapPort, "GET /gwy HTTP/1.1\r\nHost: pms\r\n\r\n");
    EXPECT_TRUE(redirect.starts_with("HTTP/1.1 301")) << redirect;
    const std::string location = HostWiringHeader(redirect, "Location");
    EXPECT_TRUE(location.starts_with("http://") && location.ends_with(":" + std::to_string(webPort))) << redirect;

    const std::string status = HostWiringExchange(soapPort, "GET /status HTTP/1.1\r\nHost: pms\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
    EXPECT_NE(status.find("<a href=\"" + location + "\" target=\"_blank\">access <b>"), std::string::npos) << status;
    Stop();
}

TEST_F(HostWiringTest, KillSocketOnTheConsoleClosesAPmsLinkConnectionAndTheLinkLogsInAgain)
{
    Prepare();
    const std::string password = PrepareConsole();
    ASSERT_EQ(password.size(), 20u);
    // The PMS takes the log-in and keeps the connection without answering.
    pms_.SetMode("GWYLogin", "silent");
    StartUnscaled();
    const int consolePort = WaitLoggedNumber("service port: (\\d+)");
    const int linkSocket = WaitLoggedNumber("halvik: send packet 'GWYLogin' over socket (\\d+)");
    const int soapPort = WaitLoggedNumber("gwy server port: (\\d+)");
    ASSERT_TRUE(WaitFor([&] { return pms_.OpenConnections() == 1; }, 60000));
    pms_.SetMode("GWYLogin", "ok");

    const std::string transcript = Console(consolePort, password, "'kill socket " + std::to_string(linkSocket) + "'");
    EXPECT_EQ(transcript.find("not found"), std::string::npos) << transcript;
    EXPECT_TRUE(WaitFor([&] { return pms_.OpenConnections() == 0; }, 60000)) << Log();
    // Closed by the console, not by the link's answer time-out.
    EXPECT_EQ(LogCount("halvik: no answer over socket " + std::to_string(linkSocket)), 0u) << Log();

    // The PMS asks for a log-in; the link makes a new connection and is logged in.
    const std::string trigger = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                                "<TriggerLogin/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string answer = HostWiringExchange(
        soapPort, "POST /hv_soap HTTP/1.1\r\nHost: gwy\r\nSOAPAction: \"TriggerLogin\"\r\nContent-Type: text/xml\r\n"
                  "Content-Length: " + std::to_string(trigger.size()) + "\r\n\r\n" + trigger);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; }, 60000)) << Log();
    EXPECT_GE(pms_.Count("GWYLogin"), 2);
    Stop();
}

} // namespace
