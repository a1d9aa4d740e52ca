#include "generic/log/burst_count.h"

#include "platform/time_scale.h"

uint64_t TBurstCount::Add(uint64_t nowMs)
{
    const uint64_t quiet = platform::ScaledMs(QuietMs);
    std::lock_guard<std::mutex> lock(Lock);
    ++Unwritten;
    const bool starts = Phase == TPhase::Quiet || nowMs - LastMs >= quiet;
    Phase = TPhase::Burst;
    LastMs = nowMs;
    if (!starts && nowMs - WrittenMs < quiet)
        return 0;
    WrittenMs = nowMs;
    const uint64_t count = Unwritten;
    Unwritten = 0;
    return count;
}

std::optional<std::string> TBurstCount::Line(const std::string& text, uint64_t nowMs)
{
    const uint64_t count = Add(nowMs);
    if (count == 0)
        return std::nullopt;
    return count == 1 ? text : text + " (" + std::to_string(count) + " times since the last such line)";
}
