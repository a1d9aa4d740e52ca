#pragma once
// TWebServer: the TCP server of the browser interface. Cuts HTTP requests out of each
// connection's bytes and hands them to its handler's ServeFile, answers the WebSocket opening
// handshake, reads and writes WebSocket frames on upgraded connections, and refuses TLS.
// Everything runs on the socket library's one worker thread; SendJson and SendFrame may be
// called from any thread.
//
// Locks: the socket library's connections lock, then ListLock. SendJson to a connection holds
// the connections lock from the generation check to the queued write, so an answer for a
// connection that has gone never reaches a later client on the same socket number.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic/socket/socketserver.h"
#include "generic/sqlweb/webconnection.h"
#include "generic/sqlweb/webdropnotifier.h"
#include "generic/sqlweb/websocketframe.h"
#include "generic/string/xstring.h"
#include "platform/critical_section.h"

namespace Json {
class Value;
}
class THttpIncoming;
class THttpOutgoingResponse;
class THttpPacketDetector;
class TSQLWebHandler;

class TWebServer : public TSocketServer {
public:
    static constexpr uint32_t ReceiveSize = 2048;
    static constexpr uint32_t SendSize = 4096;
    // A request head (up to its empty line) longer than this ends the connection; so does a
    // body announced beyond the packet detector's limit, before it is collected.
    static constexpr uint32_t MaxHeadBytes = 64 * 1024;
    // A connection whose first request head has not come complete within this long is closed.
    static constexpr uint32_t DefaultRequestTimeoutSeconds = 30;
    // Lowest WebSocket protocol version taken.
    static constexpr int64_t WebSocketVersion = 13;

    // The TLS switch and the text change nothing: the server speaks plain HTTP only.
    TWebServer(TSQLWebHandler* handler, bool ssl = false, const xstring& text = xstring());
    ~TWebServer() override;

    // Request-head time-out of the connections accepted from now on; at most one day.
    void SetRequestTimeout(uint32_t seconds);

    bool IsWebSocket(int socket) const;
    // The connection now registered on the socket; invalid when there is none.
    TWebConnection GetConnection(int socket) const;

    // One text frame of the compact JSON; false for a null value or when nothing was queued.
    bool SendJson(int socket, const Json::Value* value);
    // The same, but only while that very connection is open and upgraded.
    bool SendJson(const TWebConnection& connection, const Json::Value* value);
    // One unmasked frame with the given first byte.
    bool SendFrame(int socket, const std::string& payload, uint8_t first);
    bool SendFrame(const TWebConnection& connection, const std::string& payload, uint8_t first);

    // Answers one HTTP request; false only for a null request.
    bool HandleRequest(int socket, THttpIncoming* request);

protected:
    // Answers go out in SendSize pieces: without Nagle's delay, so that the last piece of an
    // answer does not wait for the peer's delayed acknowledgement.
    void OnConnect(int socket) override;
    void OnDisconnect(int socket) override;
    void OnSendFailed(int socket, uint32_t length, uint32_t sent, int32_t value1, int32_t value2) override;
    void Log(int code, const std::string& text) override;
    void OnReceive(int socket, const char* data, uint32_t length) override;

private:
    void ReceiveHttp(int socket, const char* data, uint32_t length);
    void ReceiveFrames(int socket, const char* data, uint32_t length);
    // The opening handshake; true when the request is done (refused version or accepted).
    bool Upgrade(int socket, THttpIncoming& request, THttpOutgoingResponse& answer);
    // Writes the answer; "Connection" tells whether the connection stays open.
    void WriteAnswer(int socket, THttpOutgoingResponse& answer, bool close);
    // Closes the connection when its unfinished request breaks a bound; true then.
    bool EnforceBounds(int socket);
    // The head of the connection's unfinished request has come complete.
    bool HeadComplete(int socket) const;
    // A TLS or SSL client hello is answered with eight zero bytes and the close.
    bool RefuseTls(int socket, const char* data, uint32_t length);
    // A request line with a method this server does not serve is answered 501 and closed;
    // true then.
    bool RefuseMethod(int socket);
    // A line for the operator's log.
    void Note(const std::string& text, int level);
    // Frame to the connection when it is still the one registered on its socket.
    bool SendToConnection(const TWebConnection& connection, const std::string& frame);
    // Connection lock held.
    uint64_t RegisteredGeneration(int socket) const;

    TSQLWebHandler* Handler;
    std::unique_ptr<THttpPacketDetector> Detector;
    mutable platform::TCriticalSection ListLock;
    std::vector<int> WebSockets;
    // Frame readers of the upgraded connections; worker thread only.
    std::map<int, WebSocket::TFrameReader> Readers;
    // Reports ended WebSocket connections to the handler outside the connection lock.
    std::unique_ptr<TWebDropNotifier> DropNotifier;
};
