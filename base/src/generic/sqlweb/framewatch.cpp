/*
 * Counts control frames in a fixed window that restarts when empty or expired, and notes the first
 * unserved opcode.
 */
#include "generic/sqlweb/framewatch.h"

#include "platform/time_scale.h"

bool TFrameWatch::AddControl(size_t frames, uint64_t now)
{
    // Zero frames only reports the current count.
    if (frames == 0)
        return InWindow <= MaxControlFrames;
    if (InWindow == 0 || now - WindowStart >= platform::ScaledMs(WindowMs)) {
        WindowStart = now;
        InWindow = 0;
    }
    InWindow += frames;
    return InWindow <= MaxControlFrames;
}

bool TFrameWatch::AddIgnored(uint8_t opcode)
{
    if (IgnoredFrames++ == 0)
        FirstOpcode = opcode;
    return IgnoredFrames == 1;
}
