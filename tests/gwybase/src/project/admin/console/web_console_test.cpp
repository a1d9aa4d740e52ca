// Console sessions of the web interface: made, fed and removed through the listener.
#include <gtest/gtest.h>

#include "base/src/generic/thread/wait_for.h"
#include "console_test_support.h"

namespace {

using consoletest::Input;
using consoletest::TConsoleFixture;
using consoletest::TWebPeer;

// Web sessions mark colours with "<!--N-->" comments in place of escape codes. The prompt holds
// the session name and the current path.
const std::string WebPrompt = "<!--117-->prog/2:/ # <!--15-->";

TEST(WebConsoleTest, CreatedOnceAndKeepsItsSqlRight)
{
    TConsoleFixture console;
    TWebPeer web;
    // The first call creates the session but returns null. A later call with the same id returns
    // that session and keeps the SQL right of the first call, ignoring the false passed now.
    EXPECT_EQ(console.Listener->CreateWebConsole(&web.server, 66001, web.connection, true), nullptr);
    const auto again = console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->GetSqlWrite());
    EXPECT_EQ(again->GetName(), "prog/2");
    EXPECT_EQ(again->GetLoginState(), 5);
    // The creation is logged once, even though CreateWebConsole is called twice.
    EXPECT_EQ(console.Host.CountLogs("6 console: create '66001@prog.exe' (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs();
    // 66000 belongs to the telnet range, so nothing is created or found for it.
    EXPECT_EQ(console.Listener->CreateWebConsole(&web.server, 66000, web.connection, true), nullptr);
    EXPECT_EQ(console.Listener->FindConsole(66000), nullptr) << "an id of the telnet range is refused";
    EXPECT_EQ(web.browser.Read(1, 50), "") << "a web session sends nothing to the browser itself";
}

TEST(WebConsoleTest, LinesAreInterpretedAtOnceAndRendered)
{
    TConsoleFixture console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    // An empty line at once returns the prompt, with no login dialogue.
    EXPECT_EQ(Input(*console.Listener, 66001, ""), WebPrompt) << "no login dialogue";
    EXPECT_EQ(Input(*console.Listener, 66001, "cd sql"), "<!--117-->prog/2:/sql/ # <!--15-->");
    // A CR splits the input into two lines; each runs in turn and gets its own prompt.
    EXPECT_EQ(Input(*console.Listener, 66001, "cd..\rcd proc"), "<!--117-->prog/2:/ # <!--15-->"
                                                                 "<!--117-->prog/2:/proc/ # <!--15-->");
    EXPECT_EQ(Input(*console.Listener, 66002, "cd sql"), "") << "unknown id";
    EXPECT_EQ(Input(*console.Listener, 5, "cd sql"), "") << "not a web id";
}

TEST(WebConsoleTest, DataIsEscapedForHtml)
{
    TConsoleFixture console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    // The angle brackets of the typed tags come back as HTML entities inside the "unknown command"
    // line.
    EXPECT_EQ(Input(*console.Listener, 66001, "<script>alert(1)</script><!--7-->"),
              "<!--7-->unknown command: &lt;script&gt;alert(1)&lt;/script&gt;<!--7-->\r\n" + WebPrompt);
}

TEST(WebConsoleTest, CommandTableMatching)
{
    TConsoleFixture console;
    // "bare" is built with false; its table lacks rows that the instance console has, such as
    // "dir" at "/", "time" and "find".
    TConsoleFixture bare(false);
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    bare.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    // Lines after a path change; true where a table entry takes the line.
    const struct {
        bool instance;
        const char* path;
        const char* line;
        bool taken;
    } cases[] = {
        {true, "/", "LS", false},           {true, "/", "DIR", true},
        {true, "/", "ll", true},            {true, "/", "shutdown ", false},
        {true, "/", "shutdown  now", true}, {true, "/", "ipconfigx", true},
        {true, "/", "timezone", true},      {true, "/", "refresh", false},
        {true, "/", "refresh all", true},   {true, "/", "select 1", false},
        {true, "sql", "select count(*) from x", true}, {true, "sql", "refresh", true},
        {true, "sql", "import", true},      {true, "proc/msg", "dir", true},
        {true, "automate", "dir 5", true},  {true, "user", "dir", true},
        {false, "/", "dir", false},         {false, "task", "dir", true},
        {false, "proc", "dir x", true},     {false, "/", "kill 5", true},
        {false, "/", "clear mem", true},    {false, "/", "ping 127.0.0.1", true},
        {false, "/", "shutdown", true},     {false, "/", "time", false},
        {false, "/", "find x", false},      {false, "/", "xxx", true},
    };
    for (const auto& c : cases) {
        TConsolenHandler& listener = c.instance ? *console.Listener : *bare.Listener;
        // Every case first returns to "/" and then moves into the case's path, so one case's cd
        // never carries into the next.
        Input(listener, 66001, std::string("cd /") + (c.path[0] == '/' ? "" : c.path));
        const xstring reply = Input(listener, 66001, c.line);
        // A line counts as taken when the reply has no "unknown command: ". No case may fail a
        // command.
        const bool unknown = reply.find("unknown command: ") != std::string::npos;
        EXPECT_EQ(!unknown, c.taken) << c.path << " " << c.line << ": " << reply;
        EXPECT_EQ(reply.find("command failed"), std::string::npos) << c.line << ": " << reply;
    }
    // The last cd on the instance console was to "user" (the "/user" dir case), so the prompt
    // shows /user/ with nothing written before it.
    EXPECT_EQ(Input(*console.Listener, 66001, "cls"), "<!--117-->prog/2:/user/ # <!--15-->")
        << "clearing the screen writes nothing on the web";
}

TEST(WebConsoleTest, RemovedWhileItsLineRunsIsFreedAfterTheLine)
{
    TConsoleFixture console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    // An over-long line logs from inside the line; the log removes the session right then.
    console.Host.OnLog([&](const xstring& text) {
        if (text.find("line too long") != std::string::npos)
            console.Listener->RemoveConsole(66001);
    });
    const xstring reply = Input(*console.Listener, 66001, std::string(5000, 'a'));
    // The refusal and the prompt still come back, after the session was removed from inside the
    // line.
    EXPECT_EQ(reply, "<!--196-->line too long\r\n" + WebPrompt) << "refused whole";
    EXPECT_EQ(console.Listener->FindConsole(66001), nullptr);
    // The destroy line is logged once, and later input for that id gets an empty reply.
    EXPECT_EQ(console.Host.CountLogs("6 console: destroy '66001@prog.exe'"), 1u);
    EXPECT_EQ(Input(*console.Listener, 66001, "cd sql"), "");
}

} // namespace
