#include "project/admin/console/input_gate.h"

#include <algorithm>

namespace {

constexpr char LineEnd = '\r';

// Bytes up to and including the first line end: its CR and the LF or NUL that follows it;
// npos without a CR.
size_t LineEndLength(std::string_view bytes)
{
    const size_t end = bytes.find(LineEnd);
    if (end == std::string_view::npos)
        return end;
    const bool pair = end + 1 < bytes.size() && (bytes[end + 1] == '\n' || bytes[end + 1] == '\0');
    return end + (pair ? 2 : 1);
}

} // namespace

TInputGate::TPart TInputGate::Next(std::string_view& rest, bool lines)
{
    const size_t end = LineEndLength(rest);
    TPart part;
    if (Phase == TPhase::Dropping) {
        const size_t taken = end == std::string_view::npos ? rest.size() : end;
        part.Kind = end == std::string_view::npos ? TKind::Drop : TKind::LineDropped;
        part.Bytes = rest.substr(0, taken);
        rest.remove_prefix(taken);
        if (part.Kind == TKind::LineDropped) {
            Phase = TPhase::Passing;
            LineBytes = 0;
        }
        return part;
    }
    const size_t line = end == std::string_view::npos ? rest.size() : end;
    // The line fits when its CR does: the byte after it goes with it.
    const size_t needed = end == std::string_view::npos ? line : rest.find(LineEnd) + 1;
    const size_t room = LineBound == 0 || !lines ? line : LineBound - std::min(LineBytes, LineBound);
    if (needed > room) {
        // The line passes its bound: what fits goes on, the rest of the line is dropped.
        part.Bytes = rest.substr(0, room);
        rest.remove_prefix(room);
        Phase = TPhase::Dropping;
        Reason = TReason::TooLong;
        LineBytes = 0;
        return part;
    }
    part.Bytes = rest.substr(0, line);
    part.LineEnd = end != std::string_view::npos;
    rest.remove_prefix(line);
    LineBytes = end == std::string_view::npos ? LineBytes + line : 0;
    return part;
}

bool TInputGate::Refused(const TPart& part)
{
    const bool ended = LineEndLength(part.Bytes) != std::string_view::npos;
    if (Phase == TPhase::Passing)
        Reason = TReason::NoRoom;
    Phase = ended ? TPhase::Passing : TPhase::Dropping;
    LineBytes = 0;
    return ended;
}
