// Telnet sessions of the console listener, driven by a raw client on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/src/generic/thread/wait_for.h"
#include "console_test_support.h"

namespace {

using consoletest::Bytes;
using consoletest::Prompt;
using consoletest::TClient;
using consoletest::TClient;
using consoletest::TConsoleFixture;

// The clear sequence appears both in the first greeting and again right after a login is accepted,
// so both tests compare against this one constant.
const std::string ClearScreen = "\033[2J\033[H";

// A new client's first bytes are checked as one exact stream: the negotiation requests, a window
// sequence, the clear and the coloured "user: " prompt. The listener's first log line, at level 6,
// must name the program and the client address.
TEST(ConsoleSessionTest, ConnectNegotiatesClearsAndAsksForTheUser)
{
    TConsoleFixture console;
    // Port stays -1 unless Open(0) bound a free port, so a positive value proves that the listener
    // is up.
    ASSERT_GT(console.Port, 0);
    TClient client(console.Port);
    // ReadUntil gives up after DeadlineMs. The transcript shows control bytes as \xNN, so a
    // failure prints a readable greeting.
    ASSERT_TRUE(client.ReadUntil("user: ")) << client.Transcript();
    // Take with no needle returns everything unread, so any extra, missing or reordered byte in
    // the greeting fails this comparison.
    EXPECT_EQ(client.Take(), Bytes({255, 253, 31, 255, 253, 1, 255, 253, 3}) + "\033[8;40;140t" + ClearScreen +
                                 "\033[38;5;255muser: ");
    ASSERT_TRUE(console.Host.CountLogs("create '")) << console.Host.AllLogs();
    // TFakeHost::Log stores each line as level, space, text. rfind with position 0 returns 0 only
    // when the line starts with the prefix, so this checks both the level and that creation is the
    // first line.
    EXPECT_EQ(console.Host.Logs().front().rfind("6 console: create '", 0), 0u);
    EXPECT_NE(console.Host.Logs().front().find("@prog.exe' (client: 127.0.0.1)"), std::string::npos);
}

TEST(ConsoleSessionTest, UnknownOptionRefusedAndNawsSetsTheWidth)
{
    TConsoleFixture console;
    auto client = console.Connect();
    // Connect already consumed the greeting up to "user: ", so the next bytes read are only the
    // answer to this request, which must be the refusal.
    client->Send(Bytes({255, 253, 24}));
    ASSERT_TRUE(client->ReadUntil(Bytes({255, 252, 24}))) << client->Transcript();
    // Width and height each travel as two bytes, 0,80 and 0,24, read as 80 and 24 below. The CRLF
    // after the block ends an empty user line, and the "password: " that follows shows the block
    // was not taken as typed text.
    client->Send(Bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}) + "\r\n");
    ASSERT_TRUE(client->ReadUntil("password: "));
    // OnlySession returns null unless the listener holds exactly one session, hence the check
    // before dereferencing.
    const auto session = console.OnlySession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetProtocol().GetWidth(), 80);
    EXPECT_EQ(session->GetProtocol().GetHeight(), 24);
}

TEST(ConsoleSessionTest, LoginSwitchesEchoClearsAndShowsThePrompt)
{
    TConsoleFixture console;
    auto client = console.Connect();
    client->Send("Admin\r\n");
    ASSERT_TRUE(client->ReadUntil("password: "));
    // Telnet commands go out at once, the text with the next flush; a client that never
    // answered the start requests is asked for go-ahead once more.
    EXPECT_EQ(client->Take(), Bytes({255, 251, 1, 255, 253, 3}) + "\033[38;5;255mpassword: ");
    // The id is read before logging in because Prompt embeds it in the expected text.
    const uint32_t id = console.OnlySession()->GetId();
    // Command sends the line with CRLF and returns everything up to and including the prompt's
    // closing colour sequence.
    const std::string reply = client->Command("Secret-1");
    EXPECT_EQ(reply, Bytes({255, 252, 1}) + ClearScreen + "\r\n" + Prompt(id, "/")) << client->Transcript();
    EXPECT_EQ(console.Host.CountLogs("7 console: login 'Admin' accepted (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs();
    EXPECT_EQ(client->Command(""), Prompt(id, "/")) << "an empty line only writes the prompt";
}

TEST(ConsoleSessionTest, RejectedLoginRestartsSilentlyAndNamesEmptyUserDefault)
{
    TConsoleFixture console;
    auto client = console.Connect();
    // An empty user name, which the rejection log below names 'default'.
    client->Send("\r\n");
    ASSERT_TRUE(client->ReadUntil("password: "));
    client->Send("nothing\r\n");
    // After a wrong password only a line end comes back, with no new prompt until the client sends
    // another line.
    ASSERT_TRUE(client->ReadUntil("\r\n"));
    // Discards that line end so the next Take holds only the repeated prompt.
    client->Take();
    client->Send("\r\n");
    ASSERT_TRUE(client->ReadUntil("user: "));
    EXPECT_EQ(client->Take(), "\033[38;5;255muser: ") << "the next line, whatever it holds, asks again";
    EXPECT_EQ(console.Host.CountLogs("console: login 'default' rejected (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs();
    client->Send("oper\r\n");
    ASSERT_TRUE(client->ReadUntil("password: "));
    client->Send("Secret-1\r\n");
    // The rejection's line fell into the burst of the first one.
    ASSERT_TRUE(WaitFor([&] { return console.OnlySession()->GetLoginState() == console_login::AskUser; }));
    EXPECT_FALSE(console.OnlySession()->IsLoggedIn()) << "another account's password";
}

TEST(ConsoleSessionTest, RejectedUnknownNameIsLoggedAsUnknownAndKnownNamesStay)
{
    // The logged line of one attempt; a console each, so that no attempt falls into the burst
    // of lines of another.
    const auto attempt = [](const std::string& user, const std::string& password) {
        TConsoleFixture console;
        auto client = console.Connect();
        client->Send(user + "\r\n");
        // The result is not checked; if the prompt never came, the WaitFor below fails instead.
        client->ReadUntil("password: ");
        client->Send(password + "\r\n");
        // Waits for any login verdict line, accepted or rejected, so the returned logs are
        // complete.
        EXPECT_TRUE(WaitFor([&] { return console.Host.CountLogs("console: login ") > 0; }));
        return console.Host.AllLogs();
    };
    // An operator who typed the password at the "user:" prompt.
    const std::string unknown = attempt("Secret-Pass", "admin");
    // Text typed as an unknown user name may be a password, so it must not appear in any log line.
    EXPECT_EQ(unknown.find("Secret-Pass"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("7 console: login (unknown user) rejected (client: 127.0.0.1)"), std::string::npos)
        << unknown;
    // A name is quoted in the log exactly as typed, here in upper case.
    const std::string known = attempt("OPER", "wrong");
    EXPECT_NE(known.find("7 console: login 'OPER' rejected (client: 127.0.0.1)"), std::string::npos) << known;
}

TEST(ConsoleSessionTest, LineKeepsBackspaceAsTyped)
{
    TConsoleFixture console;
    auto client = console.LogIn();
    const uint32_t id = console.OnlySession()->GetId();
    // The backspace byte is not applied as an edit: "di\bir" does not become "dir". It comes back
    // unchanged inside the unknown-command line.
    EXPECT_EQ(client->Command("di\bir"), "\033[38;5;7munknown command: di\bir\r\n" + Prompt(id, "/"));
}

TEST(ConsoleSessionTest, ChangeDirectoryRules)
{
    TConsoleFixture console;
    auto client = console.LogIn();
    const uint32_t id = console.OnlySession()->GetId();
    const std::string notFound = "\033[38;5;7mdirectory not found\r\n";
    // Steps run in order, each starting from the path the previous one left. ".." at "/" stays at
    // "/". A bare "cd" fails. A backslash works as the root. ".." and "cd.." need no space. A
    // trailing space, upper-case "CD" and "../sql" all fail. "cd 3" fails because this fixture
    // added no device.
    const struct {
        const char* line;
        const char* path;
        bool missing;
    } steps[] = {
        {"cd sql", "/sql/", false},     {"cd ..", "/", false},          {"cd ..", "/", false},
        {"cd /sql/", "/sql/", false},   {"cd", "/sql/", true},          {"cd \\proc", "/proc/", false},
        {"cd msg", "/proc/msg/", false}, {"..", "/proc/", false},       {"cd..", "/", false},
        {"cd sql ", "/", true},         {"CD sql", "/", true},          {"cd ../sql", "/", true},
        {"cd /nowhere", "/", true},     {"cd dev", "/dev/", false},     {"cd 3", "/dev/", true},
        {"cd /", "/", false},           {"ls", "/", false},
    };
    for (const auto& step : steps) {
        const std::string reply = client->Command(step.line);
        // Only "ls" being known is checked, since its listing is not fixed; the path stays "/".
        if (std::string(step.line) == "ls")
            EXPECT_EQ(reply.find("unknown command"), std::string::npos) << "ls is dir: " << reply;
        else
            EXPECT_EQ(reply, (step.missing ? notFound : "") + Prompt(id, step.path)) << step.line;
    }
}

TEST(ConsoleSessionTest, ThrottledLoginsAreDelayedAndLoggedWithoutPassword)
{
    // Delays long enough that the sixth attempt surely comes within the first one.
    const consoletest::TScaledTime slow(30);
    // The scale is set before the fixture and stays in force until the end of this test.
    TConsoleFixture console;
    auto client = console.Connect();
    // One attempt on the shared connection. After the password, an empty line brings the next
    // prompt: " # " when logged in, "user: " when rejected. Both are discarded so the next attempt
    // starts clean.
    const auto attempt = [&](const std::string& user, const std::string& password) {
        client->Send(user + "\r\n");
        client->ReadUntil("password: ");
        client->Send(password + "\r\n");
        EXPECT_TRUE(
            WaitFor([&] { return console.OnlySession()->GetLoginState() != console_login::PasswordAsked; }));
        const bool in = console.OnlySession()->IsLoggedIn();
        client->Send("\r\n");
        client->ReadUntil(in ? " # " : "user: ");
        client->Take();
        return in;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(attempt("admin", "wrong-" + std::to_string(i)));
    // The right password after five failures still falls within the delay and is rejected like the
    // others.
    EXPECT_FALSE(attempt("admin", "Secret-1")) << "the right password waits as well";
    // Once per burst of attempts.
    EXPECT_EQ(console.Host.CountLogs("login 'admin' rejected"), 1u) << console.Host.AllLogs();
    // 30000 ms is the delay under the scale of 30 set above; the second line gives the same wait
    // in seconds.
    EXPECT_EQ(console.Host.CountLogs("console: login from 127.0.0.1 delayed 30000 ms after 5 failures"), 1u)
        << console.Host.AllLogs();
    EXPECT_EQ(console.Host.CountLogs("console: login 'admin' delayed, 30 s to wait (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs();
    const std::string logs = console.Host.AllLogs();
    EXPECT_EQ(logs.find("Secret-1"), std::string::npos);
    EXPECT_EQ(logs.find("wrong-"), std::string::npos);
    // The accounts file stores a hash built from this hex value, so neither the password nor its
    // hex may leak into the logs.
    EXPECT_EQ(logs.find(SHA1().HashHex("Secret-1")), std::string::npos);
}

TEST(ConsoleSessionTest, MegabyteLineBeforeLoginIsRefusedWithOneLogLine)
{
    TConsoleFixture console;
    auto client = console.Connect();
    // A megabyte with its line end in one write.
    ASSERT_TRUE(client->Send(std::string(size_t(1) << 20, 'A') + "\r\n"));
    // The transcript is cut to 2000 characters so that a failure does not print a megabyte.
    ASSERT_TRUE(client->ReadUntil("user: ")) << client->Transcript().substr(0, 2000);
    EXPECT_NE(client->Take().find("line too long\r\n"), std::string::npos) << "the line is refused, asked again";
    client->Send("oper\r\n");
    ASSERT_TRUE(client->ReadUntil("password: ")) << client->Transcript();
    client->Send("x\r\n");
    // Waits for the one rejection so that every log line checked below has already been written.
    ASSERT_TRUE(WaitFor([&] { return console.Host.CountLogs(" rejected (client: ") == 1; }));
    EXPECT_EQ(console.Host.CountLogs("line too long: more than 4096 bytes (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs().substr(0, 2000);
    EXPECT_EQ(console.Host.CountLogs("login 'oper' rejected"), 1u) << "the next line is the user name";
    // No log line holds 4097 'A's, so the refused line itself is never logged in full.
    EXPECT_EQ(console.Host.CountLogs(std::string(4097, 'A')), 0u);
}

TEST(ConsoleSessionTest, SessionWithoutInstanceAsksForTheConsoleRole)
{
    // false hands the listener a null host, so these sessions run without an instance.
    TConsoleFixture console(false);
    auto client = console.LogIn("oper", "Oper-2");
    const uint32_t id = console.OnlySession()->GetId();
    // Without an instance the prompt has its own colour and "bo" where the instance number would
    // be.
    const std::string prompt = "\033[38;5;196m" + std::to_string(id) + "@prog/bo:/ # \033[38;5;15m";
    EXPECT_EQ(client->Command("dir"), "\033[38;5;7munknown command: dir\r\n" + prompt);
    EXPECT_EQ(client->Command("cd sql"), "\033[38;5;7mdirectory not found\r\n" + prompt);
    // The host was never given to the listener, so Log is never called.
    EXPECT_TRUE(console.Host.Logs().empty()) << "a listener without instance logs nothing";
}

// A logged-in session in /dev/ of a listener whose instance has device 3.
class DeviceModeTest : public ::testing::Test {
protected:
    // The device is added before logging in, and the reply to "cd dev" is discarded, so each test
    // starts in /dev/ with nothing unread.
    void EnterDev(const std::string& user = "admin", const std::string& password = "Secret-1")
    {
        console_.Host.AddDevice(3);
        client_ = console_.LogIn(user, password);
        id_ = console_.OnlySession()->GetId();
        client_->Command("cd dev");
    }

    TConsoleFixture console_;
    // The logged-in client that the tests below drive.
    std::unique_ptr<TClient> client_;
    // The session id, used to build expected prompts.
    uint32_t id_ = 0;
};

TEST_F(DeviceModeTest, BytesGoToTheDeviceUntilBreak)
{
    EnterDev();
    // Entering the device sends option announcements before the /dev/3/ prompt.
    EXPECT_EQ(client_->Command("cd 3"), Bytes({255, 251, 1, 255, 251, 3}) + Prompt(id_, "/dev/3/"));
    // No line feed: in device mode the bytes are forwarded raw and are not parsed as a command.
    client_->Send("dir\r");
    // The break ends device mode. The announced options are withdrawn, then a line end and the
    // /dev/ prompt follow.
    client_->Send(Bytes({255, 243}));
    ASSERT_TRUE(client_->ReadUntil(Prompt(id_, "/dev/"))) << client_->Transcript();
    EXPECT_EQ(client_->Take(), Bytes({255, 252, 1, 255, 252, 3}) + "\r\n" + Prompt(id_, "/dev/"));
    // The device received exactly the bytes sent before the break, and not the break itself.
    EXPECT_EQ(console_.Host.DeviceInput(3), "dir\r");
    // SendToDevice records the connection it was given, which must be this session's id.
    EXPECT_EQ(console_.Host.DeviceConnection.load(), id_);
}

TEST_F(DeviceModeTest, VanishedDeviceDetachesOnNextInput)
{
    EnterDev();
    client_->Command("cd 3");
    // Removed after entering device mode, so the next input meets a device that SendToDevice
    // refuses and counts.
    console_.Host.RemoveDevice(3);
    client_->Send("x");
    // The next line goes out only after the dropped input was handled, so the two never
    // arrive as one read.
    ASSERT_TRUE(WaitFor([&] { return console_.Host.RefusedDeviceInputs.load() == 1; }));
    EXPECT_EQ(client_->Command("dir"), "\033[38;5;7munknown command: dir\r\n" + Prompt(id_, "/dev/3/"))
        << "the first input is dropped, the next is a line again";
    // DeviceInput reads through map operator[], so a device that never received bytes yields an
    // empty string.
    EXPECT_EQ(console_.Host.DeviceInput(3), "");
}

TEST_F(DeviceModeTest, NeedsTheAllRolesAccount)
{
    // "oper" holds mask 6 in WriteAccounts, not every role like admin's 0xFFFF.
    EnterDev("oper", "Oper-2");
    EXPECT_EQ(client_->Command("cd 3"), "\033[38;5;7mdevice mode needs an account with all roles\r\n"
                                        "\033[38;5;7mdirectory not found\r\n" +
                                            Prompt(id_, "/dev/"));
}

TEST_F(DeviceModeTest, NeedsAFreeInstanceAndAKnownDevice)
{
    EnterDev();
    {
        // This scale applies only inside the braces, where the busy check runs; the destructor
        // restores 1 at the closing brace.
        const consoletest::TScaledTime quick(0.001);
        // Busy makes TryInstanceLock fail, so entering the device is refused.
        console_.Host.Busy = true;
        EXPECT_EQ(client_->Command("cd 3"), "\033[38;5;7minterface busy, command ignored\r\n"
                                            "\033[38;5;7mdirectory not found\r\n" +
                                                Prompt(id_, "/dev/"));
        // Reset before the scope ends so the loop below sees a free instance.
        console_.Host.Busy = false;
    }
    // Device 7 was never added; 0 and x name no device.
    for (const char* line : {"cd 7", "cd 0", "cd x"})
        EXPECT_EQ(client_->Command(line), "\033[38;5;7mdirectory not found\r\n" + Prompt(id_, "/dev/")) << line;
}

} // namespace
