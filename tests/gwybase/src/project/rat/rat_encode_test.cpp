/*
 * Checks the exact frames a test encoder writes for a table of header, key, data and body calls,
 * the exceptions it throws when called out of order or with bad arguments, and how it numbers
 * outgoing frames. Each table row builds a fresh encoder with its own gid, runs its build function
 * and compares Frame() with the expected bytes, so no row depends on another. Misuse is checked
 * through Failure, which turns a thrown TMyException into its condition text and function name.
 */
#include "project/rat/rat_encode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "generic/exception/myexception.h"
#include "rat_test_support.h"

using rat_test::Bytes;
using rat_test::TestEncoder;

namespace {

// One table row. name also names the generated test, so it must stay a valid test name with no
// spaces. build receives an encoder already made with gid.
struct EncodeCase {
    const char* name;
    uint32_t gid;
    std::function<void(TestEncoder&)> build;
    std::string expected;
};

// Lets gtest print a failing parameter by its name instead of dumping the raw struct, which holds
// a std::function.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TRATEncodeFrames : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TRATEncodeFrames, WritesExactBytes)
{
    const EncodeCase& c = GetParam();
    TestEncoder encoder(c.gid);
    c.build(encoder);
    EXPECT_EQ(encoder.Frame(), c.expected) << c.name;
}

// In the expected bytes a nonzero session adds a second 7 field and a zero session adds none. A
// number drops its leading zero bytes, and a byte from 1 to 7 or equal to 0x10 is preceded by
// 0x10, so gid 5 becomes 0x10 5 and session 0x123 becomes 0x10 1 0x23. A data length of 0 takes
// the text up to its terminating zero. A null key value writes no 6, but an empty one does. A
// second header discards everything written before it.
const EncodeCase kCases[] = {
    {"GroupFiveEscaped", 5, [](TestEncoder& e) { e.AppendHeader(0x35, 0); e.AddBody(); },
     Bytes({1, 0x35, 7, 0x10, 5, 2, 3, 4})},
    {"HeaderOnly", 0x42, [](TestEncoder& e) { e.AppendHeader(0x35, 0); e.AddBody(); },
     Bytes({1, 0x35, 7, 0x42, 2, 3, 4})},
    {"HeaderWithSession", 0x42, [](TestEncoder& e) { e.AppendHeader(0x35, 0x123); e.AddBody(); },
     Bytes({1, 0x35, 7, 0x42, 7, 0x10, 1, 0x23, 2, 3, 4})},
    {"TypeZeroIsOneByte", 0x42, [](TestEncoder& e) { e.AppendHeader(0, 0); },
     Bytes({1, 0, 7, 0x42, 2})},
    {"MaxNumberIsFourBytes", 0xFFFFFFFF, [](TestEncoder& e) { e.AppendHeader(0x1000000, 0xFFFFFFFF); },
     Bytes({1, 0x10, 1, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0xFF, 0xFF, 0xFF, 0xFF, 2})},
    {"TypeOneEscaped", 0x1003, [](TestEncoder& e) { e.AppendHeader(1, 0); e.AddBody(); },
     Bytes({1, 0x10, 1, 7, 0x10, 0x10, 0x10, 3, 2, 3, 4})},
    {"AddBodyTwiceKeepsOneEnd", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddBody(); e.AddBody(); },
     Bytes({1, 9, 7, 0x42, 2, 3, 4})},
    {"HeaderWithData", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0, "ab", 2); },
     Bytes({1, 9, 7, 0x42, 2, 3, 'a', 'b', 4})},
    {"HeaderWithZeroEndedData", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0, "xyz", 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 'x', 'y', 'z', 4})},
    {"HeaderWithEmptyText", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0, "", 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 4})},
    {"DataEscaped", 0x42,
     [](TestEncoder& e) { const char d[] = {0, 1, 7, 8, 0x0F, 0x10, 0x11, 4}; e.AppendHeader(9, 0, d, sizeof d); },
     Bytes({1, 9, 7, 0x42, 2, 3, 0, 0x10, 1, 0x10, 7, 8, 0x0F, 0x10, 0x10, 0x11, 0x10, 4, 4})},
    {"KeyWithValue", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", "v", 1); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 6, 'v', 4})},
    {"KeyWithoutValue", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", nullptr, 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 4})},
    {"KeyWithEmptyValue", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", std::string()); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 6, 4})},
    {"KeyWithEmptyViewValue", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", std::string_view()); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 6, 4})},
    {"TwoKeys", 0x42,
     [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("a", std::string("1")); e.AddKey("b", "22", 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'a', 6, '1', 5, 'b', 6, '2', '2', 4})},
    {"KeyAndValueEscaped", 0x42,
     [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey(Bytes({'k', 5}), Bytes({0x10, 'v'})); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 0x10, 5, 6, 0x10, 0x10, 'v', 4})},
    {"KeyThenData", 0x42,
     [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", std::string("v")); e.AddData("dd", 2); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 6, 'v', 7, 'd', 'd', 4})},
    {"DataAfterHeader", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddData("dd", 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 'd', 'd', 4})},
    {"KeyAfterDataFrame", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0, "d", 1); e.AddKey("k", nullptr, 0); },
     Bytes({1, 9, 7, 0x42, 2, 3, 'd', 5, 'k', 4})},
    {"DataAfterDataFrame", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0, "d", 1); e.AddData("e", 1); },
     Bytes({1, 9, 7, 0x42, 2, 3, 'd', 7, 'e', 4})},
    {"AddBodyAfterKeyKeepsFrame", 0x42, [](TestEncoder& e) { e.AppendHeader(9, 0); e.AddKey("k", nullptr, 0); e.AddBody(); },
     Bytes({1, 9, 7, 0x42, 2, 3, 5, 'k', 4})},
    {"NewHeaderEmptiesBuffer", 0x42,
     [](TestEncoder& e) { e.AppendHeader(9, 0, "old", 0); e.AppendHeader(8, 0); e.AddBody(); },
     Bytes({1, 8, 7, 0x42, 2, 3, 4})},
};

// The generator returns the row's name, so each instance is reported as
// Table/TRATEncodeFrames.WritesExactBytes/<name>.
INSTANTIATE_TEST_SUITE_P(Table, TRATEncodeFrames, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs an encoder call and returns the condition and function of the exception it threw.
std::pair<std::string, std::string> Failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TMyException& e) {
        return {e.Message(), e.Function()};
    }
    // An empty pair means nothing was thrown; it never equals an expected condition, so a check
    // that does not fire fails the expectation.
    return {"", ""};
}

TEST(TRATEncodeChecks, ReportsMisuseWithConditionAndFunction)
{
    // A gid of 0 is refused by AppendHeader itself.
    TestEncoder noGid(0);
    EXPECT_EQ(Failure([&] { noGid.AppendHeader(1, 0); }), std::make_pair(std::string("gid!=0"), std::string("AppendHeader")));

    // A default-built encoder has no header yet, so AddBody, AddKey and AddData all fail with the
    // condition "0".
    TestEncoder fresh;
    EXPECT_EQ(Failure([&] { fresh.AddBody(); }), std::make_pair(std::string("0"), std::string("AddBody")));
    EXPECT_EQ(Failure([&] { fresh.AddKey("k", "v", 1); }), std::make_pair(std::string("0"), std::string("AddKey")));
    EXPECT_EQ(Failure([&] { fresh.AddData("d", 1); }), std::make_pair(std::string("0"), std::string("AddData")));

    TestEncoder open;
    open.AppendHeader(9, 0);
    // Even with a header open, an empty key and a null data pointer with a nonzero length are
    // rejected.
    EXPECT_EQ(Failure([&] { open.AddKey("", "v", 1); }), std::make_pair(std::string("!Key.empty()"), std::string("AddKey")));
    EXPECT_EQ(Failure([&] { open.AddData(nullptr, 1); }), std::make_pair(std::string("Data"), std::string("AddData")));
}

TEST(TRATEncodeToken, OwnerNumbersFramesAndWriteGetsThem)
{
    // A default-built encoder uses gid 0x42, as the expected frame below shows.
    TestEncoder encoder;
    encoder.AppendHeader(9, 0);
    encoder.AddBody();
    const unsigned long first = encoder.NextToken();
    const unsigned long second = encoder.NextToken();
    // Tokens start above 0 and rise by one per call.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
    const TConnectionHandle link{7, 2};
    // Write is handed the token explicitly. The encoder records frame, link and token in three
    // parallel vectors, one entry per call.
    EXPECT_TRUE(encoder.Write(encoder.FrameData(), encoder.FrameLength(), link, second));
    ASSERT_EQ(encoder.written.size(), 1u);
    EXPECT_EQ(encoder.written[0], Bytes({1, 9, 7, 0x42, 2, 3, 4}));
    EXPECT_EQ(encoder.links[0], link);
    EXPECT_EQ(encoder.refs[0], second);
}

// Takes the counter to the top of its range.
class WrappingEncoder : public TestEncoder {
public:
    // counter_ is visible to the subclass, so the test can jump near the top without making
    // billions of NextToken calls.
    void SetCounter(uint32_t value) { counter_ = value; }
};

TEST(TRATEncodeToken, TokensSkipZeroAndAllOnes)
{
    WrappingEncoder encoder;
    // From 0xFFFFFFFD the next token is 0xFFFFFFFE. Both 0xFFFFFFFF and 0 are skipped, so the
    // tokens continue at 1 and then 2.
    encoder.SetCounter(0xFFFFFFFD);
    EXPECT_EQ(encoder.NextToken(), 0xFFFFFFFEul);
    EXPECT_EQ(encoder.NextToken(), 1ul);
    EXPECT_EQ(encoder.NextToken(), 2ul);
}

} // namespace
