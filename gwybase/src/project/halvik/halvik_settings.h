#pragma once
// Reading the link's settings texts.
#include <cstdint>
#include <optional>
#include <string>

namespace halvik {

// A connect waits at most this long; 1 to 30 s are taken as configured.
constexpr int32_t kDefaultConnectTimeout = 5;
constexpr int32_t kLongestConnectTimeout = 30;
constexpr int32_t kDefaultComServerPort = 90;
// Station ids run from 1 to this.
constexpr int32_t kLargestStationNumber = 65535;

// The leading decimal number: blanks, TAB, LF, VT, CR and backspace skipped, one "+" or
// "-", then digits; empty when there is no digit.
std::optional<int64_t> LeadingNumber(const std::string& text);
// "ComServer"/"Timeout": the number when it is 1 to 30, else 5 (never a blocking connect).
int32_t ConnectTimeout(const std::string& text);
// A port text: its leading number, the fallback when it has none.
int32_t PortNumber(const std::string& text, int32_t fallback);
// The station number: 1 to 65535, without a "-"; empty when the link must not start.
std::optional<int32_t> StationNumber(const std::string& text);
// "System"/"StationPort": blanks removed, "first" or "first-last" (swapped when last is
// lower); last is 0 for a single port, both 0 for an empty text.
void PortRange(const std::string& text, int32_t& first, int32_t& last);
// The first blank-separated word.
std::string FirstWord(const std::string& text);

} // namespace halvik
