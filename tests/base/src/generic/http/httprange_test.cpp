/*
 * Feeds http_range::Resolve one Range value and a representation size per case, and checks the
 * kind it gives. For Partial it also checks the inclusive First and Last and a Length of Last -
 * First + 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "generic/http/httprange.h"

namespace {

using http_range::TByteRange;
using http_range::TRangeKind;

constexpr TRangeKind Whole = TRangeKind::Whole;
constexpr TRangeKind Partial = TRangeKind::Partial;
// Refused stands for TRangeKind::Unsatisfiable, to keep the case table short.
constexpr TRangeKind Refused = TRangeKind::Unsatisfiable;

TEST(HttpRangeTest, OneByteRangeIsResolvedAgainstTheSize)
{
    // With size 32881 the last byte is 32880. "bytes=-10" gives 32871 to 32880, "bytes=100-99999"
    // is clipped to end at 32880, and a suffix longer than the size starts at 0.
    const struct {
        const char* value;
        uint64_t size;
        TRangeKind kind;
        uint64_t first;
        uint64_t last;
    } cases[] = {
        {"", 32881, Whole, 0, 0},
        {"bytes=0-1", 32881, Partial, 0, 1},
        {"bytes=0-0", 32881, Partial, 0, 0},
        {"bytes=100-", 32881, Partial, 100, 32880},
        {"bytes=-10", 32881, Partial, 32871, 32880},
        {"bytes=-40000", 32881, Partial, 0, 32880},
        {"bytes=32880-", 32881, Partial, 32880, 32880},
        {"bytes=100-99999", 32881, Partial, 100, 32880},
        {"bytes=0-99999999999999999999999", 32881, Partial, 0, 32880},
        {"bytes=-99999999999999999999999", 32881, Partial, 0, 32880},
        {"BYTES=5-6", 32881, Partial, 5, 6},
        {" bytes= 5-6 ", 32881, Partial, 5, 6},
        // Nothing of the representation selected.
        {"bytes=32881-", 32881, Refused, 0, 0},
        {"bytes=40000-50000", 32881, Refused, 0, 0},
        {"bytes=99999999999999999999999-", 32881, Refused, 0, 0},
        {"bytes=-0", 32881, Refused, 0, 0},
        {"bytes=200-100", 32881, Refused, 0, 0},
        {"bytes=0-", 0, Refused, 0, 0},
        {"bytes=-5", 0, Refused, 0, 0},
        // Not one byte range: ignored.
        {"bytes=0-1,5-6", 32881, Whole, 0, 0},
        {"items=0-1", 32881, Whole, 0, 0},
        {"bytes 0-1", 32881, Whole, 0, 0},
        {"bytes=", 32881, Whole, 0, 0},
        {"bytes=-", 32881, Whole, 0, 0},
        {"bytes=5", 32881, Whole, 0, 0},
        {"bytes=a-1", 32881, Whole, 0, 0},
        {"bytes=1-b", 32881, Whole, 0, 0},
        {"bytes=--1", 32881, Whole, 0, 0},
        {"bytes=1 -2", 32881, Whole, 0, 0},
        {"", 0, Whole, 0, 0},
    };
    for (const auto& c : cases) {
        // The trace names the value and size of a failing case, since the table's rows share one
        // set of checks.
        SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.size));
        const TByteRange range = http_range::Resolve(c.value, c.size);
        EXPECT_EQ(range.Kind, c.kind);
        // First and Last are compared only for Partial: the other kinds carry no range here.
        if (c.kind == Partial) {
            EXPECT_EQ(range.First, c.first);
            EXPECT_EQ(range.Last, c.last);
            EXPECT_EQ(range.Length(), c.last - c.first + 1);
        }
    }
}

} // namespace
