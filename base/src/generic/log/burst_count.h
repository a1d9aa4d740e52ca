#pragma once
// TBurstCount: a log line that outside clients can repeat, written once per burst with a
// count. The first event of a burst is written at once; while the burst lasts, at most one
// line per quiet time (scaled) tells the events since the last written line; those that came
// after it are counted in the next burst's first line. Safe to use from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class TBurstCount {
public:
    // An event this long after the last one starts a new burst.
    static constexpr uint32_t QuietMs = 60000;

    // Counts an event with its text; the line to write now (the text, with the count of the
    // events it stands for when more than this one), or nothing.
    std::optional<std::string> Line(const std::string& text, uint64_t nowMs);

private:
    // The number of events (this one included) a line written now stands for; 0: none now.
    uint64_t Add(uint64_t nowMs);

    enum class TPhase { Quiet, Burst };

    std::mutex Lock;
    TPhase Phase = TPhase::Quiet;
    uint64_t LastMs = 0;
    uint64_t WrittenMs = 0;
    uint64_t Unwritten = 0;
};
