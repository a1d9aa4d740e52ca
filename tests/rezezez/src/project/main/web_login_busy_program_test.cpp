// The built program's web log-in while a telnet session's statement holds the database: the
// log-in page's two steps, of a log-in begun before the statement and of one begun during
// it, are answered while the statement runs on (it answers only after them), and the
// sessions serve their pages once it has ended.
#include <string>
#include <vector>

#include "rezezez/src/project/main/console_program_fixture.h"
#include "rezezez/src/project/main/console_run_data.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace web_login_busy {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-LogIn";
const std::string kEndless =
    "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n";

class WebLoginBusyProgramTest : public TStoppedProgramTest {
protected:
    // The log-in page's referer, which names its nonce.
    static std::string Referer(char nonce) { return "Referer: http://127.0.0.1/gwy/login.html?r=" + std::string(32, nonce); }
    // The second step of the log-in page's log-in with that challenge: its session, null when refused.
    Json::Value Prove(const std::string& token, const std::string& challenge, char nonce) const
    {
        std::vector<std::string> proof = ProofHeaders(token, challenge, kAdmin, kPassword);
        proof.push_back(Referer(nonce));
        const Json::Value answer = Request("GET", "/gwy/login.json", proof).Json();
        return answer["success"].asBool() ? answer["session"] : Json::Value();
    }
};

TEST_F(WebLoginBusyProgramTest, TheLogInPagesLogInIsAnsweredWhileAConsoleStatementHoldsTheDatabase)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    // The statement runs until its connection closes, far beyond any wait of the test.
    PrepareConsoleRun(Data(), kAdmin, kPassword,
                      "DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key='StatementTimeLimit';"
                      "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','86400');");
    auto program = Run("second.out", {});
    ASSERT_TRUE(WaitWebPort()) << Log();
    const int console = WaitServicePort();
    ASSERT_GT(console, 0) << Log();
    auto telnet = ConsoleLogIn(console, kPassword);

    // A log-in begun before the statement.
    const std::string early = Challenge("tab-early", Referer('e'));
    ASSERT_FALSE(early.empty());
    telnet->Send(kEndless);
    ASSERT_TRUE(WaitFor([&] { return LogCount("holds the database") > 0; })) << Log();

    // Its second step, and both steps of a log-in begun now.
    const Json::Value first = Prove("tab-early", early, 'e');
    const Json::Value second = Prove("tab-late", Challenge("tab-late", Referer('l')), 'l');
    for (const Json::Value& session : {first, second}) {
        EXPECT_FALSE(session["id"].asString().empty()) << session << Log();
        EXPECT_TRUE(session["ref"].asBool()) << session;
    }
    // The statement runs on: it has not answered, its next prompt has not come.
    EXPECT_FALSE(telnet->ReadUntil(kConsolePrompt, 0)) << telnet->Read();
    EXPECT_EQ(LogCount("query interrupted"), 0u) << Log();

    // It ends with its connection, after the log-ins, and the sessions serve their pages.
    telnet.reset();
    ASSERT_TRUE(WaitFor([&] { return LogCount("query interrupted") > 0; })) << Log();
    const std::string log = Log();
    EXPECT_LT(log.rfind("register session"), log.find("query interrupted")) << log;
    for (const Json::Value& session : {first, second}) {
        guitest::TAnswer setup;
        EXPECT_TRUE(WaitFor([&] {
            setup = Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + session["id"].asString()});
            return setup.Status != 503;
        }));
        EXPECT_TRUE(setup.Json().isMember("account")) << setup.Head << setup.Body;
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait()) << Log();
}

} // namespace web_login_busy
