#pragma once
// A page message of the built program's web tests, sent until the program has taken it. A
// message that finds the GUI's lock held past its wait is dropped with a log line, and one that
// finds the database or the request workers busy is answered busy (event 103): neither was acted
// on, so the message is sent again then, and only then, as a page does; a command never runs
// twice.
#include <json/json.h>

#include <cstddef>
#include <functional>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/gui/gui_channel_support.h"

namespace page_message {

// The program's line for a page message it dropped; it names no page.
constexpr char kDroppedLine[] = "ups, can not lock gui (ws)";
constexpr int kBusyEvent = 103;

// Counts the program's lines with the text (the fixture's LogCount).
using TLogCount = std::function<size_t(const char* text)>;
// Asked with each frame the page gets, and with null while none has come.
using TFrameCheck = std::function<bool(const Json::Value& frame)>;

// Sends the message from the page until taken holds: what the program did for it shows (an
// answer, a log line, what a peer got). A drop or a busy answer sends it again; so does a frame
// for which refused holds (an answer that the program did not act on it). A drop line names no
// page: no other message of the test may be on its way meanwhile, on any page. False when the
// message was neither taken nor refused within the test's patience.
inline bool SendUntilTaken(guitest::TWsPage& page, const Json::Value& message, const TLogCount& logCount,
                           const TFrameCheck& taken, const TFrameCheck& refused = nullptr)
{
    bool done = false;
    WaitFor([&] {
        const size_t drops = logCount(kDroppedLine);
        page.Send(message);
        bool again = false;
        const bool settled = WaitFor([&] {
            // A frame that has begun comes whole: it is read with the full time.
            const Json::Value frame = page.Socket.WaitReadable(0) ? page.Read() : Json::Value();
            done = taken(frame);
            again = !done && (frame["event"].asInt() == kBusyEvent || (refused && refused(frame)) ||
                              logCount(kDroppedLine) > drops);
            return done || again;
        });
        return done || !settled;
    });
    return done;
}

// Sends the message until the page gets a frame of the event; that frame, or null.
inline Json::Value AskUntilAnswered(guitest::TWsPage& page, const Json::Value& message, int event,
                                    const TLogCount& logCount)
{
    Json::Value answer;
    SendUntilTaken(page, message, logCount, [&](const Json::Value& frame) {
        if (frame["event"].asInt() != event)
            return false;
        answer = frame;
        return true;
    });
    return answer;
}

// A message of the event alone.
inline Json::Value Event(int event)
{
    Json::Value message(Json::objectValue);
    message["event"] = event;
    return message;
}

} // namespace page_message
