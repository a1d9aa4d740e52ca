#include "project/halvik/halvik_socket_server.h"

#include <algorithm>
#include <mutex>

#include "generic/exception/myexception.h"
#include "generic/http/httpassembly.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/http/httppacketdetector.h"
#include "generic/string/xstream.h"
#include "generic/xml/xsoap.h"
#include "platform/free_memory.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/automate1/pms_automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/sqlite/sql/sql_config.h"

THalvikSocketServer::THalvikSocketServer(THalvikCommunication& link)
    : TSocketServer(kReceiveSize, kChunkSize), Link(link), Host(link.GetHost()),
      Detector(std::make_unique<THttpPacketDetector>())
{
    ReadAllowList();
}

THalvikSocketServer::~THalvikSocketServer()
{
    // Its hooks use the members: a worker that did not stop in time is waited for. The link
    // frees its server without its own lock held.
    JoinWorker();
}

void THalvikSocketServer::ReadAllowList()
{
    xstring setting;
    if (TSQLConfig* const config = Host.GetConfig())
        config->GetString("System", "StationCallers", setting, "");
    std::vector<xstring> list;
    for (xstring address : setting.Split(",")) {
        address.Trim(' ');
        if (!address.empty())
            list.push_back(address);
    }
    if (list.empty()) {
        list = {"127.0.0.1", "::1", "::ffff:127.0.0.1"};
        for (const TServerAddress& pms : {Link.GetComServer(), Link.GetFunctionServer()})
            if (!pms.IP.empty())
                list.push_back(pms.IP);
    }
    {
        std::lock_guard<std::mutex> lock(AllowLock);
        AllowList = std::move(list);
    }
    // Read at each start of the link, like the allow-list.
    ReadBodyLimit();
    ReadAdmission();
}

void THalvikSocketServer::ReadAdmission()
{
    constexpr unsigned long Day = 86400;
    unsigned long seconds = 0;
    if (TSQLConfig* const config = Host.GetConfig())
        config->Get<unsigned long>("System", "StationRequestTimeout", seconds, 0);
    SetAdmission(uint32_t(std::min(seconds != 0 ? seconds : kDefaultRequestTimeoutSeconds, Day) * 1000));
    std::vector<std::string> kept;
    for (const TServerAddress& pms : {Link.GetComServer(), Link.GetFunctionServer()})
        if (!pms.IP.empty())
            kept.push_back(pms.IP);
    SetKeptAddresses(kept);
}

void THalvikSocketServer::ReadBodyLimit()
{
    unsigned long limit = 0;
    if (TSQLConfig* const config = Host.GetConfig())
        config->Get<unsigned long>("System", "StationBodyLimit", limit, 0);
    BodyLimit = limit != 0 ? uint64_t(limit) : kDefaultBodyLimit;
}

bool THalvikSocketServer::IsAllowedCaller(const xstring& address) const
{
    std::lock_guard<std::mutex> lock(AllowLock);
    for (const xstring& allowed : AllowList)
        if (allowed == address)
            return true;
    return false;
}

void THalvikSocketServer::OnConnect(int socket)
{
    {
        // A descriptor number may come back: nothing of an earlier connection applies.
        std::lock_guard<std::mutex> lock(AssemblyLock);
        Assemblies.erase(socket);
    }
    const xstring address = GetPeerAddress(socket);
    if (IsAllowedCaller(address))
        return;
    CloseSocket(socket);
    if (CallerRefusals.Starts(platform::GetTickCount64()))
        Host.Log("halvik: refused caller " + address + " (further refusals of this burst are not logged)", 4);
}

void THalvikSocketServer::OnDisconnect(int socket)
{
    TSocketServer::OnDisconnect(socket);
    std::unique_ptr<THttpAssembly> dropped;
    {
        std::lock_guard<std::mutex> lock(AssemblyLock);
        const auto found = Assemblies.find(socket);
        if (found == Assemblies.end())
            return;
        dropped = std::move(found->second);
        Assemblies.erase(found);
    }
    if (dropped) {
        const uint64_t held = dropped->Capacity();
        dropped.reset();
        ReleaseLarge(held);
    }
}

void THalvikSocketServer::ReleaseLarge(uint64_t bytes)
{
    if (bytes >= kTrimBytes)
        platform::GiveFreeMemoryBack();
}

void THalvikSocketServer::OnReceive(int socket, const char* data, uint32_t length)
{
    std::unique_ptr<THttpAssembly> whole;
    uint64_t refusedBytes = 0;
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(AssemblyLock);
        auto found = Assemblies.find(socket);
        if (found != Assemblies.end() && !found->second)
            return; // refused: its bytes go nowhere until the connection is gone
        if (found == Assemblies.end())
            found = Assemblies.emplace(socket, std::make_unique<THttpAssembly>(BodyLimit)).first;
        THttpAssembly& assembly = *found->second;
        const uint64_t moved = assembly.BytesMoved();
        const THttpAssembly::TResult result = assembly.Add(data, length);
        AssembledBytes += assembly.BytesMoved() - moved;
        if (result == THttpAssembly::WAITING)
            return;
        complete = result == THttpAssembly::COMPLETE;
        if (result == THttpAssembly::TOO_LARGE) {
            refusedBytes = assembly.Capacity();
            found->second.reset();
        } else {
            whole = std::move(found->second);
            Assemblies.erase(found);
        }
    }
    if (!whole) {
        ReleaseLarge(refusedBytes);
        RefuseTooLarge(socket);
        return;
    }
    // Complete, or bytes that begin no request: the dispatcher thread takes them as one piece.
    // A complete request is no longer pending: neither its time-out nor eviction applies.
    if (complete)
        MarkEstablished(socket);
    TSocketServer::OnReceive(socket, whole->Data(), whole->Length());
}

void THalvikSocketServer::Log(int /*code*/, const std::string& text)
{
    Host.EmergencyShutdown("exception: halvik server " + text);
}

void THalvikSocketServer::LogRoutine(int /*code*/, const std::string& text)
{
    Host.Log("halvik: server " + text, 4);
}

bool THalvikSocketServer::ProcessReceived(int32_t id)
{
    std::unique_lock<platform::TCriticalSection> lock(*CriticalSection, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    TDataReceived* const piece = GetReceived(id, true);
    if (!piece) {
        {
            xstream line;
            line << "halvik: no data packet found for token: " << id;
            Host.Log(xstring(line.str()), 7);
        }
        return true;
    }
    ++ProcessedPieces;
    const int socket = piece->Socket;
    Detector->Append(socket, piece->Data.get(), piece->Length);
    std::unique_ptr<THttpIncoming> request;
    int32_t found = 0;
    switch (Detector->Process(socket, request, found)) {
    case THttpPacketDetector::PROCESS_COMPLETE:
        Detector->DeletePacket(socket);
        ProcessPacket(request.get(), socket);
        break;
    case THttpPacketDetector::PROCESS_BAD_START:
        Detector->DropPacket(socket, found);
        break;
    case THttpPacketDetector::PROCESS_NOTHING:
        Detector->DeletePacket(socket);
        CloseSocket(socket);
        break;
    default:
        break;
    }
    const uint64_t length = piece->Length;
    DeleteReceived(id);
    ReleaseLarge(length);
    return true;
}

// ---------------------------------------------------------------- answers

namespace {

const std::string kHtml = "text/html";
const std::string kXml = "text/xml; charset=\"utf-8\"";

THttpOutgoingResponse Fault(uint32_t code, const char* text)
{
    return THttpOutgoingResponse(200, THalvikSocketServer::FaultText(code, text), kXml, 0);
}

} // namespace

void THalvikSocketServer::RefuseTooLarge(int socket)
{
    xstream line;
    line << "halvik: request from " << GetPeerAddress(socket) << " refused, body over " << BodyLimit.load()
         << " bytes";
    Host.Log(xstring(line.str()), 4);
    const THttpOutgoingResponse answer(413, std::string(), kHtml, 0);
    if (!WriteHttp(socket, &answer, true))
        CloseSocket(socket);
}

namespace {

xstring EscapeHtml(const xstring& text)
{
    xstring escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

xstring Trimmed(xstring text)
{
    text.Trim(' ');
    text.Trim('\t');
    return text;
}

// Clears the hold event on every way out.
struct THoldGuard {
    THoldEvent& Event;
    explicit THoldGuard(THoldEvent& event) : Event(event) { Event.Set(); }
    ~THoldGuard() { Event.Reset(); }
    THoldGuard(const THoldGuard&) = delete;
    THoldGuard& operator=(const THoldGuard&) = delete;
};

} // namespace

std::string THalvikSocketServer::EmptyEnvelope()
{
    return "<?xml version=\"1.0\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
           "<SOAP-ENV:Body>\r\n"
           "</SOAP-ENV:Body>\r\n"
           "</SOAP-ENV:Envelope>";
}

std::string THalvikSocketServer::FaultText(uint32_t code, const char* text)
{
    XSOAP document;
    document.SetFault(code, text);
    return document.Str(XSOAP::STR_DOCUMENT);
}

void THalvikSocketServer::ProcessPacket(THttpIncoming* request, int socket)
{
    if (!request)
        throw TMyException("Request", __FILE__, __LINE__, "ProcessPacket");
    THttpOutgoingResponse answer(404, std::string(), kHtml, 0);
    if (request->Decode(true, false)) {
        if (request->Method == HTTP_POST) {
            if (request->Path == THalvikCommunication::kSoapPath && !AnswerSoap(*request, socket, answer))
                return;
        } else if (request->Method == HTTP_GET) {
            AnswerGet(*request, answer);
        } else {
            answer = THttpOutgoingResponse(501, std::string(), kHtml, 0);
        }
    }
    if (!WriteHttp(socket, &answer, true)) {
        Host.Log("halvik: send response failed", 4);
        CloseSocket(socket);
    }
}

bool THalvikSocketServer::AnswerSoap(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer)
{
    xstring function = request.GetHeader("SOAPAction:");
    function.Replace("\"", "");
    function = Trimmed(function);
    if (function == "TriggerLogin") {
        XXML document;
        document.AddNode("", "TriggerLogin", "", true);
        answer = THttpOutgoingResponse(&document, 2, 200);
        Link.TriggerLogin(kLoginDelaySeconds);
    } else if (function == "TestMessage") {
        answer = THttpOutgoingResponse(200, EmptyEnvelope(), kXml, 0);
    } else if (function == "GetCardData") {
        return AnswerCardData(request, socket, answer);
    } else if (function.empty()) {
        Host.Log("halvik: empty soapaction", 4);
        answer = Fault(1001, "Request with no function");
    } else {
        return AnswerDispatcher(request, socket, function, answer);
    }
    return true;
}

bool THalvikSocketServer::AnswerDispatcher(const THttpIncoming& request, int socket, const xstring& function,
                                           THttpOutgoingResponse& answer)
{
    TDispatcher* const dispatcher = Host.GetDispatcher();
    if (!dispatcher)
        return true;
    if (!dispatcher->IsInitialised()) {
        answer = THttpOutgoingResponse(503, std::string(), kHtml, 0);
        return true;
    }
    Host.Log("halvik: received function '" + function + "'", 6);
    const THoldGuard hold(dispatcher->GetHoldEvent());
    const uint64_t start = platform::GetTickCount64();
    while (dispatcher->HasLockedAutomate()) {
        if (platform::GetTickCount64() - start >= platform::ScaledMs(kLockedWaitMs)) {
            Host.Log("halvik: automates stay locked, function '" + function + "' answered busy", 4);
            answer = Fault(1006, "still busy");
            return true;
        }
        platform::Sleep(1);
    }
    if (dispatcher->DispatchRequest(&request, function)) {
        answer = THttpOutgoingResponse(200, EmptyEnvelope(), kXml, 0);
        return true;
    }
    // The project answers on the connection itself.
    if (dispatcher->HandleSoapAction(&request, function, this, socket))
        return false;
    Host.Log("dispatcher: received unknown soapaction: " + function, 4);
    answer = Fault(1002, "unknown function");
    return true;
}

bool THalvikSocketServer::AnswerCardData(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer)
{
    TDispatcher* const dispatcher = Host.GetDispatcher();
    TAutomate* const found = dispatcher ? dispatcher->LoadAutomate(kKeyCodingAutomate, 1, kKeyCodingMessage) : nullptr;
    auto* const coder = dynamic_cast<TPmsAutomate*>(found);
    if (!coder) {
        answer = Fault(1006, "still busy");
        return true;
    }
    if (!coder->IsIdle(true)) {
        answer = Fault(1006, "still busy with last encoding");
        return true;
    }
    XSOAP document(request.GetBody(false));
    if (document.GetPrefix().empty()) {
        answer = THttpOutgoingResponse(400, "Soap Error", kHtml, 0);
        return true;
    }
    // The automate answers on the connection.
    coder->ReceivePacketStatus(&document, socket, this);
    return false;
}

void THalvikSocketServer::AnswerGet(const THttpIncoming& request, THttpOutgoingResponse& answer)
{
    xstring page;
    if (!GetStatusPage(request, page)) {
        const xstring url = Host.GetWebUrl();
        if (!url.empty()) {
            answer = THttpOutgoingResponse(301, std::string(), "text/plain; charset=us-ascii", 0);
            answer.AddHeader("Location", url);
            return;
        }
    }
    answer = THttpOutgoingResponse(page.empty() ? 403 : 200, page, kHtml, 0);
}

bool THalvikSocketServer::GetStatusPage(const THttpIncoming& request, xstring& page)
{
    page.clear();
    const xstring referer = Trimmed(request.GetHeader("Referer:"));
    if (request.Path != kStatusPath)
        return false;
    page = "<html><head><title>halvik gwy</title>"
           "<style type=\"text/css\">body {background-color:white;color:black;margin-left:15px;"
           "font-family:tahoma,sans-serif;font-size:11px;color:#555555}a{color:#000;text-decoration:none}"
           "a:link{color:#000;}a:visited{color:#000;}a:hover{color:#000;}</style>"
           "</head><body>";
    if (!referer.empty())
        page += "<a href=\"" + EscapeHtml(referer) + "\">back to <b>ComServer</b></a> / ";
    const xstring name = EscapeHtml(Host.GetInstanceName());
    const xstring url = Host.GetWebUrl();
    if (!url.empty())
        page += "<a href=\"" + EscapeHtml(url) + "\" target=\"_blank\">access <b>" + name + "</b></a>";
    else
        page += name;
    page += "</body>";
    return true;
}
