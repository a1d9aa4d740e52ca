#pragma once
// TInputGate: what the listener passes on of one telnet connection's received bytes. The
// bytes of a line past the line bound, and bytes that find no room while the session's line
// runs, are dropped up to their line's end (CR), never the line end itself: the session is
// told that the line went, and the line after it is read whole. Used by the listener's worker
// only.
#include <cstddef>
#include <string_view>

class TInputGate {
public:
    enum class TKind {
        // Bytes for the session.
        Pass,
        // Bytes dropped.
        Drop,
        // The end of a line that lost bytes: the session drops that line.
        LineDropped,
    };
    // Why a line lost bytes.
    enum class TReason { TooLong, NoRoom };

    struct TPart {
        TKind Kind = TKind::Pass;
        std::string_view Bytes;
        // The bytes passed end with their line's end.
        bool LineEnd = false;
    };

    // lineBound: raw bytes of one line that pass; 0: no bound.
    explicit TInputGate(size_t lineBound) : LineBound(lineBound) {}

    // Takes the next part off the front of rest; without lines (a device's raw bytes) no line
    // bound applies.
    TPart Next(std::string_view& rest, bool lines);
    // The part that Next gave to pass found no room: its line is dropped. True when that
    // part held the line's end, so that the session must drop the line at once.
    bool Refused(const TPart& part);
    // Why the last dropped line went.
    TReason GetReason() const { return Reason; }

private:
    enum class TPhase { Passing, Dropping };

    const size_t LineBound;
    TPhase Phase = TPhase::Passing;
    TReason Reason = TReason::TooLong;
    // Raw bytes of the current line passed so far.
    size_t LineBytes = 0;
};
