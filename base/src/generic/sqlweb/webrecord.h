#pragma once
// TWebRecord: all the web server keeps about one connection, made at its accept and dropped
// with it in one place: its flow, its kind, the reader of its request (detector and body
// bound), the frame reader and watch once it is upgraded, what was written of the answer of
// its request, and its streamed answers still going.
#include <atomic>
#include <cstdint>
#include <optional>

#include "generic/http/httppacketdetector.h"
#include "generic/sqlweb/framewatch.h"
#include "generic/sqlweb/webflow.h"
#include "generic/sqlweb/websocketframe.h"

// What was written of the answer of a connection's request (one at a time: its next request
// waits for it).
enum class TAnswerMade : uint8_t {
    // While its work runs: nothing yet, or an interim answer only.
    Nothing,
    Interim,
    // The final answer.
    Final,
    // Its work ended with an interim answer only: owed till the final one.
    Awaited,
    // The awaited final answer was written: the socket thread settles the request.
    Paid,
};

struct TAnswerState {
    TAnswerMade Made = TAnswerMade::Nothing;
    // An interim answer asked for the close: the final answer closes.
    bool CloseAtFinal = false;
    // A HEAD request: its answers go without their bodies, a streamed one unread.
    bool Bodiless = false;
};

struct TWebRecord {
    enum class TKind : uint8_t { Http, WebSocket };
    // The bound of a refused connection until it is gone: its further bytes go nowhere.
    static constexpr uint64_t Refused = UINT64_MAX;

    // The receive path's (the server's ReadLock).
    TWebFlow Flow;
    THttpPacketDetector Detector;
    // The body bound of the request whose head was admitted, or Refused.
    std::optional<uint64_t> BodyBound;
    WebSocket::TFrameReader Reader;
    TFrameWatch Watch;
    // Becomes WebSocket under the connections lock together with the queuing of its 101.
    std::atomic<TKind> Kind{TKind::Http};
    // The answer of its request being served (the server's AnswerLock); none between requests.
    std::optional<TAnswerState> Answer;
    // Streamed answers whose source has not ended (the server's RecordLock).
    uint32_t LiveStreams = 0;
};
