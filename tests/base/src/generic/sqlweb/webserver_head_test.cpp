// A HEAD request whose handler writes its answer itself, as a stream: the head goes out with
// GET's Content-Length, the stream's source is dropped unread, and the connection goes on
// (or closes, when asked) as behind the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "base/src/generic/sqlweb/web_test_support.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/socket/datasend.h"

namespace {

constexpr uint64_t kStreamBytes = 5000;

// Bytes of 'x' as the connection takes them; counts its reads and tells when it goes.
class TCountedSource : public TSendSource {
public:
    TCountedSource(std::atomic<int>& reads, std::atomic<bool>& gone) : Reads(reads), Gone(gone) {}
    ~TCountedSource() override { Gone = true; }
    TCountedSource(const TCountedSource&) = delete;
    TCountedSource& operator=(const TCountedSource&) = delete;
    int64_t Read(char* buffer, uint32_t size) override
    {
        ++Reads;
        const uint64_t piece = std::min<uint64_t>(size, Left);
        std::memset(buffer, 'x', size_t(piece));
        Left -= piece;
        return int64_t(piece);
    }

private:
    std::atomic<int>& Reads;
    std::atomic<bool>& Gone;
    uint64_t Left = kStreamBytes;
};

// "/stream" is answered by the handler itself: its head, then its bytes as a stream.
class TStreamingHandler : public webtest::TRecordingHandler {
public:
    bool OnHttpRequest(THttpIncoming& request, xstring& path, const xstring& query, THttpOutgoingResponse& answer,
                       const TWebConnection& connection) override
    {
        if (path != "/stream")
            return TRecordingHandler::OnHttpRequest(request, path, query, answer, connection);
        const bool close = request.IsConnectionClose();
        THttpOutgoingResponse head(200, std::string(), "text/plain", 0);
        head.SetHeader("Content-Length", std::to_string(kStreamBytes));
        head.SetHeader("Connection", close ? "close" : "keep-alive");
        Server->WriteHttp(connection, &head);
        Server->WriteStream(connection, std::make_unique<TCountedSource>(Reads, Gone), close);
        answer = THttpOutgoingResponse();
        return true;
    }

    TWebServer* Server = nullptr;
    std::atomic<int> Reads{0};
    std::atomic<bool> Gone{false};
};

std::string StreamRequest(const std::string& method, const std::string& connection)
{
    return method + " /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + connection + "\r\n\r\n";
}

TEST(TWebServerHeadTest, AStreamedAnswerToHeadSendsItsHeadAndLeavesItsSourceUnread)
{
    webtest::TWebFixtureOf<TStreamingHandler> fixture;
    fixture.Handler.Server = fixture.Server.get();
    // GET has the bytes.
    {
        const webtest::TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(StreamRequest("GET", "keep-alive")));
        const std::string answer = webtest::ReadAnswer(peer);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(kStreamBytes, 'x'));
        EXPECT_GT(fixture.Handler.Reads.load(), 0);
        // Its source reads its end after the last bytes went: gone before the counts start anew.
        ASSERT_TRUE(WaitFor([&] { return fixture.Handler.Gone.load(); }));
    }
    for (const char* connection : {"keep-alive", "close"}) {
        SCOPED_TRACE(connection);
        fixture.Handler.Reads = 0;
        fixture.Handler.Gone = false;
        const webtest::TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(StreamRequest("HEAD", connection)));
        const std::string head = webtest::ReadHead(peer);
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
        EXPECT_NE(head.find("Content-Length: 5000\r\n"), std::string::npos) << head;
        if (std::string(connection) == "close") {
            // Closed as behind the body, and nothing else came.
            EXPECT_EQ(peer.Read(1), "");
            EXPECT_TRUE(peer.WaitClosed());
        } else {
            // The next request's answer follows the head, no body in between.
            ASSERT_TRUE(peer.Send("GET /hook HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            const std::string next = webtest::ReadAnswer(peer);
            EXPECT_EQ(next.substr(0, 12), "HTTP/1.1 200") << next;
            EXPECT_EQ(next.substr(next.find("\r\n\r\n") + 4), "hooked") << next;
        }
        EXPECT_TRUE(fixture.Handler.Gone.load());
        EXPECT_EQ(fixture.Handler.Reads.load(), 0);
    }
}

} // namespace
