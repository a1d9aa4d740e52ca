#pragma once
// The protocol layer between a console connection and its session: the plain handler passes
// bytes through unchanged; TTelnet (telnet.h) strips and answers telnet commands.
#include <cstdint>
#include <memory>
#include <vector>

#include "generic/socket/connectionhandle.h"
#include "generic/string/xstring.h"

class TConnectionSend;
class TSocketBase;

// The session side of a protocol handler.
class TProtocolCallback {
public:
    virtual ~TProtocolCallback() = default;

    virtual void OnData(const char* data, uint32_t length) = 0;
    virtual void OnTelnetCommand(uint8_t command) = 0;
    // Bytes were dropped at a bound of the protocol layer; called once per occasion.
    virtual void OnLimit(const xstring& text) = 0;
};

// Start values of a handler, which keeps its own copy.
struct TProtocolContext {
    int Width = 0;
    int Height = 0;
    // The socket object of the connection (telnet) or the web interface's server (not read).
    TSocketBase* Peer = nullptr;
    // The connection on Peer.
    TConnectionHandle PeerConnection;
    TProtocolCallback* Callback = nullptr;
    int32_t ConnectionId = -1;
    // The way out of a listener's connection; when set, it takes the place of Peer.
    std::shared_ptr<TConnectionSend> Connection;
};

struct TProtocolState {
    static constexpr size_t OptionRows = 8;

    int Width = 0;
    int Height = 0;
    int Options[OptionRows] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int Echo = 1;
    int GoAhead = 0;
    int Negotiated = 0;
    int SubOption = 0;
    std::vector<uint8_t> Sub;
    // The current subnegotiation lost bytes at the bound (noted once).
    bool SubCut = false;
    int Parser = 0;
    TProtocolContext Context;
};

class TProtocolHandler {
public:
    explicit TProtocolHandler(const TProtocolContext& context);
    TProtocolHandler(const TProtocolHandler&) = delete;
    TProtocolHandler& operator=(const TProtocolHandler&) = delete;
    virtual ~TProtocolHandler();

    virtual void Start() {}
    virtual void Input(const char* data, uint32_t length);
    virtual void SetOption(int /*option*/, bool /*on*/) {}
    virtual int GetWidth() const;
    int GetHeight() const;

protected:
    const std::unique_ptr<TProtocolState> State;
};
