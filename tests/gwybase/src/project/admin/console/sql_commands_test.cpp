// The SQL commands of /sql/ against a real interface database.
#include <gtest/gtest.h>

#include <future>

#include "console_instance_fixture.h"
#include "project/admin/console/console_sql_runner.h"

namespace {

using consoletest::TInstanceConsole;

class SqlCommandsTest : public ::testing::Test {
protected:
    // Every test starts in the sql directory, where each line is run as a statement.
    void SetUp() override { console_.Cd("sql"); }

    TInstanceConsole console_;
};

TEST_F(SqlCommandsTest, SelectShowsATableWithHeadingAndRows)
{
    const std::string reply = console_.Run("select Section,Key,Value from 'Interface.Config' where Key='Version'");
    EXPECT_EQ(reply, "\r\n Section   Key       Value  \r\n System    Version   4812   \r\n\r\n") << reply;
    // A statement in capitals with a double-quoted table name runs too, its quotes changed as
    // TidySql changes them.
    const std::string capitals = console_.Run("SELECT count(*) FROM \"Interface.Config\"");
    EXPECT_NE(capitals.find(" count(*)"), std::string::npos) << "double quotes become single quotes: " << capitals;
}

TEST_F(SqlCommandsTest, ControlCharactersOfCellsAreShownEscaped)
{
    // char(27) and char(7) put ESC and BEL bytes into the stored Command text.
    console_.Db.Connection().Exec("INSERT INTO Messages (Client,MessageID,Automate,AutomateClass,QueueClient,ResNo,"
                                  "Command) VALUES (1,23,5,0,0,0,'clear' || char(27) || '[2J' || char(7) || 'x');");
    const std::string reply = console_.Raw("select Command from Messages where MessageID=23");
    // Raw keeps the colour sequences, yet the stored bytes must still show as \x1b and \x07 text.
    EXPECT_NE(reply.find(" clear\\x1b[2J\\x07x"), std::string::npos) << reply;
    const std::string cells = consoletest::DropColourCodes(reply);
    EXPECT_EQ(cells.find('\x1b'), std::string::npos) << "no escape byte of the stored text";
    EXPECT_EQ(cells.find('\x07'), std::string::npos);
    // A value shaped like a document is escaped as well: neither char(27) nor the &#27; text may
    // leave an ESC byte.
    const std::string document = console_.Raw("select '<a>' || char(27) || '[31m&#27;[1m</a>' as Doc");
    EXPECT_EQ(consoletest::DropColourCodes(document).find('\x1b'), std::string::npos) << document;
}

TEST_F(SqlCommandsTest, ReadOnlySessionRunsOnlyOneReadOnlyStatement)
{
    console_.AddMessage(34, "a");
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"update Messages set Automate=1", "permission required\r\n"},
        {"select 1; delete from Messages", "permission required\r\n"},
        {"select 1;; delete from Messages;", "permission required\r\n"},
        {"pragma integrity_check", "permission required\r\n"},
        {"select * from Messages where 1=0", "no record(s) found\r\n"},
        {"select * from nowhere", "sql error #1 no such table: nowhere\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_.Run(c.line), c.reply) << c.line;
    // The refused lines changed nothing: the one message is still there with Automate 34.
    EXPECT_EQ(console_.Db.Count("Messages"), 1) << "nothing was deleted";
    EXPECT_EQ(console_.Db.Value("SELECT Automate FROM Messages"), "34");
}

TEST_F(SqlCommandsTest, WriteRightRunsStatementsAndAnUpdateWritesNothing)
{
    console_.OnlySession()->SetSqlWrite(true);
    console_.AddMessage(34, "a");
    EXPECT_EQ(console_.Run("update Messages set Automate=35"), "");
    EXPECT_EQ(console_.Db.Value("SELECT Automate FROM Messages"), "35");
    EXPECT_EQ(console_.Run("pragma integrity_check"), "\r\n integrity_check  \r\n ok               \r\n\r\n");
}

TEST_F(SqlCommandsTest, NullShowsAsNullText)
{
    console_.AddMessage(34, "a");
    const std::string reply = console_.Run("select Ref, Flags from Messages");
    // Flags of the added message is NULL and shows as (null); the column is as wide as that text.
    EXPECT_EQ(reply, "\r\n Ref   Flags   \r\n 1     (null)  \r\n\r\n") << reply;
}

TEST_F(SqlCommandsTest, DirOfATableRunsItsConditionInOneReadOnlyStatement)
{
    console_.AddMessage(33, "first");
    console_.AddMessage(34, "second");
    console_.AddMessage(34, "third");
    // dir with a table and a condition lists only the matching rows; without a condition it lists
    // all rows.
    const std::string rows = console_.Run("dir Messages Automate=34");
    EXPECT_EQ(rows.find("first"), std::string::npos) << rows;
    EXPECT_NE(rows.find("second"), std::string::npos) << rows;
    EXPECT_NE(rows.find("third"), std::string::npos) << rows;
    EXPECT_NE(console_.Run("dir Messages").find("first"), std::string::npos);
    console_.OnlySession()->SetSqlWrite(true);
    // The condition goes into a single read-only statement, so the appended delete is refused even
    // though this session may write.
    EXPECT_EQ(console_.Run("dir Messages 1; delete from Messages"), "permission required\r\n")
        << "the condition never runs a second statement, whatever the session's right";
    EXPECT_EQ(console_.Run("dir Nowhere 1=1"), "table not found: Nowhere\r\n");
    EXPECT_EQ(console_.Db.Count("Messages"), 3);
}

// dir lists each table with its row count right-aligned, sorted by name. Names with an underscore
// are left out unless /a is given.
TEST_F(SqlCommandsTest, DirListsTablesWithCountsSortedAndHidesUnderscoreNames)
{
    console_.Db.Connection().Exec("CREATE TABLE 'a_b' (x); INSERT INTO 'Interface.Clients' VALUES (2,'',0);");
    const std::string list = console_.Run("dir");
    EXPECT_EQ(list.rfind("\r\n  entrys    table name", 0), 0u) << list;
    EXPECT_NE(list.find("\r\n       2    Interface.Clients"), std::string::npos) << "right-aligned count" << list;
    EXPECT_EQ(list.find("a_b"), std::string::npos);
    EXPECT_LT(list.find("Interface.Clients"), list.find("Interface.Config"));
    EXPECT_LT(list.find("Interface.Config"), list.find(" Messages "));
    EXPECT_NE(console_.Run("dir /a").find("\r\n       0    a_b"), std::string::npos);
}

TEST_F(SqlCommandsTest, ColumnsFitTheWindowAndCellsKeepTheirAlignment)
{
    console_.Db.Connection().Exec("CREATE TABLE t (a, b, c); INSERT INTO t VALUES ('" + std::string(30, 'a') + "', '" +
                                  std::string(30, 'b') + "', 'x');");
    console_.Client->Send(consoletest::Bytes({255, 250, 31, 0, 40, 0, 24, 255, 240}));
    // After the client's bytes, the two 30-character values are each cut to 12 characters, while
    // the short x keeps its place.
    EXPECT_EQ(console_.Run("select * from t"),
              "\r\n a            b            c\r\n " + std::string(12, 'a') + " " + std::string(12, 'b') + " x\r\n\r\n")
        << "each column gets at most its share of what is left";
    console_.Db.Connection().Exec("CREATE TABLE u (Value, Command); INSERT INTO u VALUES ('Caf\xC3\xA9', "
                                  "'<Flags><AB>1</AB></Flags>');");
    // Café is five bytes but four characters, so its cell gets one more blank to keep the column
    // aligned.
    EXPECT_EQ(console_.Run("select * from u"),
              "\r\n Value   Command                    \r\n Caf\xC3\xA9    <Flags><AB>1</AB></Flags>  \r\n\r\n")
        << "a two-byte character gets one more blank";
}

// A value takes only what its column shows: a long blob is cut to its column, a document
// larger than documents are read shows as plain text.
TEST_F(SqlCommandsTest, LargeValuesAreShownCutToTheirColumns)
{
    // Worked: each column is 70 wide with its leading blank. The blob shows seventeen
    // four-character \x00 escapes, which is 68 characters, plus the backslash of the eighteenth.
    // The document shows <a> and 66 zeros.
    const std::string reply = console_.Run("select zeroblob(4194304) as a, '<a>' || hex(zeroblob(1048576)) || '</a>' as b");
    std::string zeros;
    for (int i = 0; i < 17; ++i)
        zeros += "\\x00";
    EXPECT_EQ(reply, "\r\n a" + std::string(68, ' ') + " b" + std::string(68, ' ') + "\r\n " + zeros + "\\ <a>" +
                         std::string(66, '0') + "\r\n\r\n")
        << reply.substr(0, 1024);
}

TEST_F(SqlCommandsTest, WebConsoleSharesTheBoundOfACell)
{
    consoletest::TWebPeer web;
    // The web console gets id 66001; Input sends it a line and returns what it answered.
    console_.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    consoletest::Input(*console_.Listener, 66001, "cd sql");
    const std::string reply = consoletest::Input(*console_.Listener, 66001, "select zeroblob(4194304) as a");
    EXPECT_NE(reply.find(" \\x00\\x00\\x00"), std::string::npos) << reply.substr(0, 1024);
    // The 4194304-byte blob answers in under 1024 bytes, because the web console cuts a cell to
    // its column too.
    EXPECT_LT(reply.size(), 1024u) << reply.substr(0, 1024);
    // A document is marked as one up to the bound of documents only.
    const std::string small = consoletest::Input(*console_.Listener, 66001, "select '<a>' || hex(zeroblob(1000)) || '</a>'");
    // The CDATA marker arrives HTML-escaped like the rest of the text.
    EXPECT_NE(small.find("&lt;![CDATA[&lt;a&gt;000"), std::string::npos) << small.substr(0, 1024);
    const std::string large =
        consoletest::Input(*console_.Listener, 66001, "select '<a>' || hex(zeroblob(1048576)) || '</a>'");
    EXPECT_EQ(large.find("CDATA"), std::string::npos) << large.substr(0, 1024);
    EXPECT_NE(large.find(" &lt;a&gt;000"), std::string::npos) << large.substr(0, 1024);
}

TEST_F(SqlCommandsTest, AnAnswerShowsAtMostTenThousandRowsAndSaysSo)
{
    // The recursive CTE fills r with 10001 rows, numbered 1 through 10001.
    console_.Db.Connection().Exec("CREATE TABLE r (x); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c "
                                  "WHERE n < 10001) INSERT INTO r SELECT n FROM c;");
    const std::string reply = console_.Run("select x from r");
    EXPECT_NE(reply.find("\r\n 10000  \r\n"), std::string::npos) << reply.substr(reply.size() - std::min<size_t>(reply.size(), 200));
    EXPECT_EQ(reply.find("10001"), std::string::npos);
    // The notice comes after the 10000 rows shown, following an empty line.
    EXPECT_TRUE(reply.ends_with("\r\n\r\nonly the first 10000 rows shown\r\n"))
        << reply.substr(reply.size() - std::min<size_t>(reply.size(), 200));
    // Exactly 10000 rows give no notice, so it appears only when a row beyond them exists.
    EXPECT_EQ(console_.Run("select x from r where x > 1").find("rows shown"), std::string::npos)
        << "ten thousand rows are all shown";
    // A statement that changes data runs to its end whatever it shows.
    console_.OnlySession()->SetSqlWrite(true);
    // The delete shows only 10000 returned rows, yet removes all 10001.
    EXPECT_TRUE(console_.Run("delete from r returning x").ends_with("only the first 10000 rows shown\r\n"));
    EXPECT_EQ(console_.Db.Count("r"), 0);
}

TEST_F(SqlCommandsTest, AStatementThatRunsEndsWhenTheInstanceStopsAndSaysSo)
{
    // This prompt follows each answer, so reading up to it marks where an answer ends.
    const std::string prompt = " # \033[38;5;15m";
    // The recursive CTE has no end condition, so the statement runs until something interrupts it.
    console_.Client->Send(
        "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n");
    // Setting Stopping while the statement runs ends it. Both the first answer line and exactly
    // one log entry say so.
    console_.Host.Stopping = true;
    ASSERT_TRUE(console_.Client->ReadUntil(prompt));
    const std::string answer = consoletest::StripColours(console_.Client->Take(prompt));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2), "query interrupted\r\n") << answer;
    EXPECT_EQ(console_.Host.CountLogs("6 console: session " + std::to_string(console_.Id) + ": query interrupted"), 1u);
    // The database is free again.
    console_.Host.Stopping = false;
    EXPECT_NE(console_.Run("select 41+1").find("42"), std::string::npos);
}

TEST_F(SqlCommandsTest, AStatementPastItsTimeLimitIsInterruptedAndItsHolderNamedOnce)
{
    // 5 s scaled to 1 s; the holder is named after 3 s scaled to 600 ms.
    const consoletest::TScaledTime fast(0.2);
    // The limit of 5 becomes 1 s under the 0.2 scale. The endless statement passes it, the session
    // is named once as holding the database, and no statement is left running.
    console_.Listener->SetStatementTimeLimit(5);
    const std::string prompt = " # \033[38;5;15m";
    console_.Client->Send(
        "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n");
    ASSERT_TRUE(console_.Client->ReadUntil(prompt));
    const std::string answer = consoletest::StripColours(console_.Client->Take(prompt));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2), "query interrupted: time limit\r\n") << answer;
    const std::string session = "4 console: session " + std::to_string(console_.Id);
    EXPECT_EQ(console_.Host.CountLogs(session + ": query interrupted: time limit"), 1u) << console_.Host.AllLogs();
    EXPECT_EQ(console_.Host.CountLogs(session + " holds the database"), 1u) << console_.Host.AllLogs();
    EXPECT_FALSE(console_.Listener->IsStatementRunning());
    // A statement within the limit runs as before.
    EXPECT_NE(console_.Run("select 41+1").find("42"), std::string::npos);
}

TEST_F(SqlCommandsTest, AGoneBrowserConnectionEndsTheStatementsOfItsOwnWebConsoleOnly)
{
    consoletest::TWebPeer web;
    const TConnectionHandle connection = web.connection;
    console_.Listener->CreateWebConsole(&web.server, 66001, connection, false);
    consoletest::Input(*console_.Listener, 66001, "cd sql");
    const std::string counted = "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c";
    // A later connection on the same descriptor number is another one: its end leaves the
    // console alone.
    console_.Listener->InterruptWebConsoles({connection.Socket, connection.Generation + 1});
    // The bounded count then runs to its end and shows 100000.
    const std::string finite =
        consoletest::Input(*console_.Listener, 66001, counted + " where x < 100000) select x from c)");
    EXPECT_NE(finite.find(" 100000 "), std::string::npos) << finite;

    // The statement of the console made for the connection ends with it.
    const auto answered = std::make_shared<std::promise<xstring>>();
    std::future<xstring> output = answered->get_future();
    ASSERT_TRUE(console_.Listener->PostWebConsoleInput(66001, counted + ") select x from c)",
                                                        [answered](const xstring& text) { answered->set_value(text); }));
    // An interrupt sent before the statement starts would prove nothing, so the test waits until
    // it is running.
    ASSERT_TRUE(WaitFor([&] { return console_.Listener->IsStatementRunning(); }));
    // Ending the real connection interrupts the endless statement, and the answer must arrive
    // within kTestPatienceMs.
    console_.Listener->InterruptWebConsoles(connection);
    ASSERT_EQ(output.wait_for(std::chrono::milliseconds(kTestPatienceMs)), std::future_status::ready);
    EXPECT_NE(output.get().find("query interrupted"), std::string::npos);
}

// Worked: column 0 is as wide as abcdef, 6, which beats Name. Column 1 is as wide as (null), 6,
// which beats 12 and V. Index 2 lies past the columns and gives 0. 65536 taken as 16 bits is 0, so
// it gives 6. With no rows the width is 0, though the name a has one character.
TEST(SqlHelpersTest, ColumnWidthAndTidyText)
{
    TConsoleRows rows;
    rows.Names = {"Name", "V"};
    rows.Rows = {{std::string("abcdef"), std::nullopt}, {std::string("x"), std::string("12")}};
    EXPECT_EQ(GetColumnWidth(rows, 0), 6);
    EXPECT_EQ(GetColumnWidth(rows, 1), 6) << "NULL is shown as (null)";
    EXPECT_EQ(GetColumnWidth(rows, 2), 0);
    EXPECT_EQ(GetColumnWidth(rows, 65536), 6) << "the index is taken as 16 bits";
    TConsoleRows noRows;
    noRows.Names = {"a"};
    EXPECT_EQ(GetColumnWidth(noRows, 0), 0);
    // TidySql turns double quotes into single ones and ends the statement with a semicolon; an
    // empty text gives false.
    std::string text = "select \"a\"";
    EXPECT_TRUE(TidySql(text));
    EXPECT_EQ(text, "select 'a';");
    std::string empty;
    EXPECT_FALSE(TidySql(empty));
}

} // namespace
