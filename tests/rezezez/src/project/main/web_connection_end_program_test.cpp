// How connections of the built program's web port end: a restart of the web server with
// pages open leaves nothing of them for the clients that come after, and a client that closes
// while its request still waits for its final answer frees its place.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "rezezez/src/project/main/console_program_fixture.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

constexpr char kAlive[] = "GET /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class WebConnectionEndProgramTest : public web_program::TWebProgramTest {
protected:
    // The port of the web server's last activation; false when none is logged yet.
    bool LastWebPort(size_t activations, int& port) const
    {
        static const std::regex line("gui: '[^']*:(\\d+)' activated");
        const std::string log = Log();
        size_t count = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
            port = std::stoi((*it)[1].str());
            ++count;
        }
        return count >= activations;
    }

    // StartWeb runs the program linked into a folder of its own beside a copy of its web
    // content: a content update replaces that copy, not the build's.
    void UseOwnProgram()
    {
        namespace fs = std::filesystem;
        const fs::path bin = folder_.File("bin");
        fs::create_directories(bin);
        std::error_code linked;
        fs::create_hard_link(GWY_PROGRAM_PATH, bin / "Rezezez", linked);
        if (linked)
            fs::copy_file(GWY_PROGRAM_PATH, bin / "Rezezez");
        fs::copy_file(fs::path(GWY_PROGRAM_PATH).parent_path() / "gui.gwy", bin / "gui.gwy");
        programPath_ = (bin / "Rezezez").string();
    }

    // Puts new web content (the same content) where the program takes it at "restart web".
    void OfferContentUpdate() const
    {
        namespace fs = std::filesystem;
        fs::create_directories(Data() + "/update");
        fs::copy_file(fs::path(GWY_PROGRAM_PATH).parent_path() / "gui.gwy", Data() + "/update/gui.gwy");
    }

    // A telnet session of the administrator on the program's console.
    std::unique_ptr<TConsoleClient> ConsoleSession() const
    {
        std::smatch found;
        const std::string log = Log();
        EXPECT_TRUE(std::regex_search(log, found, std::regex("service port: ([0-9]+)"))) << log;
        auto console = std::make_unique<TConsoleClient>(std::stoi(found[1].str()));
        EXPECT_TRUE(console->ReadUntil("user: ")) << console->Read();
        console->Send(std::string(web_program::kAdmin) + "\r\n");
        EXPECT_TRUE(console->ReadUntil("password: ")) << console->Read();
        console->Send(std::string(web_program::kAdminPassword) + "\r\n");
        EXPECT_TRUE(console->ReadUntil(kConsolePrompt)) << console->Read();
        return console;
    }

    // The alive check on a new connection from source: its status, 0 without an HTTP answer.
    int AliveStatus(const char* source = "127.0.0.1") const
    {
        const webtest::TPeer client = webtest::TPeer::ConnectFrom(source, Port());
        if (!client.Send(kAlive))
            return 0;
        return Parse(webtest::ReadAnswer(client)).Status;
    }

    // Sends the requests on a new connection from source and closes it once the first is
    // owed its final answer (answered 100). While the GUI or the link to the connector is busy
    // a moment, or has no link that takes the command, the first is answered 503 by design (and
    // the alive check behind it 200): a new connection asks again, as a page would. False when
    // no connection got the 100.
    bool LeftOwed(const char* source, const std::string& requests) const
    {
        int status = 0;
        const bool owed = WaitFor([&] {
            webtest::TPeer client = webtest::TPeer::ConnectFrom(source, Port());
            if (!client.Send(requests))
                return false;
            status = Parse(webtest::ReadAnswer(client)).Status;
            if (status == 503) {
                EXPECT_EQ(Parse(webtest::ReadAnswer(client)).Status, 200);
            }
            client.Close();
            return status != 503;
        });
        EXPECT_EQ(status, 100);
        return owed && status == 100;
    }
};

TEST_F(WebConnectionEndProgramTest, AfterARestartWithPagesOpenEveryNewClientIsAnsweredOverHttp)
{
    UseOwnProgram();
    // The telnet log-in has the longest time there is: the default leaves 1.2 s at the time
    // scale, which a loaded machine can pass before the prompt.
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');"
             "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','LoginTimeout','86400');");
    std::vector<std::unique_ptr<guitest::TWsPage>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::make_unique<guitest::TWsPage>(*this, web_program::kAdmin, web_program::kAdminPassword,
                                                          "page" + std::to_string(i)));
        ASSERT_EQ(pages.back()->Status, 101);
    }
    const std::unique_ptr<TConsoleClient> console = ConsoleSession();
    console->Take(kConsolePrompt);
    OfferContentUpdate();
    console->Send("restart web\r\n");
    ASSERT_TRUE(console->ReadUntil(kConsolePrompt)) << console->Read();
    // The server stops for the content update and listens anew.
    ASSERT_TRUE(WaitFor([&] { return LastWebPort(2, port_); }, 60000)) << Log();

    std::vector<int> statuses;
    for (int i = 0; i < 12; ++i)
        statuses.push_back(AliveStatus());
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 12) << testing::PrintToString(statuses);
}

TEST_F(WebConnectionEndProgramTest, AClientThatClosesWhileItsRequestAwaitsTheConnectorFreesItsPlace)
{
    // The requests stay owed until their clients close: the default bound (0.6 s at the time
    // scale) could answer one 504 before its 100 on a loaded machine.
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RemoteTimeout','600');");
    const std::string session = HeldSession();
    ASSERT_TRUE(connector_->Wait("wait_gwy"));
    // The connector peer never answers the remote path command: each request stays owed its
    // final answer, with the alive check held behind it.
    const std::string asked = Head("GET", "/gwy/api/v1/proxy/get/remote/path/?node=c:/x",
                                   {"x-gwy-session: " + session}) + kAlive;
    const struct {
        const char* source;
        int count;
    } crowds[] = {{"127.0.0.1", 55}, {"127.0.0.2", 8}};
    for (const auto& crowd : crowds) {
        for (int i = 0; i < crowd.count; ++i)
            EXPECT_TRUE(LeftOwed(crowd.source, asked)) << crowd.source << " request " << i << Log();
    }
    EXPECT_TRUE(WaitFor([&] { return AliveStatus("127.0.0.3") == 200; }, 30000)) << Log();
}

} // namespace
