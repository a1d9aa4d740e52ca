#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui_channel_support.h"
#include "project/admin/console/console.h"

namespace {

using guitest::ConsoleLine;
using guitest::TChannelFixture;
using guitest::TWsPage;

// The page's upgrade on a new connection. A GUI busy for a moment answers 503: the page asks
// again once the seconds its Retry-After names have passed, within the test's patience. The
// status of the last answer.
int OpenAfterBusy(TWsPage& page, const guitest::TWebClient& fixture)
{
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(kTestPatienceMs);
    for (;;) {
        page.Socket = webtest::TPeer::ConnectTo(fixture.Port());
        EXPECT_TRUE(page.Socket.Send(guitest::UpgradeFor(page.Session)));
        const std::string answer = webtest::ReadAnswer(page.Socket);
        const int status = answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
        const size_t after = answer.find("\r\nRetry-After: ");
        if (status != 503 || after == std::string::npos)
            return status;
        const TClock::time_point again = TClock::now() + std::chrono::seconds(std::atoi(answer.c_str() + after + 15));
        if (again > deadline)
            return status;
        std::this_thread::sleep_until(again);
    }
}

struct TConsoleChannel : TChannelFixture {
    TConsoleChannel()
    {
        Channel.Console = std::make_unique<TConsolenHandler>("prog.exe", nullptr, false, Folder.Path());
    }
    ~TConsoleChannel()
    {
        Gui->Shutdown();
        Channel.Console.reset();
    }
};

TEST(TGUIConsoleChannelTest, AdminsGetTheirOwnConsoleAndOthersAreRefused)
{
    TConsoleChannel fixture;
    TWsPage web(fixture, "web", "web-secret", "tab0");
    web.Send(ConsoleLine("nosuch"));
    const Json::Value refused = web.Read();
    EXPECT_EQ(refused["event"].asInt(), 16);
    EXPECT_FALSE(refused["success"].asBool());
    EXPECT_EQ(refused["note"].asString(), "unauthorized use");
    EXPECT_TRUE(fixture.Channel.Console->GetSessions().empty());

    TWsPage first(fixture, "admin", "Adm1n-secret", "tab1");
    first.Send(ConsoleLine(""));
    const Json::Value made = first.Read();
    // The empty line that opens the console answers its prompt.
    EXPECT_TRUE(made["success"].asBool());
    EXPECT_TRUE(made["buffer"].asString().ends_with(":/ # <!--15-->")) << made["buffer"].asString();
    ASSERT_TRUE(fixture.Channel.Console->FindConsole(66001));
    EXPECT_EQ(fixture.Gui->GetConsoleOwner(66001), "admin");
    first.Send(ConsoleLine("nosuch   "));
    const Json::Value ran = first.Read();
    EXPECT_TRUE(ran["success"].asBool());
    // The line's output rendered, with the prompt that follows it.
    const std::string buffer = ran["buffer"].asString();
    EXPECT_NE(buffer.find("unknown command: nosuch\r\n"), std::string::npos) << buffer;
    EXPECT_NE(buffer.find(":/ # "), std::string::npos) << buffer;

    TWsPage second(fixture, "admin", "Adm1n-secret", "tab2");
    second.Send(ConsoleLine(""));
    second.Read();
    EXPECT_TRUE(fixture.Channel.Console->FindConsole(66002));
    // The log-out closes the first console; numbers go on after the highest in use.
    first.Send(91);
    first.ReadEvent(91);
    EXPECT_FALSE(fixture.Channel.Console->FindConsole(66001));
    EXPECT_EQ(fixture.Gui->GetConsoleOwner(66001), "");
    TWsPage third(fixture, "admin", "Adm1n-secret", "tab3");
    third.Send(ConsoleLine(""));
    third.Read();
    EXPECT_TRUE(fixture.Channel.Console->FindConsole(66003));
}

TEST(TGUIConsoleChannelTest, APagesConsoleIsMadeForItsConnectionAndEndsWithItWhileTheGuiIsBusy)
{
    TConsoleChannel fixture;
    TWsPage page(fixture, "admin", "Adm1n-secret", "tab1");
    page.Send(ConsoleLine("cd proc"));
    const std::string moved = page.ReadEvent(16)["buffer"].asString();
    EXPECT_TRUE(moved.ends_with(":/proc/ # <!--15-->")) << moved;
    // The session's page comes again on a second connection while the first is still open:
    // the console of the second is a new one.
    const webtest::TPeer first = std::move(page.Socket);
    ASSERT_EQ(OpenAfterBusy(page, fixture), 101);
    page.Send(ConsoleLine(""));
    const std::string fresh = page.ReadEvent(16)["buffer"].asString();
    EXPECT_TRUE(fresh.ends_with(":/ # <!--15-->")) << fresh;
    const std::shared_ptr<TConsole> console = fixture.Channel.Console->FindConsole(66001);
    ASSERT_TRUE(console);

    // That page goes while a long request holds the GUI: its console is interrupted before
    // the GUI takes the page's end and removes it.
    guitest::TLockHolder busy(*fixture.Gui);
    page.Socket.Close();
    EXPECT_TRUE(WaitFor([&] { return console->IsStopping(); }));
    EXPECT_EQ(fixture.Channel.Console->FindConsole(66001), console);
}

TEST(TGUIConsoleChannelTest, CommandsWithoutConsoleAreAnsweredAsNotSupported)
{
    TConsoleChannel fixture;
    TWsPage web(fixture, "web", "web-secret", "tab0");
    Json::Value message(Json::objectValue);
    message["event"] = 16;
    message["cmd"] = "snapshot";
    web.Send(message);
    const Json::Value answer = web.Read();
    EXPECT_EQ(answer["event"].asInt(), 16);
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_TRUE(fixture.Channel.Console->GetSessions().empty());
}

} // namespace
