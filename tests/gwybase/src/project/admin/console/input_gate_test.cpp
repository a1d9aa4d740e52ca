// What the console listener passes on of a connection's bytes: an over-long line and bytes
// that find no room are dropped up to their line's end, and the line after it passes whole.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/admin/console/input_gate.h"

namespace {

using TKind = TInputGate::TKind;

// The parts of one receive as "P:bytes", "D:bytes" or "E:bytes"; refused: the pass parts
// with these indexes find no room.
std::vector<std::string> GateParts(TInputGate& gate, const std::string& received, std::vector<size_t> refused = {})
{
    std::vector<std::string> parts;
    std::string_view rest(received);
    size_t passes = 0;
    while (!rest.empty()) {
        const TInputGate::TPart part = gate.Next(rest, true);
        const char kind = part.Kind == TKind::Pass ? 'P' : part.Kind == TKind::Drop ? 'D' : 'E';
        parts.push_back(std::string(1, kind) + ":" + std::string(part.Bytes));
        if (part.Kind == TKind::Pass && std::find(refused.begin(), refused.end(), passes++) != refused.end() &&
            gate.Refused(part))
            parts.push_back("E:");
    }
    return parts;
}

TEST(InputGateTest, LinesWithinTheBoundPassAsTheyCome)
{
    TInputGate gate(8);
    // A line's end goes with the LF (or telnet's NUL) after its CR.
    EXPECT_EQ(GateParts(gate, "dir\r\ntime"), (std::vector<std::string>{"P:dir\r\n", "P:time"}));
    EXPECT_EQ(GateParts(gate, "\r"), (std::vector<std::string>{"P:\r"}));
    EXPECT_EQ(GateParts(gate, std::string("x\r\0y\r", 5)), (std::vector<std::string>{std::string("P:x\r\0", 5), "P:y\r"}));
    EXPECT_EQ(GateParts(gate, "1\r"), (std::vector<std::string>{"P:1\r"}));
}

TEST(InputGateTest, AnOverLongLineIsDroppedToItsEndAndTheNextLinePasses)
{
    TInputGate gate(8);
    // The line's end comes with the excess, in one receive, and the next line after it.
    EXPECT_EQ(GateParts(gate, "abcdefghijkl\r\ntime\r\n"),
              (std::vector<std::string>{"P:abcdefgh", "E:ijkl\r\n", "P:time\r\n"}));
    EXPECT_EQ(gate.GetReason(), TInputGate::TReason::TooLong);
    // Spread over receives: counted across them.
    EXPECT_EQ(GateParts(gate, "abcde"), (std::vector<std::string>{"P:abcde"}));
    EXPECT_EQ(GateParts(gate, "fghij"), (std::vector<std::string>{"P:fgh", "D:ij"}));
    EXPECT_EQ(GateParts(gate, "kl\rdir\r"), (std::vector<std::string>{"E:kl\r", "P:dir\r"}));
    // A line whose CR fits keeps the LF after it, even past the bound.
    EXPECT_EQ(GateParts(gate, "1234567\r\nx\r"), (std::vector<std::string>{"P:1234567\r\n", "P:x\r"}));
}

TEST(InputGateTest, BytesWithoutRoomDropTheirLineOnlyAndNeverALineEnd)
{
    TInputGate gate(0);
    // A refused part that ends its line drops that line at once.
    EXPECT_EQ(GateParts(gate, "dir\r", {0}), (std::vector<std::string>{"P:dir\r", "E:"}));
    EXPECT_EQ(gate.GetReason(), TInputGate::TReason::NoRoom);
    // A refused part inside a line: the rest of that line goes, the line end ends the drop.
    EXPECT_EQ(GateParts(gate, "abc", {0}), (std::vector<std::string>{"P:abc"}));
    EXPECT_EQ(GateParts(gate, "def\rtime\r"), (std::vector<std::string>{"E:def\r", "P:time\r"}));
    EXPECT_EQ(gate.GetReason(), TInputGate::TReason::NoRoom);
}

TEST(InputGateTest, ADevicesBytesHaveNoLineBound)
{
    TInputGate gate(4);
    std::string_view rest("abcdefgh");
    const TInputGate::TPart part = gate.Next(rest, false);
    EXPECT_EQ(part.Kind, TKind::Pass);
    EXPECT_EQ(part.Bytes, "abcdefgh");
    EXPECT_TRUE(rest.empty());
}

} // namespace
