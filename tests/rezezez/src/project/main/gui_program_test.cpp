// The web interface of the built program, as an operator's browser uses it: the program runs
// against the fake connector and the fake PMS, and a page logs in and speaks the WebSocket.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "project/rat/rat.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/console_program_fixture.h"
#include "rezezez/src/project/main/page_message.h"
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/program_cpu.h"

namespace {

using guitest::ConsoleLine;

constexpr char kGuiAdmin[] = "admin";
constexpr char kGuiAdminPassword[] = "Adm1n-Program";
// A console query that runs until it is interrupted.
constexpr char kEndlessQuery[] = "select count(*) from (with recursive c(x) as "
                                 "(select 1 union all select x+1 from c) select x from c)";

// The program with an all-roles account and its web server on a free port.
class GuiProgramTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return webPort_; }

    // The data folder for the peers, with the account and the extra statements. A request has
    // the longest time-out there is: the default leaves 0.6 s at the time scale, which a loaded
    // machine can pass before a request is whole.
    void PrepareWeb(const std::string& statements = "")
    {
        std::ofstream(Data() + "/accounts.txt")
            << kGuiAdmin << ";" << guitest::StoredHash(kGuiAdmin, kGuiAdminPassword) << ";Administrator;0xFFFF;4\n";
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key IN ('Port','RequestTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout','86400');" +
            statements);
    }
    // Starts the program and waits until it is active and its web server listens.
    void StartWeb()
    {
        Start();
        ASSERT_TRUE(WaitWebPort(webPort_)) << Log();
        ASSERT_TRUE(WaitFor([&] { return LogCount("halvik communication activated") > 0; }, 60000)) << Log();
    }
    std::unique_ptr<guitest::TWsPage> OpenPage()
    {
        auto page = std::make_unique<guitest::TWsPage>(*this, kGuiAdmin, kGuiAdminPassword, "tab1");
        EXPECT_EQ(page->Status, 101);
        return page;
    }
    // The session of a page whose WebSocket stays open: a session without one is swept once it
    // has not been used for 1.2 s at the time scale, which slow steps of a loaded machine pass.
    std::string HeldSession()
    {
        held_ = OpenPage();
        return held_->Session;
    }
    // Sends the page message until the program has taken it (see page_message), that is until
    // taken holds for a frame the page got (null while none came).
    bool SendUntilTaken(guitest::TWsPage& page, const Json::Value& message,
                        const page_message::TFrameCheck& taken) const
    {
        return page_message::SendUntilTaken(page, message, LogCounter(), taken);
    }
    // Asks the page message until the page gets a frame of the event; that frame, or null.
    Json::Value Ask(guitest::TWsPage& page, const Json::Value& message, int event) const
    {
        return page_message::AskUntilAnswered(page, message, event, LogCounter());
    }
    Json::Value Ask(guitest::TWsPage& page, int event) const { return Ask(page, page_message::Event(event), event); }
    // A GUI command (event 16) and its answer.
    Json::Value Command(guitest::TWsPage& page, Json::Value command) const
    {
        command["event"] = 16;
        return Ask(page, command, 16);
    }
    // Asks for the device list (event 12) until the one device runs; the last list.
    bool WaitDeviceRunning(guitest::TWsPage& page, Json::Value& list) const
    {
        return WaitFor([&] {
            list = Ask(page, 12);
            return list["data"].isArray() && list["data"].size() == 1 && list["data"][0]["state"] == "running";
        }, 60000);
    }
    // Uploads a form; a busy GUI's 503 (Retry-After) is asked again, as a browser does.
    guitest::TAnswer Upload(const std::string& session, const std::string& body) const
    {
        return RequestWhileBusy("POST", "/gwy/api/v1/upload/",
                                {"x-gwy-session: " + session, "Content-Type: multipart/form-data; boundary=B0undary"},
                                body);
    }
    // The data API's answer: a busy one (503: the GUI or the database held a moment) was not
    // acted on and is asked again, as a page does; any other but 200 fails the test.
    Json::Value Api(const std::string& session, const std::string& method, const std::string& path,
                    const std::string& body = "") const
    {
        const guitest::TAnswer answer =
            RequestWhileBusy(method, "/gwy/api/v1/db/" + path, {"x-gwy-session: " + session}, body);
        EXPECT_EQ(answer.Status, 200) << method << " " << path << "\n" << answer.Head << answer.Body;
        return answer.Json();
    }
    // A whole log-in of the administrator; a busy GUI answers it 503 and a log-in page asks
    // again.
    std::string LoginWhileBusy(const std::string& token) const
    {
        const std::string session = TWebClient::LoginWhileBusy(kGuiAdmin, kGuiAdminPassword, token);
        EXPECT_FALSE(session.empty()) << Log();
        return session;
    }
    guitest::TAnswer ApiAnswer(const std::string& session, const std::string& method, const std::string& path,
                               const std::string& body = "") const
    {
        return Request(method, "/gwy/api/v1/db/" + path, {"x-gwy-session: " + session}, body);
    }
    // The notices of console statements that hold the database, logged once a statement has
    // run a while: the statement holds the database from then on. The program's CPU time alone
    // can come from other threads before the statement has begun.
    size_t HoldNotices() const { return LogCount("holds the database: its statement has run for"); }
    // Starts the program with two pages of other sessions; the first page's console runs a
    // query until it is interrupted: back when the query holds the database.
    void StartWithConsoleQuery(std::unique_ptr<guitest::TWsPage>& page, std::unique_ptr<guitest::TWsPage>& other)
    {
        // The query runs until the test ends it, far beyond the scaled default time limit.
        PrepareWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','86400');");
        StartWeb();
        page = OpenPage();
        other = std::make_unique<guitest::TWsPage>(*this, kGuiAdmin, kGuiAdminPassword, "tab-other");
        ASSERT_EQ(other->Status, 101);
        ASSERT_TRUE(ChangeToSql(*page)) << Log();
        ASSERT_TRUE(RunEndlessPageQuery(*page)) << Log();
    }
    // The page's console goes to the SQL folder; false when it did not in the test's patience.
    // A console line that found the interface busy is answered so, and sent again.
    bool ChangeToSql(guitest::TWsPage& page) const
    {
        bool changed = false;
        return page_message::SendUntilTaken(
                   page, ConsoleLine("cd sql"), LogCounter(),
                   [&](const Json::Value& frame) {
                       changed = frame["event"].asInt() == 16 &&
                                 frame["buffer"].asString().find("/sql/") != std::string::npos;
                       return changed;
                   },
                   [](const Json::Value& frame) { return frame["event"].asInt() == 16; }) &&
               changed;
    }
    // Logs the page's session out (event 91); true once its console query is interrupted.
    bool LogOutEndsTheQuery(guitest::TWsPage& page) const
    {
        return SendUntilTaken(page, page_message::Event(91),
                              [&](const Json::Value&) { return LogCount("query interrupted") > 0; });
    }
    // Sends the page's console a query that runs until it is interrupted; true once it holds
    // the database. A console line finds the interface or the database busy for a moment and
    // is answered so, and a page message may be dropped or answered busy (see page_message):
    // the query is sent again then, as an operator would. While it runs it answers nothing.
    bool RunEndlessPageQuery(guitest::TWsPage& page) const
    {
        const size_t notices = HoldNotices();
        return page_message::SendUntilTaken(
            page, ConsoleLine(kEndlessQuery), LogCounter(), [&](const Json::Value&) { return HoldNotices() > notices; },
            [](const Json::Value& frame) { return frame["event"].asInt() == 16; });
    }

    int webPort_ = 0;
    std::unique_ptr<guitest::TWsPage> held_;
};


// The program with its console listening, two pages of other sessions beside the console's
// statement, and what other clients get while that statement runs.
class GuiBusyProgramTest : public GuiProgramTest, public testing::WithParamInterface<bool> {
protected:
    bool FromPage() const { return GetParam(); }

    void SetUp() override
    {
        GuiProgramTest::SetUp();
        // The statement runs until the test ends it, far beyond the scaled default time limit.
        // The telnet log-in has the longest time there is: the default leaves 1.2 s at the time
        // scale, which a loaded machine can pass before the prompt.
        PrepareWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');"
                   "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','LoginTimeout','86400');"
                   "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','86400');");
        StartWeb();
        pid_ = process_status::ProcessIn(Work());
        ASSERT_GT(pid_, 0);
        page_ = OpenPage();
        other_ = std::make_unique<guitest::TWsPage>(*this, kGuiAdmin, kGuiAdminPassword, "tab-other");
        ASSERT_EQ(other_->Status, 101);
    }
    // Starts the endless statement from the telnet console or the page's console; the thread
    // that runs it, once the statement holds the database.
    pid_t StartEndlessStatement()
    {
        if (FromPage()) {
            EXPECT_TRUE(ChangeToSql(*page_)) << Log();
        } else {
            std::smatch found;
            const std::string log = Log();
            EXPECT_TRUE(std::regex_search(log, found, std::regex("service port: ([0-9]+)"))) << log;
            telnet_ = std::make_unique<TConsoleClient>(std::atoi(found[1].str().c_str()));
            EXPECT_TRUE(telnet_->ReadUntil("user: ")) << telnet_->Read();
            telnet_->Send(std::string(kGuiAdmin) + "\r\n");
            EXPECT_TRUE(telnet_->ReadUntil("password: ")) << telnet_->Read();
            telnet_->Send(std::string(kGuiAdminPassword) + "\r\n");
            EXPECT_TRUE(telnet_->ReadUntil(kConsolePrompt)) << telnet_->Read();
            telnet_->Send("cd sql\r\n");
            EXPECT_TRUE(telnet_->ReadUntil("/sql/" + kConsolePrompt)) << telnet_->Read();
        }
        if (FromPage()) {
            EXPECT_TRUE(RunEndlessPageQuery(*page_)) << Log();
        } else {
            const size_t notices = HoldNotices();
            telnet_->Send(std::string(kEndlessQuery) + "\r\n");
            EXPECT_TRUE(WaitFor([&] { return HoldNotices() > notices; })) << Log();
        }
        // The thread that spends the program's CPU time while nothing else is asked of it.
        const std::map<pid_t, uint64_t> before = ThreadTicks(pid_);
        const uint64_t total = CpuTicks(pid_);
        const uint64_t busy = uint64_t(sysconf(_SC_CLK_TCK)) / 5;
        EXPECT_TRUE(WaitFor([&] { return CpuTicks(pid_) >= total + busy; })) << Log();
        return BusiestThreadSince(pid_, before);
    }
    // A request and how long its answer took, for the record.
    guitest::TAnswer Timed(const std::string& what, const std::function<guitest::TAnswer()>& request)
    {
        const auto start = std::chrono::steady_clock::now();
        guitest::TAnswer answer = request();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << (FromPage() ? "page" : "telnet") << " statement: " << what << " " << answer.Status << " in "
                  << took.count() << " ms" << std::endl;
        return answer;
    }
    // An answer that is the data, or busy with a time to ask again.
    static void ExpectDataOrBusy(const guitest::TAnswer& answer, const char* member)
    {
        if (answer.Status == 503) {
            EXPECT_FALSE(answer.Header("Retry-After").empty()) << answer.Head;
            EXPECT_EQ(answer.Json()["note"], "Interface busy.") << answer.Body;
            return;
        }
        EXPECT_EQ(answer.Status, 200) << answer.Head << answer.Body;
        EXPECT_TRUE(answer.Json().isMember(member)) << answer.Body;
    }

    pid_t pid_ = -1;
    std::unique_ptr<guitest::TWsPage> page_;
    std::unique_ptr<guitest::TWsPage> other_;
    std::unique_ptr<TConsoleClient> telnet_;
};

INSTANTIATE_TEST_SUITE_P(FromTelnetAndFromAPage, GuiBusyProgramTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Page" : "Telnet"; });

TEST_P(GuiBusyProgramTest, OtherClientsAreAnsweredWhileAConsoleStatementRunsAndItEndsWithItsConnection)
{
    const pid_t statement = StartEndlessStatement();
    ASSERT_GT(statement, 0);

    // Every other client is answered, each time, with its content or "busy, ask again".
    for (int round = 0; round < 3; ++round) {
        const guitest::TAnswer setup = Timed("gwy.json", [&] {
            return Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + other_->Session});
        });
        ExpectDataOrBusy(setup, "account");
        ExpectDataOrBusy(Timed("data read", [&] { return ApiAnswer(other_->Session, "GET", "pos/payments/"); }),
                         "data");
        EXPECT_EQ(Timed("alive", [&] { return Request("GET", "/gwy/alive"); }).Status, 200);
        const guitest::TAnswer style = Timed("static", [&] { return Request("GET", "/gwy/css/gwy.css"); });
        EXPECT_EQ(style.Status, 200) << style.Head;
        EXPECT_FALSE(style.Body.empty());
        std::string session;
        Timed("log-in", [&] {
            session = Login(kGuiAdmin, kGuiAdminPassword, "tab-late" + std::to_string(round));
            return guitest::TAnswer{session.empty() ? 0 : 200, "", ""};
        });
        EXPECT_FALSE(session.empty());
        // The other page's read over its channel: the data or the busy event.
        Json::Value read(Json::objectValue);
        read["event"] = 10;
        read["path"] = "pos/payments/";
        other_->Send(read);
        Json::Value answer;
        do
            answer = other_->Read(60000);
        while (answer.isObject() && answer["event"] != 103 && answer["event"] != 10);
        ASSERT_TRUE(answer["event"] == 103 || answer["event"] == 10) << answer;
        EXPECT_EQ(answer["path"], "pos/payments/") << answer;
    }

    // The statement ends with its connection: the telnet connection, or the page's WebSocket.
    if (FromPage())
        page_.reset();
    else
        telnet_.reset();
    ASSERT_TRUE(WaitFor([&] { return LogCount("query interrupted") > 0; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return !ThreadExists(pid_, statement); }));
    Json::Value payments;
    ASSERT_TRUE(WaitFor([&] {
        payments = Api(other_->Session, "GET", "pos/payments/");
        return payments["success"].asBool();
    })) << payments;
    EXPECT_TRUE(payments["data"].isArray()) << payments;
}

} // namespace

TEST_F(GuiProgramTest, TheDashboardListsTheRunningFileDevice)
{
    PrepareWeb();
    StartWeb();
    const auto page = OpenPage();
    Json::Value list;
    ASSERT_TRUE(WaitDeviceRunning(*page, list)) << guitest::TWsPage::Compact(list) << Log();
    // The file device of row 1: running, no error, and no peer count for a file device.
    Json::Value want(Json::objectValue);
    want["id"] = 1;
    want["state"] = "running";
    EXPECT_EQ(list["data"][0], want) << guitest::TWsPage::Compact(list);

    // The connector reports an error of the device: the list shows it, and a page that sets up
    // its session gets the device warning.
    Json::Value state(Json::objectValue);
    state["cmd"] = "state";
    state = connector_->Command(state);
    std::string sid;
    for (const Json::Value& connection : state["connections"])
        for (const Json::Value& frame : connection["frames"])
            if (frame["kind"].asUInt() == RAT_REMOTE_SETUP)
                sid = frame["sid"].asString();
    ASSERT_FALSE(sid.empty()) << state;
    const std::string other = LoginWhileBusy("tab2");
    ASSERT_TRUE(connector_->Send(RAT_REMOTE_ERROR, uint32_t(std::stoul(sid)), {{"err", "13"}, {"at", "5"}}));
    // The failed device is restarted after a second, which clears its error: on a busy machine
    // the error is reported again until it is seen while it stands.
    ASSERT_TRUE(WaitFor([&] {
        list = Ask(*page, 12);
        if (list["data"][0]["error"] == 13)
            return true;
        connector_->Send(RAT_REMOTE_ERROR, uint32_t(std::stoul(sid)), {{"err", "13"}, {"at", "5"}});
        return false;
    }, 60000)) << guitest::TWsPage::Compact(list);
    Json::Value setup;
    ASSERT_TRUE(WaitFor([&] {
        setup = Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + other}).Json();
        if (setup["warning"]["device"].asBool())
            return true;
        connector_->Send(RAT_REMOTE_ERROR, uint32_t(std::stoul(sid)), {{"err", "13"}, {"at", "5"}});
        return false;
    }, 60000)) << setup;
}

TEST_F(GuiProgramTest, ThePagesConnectorRequestGoesToTheConnectorAndItsAnswerToThePage)
{
    PrepareWeb();
    StartWeb();
    const auto page = OpenPage();
    Json::Value list;
    ASSERT_TRUE(WaitDeviceRunning(*page, list)) << "the connector link is up";

    // The connector receives the host request as a JSON command.
    Json::Value request;
    const auto received = [&](const Json::Value&) {
        const Json::Value frames = connector_->Connection()["frames"];
        for (const Json::Value& frame : frames) {
            if (frame["kind"].asUInt() != RAT_JSON_COMMAND)
                continue;
            Json::Reader().parse(frame["data"].asString(), request);
            if (request["id"].asInt() == 503)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(SendUntilTaken(*page, page_message::Event(6), received)) << connector_->Connection() << Log();
    EXPECT_EQ(request["cb"], "web") << request;

    // Its answer reaches the page that asked.
    Json::Value answer = request;
    answer["data"] = "tills.example";
    ASSERT_TRUE(connector_->Send(RAT_JSON_MESSAGE, 0, {},
                                 rat_test::TConnectorPeer::Hex(guitest::TWsPage::Compact(answer))));
    const Json::Value host = page->ReadEvent(6, 20000);
    EXPECT_EQ(host["host"], "tills.example") << host;
    EXPECT_EQ(host["s"], page->Session) << host;
}

TEST_F(GuiProgramTest, CommandsAnswerWithTheInstancesData)
{
    PrepareWeb("INSERT INTO 'Mappings.ProductGroup'(FromProductGroup,ToProductGroup,TaxReference,FromOutlet,ToOutlet,"
               "Shift,TAA) VALUES(10,19,0,0,0,0,4711);"
               "INSERT INTO 'Mappings.Payment'(Payment,SubPayment,FromOutlet,ToOutlet,HalvikPayment) "
               "VALUES(3,0,0,0,9002);"
               "DELETE FROM 'Interface.Config' WHERE Section='PbxPosting' AND Key IN ('DefaultCharge',"
               "'DefaultDistanceZone');"
               "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('PbxPosting','DefaultCharge','1,50'),"
               "('PbxPosting','DefaultDistanceZone','Town');");
    StartWeb();
    const auto page = OpenPage();

    Json::Value command(Json::objectValue);
    command["cmd"] = 2000;
    Json::Value answer = Command(*page, command);
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(answer["event"].asInt(), 16) << answer;

    const struct {
        std::vector<std::pair<const char*, Json::Value>> members;
        Json::Value data;
    } lookUps[] = {
        {{{"pg", 12}, {"ol", 1}, {"sf", 0}, {"tx", 0}}, 4711},
        {{{"pm", 3}, {"ol", 1}, {"sp", 0}}, 9002},
        // A number of no distance zone: the calculator's default zone and charge.
        {{{"dn", "99123"}, {"dr", 60}, {"dt", "2026-03-04 10:15"}}, "1.50"},
    };
    for (const auto& lookUp : lookUps) {
        command = Json::Value(Json::objectValue);
        command["cmd"] = 2002;
        for (const auto& [name, value] : lookUp.members)
            command[name] = value;
        answer = Command(*page, command);
        EXPECT_TRUE(answer["success"].asBool()) << answer;
        EXPECT_EQ(answer["data"], lookUp.data) << answer;
    }
    EXPECT_FALSE(answer["timeZone"].asString().empty()) << answer;
    EXPECT_EQ(answer["distanceZone"], "Town") << answer;
    EXPECT_EQ(answer["time"], "2026-03-04 10:15") << answer;

    command = Json::Value(Json::objectValue);
    command["cmd"] = 2003;
    answer = Command(*page, command);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(answer["name"], "cc.export");
    const std::string script = TProgramProcess::ReadText(answer["file"].asString());
    EXPECT_NE(script.find("'CallCalculation.Filters'"), std::string::npos) << script;
    EXPECT_NE(script.find("DELETE FROM 'Interface.Config' WHERE Section='PbxPosting'"), std::string::npos) << script;
    EXPECT_NE(script.find("'DefaultCharge','1,50'"), std::string::npos) << script;
}

TEST_F(GuiProgramTest, AnOrderAnAutomateHoldsCannotBeEditedFromTheWeb)
{
    PrepareWeb();
    // The first charge is booked and never answered: its posting automate keeps the order.
    pms_.SetMode("PostCharge", "book:silent");
    WriteRemote("HOTEL.EXP", road_test::kSalesText);
    StartWeb();
    std::string tan;
    ASSERT_TRUE(WaitFor([&] {
        for (const road_test::TBooking& posting : Postings())
            if (posting.Action == "PostCharge")
                tan = posting.Tan;
        return !tan.empty();
    }, 60000)) << Log();

    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    // The order of that charge (its line TAN is stored before the charge is sent), read
    // through the web.
    const auto held = [&] {
        const Json::Value orders = Api(session, "GET", "internal/messages/")["data"];
        for (const Json::Value& order : orders)
            if (order["Command"].asString().find("<TN>" + tan + "</TN>") != std::string::npos)
                return order;
        return Json::Value();
    };
    const Json::Value before = held();
    ASSERT_TRUE(before.isObject()) << "the order of TAN " << tan << " is stored";
    const std::string ref = std::to_string(before["Ref"].asInt64());

    // Neither a change nor a removal of that order gets through, nor a removal of all orders.
    const std::string hint = "order " + ref + " is in process";
    const std::string update = R"({"update":{"rowid":)" + ref + R"(,"ResNo":4242}})";
    Json::Value refused = Api(session, "POST", "internal/messages/", update);
    EXPECT_EQ(refused["event"].asInt(), 1003) << refused;
    EXPECT_EQ(refused["hint"].asString(), hint) << refused;
    refused = Api(session, "DELETE", "internal/messages/" + ref);
    EXPECT_EQ(refused["hint"].asString(), hint) << refused;
    refused = Api(session, "POST", "internal/messages/", R"({"deleteAll":true})");
    EXPECT_EQ(refused["event"].asInt(), 1003) << refused;
    EXPECT_TRUE(std::regex_match(refused["hint"].asString(), std::regex("order \\d+ is in process"))) << refused;
    EXPECT_EQ(held(), before);
}

namespace {

// The head of an answer only: a HEAD answer announces a length but sends no body.
guitest::TAnswer HeadOnly(int port, const std::string& target, const std::string& session)
{
    webtest::TPeer peer = webtest::TPeer::ConnectTo(port);
    EXPECT_TRUE(peer.Send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-gwy-session: " + session + "\r\n\r\n"));
    const std::string text = webtest::ReadHead(peer);
    guitest::TAnswer answer;
    answer.Head = text.substr(0, text.find("\r\n\r\n"));
    if (text.size() > 12)
        answer.Status = std::atoi(text.c_str() + 9);
    return answer;
}

} // namespace

TEST_F(GuiProgramTest, TheActivatedLineNamesTheAddressTheServerListensOn)
{
    PrepareWeb();
    StartWeb();
    // The server takes every interface; the page's own address is a different matter.
    EXPECT_NE(Log().find("gui: 'http://0.0.0.0:" + std::to_string(webPort_) + "' activated"), std::string::npos)
        << Log();
}

TEST_F(GuiProgramTest, AnExportSavesAsTheTablesName)
{
    PrepareWeb();
    StartWeb();
    const std::string session = HeldSession();
    const struct {
        const char* target;
        const char* name;
    } exports[] = {
        {"mappings/payment/", "mappings.payment.xls"},
        {"pos/outlets/Outlets.xls?sort=Outlet%20DESC", "pos.outlets.xls"},
        {"interface/orders/", "interface.orders.xls"},
    };
    for (const auto& wanted : exports) {
        const guitest::TAnswer answer =
            RequestWhileBusy("GET", std::string("/gwy/api/v1/export/") + wanted.target, {"x-gwy-session: " + session});
        EXPECT_EQ(answer.Status, 200) << wanted.target;
        EXPECT_EQ(answer.Header("Content-Type"), "application/msexcel") << wanted.target;
        EXPECT_EQ(answer.Header("Content-Disposition"), std::string("attachment; filename=\"") + wanted.name + "\"")
            << answer.Head;
    }
}

TEST_F(GuiProgramTest, HeadOfAFileAnswersTheTypeOfItsGet)
{
    PrepareWeb();
    std::filesystem::create_directories(Data() + "/logs/files");
    std::ofstream(Data() + "/logs/files/notes.txt") << "a note";
    std::ofstream(Data() + "/logs/files/list.json") << "[1]";
    StartWeb();
    const std::string session = HeldSession();
    const std::string file = "/gwy/api/v1/proxy/get/file/x?f=logs/files/";
    // Files of the data folder, as a page or as a download, and the stored web content.
    for (const std::string& target : {file + "notes.txt", file + "list.json", file + "notes.txt&dl=1",
                                      std::string("/gwy/js/grid.js"), std::string("/gwy/css/gwy.css")}) {
        // A file is read under the GUI's lock: a busy one answers 503 (Retry-After), for either.
        const guitest::TAnswer get = RequestWhileBusy("GET", target, {"x-gwy-session: " + session});
        guitest::TAnswer head;
        WaitFor([&] {
            head = HeadOnly(webPort_, target, session);
            return head.Status != 503;
        });
        EXPECT_EQ(get.Status, 200) << target << "\n" << get.Head;
        EXPECT_EQ(head.Status, 200) << target << "\n" << head.Head;
        EXPECT_FALSE(get.Header("Content-Type").empty()) << target << "\n" << get.Head;
        EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << target << "\n" << head.Head;
    }
}

TEST_F(GuiProgramTest, PagesAreFetchedAnewOnEveryVisitWhileScriptsAreKept)
{
    PrepareWeb();
    StartWeb();
    // The start page, the log-in page and a session's page are answered under the GUI's lock:
    // a busy one answers 503 (Retry-After), and the browser asks again.
    const guitest::TAnswer start = RequestWhileBusy("GET", "/");
    ASSERT_EQ(start.Status, 307) << start.Head;
    const std::string session = LoginWhileBusy("tab-pages");
    ASSERT_FALSE(session.empty());
    const struct {
        std::string target;
        bool stored;  // the browser may keep it
    } answers[] = {
        {start.Header("Location"), false},
        {"/gwy/index.html?s=" + session, false},
        {"/gwy/js/app.js", true},
        {"/gwy/css/gwy.css", true},
    };
    for (const auto& wanted : answers) {
        const guitest::TAnswer answer = RequestWhileBusy("GET", wanted.target);
        EXPECT_EQ(answer.Status, 200) << wanted.target << "\n" << answer.Head;
        EXPECT_EQ(answer.Header("Cache-Control").find("no-store") == std::string::npos, wanted.stored)
            << wanted.target << "\n" << answer.Head;
    }
}

namespace {

std::string ImportUploadBody(const std::string& name, const std::string& data)
{
    return "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--B0undary--\r\n";
}

} // namespace

TEST_F(GuiProgramTest, AnImportStartedByAPageAnswersThatPageWithItsResult)
{
    PrepareWeb();
    StartWeb();
    const auto page = OpenPage();
    guitest::TWsPage other(*this, kGuiAdmin, kGuiAdminPassword, "tab-other");
    ASSERT_EQ(other.Status, 101);
    const std::string import = Data() + "/import";
    std::filesystem::create_directories(import);
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::string script;
        fs::perms folder;  // of the import folder during the run
        bool ran;
        std::string error;  // of the one failed statement; "" for none
    } runs[] = {
        {"shifts.import", "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,Description) VALUES(7,0,0,'by import');\r\n",
         fs::perms::owner_all, true, ""},
        {"broken.import",
         "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,Description) VALUES(8,0,0,'beside a failure');\r\n"
         "INSERT INTO 'No.Such' VALUES(1);\r\n",
         fs::perms::owner_all, true, "no such table: No.Such"},
        // Others may write into the folder: the import refuses to run it and sets it aside.
        {"shared.import", "DELETE FROM 'Pos.Shifts';\r\n", fs::perms::owner_all | fs::perms::group_all, false, ""},
    };
    for (const auto& run : runs) {
        fs::permissions(import, run.folder);
        const guitest::TAnswer upload = Upload(page->Session, ImportUploadBody(run.name, run.script));
        ASSERT_EQ(upload.Status, 200) << run.name << "\n" << upload.Head;
        const Json::Value result = Ask(*page, page_message::Event(11126), 21);
        ASSERT_EQ(result["event"].asInt(), 21) << run.name << Log();
        EXPECT_EQ(result["s"], page->Session) << result;
        EXPECT_EQ(result["success"].asBool(), run.ran && run.error.empty()) << result;
        Json::Value names(Json::arrayValue);
        names.append(run.name);
        EXPECT_EQ(result[run.ran ? "done" : "notRun"], names) << result;
        EXPECT_TRUE(result[run.ran ? "notRun" : "done"].empty()) << result;
        EXPECT_EQ(result["refused"], run.ran ? Json::Value(Json::arrayValue) : names) << result;
        if (run.error.empty()) {
            EXPECT_TRUE(result["failed"].empty()) << result;
        } else {
            ASSERT_EQ(result["failed"].size(), 1u) << result;
            EXPECT_EQ(result["failed"][0]["statement"], "INSERT INTO 'No.Such' VALUES(1);") << result;
            EXPECT_EQ(result["failed"][0]["error"], run.error) << result;
        }
        // The other page hears of the import, not of this page's scripts.
        const Json::Value told = other.ReadEvent(21, 60000);
        EXPECT_EQ(told["s"], other.Session) << told;
        EXPECT_FALSE(told.isMember("done") || told.isMember("failed")) << told;
    }
    fs::permissions(import, fs::perms::owner_all);
    const auto endsWith = [&](const std::string& end) {
        const auto named = [&](const fs::directory_entry& entry) {
            return entry.path().filename().string().ends_with(end);
        };
        return std::count_if(fs::directory_iterator(import), fs::directory_iterator(), named);
    };
    EXPECT_EQ(endsWith(".shared.import"), 0);
    EXPECT_EQ(endsWith(".shared.import.refused"), 1);
    // A later import, now that the folder is the owner's again, does not run the refused script.
    ASSERT_EQ(Ask(*page, page_message::Event(11126), 21)["event"].asInt(), 21) << Log();
    // Each restart that an import started has ended.
    EXPECT_TRUE(WaitFor([&] { return LogCount("deactivate interface") <= LogCount("interface restarted"); })) << Log();
    EXPECT_EQ(LogCount("exception: web server"), 0u) << Log();
    const Json::Value shifts = Api(page->Session, "GET", "pos/shifts/")["data"];
    std::vector<std::string> descriptions;
    for (const Json::Value& row : shifts)
        descriptions.push_back(row["Description"].asString());
    // The refused script, which would have emptied the table, did not run.
    for (const char* kept : {"by import", "beside a failure"})
        EXPECT_EQ(std::count(descriptions.begin(), descriptions.end(), kept), 1) << kept << "\n" << shifts;
}

TEST_F(GuiProgramTest, AnImportDuringARestartAnswersItsPageAndTheRestartLogsNoException)
{
    PrepareWeb();
    StartWeb();
    const auto page = OpenPage();
    std::filesystem::create_directories(Data() + "/import");
    std::filesystem::permissions(Data() + "/import", std::filesystem::perms::owner_all);
    const guitest::TAnswer upload =
        Upload(page->Session, ImportUploadBody("restart.import", "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,"
                                                                 "Description) VALUES(9,0,0,'in a restart');\r\n"));
    ASSERT_EQ(upload.Status, 200) << upload.Head;
    // The restart that reconnects the database; the import goes once it has begun.
    ASSERT_TRUE(SendUntilTaken(*page, page_message::Event(11118),
                               [&](const Json::Value&) { return LogCount("deactivate interface") > 0; }))
        << Log();
    const Json::Value result = Ask(*page, page_message::Event(11126), 21);
    ASSERT_EQ(result["event"].asInt(), 21) << Log();
    Json::Value names(Json::arrayValue);
    names.append("restart.import");
    EXPECT_EQ(result["done"], names) << result;
    EXPECT_TRUE(result["success"].asBool()) << result;
    ASSERT_TRUE(WaitFor([&] { return LogCount("interface restarted") > 0; })) << Log();
    EXPECT_EQ(LogCount("exception: web server"), 0u) << Log();
    const Json::Value shifts = Api(page->Session, "GET", "pos/shifts/")["data"];
    EXPECT_NE(shifts.toStyledString().find("in a restart"), std::string::npos) << shifts;
}

TEST_F(GuiProgramTest, AWebConsoleQueryHoldsNoOtherPageAndEndsWithItsSession)
{
    std::unique_ptr<guitest::TWsPage> page;
    std::unique_ptr<guitest::TWsPage> other;
    StartWithConsoleQuery(page, other);
    if (HasFatalFailure())
        return;

    // Meanwhile the web server answers the alive check and another session's read of the
    // device list.
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
    const Json::Value devices = Ask(*other, 12);
    EXPECT_EQ(devices["event"].asInt(), 12) << devices << Log();
    EXPECT_TRUE(devices["data"].isArray()) << devices;

    // The log-out of the page's session interrupts the query.
    EXPECT_TRUE(LogOutEndsTheQuery(*page)) << Log();
}

TEST_F(GuiProgramTest, AnotherSessionsDataIsAnsweredBusyWhileAConsoleQueryHoldsTheDatabase)
{
    std::unique_ptr<guitest::TWsPage> page;
    std::unique_ptr<guitest::TWsPage> other;
    StartWithConsoleQuery(page, other);
    if (HasFatalFailure())
        return;

    // The query holds the program's one connection: another session's read and write are
    // answered "busy, try again", and nothing is stored; the web server goes on answering.
    const char* const insert = R"({"insert":{"Payment":null,"PaymentType":2,"Description":"while busy"}})";
    for (const auto& [method, body] : {std::pair<std::string, std::string>{"GET", ""}, {"POST", insert}}) {
        const guitest::TAnswer busy = ApiAnswer(other->Session, method, "pos/payments/", body);
        EXPECT_EQ(busy.Status, 503) << method << " " << busy.Head << busy.Body;
        EXPECT_FALSE(busy.Header("Retry-After").empty()) << busy.Head;
        EXPECT_FALSE(busy.Json()["success"].asBool()) << busy.Body;
        EXPECT_EQ(busy.Json()["note"], "Interface busy.") << busy.Body;
        EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
    }
    // A page's read (event 10) gets the error event.
    Json::Value read(Json::objectValue);
    read["event"] = 10;
    read["path"] = "pos/payments/";
    const Json::Value refused = Ask(*other, read, 103);
    EXPECT_EQ(refused["path"], "pos/payments/") << refused;
    EXPECT_FALSE(refused["success"].asBool()) << refused;

    // The log-out of the console's session ends the query; the same read has the data.
    ASSERT_TRUE(LogOutEndsTheQuery(*page)) << Log();
    Json::Value payments;
    ASSERT_TRUE(WaitFor([&] {
        payments = Api(other->Session, "GET", "pos/payments/");
        return payments["success"].asBool();
    })) << payments;
    ASSERT_TRUE(payments["data"].isArray()) << payments;
    for (const Json::Value& row : payments["data"])
        EXPECT_NE(row["Description"], "while busy") << payments;
    const Json::Value stored = Api(other->Session, "POST", "pos/payments/", insert);
    EXPECT_TRUE(stored["success"].asBool()) << stored;
}

TEST_F(GuiProgramTest, AWebConsoleQueryEndsWithItsPageAfterALogInAnsweredMeanwhile)
{
    std::unique_ptr<guitest::TWsPage> page;
    std::unique_ptr<guitest::TWsPage> other;
    StartWithConsoleQuery(page, other);
    if (HasFatalFailure())
        return;

    // The log-in of the log-in page is answered while the query holds the database: it holds
    // neither the GUI's lock nor its worker waiting for the query.
    // A busy GUI answers it 503, and the page asks again.
    EXPECT_TRUE(WaitFor([&] {
        return !PageLogin(kGuiAdmin, kGuiAdminPassword, "tab-meanwhile", std::string(32, 'w')).empty();
    })) << Log();
    EXPECT_EQ(LogCount("query interrupted"), 0u) << Log();

    // The page goes: its query ends, and a new log-in gets in.
    page.reset();
    EXPECT_TRUE(WaitFor([&] { return LogCount("query interrupted") > 0; })) << Log();
    EXPECT_FALSE(LoginWhileBusy("tab-after").empty()) << Log();
}
