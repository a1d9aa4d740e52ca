#pragma once
// Calendar tables and wrapping arithmetic shared by the xtime sources.
#include <cstdint>
#include <ctime>

namespace xtime_detail {

constexpr int32_t DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr const char* MonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr const char* DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The local zone at a moment of UTC time.
struct TLocalZone {
    long standardOffsetWest = 0; // seconds west of UTC without daylight saving
    bool hasDaylight = false;    // the zone knows daylight saving at all
    bool dst = false;            // daylight saving is in effect
};
// Looked up anew only when the quarter hour of UTC time or the TZ variable changed since the
// calling thread last asked: every local hour of every zone begins on a UTC quarter hour.
const TLocalZone& LocalZone(int64_t unixSeconds);

// Standard offset of the local zone in seconds west of UTC.
long StandardOffsetWest();

// Two's-complement 64-bit arithmetic that wraps instead of overflowing.
inline int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

} // namespace xtime_detail
