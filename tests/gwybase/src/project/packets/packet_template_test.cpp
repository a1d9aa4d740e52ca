/*
 * Tests packet templates: code lists closed by -1 in which negative codes open fields.
 * Construction judges each list legal or not for a direction and counts its parameters. Match
 * tells whether received codes fit a complete or partial packet and how long it is.
 * ExtractParameters pulls the parameter text out of a complete packet, and Build turns parameters
 * into codes or an error text. TPacketCodes growth and index checking are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/exception/myexception.h"
#include "project/packets/packet_template.h"

namespace {

// The codes are appended in order under reference 0.
TPacketCodes CodesOf(const std::vector<int32_t>& values)
{
    TPacketCodes codes(0);
    for (int32_t value : values)
        codes.AppendCode(value);
    return codes;
}

// Illegal rows expect a parameter count of 0.
struct TLegalCase {
    std::vector<int32_t> codes;
    int32_t direction;
    bool legal;
    uint32_t parameters;
};

} // namespace

TEST(PacketTemplateTest, ConstructionDecidesLegality)
{
    // In these rows "-2 0 n" is a parameter closed by the n delimiter codes that follow, "-2 n"
    // with n > 0 is a fixed-length parameter, and "-4 n b" repeats b n times. With n = 2 before
    // 0x03, -1, one delimiter is missing. Codes above 255, such as 300 and 261, are legal in an
    // outgoing template.
    const std::vector<TLegalCase> cases = {
        {{-2, 0, -1}, TPacketTemplate::OUTGOING, true, 1},
        {{-2, 0, -1}, TPacketTemplate::INCOMING, false, 0}, // delimiter count missing
        {{-3, 2, -1}, TPacketTemplate::INCOMING, true, 0},
        {{-3, 2, -1}, TPacketTemplate::OUTGOING, false, 0},
        {{0x02, -2, 0, 1, 0x03, -1}, TPacketTemplate::INCOMING, true, 1},
        {{0x02, -2, 0, 2, 0x03, -1}, TPacketTemplate::INCOMING, false, 0}, // delimiters past the end
        {{0x02, -2, 0, 1, -4, -1}, TPacketTemplate::INCOMING, false, 0},   // negative delimiter
        {{-4, 0, 0x20, -1}, TPacketTemplate::OUTGOING, false, 0},          // repeat count 0
        {{-4, 3, -1}, TPacketTemplate::OUTGOING, false, 0},                // byte missing
        {{-5, -1}, TPacketTemplate::OUTGOING, false, 0},
        {{300, 261, -2, 2, -2, 0, -1}, TPacketTemplate::OUTGOING, true, 2},
        {{0x41, -1}, TPacketTemplate::INVALID, false, 0},
    };
    for (const auto& c : cases) {
        TPacketTemplate t;
        // Construction gets only a pointer, so it reads until the closing -1.
        t.Construction(c.direction, c.codes.data(), "t");
        SCOPED_TRACE(::testing::PrintToString(c.codes) + " direction " + std::to_string(c.direction));
        EXPECT_EQ(t.Legal, c.legal);
        EXPECT_EQ(t.ParameterCount, c.parameters);
    }
    TPacketTemplate invalid;
    const int32_t codes[] = {0x41, -1};
    // 7 is none of the direction constants, and Construction records the template as INVALID.
    invalid.Construction(7, codes, "x");
    EXPECT_EQ(invalid.Direction, TPacketTemplate::INVALID);
}

TEST(PacketTemplateTest, NullNameThrows)
{
    TPacketTemplate t;
    const int32_t codes[] = {0x41, -1};
    try {
        t.Construction(TPacketTemplate::OUTGOING, codes, nullptr);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        // The exception carries the failed condition as text and the name of the throwing
        // function.
        EXPECT_EQ(e.Message(), "Name!=0");
        EXPECT_EQ(e.Function(), "Construction");
    }
}

struct TMatchCase {
    std::vector<int32_t> templateCodes;
    std::vector<int32_t> packet;
    bool matches;
    bool complete;
    uint32_t length;
};

TEST(PacketTemplateTest, MatchCompletePartialAndLength)
{
    const std::vector<int32_t> framed = {0x02, -2, 0, 1, 0x03, -1};
    // Worked rows: a trailing 0x02 after a complete packet is not counted, so the length stays 4.
    // A fixed 3-code field with one code present is partial at length 2. A lone 0x0D followed by
    // 0x41 becomes part of the parameter, and the packet completes at 0x0D 0x0A with length 6.
    const std::vector<TMatchCase> cases = {
        {framed, {0x02, 0x41, 0x42, 0x03}, true, true, 4},
        {framed, {0x02, 0x41, 0x42}, true, false, 3},
        {framed, {0x02, 0x41, 0x42, 0x03, 0x02}, true, true, 4}, // the rest is the next packet
        {framed, {0x03}, false, false, 0},
        {{0x02, -4, 3, 0x20, -1}, {0x02, 0x20}, true, true, 2}, // the run is cut by the end
        {{0x02, -4, 3, 0x20, -1}, {0x02, 0x21}, false, false, 0},
        {{0x02, -2, 3, 0x03, -1}, {0x02, 0x41}, true, false, 2}, // fixed field beyond the codes
        {{0x02, -2, 2, 0x03, -1}, {0x02, 0x41, 0x42, 0x03}, true, true, 4},
        {{0x02, -3, 0, 2, 0x0D, 0x0A, -1}, {0x02, 0x41, 0x0D}, true, false, 3}, // delimiter begun
        {{0x02, -3, 0, 2, 0x0D, 0x0A, -1}, {0x02, 0x41, 0x0D, 0x41, 0x0D, 0x0A}, true, true, 6},
    };
    for (const auto& c : cases) {
        TPacketTemplate t;
        t.Construction(TPacketTemplate::INCOMING, c.templateCodes.data(), "t");
        ASSERT_TRUE(t.Legal);
        SCOPED_TRACE(::testing::PrintToString(c.templateCodes) + " / " + ::testing::PrintToString(c.packet));
        bool complete = false;
        uint32_t length = 0;
        EXPECT_EQ(t.Match(CodesOf(c.packet), complete, length), c.matches);
        // Complete and length are checked only for matching rows.
        if (c.matches) {
            EXPECT_EQ(complete, c.complete);
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(PacketTemplateTest, ExtractParametersOfCompletePackets)
{
    TPacketTemplate framed;
    const int32_t codes[] = {0x02, -2, 0, 1, 0x03, -1};
    framed.Construction(TPacketTemplate::INCOMING, codes, "framed");
    auto values = ExtractParameters(framed, CodesOf({0x02, 0x41, 0x42, 0x03}));
    ASSERT_TRUE(values);
    ASSERT_EQ(values->Count(), 1u);
    EXPECT_EQ((*values->Values)[0], "AB");
    EXPECT_FALSE(ExtractParameters(framed, CodesOf({0x02, 0x41, 0x42})));

    TPacketTemplate mixed; // fixed parameter, skipped field, repeated filler, end parameter
    // Trace: "-2 2" takes "12", "-3 1" skips 'x', "-4 2 0x20" consumes two spaces, and "-2 0 1
    // 0x0D" takes "hi" up to the CR. The trailing 'z' lies outside the packet.
    const int32_t mixedCodes[] = {-2, 2, -3, 1, -4, 2, 0x20, -2, 0, 1, 0x0D, -1};
    mixed.Construction(TPacketTemplate::INCOMING, mixedCodes, "mixed");
    ASSERT_TRUE(mixed.Legal);
    values = ExtractParameters(mixed, CodesOf({'1', '2', 'x', 0x20, 0x20, 'h', 'i', 0x0D, 'z'}));
    ASSERT_TRUE(values);
    EXPECT_EQ(*values->Values, (std::vector<xstring>{"12", "hi"}));
    // Without the closing 0x0D the packet is incomplete, and no values come back.
    EXPECT_FALSE(ExtractParameters(mixed, CodesOf({'1', '2', 'x', 0x20, 0x20, 'h', 'i'}))) << "no delimiter";

    TPacketTemplate broken; // legal flag forced over codes that contradict it
    // Construction is bypassed, so a lone -2 has no length code after it and ExtractParameters
    // throws instead of reading past the codes.
    broken.Codes = {-2};
    broken.Legal = true;
    try {
        ExtractParameters(broken, CodesOf({1}));
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "TemplateIndex+1<Length");
        EXPECT_EQ(e.Function(), "ExtractParameters");
    }
}

TEST(PacketTemplateTest, BuildCodesAndErrorTexts)
{
    TOutgoingTemplate raw;
    const int32_t rawCodes[] = {-2, 0, -1};
    raw.Construction(TPacketTemplate::OUTGOING, rawCodes, "raw packet");
    xstream log;
    // "abc" becomes the codes 97, 98 and 99. The built packet points back to its template, and its
    // kind stays unknown.
    auto packet = raw.Build({"abc"}, log);
    ASSERT_TRUE(packet);
    EXPECT_EQ(std::vector<int32_t>(packet->Data(), packet->Data() + packet->Count()), (std::vector<int32_t>{97, 98, 99}));
    EXPECT_EQ(packet->Template, &raw);
    EXPECT_EQ(packet->Kind, TPacketCodes::KIND_UNKNOWN);

    struct TBuildCase {
        std::vector<int32_t> codes;
        std::vector<xstring> parameters;
        std::string text;
    };
    // Positions are counted from 0. In {0x02, 262}, 262 sits at index 1. In the third row the
    // parameter at index 1 is "bc", which has 2 codes where the template asks for 3. The -3 field,
    // illegal in an outgoing template, produces the "not defined correctly" text.
    const std::vector<TBuildCase> cases = {
        {{-2, 0, -1}, {"a", "b"},
         "packet type 'p' could not be send due to a wrong number of parameters. should be 1 - acutally is 2"},
        {{0x02, 262, -1}, {}, "packet type 'p' could not be send due to an illegal character. the numeric value of the "
                              "1.character is 262"},
        {{-2, 1, -2, 3, -1}, {"a", "bc"},
         "packet type 'p' could not be send due to a wrong parameter length. the 1. parameter should have a length "
         "of 3, but has a length of 2 characters."},
        {{-3, 1, -1}, {}, "packet type 'p' could not be send because template not defined correctly."},
    };
    for (const auto& c : cases) {
        TOutgoingTemplate t;
        t.Construction(TPacketTemplate::OUTGOING, c.codes.data(), "p");
        xstream text;
        EXPECT_FALSE(t.Build(c.parameters, text));
        EXPECT_EQ(text.str(), c.text);
    }

    TOutgoingTemplate framed;
    // 260 is copied, "-4 2 0x30" gives two '0', "-2 1" takes "Z", and 261 and 279 are copied.
    // Build accepts these values although it rejects 262.
    const int32_t framedCodes[] = {260, -4, 2, 0x30, -2, 1, 261, 279, -1};
    framed.Construction(TPacketTemplate::OUTGOING, framedCodes, "f");
    packet = framed.Build({"Z"}, log);
    ASSERT_TRUE(packet);
    EXPECT_EQ(std::vector<int32_t>(packet->Data(), packet->Data() + packet->Count()),
              (std::vector<int32_t>{260, 0x30, 0x30, 'Z', 261, 279}));
}

// Trace: one code gives capacity 256, and 1 + 255 = 256 codes give capacity 512. Adding 300 more
// makes 556 codes with capacity 768. Index 555 is the last valid one, and 0xFF reads back as 255.
TEST(PacketCodesTest, GrowsInStepsOf256AndChecksIndex)
{
    TPacketCodes codes(5);
    EXPECT_EQ(codes.Reference, 5);
    EXPECT_EQ(codes.Template, nullptr);
    codes.AppendCode(1);
    EXPECT_EQ(codes.Capacity(), 256u);
    codes.AppendRepeated(7, 255);
    EXPECT_EQ(codes.Count(), 256u);
    EXPECT_EQ(codes.Capacity(), 512u);
    const std::vector<uint8_t> bytes(300, 0xFF);
    codes.AppendBytes(bytes.data(), 300);
    EXPECT_EQ(codes.Capacity(), 768u);
    EXPECT_EQ(codes.GetCharacter(555), 255);
    try {
        codes.GetCharacter(556);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "Index<Length");
        EXPECT_EQ(e.Function(), "GetCharacter");
    }
}
