/*
 * Tests the console output classes. A telnet console on a real loopback connection buffers
 * coloured text until Flush, sends control sequences at once and doubles each 0xFF byte. An HTML
 * console marks colours with comment markers and escapes its text, keeping only well-formed
 * markers. TTextTable pads, cuts and aligns cells into fixed-width rows built from flat lists of
 * column definitions.
 */
#include <gtest/gtest.h>

#include "base/src/generic/socket/socket_test_support.h"
#include "project/admin/console/connection_send.h"
#include "project/admin/console/text_table.h"
#include "project/admin/console/virtual_console.h"

namespace {

using sockettest::TPeer;
using sockettest::TTestServer;

// A telnet console on a real loopback connection.
class TelnetConsoleTest : public ::testing::Test {
protected:
    // Port 0 lets the server pick a free port. Waiting for its one connection makes sure the
    // handle exists before the console's sender is built on it.
    void SetUp() override
    {
        ASSERT_GE(server_.Listen(0), 0);
        client_ = TPeer::ConnectTo(server_.GetListenPort());
        ASSERT_TRUE(server_.Events.WaitFor([&] { return server_.GetConnectionCount() == 1; }));
        std::vector<TConnectionHandle> sockets;
        server_.GetConnections(sockets);
        console_ = std::make_unique<TTelnetConsole>(std::make_shared<TConnectionSend>(&server_, sockets.front()));
    }

    TTestServer server_;
    TPeer client_;
    std::unique_ptr<TTelnetConsole> console_;
};

TEST_F(TelnetConsoleTest, ColourSequencesBufferedUntilFlush)
{
    // A colour other than 0 puts its 256-colour sequence before the text in the buffer; nothing is
    // sent yet.
    console_->Write("abc", 196);
    EXPECT_EQ(console_->GetText(), "\033[38;5;196mabc");
    // An empty text with colour 15 still adds its sequence, while colour 0 adds none.
    console_->Write("", 15);
    console_->Write("plain", 0);
    EXPECT_EQ(console_->GetText(), "\033[38;5;196mabc\033[38;5;15mplain");
    console_->Flush();
    EXPECT_EQ(console_->GetText(), "");
    const std::string expected = "\033[38;5;196mabc\033[38;5;15mplain";
    EXPECT_EQ(client_.Read(expected.size()), expected);
}

TEST_F(TelnetConsoleTest, ControlsAreSentAtOnceAndEmptyFlushSendsNothing)
{
    // Flushing an empty buffer must send no bytes, or the read below would see them first.
    console_->Flush();
    // Controls go out at once and in call order. Going by the expected bytes, 1001 sends ESC[2J,
    // 1000 sends ESC[H, 1003 sends ESC[?25l and 1002 sends ESC[?25h. The text written between them
    // stays buffered.
    console_->Control(1001);
    console_->Write("buffered", 0);
    console_->Control(1000);
    console_->Control(1003);
    console_->Control(1002);
    console_->SetWindowSize(140, 40);
    const std::string expected = "\033[2J\033[H\033[?25l\033[?25h\033[8;40;140t";
    EXPECT_EQ(client_.Read(expected.size()), expected);
    EXPECT_EQ(console_->GetText(), "buffered");
    EXPECT_EQ(console_->ColourCode(208), "\033[38;5;208m");
    EXPECT_EQ(console_->ColourCode(0), "");
}

TEST_F(TelnetConsoleTest, ByteFfOfTheTextIsDoubled)
{
    // 0xFF is the telnet command byte, so each one in the text is sent twice to reach the peer as
    // data: one becomes two, and two become four.
    const std::string text = "a\xFF" "b\xFF\xFF" "c";
    console_->Write(text, 0);
    console_->Flush();
    // The text of two flushes arrives in order with nothing between them.
    console_->Write("end", 0);
    console_->Flush();
    const std::string expected = "a\xFF\xFF" "b\xFF\xFF\xFF\xFF" "cend";
    EXPECT_EQ(client_.Read(expected.size()), expected);
}

TEST(HtmlConsoleTest, ColourMarkersAndEscapedText)
{
    THtmlConsole console;
    // The HTML console puts a <!--colour--> marker before text of a nonzero colour and none before
    // colour 0.
    console.Write("abc", 0);
    console.Write("x", 7);
    EXPECT_EQ(console.GetText(), "abc<!--7-->x");
    console.Clear();
    console.Write("<script>alert('1' & \"2\")</script>", 196);
    EXPECT_EQ(console.GetText(), "<!--196-->&lt;script&gt;alert(&#39;1&#39; &amp; &quot;2&quot;)&lt;/script&gt;");
    EXPECT_EQ(console.ColourCode(82), "<!--82-->");
    EXPECT_EQ(console.ColourCode(0), "");
    const xstring before = console.GetText();
    // Control and Flush have no effect on an HTML console's text.
    console.Control(1000);
    console.Flush();
    EXPECT_EQ(console.GetText(), before) << "nothing sent, nothing cleared";
}

TEST(HtmlConsoleTest, MarkersInsideTextKeptOnlyWhenWellFormed)
{
    // Only <!--, then one to three digits, then --> make a kept marker. Four digits, no digits, a
    // short end or no end are escaped, and text after a kept marker is still escaped.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"<!--208-->id   name", "<!--208-->id   name"},
        {"<!--2088-->x", "&lt;!--2088--&gt;x"},
        {"<!---->", "&lt;!----&gt;"},
        {"<!--7->", "&lt;!--7-&gt;"},
        {"<!--15", "&lt;!--15"},
        {"a<!--7--><b>", "a<!--7-->&lt;b&gt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeHtmlText(c.text), c.escaped) << c.text;
}

TEST(TextTableTest, FormatCell)
{
    // Worked cases: ab with width 6, margin 1 and alignment 0 gets one blank, the text and three
    // blanks; abcdefg is cut to width less margin, 5. Alignment 1 puts ab at the right of the 6
    // usable places with the 2 margin blanks after. Alignment 2 and width 0 give an empty cell.
    const struct {
        const char* text;
        int width;
        int margin;
        int alignment;
        const char* cell;
    } cases[] = {
        {"ab", 6, 1, 0, " ab   "},
        {"abcdefg", 6, 1, 0, " abcde"},
        {"ab", 8, 2, 1, "    ab  "},
        {"abcdefghij", 8, 2, 1, "abcdef  "},
        {"ab", 8, 2, 2, ""},
        {"", 3, 0, 0, "   "},
        {"abc", 0, 0, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TTextTable::FormatCell(c.text, c.width, c.margin, c.alignment), c.cell)
            << c.text << " " << c.width << " " << c.margin << " " << c.alignment;
}

TEST(TextTableTest, HeadingAndRowsOfEightColumns)
{
    // Each column takes four definitions: text, width and two more. The eighth column's width x is
    // not a number and reads 0, so that column is left out of the heading.
    std::vector<xstring> definitions;
    for (int column = 0; column < 8; ++column)
        for (const char* text : {"c", " 3", "0", "0"})
            definitions.emplace_back(column == 7 && text[0] == ' ' ? "x" : text);
    TTextTable table(definitions, 8, 4);
    EXPECT_EQ(table.GetHeading(), "c  c  c  c  c  c  c  \r\n")
        << "a width that is no number reads 0";
    for (int cell = 0; cell < 9; ++cell)
        table.AddCell(IntToText(cell - 1), "<", ">");
    EXPECT_EQ(table.GetLines(), "<-1 ><0  ><1  ><2  ><3  ><4  ><5  ><>\r\n<7  >");
}

TEST(TextTableTest, CellsOutsideTheGridReadEmpty)
{
    // The second column gets only a text and a width; its margin and alignment lie past the list
    // and read empty, so name is left-aligned with no margin. id is right-aligned in three places
    // with one blank after.
    const std::vector<xstring> definitions = {"id", "4", "1", "1", "name", "5"};
    TTextTable table(definitions, 2, 4);
    EXPECT_EQ(table.GetHeading(), " id name \r\n");
    table.AddCell("7");
    table.AddCell("joe");
    table.AddCell("8");
    EXPECT_EQ(table.GetLines(), "  7 joe  \r\n  8 ");
}

} // namespace
