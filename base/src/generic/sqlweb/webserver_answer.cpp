// TWebServer: a request's answer: served by the handler, written with the guard's headers,
// noted for the request it belongs to (an interim answer leaves it owed), streamed or not.
#include <functional>
#include <memory>

#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/sqlweb/frameguard.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"
#include "generic/sqlweb/webserver_common.h"

using namespace webserver;

namespace {

// A streamed answer: done is told once, when its source ends (true) or goes before (false).
class TOwedSource : public TSendSource {
public:
    TOwedSource(std::unique_ptr<TSendSource> source, std::function<void(bool)> done)
        : Source(std::move(source)), Done(std::move(done))
    {
    }
    ~TOwedSource() override { Finish(false); }
    TOwedSource(const TOwedSource&) = delete;
    TOwedSource& operator=(const TOwedSource&) = delete;

    int64_t Read(char* buffer, uint32_t size) override
    {
        const int64_t got = Source->Read(buffer, size);
        if (got <= 0)
            Finish(true);
        return got;
    }

private:
    void Finish(bool ended)
    {
        if (!Done)
            return;
        const std::function<void(bool)> done = std::move(Done);
        Done = nullptr;
        done(ended);
    }

    const std::unique_ptr<TSendSource> Source;
    std::function<void(bool)> Done;
};

// The source of an answer to HEAD: ends at once, so that the stream's close and its
// connection's next request follow as they would behind the body.
class TNoBody : public TSendSource {
public:
    int64_t Read(char*, uint32_t) override { return 0; }
};

// The head of an answer's text, up to its empty line.
std::string HeadOnly(std::string text)
{
    const size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos)
        text.resize(end + 4);
    return text;
}

} // namespace

std::string webserver::GuardedText(const HttpOutgoing& message)
{
    std::string guard;
    for (const frame_guard::THeader& header : frame_guard::Headers)
        if (message.GetHeaderTags().count(header.Name) == 0)
            guard += std::string(header.Name) + ": " + header.Value + "\r\n";
    std::string text = message.Get();
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd != std::string::npos)
        text.insert(lineEnd + 2, guard);
    return text;
}

bool TWebServer::HandleRequest(const TWebConnection& connection, THttpIncoming* request)
{
    if (!request || !ExistSocket(connection))
        return false;
    Answer(connection, *request);
    return true;
}

void TWebServer::Answer(const TWebConnection& connection, THttpIncoming& request)
{
    // Left empty by a handler that wrote its answer itself: then nothing more is written.
    THttpOutgoingResponse answer;
    bool served = false;
    if (request.Decode(true, false)) {
        xstring upgrade = request.GetHeader("upgrade:");
        upgrade.ToLower();
        // Answered already: 101, a refused version or the handler's own answer.
        if (request.Method == HTTP_GET && upgrade == "websocket" && Upgrade(connection, request, answer))
            return;
        served = Handler && Handler->ServeFile(request, answer, connection);
        if (!served && request.Method == HTTP_HEAD)
            served = ServeHeadAsGet(connection, request, answer);
        // Only the upgrade answers 101.
        if (IsSwitching(answer))
            answer = EmptyAnswer(403);
    }
    if (!served && !HasStartLine(answer))
        answer = THttpOutgoingResponse(404, std::string(), "text/html", 0);
    if (request.Method == HTTP_HEAD)
        answer.DropBody();
    if (HasStartLine(answer))
        WriteAnswer(connection, answer, request.IsConnectionClose());
}

bool TWebServer::ServeHeadAsGet(const TWebConnection& connection, THttpIncoming& request,
                                THttpOutgoingResponse& answer)
{
    if (!Handler || HasStartLine(answer))
        return false;
    request.Method = HTTP_GET;
    const bool served = Handler->ServeFile(request, answer, connection);
    request.Method = HTTP_HEAD;
    return served;
}

bool TWebServer::WriteHttp(const TWebConnection& connection, const HttpOutgoing* message, bool closeAfterSend)
{
    return message && WriteNoted(connection, *message, closeAfterSend, [&](bool close, bool bodiless) {
               const std::string text = GuardedText(*message);
               return Write(connection, bodiless ? HeadOnly(text) : text, close);
           });
}

void TWebServer::WriteAnswer(const TWebConnection& connection, THttpOutgoingResponse& answer, bool close)
{
    // The header says what the server does with the connection; an interim answer keeps it
    // open for the final one.
    if (!IsSwitching(answer))
        answer.SetHeader("Connection", close && !IsInterim(StatusOf(answer)) ? "close" : "keep-alive");
    WriteHttp(connection, &answer, close);
}

bool TWebServer::WriteStream(const TWebConnection& connection, std::unique_ptr<TSendSource> source,
                             bool closeAfterSend)
{
    if (!source)
        return false;
    if (AnswersBodiless(connection))
        source = std::make_unique<TNoBody>();
    {
        std::lock_guard<std::mutex> lock(RecordLock);
        const auto found = Records.find(connection);
        if (found == Records.end())
            return false;
        ++found->second.LiveStreams;
    }
    // Owed to its connection till it ends: the connection's next request waits for it.
    auto owed = std::make_unique<TOwedSource>(std::move(source),
                                              [this, connection](bool ended) { StreamEnded(connection, ended); });
    return TSocketServer::WriteStream(connection, std::move(owed), closeAfterSend);
}

template <typename Send>
bool TWebServer::WriteNoted(const TWebConnection& connection, const HttpOutgoing& message, bool closeAfterSend,
                            Send send)
{
    // Held while the answer is queued: the socket thread, which settles an awaited request
    // when bytes of the connection go out, sees it paid only once its answer is queued.
    std::lock_guard<std::mutex> lock(AnswerLock);
    const bool interim = IsInterim(StatusOf(message));
    TWebRecord* const record = Find(connection);
    if (!record || !record->Answer)
        return send(closeAfterSend && !interim, false);
    TAnswerState& state = *record->Answer;
    if (interim) {
        state.CloseAtFinal = state.CloseAtFinal || closeAfterSend;
        if (!send(false, state.Bodiless))
            return false;
        if (state.Made == TAnswerMade::Nothing)
            state.Made = TAnswerMade::Interim;
        return true;
    }
    const bool owedFinal = state.Made != TAnswerMade::Final && state.Made != TAnswerMade::Paid;
    if (!send(closeAfterSend || (owedFinal && state.CloseAtFinal), state.Bodiless))
        return false;
    if (state.Made == TAnswerMade::Awaited)
        state.Made = TAnswerMade::Paid;
    else if (state.Made == TAnswerMade::Nothing || state.Made == TAnswerMade::Interim)
        state.Made = TAnswerMade::Final;
    return true;
}

void TWebServer::BeginAnswer(const TWebConnection& connection, bool bodiless)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    if (TWebRecord* const record = Find(connection))
        record->Answer = TAnswerState{.Bodiless = bodiless};
}

bool TWebServer::AnswersBodiless(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    const TWebRecord* const record = Find(connection);
    return record && record->Answer && record->Answer->Bodiless;
}

bool TWebServer::AwaitsFinal(const TWebConnection& connection, bool answered)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    TWebRecord* const record = Find(connection);
    if (!record || !record->Answer)
        return false;
    if (answered && record->Answer->Made == TAnswerMade::Interim) {
        record->Answer->Made = TAnswerMade::Awaited;
        return true;
    }
    record->Answer.reset();
    return false;
}

bool TWebServer::TakeFinal(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    TWebRecord* const record = Find(connection);
    if (!record || !record->Answer || record->Answer->Made != TAnswerMade::Paid)
        return false;
    record->Answer.reset();
    return true;
}
