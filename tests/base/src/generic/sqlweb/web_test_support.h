#pragma once
// Helpers of the web tests: browser frames built by hand, a recording handler over a content
// store in a temp folder, and raw HTTP exchanges.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"

namespace webtest {

using sockettest::DeadlineMs;
using sockettest::TPeer;
using sockettest::TRecorder;

// A browser frame: FIN flag, opcode, masked with a fixed key; lengths in all three forms.
inline std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true)
{
    static const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string frame;
    frame += char((fin ? 0x80 : 0x00) | opcode);
    const uint64_t n = payload.size();
    if (n <= 125) {
        frame += char(0x80 | n);
    } else if (n <= 0xFFFF) {
        frame += char(0x80 | 126);
        frame += char(n >> 8);
        frame += char(n & 0xFF);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((n >> shift) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += char(uint8_t(payload[i]) ^ key[i % 4]);
    return frame;
}

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string text;
    for (const int value : values)
        text += char(value);
    return text;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Records the hooks; accepts upgrades unless told not to; "/hook" is answered by the hook
// (its body recorded as "body <text>"), "/throw" throws from it, "/held" waits at HoldGate and
// then is answered "held" (on a request worker when HeldOnWorker is set). Before a body, "/guarded" is refused with 401 and a head with
// "X-Roomy:" gets four times the server's bound.
class TRecordingHandler : public TSQLWebHandler {
public:
    TRecorder Events;
    std::atomic<bool> AcceptUpgrade{true};
    std::mutex DroppedMutex;
    std::vector<TWebConnection> Dropped;
    // Held by a test to make the drop report wait.
    std::mutex DropGate;
    // Drop reports to refuse (not taken yet) before one is taken.
    std::atomic<int> DropRefusals{0};
    sockettest::TGate HoldGate;
    std::atomic<bool> HoldLeft{false};
    // "/held" runs on a request worker of the server.
    std::atomic<bool> HeldOnWorker{false};

    bool ServesAtOnce(const THttpIncoming& request) const override
    {
        return !HeldOnWorker || request.Path != "/held";
    }

    bool OnRequestHead(THttpIncoming& head, THttpOutgoingResponse& answer, const TWebConnection&,
                       uint64_t& bodyLimit) override
    {
        Events.Add("head " + head.Path);
        if (!head.GetHeader("X-Roomy:").empty())
            bodyLimit *= 4;
        if (head.Path != "/guarded")
            return false;
        answer = THttpOutgoingResponse(401, std::string("guarded"), "text/plain", 0);
        return true;
    }
    bool OnHttpRequest(THttpIncoming& request, xstring& path, const xstring&, THttpOutgoingResponse& answer,
                       const TWebConnection&) override
    {
        if (path == "/hook") {
            Events.Add("body " + request.GetBody(false));
            answer = THttpOutgoingResponse(200, std::string("hooked"), "text/plain", 0);
            return true;
        }
        if (path == "/throw")
            throw std::runtime_error("handler failed");
        if (path == "/held") {
            HoldGate.Pass();
            answer = THttpOutgoingResponse(200, std::string("held"), "text/plain", 0);
            HoldLeft = true;
            return true;
        }
        return false;
    }
    bool OnWSUpgrade(THttpIncoming&, THttpOutgoingResponse&, const TWebConnection& connection) override
    {
        Events.Add("upgrade " + std::to_string(connection.Socket));
        return AcceptUpgrade;
    }
    void OnWSReceived(const TWebConnection& connection, const xstring& text) override
    {
        Events.Add("text " + std::to_string(connection.Socket) + " " + std::to_string(text.size()));
        Events.AddBytes(connection.Socket, text.data(), text.size());
    }
    void OnPeerClosed(const TWebConnection& connection) override
    {
        Events.Add("closed " + std::to_string(connection.Socket));
    }
    bool OnPeerDropped(const TWebConnection& connection) override
    {
        std::lock_guard<std::mutex> gate(DropGate);
        if (DropRefusals > 0) {
            --DropRefusals;
            Events.Add("refused drop " + std::to_string(connection.Socket));
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(DroppedMutex);
            Dropped.push_back(connection);
        }
        Events.Add("dropped " + std::to_string(connection.Socket));
        return true;
    }
    void Log(const xstring& text, int level) override { Events.Add("log " + std::to_string(level) + " " + text); }
    void OnSocketLog(int code, const std::string& text) override
    {
        Events.Add("socket log " + std::to_string(code) + " " + text);
    }
};

// A handler over a fresh store, and a server listening on a free loopback port.
template <typename THandler>
struct TWebFixtureOf {
    TSqlTestFolder Folder;
    THandler Handler;
    std::unique_ptr<TWebServer> Server;

    TWebFixtureOf()
    {
        EXPECT_TRUE(Handler.OpenContent(Folder.File("gui.gwy"), false));
        Server = std::make_unique<TWebServer>(&Handler);
        EXPECT_GE(Server->Listen(0), 0);
    }
    ~TWebFixtureOf() { Server.reset(); }

    TPeer Connect() const { return TPeer::ConnectTo(Server->GetListenPort()); }
    // The server's socket of the newest connection (waits until it is registered).
    int WaitConnections(uint32_t count)
    {
        Handler.Events.WaitFor([&] { return Server->GetConnectionCount() >= count; });
        return int(Server->GetConnectionCount());
    }
};
using TWebFixture = TWebFixtureOf<TRecordingHandler>;

// Reads one HTTP answer head, up to its empty line (what came when the connection ends first):
// the whole answer to a HEAD, whose body never comes.
inline std::string ReadHead(const TPeer& peer)
{
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = peer.Read(1);
        if (byte.empty())
            break;
        text += byte;
    }
    return text;
}

// Reads one HTTP answer head (up to the empty line) and a body of its Content-Length.
inline std::string ReadAnswer(const TPeer& peer)
{
    std::string text = ReadHead(peer);
    if (text.find("\r\n\r\n") == std::string::npos)
        return text;
    const size_t at = text.find("Content-Length: ");
    if (at != std::string::npos) {
        const size_t length = std::stoul(text.substr(at + 16));
        if (text.rfind("HEAD", 0) != 0)
            text += peer.Read(length);
    }
    return text;
}

inline std::string UpgradeRequest(const std::string& version = "13",
                                  const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==")
{
    std::string request = "GET /gwy/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " + key + "\r\n";
    if (!version.empty())
        request += "Sec-WebSocket-Version: " + version + "\r\n";
    return request + "\r\n";
}

} // namespace webtest
