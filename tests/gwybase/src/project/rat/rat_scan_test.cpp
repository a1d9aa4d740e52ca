#include "project/rat/rat_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

bool ScanTestNeedsEscape(uint8_t byte)
{
    return (byte >= 0x01 && byte <= 0x07) || byte == 0x10;
}

std::vector<uint8_t> ScanTestEscapedByHand(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    for (const uint8_t byte : bytes) {
        if (ScanTestNeedsEscape(byte))
            out.push_back(0x10);
        out.push_back(byte);
    }
    return out;
}

// Runs of many lengths, with no byte to escape, one at each position,
// or many (random bytes), compared with the byte-by-byte reading of the frame rules.
struct ScanTestRun {
    std::vector<uint8_t> bytes;
    size_t firstControl;
};

// Every length up to a few blocks, then lengths around the steps of the wide scans (32, 64 and
// 128 bytes, past a first block of 16) and a long run.
std::vector<size_t> ScanTestLengths()
{
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 100; ++length)
        lengths.push_back(length);
    for (const size_t length : {127, 128, 129, 143, 144, 145, 160, 175, 176, 177, 255, 256, 257, 300, 1041})
        lengths.push_back(length);
    return lengths;
}

std::vector<ScanTestRun> ScanTestRuns()
{
    std::vector<ScanTestRun> runs;
    std::mt19937 random(47);
    for (const size_t length : ScanTestLengths()) {
        std::vector<uint8_t> text(length);
        for (uint8_t& byte : text)
            byte = static_cast<uint8_t>('A' + random() % 26);
        if (length % 7 == 0 && length > 0)
            text[length / 2] = '\r'; // near, but not, a byte to escape
        runs.push_back({text, length});
        for (size_t at = 0; at < length; ++at)
            for (const uint8_t control : {uint8_t(0x01), uint8_t(0x07), uint8_t(0x10)}) {
                std::vector<uint8_t> marked = text;
                marked[at] = control;
                runs.push_back({marked, at});
            }
        std::vector<uint8_t> binary(length);
        size_t first = length;
        for (size_t i = 0; i < length; ++i) {
            binary[i] = static_cast<uint8_t>(random() & 0xFF);
            if (first == length && ScanTestNeedsEscape(binary[i]))
                first = i;
        }
        runs.push_back({binary, first});
    }
    return runs;
}

} // namespace

TEST(TRATScanTest, FindsTheFirstByteToEscapeAndEscapesEveryOne)
{
    for (const ScanTestRun& run : ScanTestRuns()) {
        const size_t length = run.bytes.size();
        EXPECT_EQ(RAT::FindControl(run.bytes.data(), length), run.firstControl) << "length " << length;
        const std::vector<uint8_t> expected = ScanTestEscapedByHand(run.bytes);
        std::vector<uint8_t> out(2 * length + 1);
        const uint8_t* end = RAT::CopyEscaped(out.data(), run.bytes.data(), length);
        out.resize(static_cast<size_t>(end - out.data()));
        EXPECT_EQ(out, expected) << "length " << length << ", first control " << run.firstControl;
    }
}

namespace {

// Index of the first byte to escape at or after from, read byte by byte.
size_t ScanTestNextByHand(const std::vector<uint8_t>& bytes, size_t from)
{
    while (from < bytes.size() && !ScanTestNeedsEscape(bytes[from]))
        ++from;
    return from;
}

// Long runs with few bytes to escape: the walk leaves its window for the wide scan.
std::vector<std::vector<uint8_t>> ScanTestSparseRuns()
{
    std::vector<std::vector<uint8_t>> runs;
    for (const size_t length : {size_t(320), size_t(1041), size_t(5000)})
        for (const std::vector<size_t>& marks :
             {std::vector<size_t>{}, {0, 63, 64, 65}, {70, length / 2 + 1, length - 1}, {length - 64, length - 33}}) {
            std::vector<uint8_t> bytes(length, 'x');
            for (const size_t at : marks)
                bytes[at] = 0x04;
            runs.push_back(bytes);
        }
    return runs;
}

} // namespace

// Walking from byte to escape to byte to escape, with steps of one and of several bytes past
// each, finds each in turn.
TEST(TRATScanTest, WalkFindsEveryByteToEscapeInTurn)
{
    std::vector<std::vector<uint8_t>> inputs = ScanTestSparseRuns();
    for (ScanTestRun& run : ScanTestRuns())
        inputs.push_back(std::move(run.bytes));
    for (const std::vector<uint8_t>& bytes : inputs)
        for (const size_t skip : {size_t(0), size_t(5), size_t(70)}) {
            RAT::TControlScan scan(bytes.data(), bytes.size());
            size_t from = 0;
            while (true) {
                const size_t next = scan.Next(from);
                ASSERT_EQ(next, ScanTestNextByHand(bytes, from)) << "length " << bytes.size() << ", from " << from;
                if (next == bytes.size())
                    break;
                from = std::min(bytes.size(), next + 1 + skip);
            }
        }
}
