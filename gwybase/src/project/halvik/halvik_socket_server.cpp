/*
 * Runs the link's own HTTP server. Each connection's bytes are collected into an assembly, counted
 * against a server-wide byte budget. A complete request is queued on one of two lanes, one for PMS
 * hosts and one for other callers, and a lane worker decodes it and answers. POSTs on kSoapPath
 * are checked and routed to the log-in trigger, a test answer, the card-data automate or the
 * dispatcher; GETs get a status page or a redirect. Callers are admitted by an allow-list, PMS
 * hosts are exempt from the budget and from room-making, and refusals are logged per kind and
 * caller through Bursts.
 */
#include "project/halvik/halvik_socket_server.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "generic/exception/myexception.h"
#include "generic/http/httpassembly.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/socket/sockettools.h"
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

// Both lanes run Serve; only the lane chosen in OnReceive differs.
THalvikSocketServer::THalvikSocketServer(THalvikCommunication& link)
    : TSocketServer(kReceiveSize, kChunkSize), Link(link), Host(link.GetHost()),
      Bursts([this](int level, const std::string& line) { Host.Log(xstring(line), level); }),
      PmsLane("halvik pms", [this](THalvikRequest& request) { Serve(request); }),
      OtherLane("halvik callers", [this](THalvikRequest& request) { Serve(request); })
{
    ReadAllowList();
}

THalvikSocketServer::~THalvikSocketServer()
{
    // Its hooks use the members: a worker that did not stop in time is waited for. The link
    // frees its server without its own lock held.
    JoinWorker();
    // The lanes stop after the worker and before Bursts, because Serve and the refusals log
    // through Bursts.
    PmsLane.Stop();
    OtherLane.Stop();
    Bursts.Stop();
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
    // An empty or all-blank setting means loopback in its three text forms plus the ComServer and
    // function server IPs. A configured list replaces all of these, loopback included.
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
    // A setting of 0 takes the default, and any value is capped at one day before being turned
    // into ms. For example, 100000 gives 86400 and then 86,400,000 ms.
    SetAdmission(uint32_t(std::min(seconds != 0 ? seconds : kDefaultRequestTimeoutSeconds, Day) * 1000));
    std::vector<xstring> hosts;
    for (const TServerAddress& pms : {Link.GetComServer(), Link.GetFunctionServer()})
        if (!pms.IP.empty())
            hosts.push_back(pms.IP);
    // The PMS is never the caller refused to make room.
    SetKeptHosts(std::vector<std::string>(hosts.begin(), hosts.end()));
    std::lock_guard<std::mutex> lock(AllowLock);
    PmsHosts = std::move(hosts);
}

void THalvikSocketServer::ReadBodyLimit()
{
    unsigned long limit = 0;
    unsigned long budget = 0;
    if (TSQLConfig* const config = Host.GetConfig()) {
        config->Get<unsigned long>("System", "StationBodyLimit", limit, 0);
        config->Get<unsigned long>("System", "StationBodyBudget", budget, 0);
    }
    BodyLimit = limit != 0 ? uint64_t(limit) : kDefaultBodyLimit;
    // The budget is raised to at least the body limit. With a limit of 10 MB and a budget of 4 MB,
    // the budget becomes 10 MB.
    BodyBudget = std::max<uint64_t>(budget != 0 ? uint64_t(budget) : kDefaultBodyBudget, BodyLimit);
}

bool THalvikSocketServer::IsAllowedCaller(const xstring& address) const
{
    std::lock_guard<std::mutex> lock(AllowLock);
    // The match is on the exact address text, with no normalising of forms.
    for (const xstring& allowed : AllowList)
        if (allowed == address)
            return true;
    return false;
}

bool THalvikSocketServer::IsPmsHost(const xstring& address) const
{
    std::lock_guard<std::mutex> lock(AllowLock);
    return std::find(PmsHosts.begin(), PmsHosts.end(), address) != PmsHosts.end();
}

bool THalvikSocketServer::AdmitCaller(const sockaddr_storage& address)
{
    const xstring caller = SockAddrToText(reinterpret_cast<const sockaddr*>(&address));
    if (IsAllowedCaller(caller))
        return true;
    // A refused connect is logged through Bursts by kind and address, so repeated attempts do not
    // flood the log.
    Bursts.Add("caller", 4, caller, "halvik: refused caller " + caller);
    return false;
}

void THalvikSocketServer::OnConnect(const TConnectionHandle& connection)
{
    TCall call;
    // Whether the call comes from a PMS host is fixed once at connect, from the peer address.
    call.Pms = IsPmsHost(GetPeerAddress(connection));
    std::lock_guard<std::mutex> lock(AssemblyLock);
    Calls[connection] = std::move(call);
}

void THalvikSocketServer::OnDisconnect(const TConnectionHandle& connection)
{
    // The base class handles the disconnect first; Drop then frees the call's assembly.
    TSocketServer::OnDisconnect(connection);
    Drop(connection);
}

void THalvikSocketServer::OnClosedAtStop(const TConnectionHandle& connection) { Drop(connection); }

void THalvikSocketServer::Drop(const TConnectionHandle& connection)
{
    std::unique_ptr<THttpAssembly> dropped;
    {
        std::lock_guard<std::mutex> lock(AssemblyLock);
        const auto found = Calls.find(connection);
        if (found == Calls.end())
            return;
        // The assembly is moved out under the lock, and its capacity is released after the lock is
        // let go.
        dropped = std::move(found->second.Assembly);
        Calls.erase(found);
    }
    if (dropped)
        Release(dropped->Capacity());
}

void THalvikSocketServer::Release(uint64_t bytes)
{
    HeldBytes -= bytes;
    ReleaseLarge(bytes);
}

void THalvikSocketServer::ReleaseLarge(uint64_t bytes)
{
    // Only a release of at least kTrimBytes hands free memory back to the system.
    if (bytes >= kTrimBytes)
        platform::GiveFreeMemoryBack();
}

THalvikSocketServer::TCollected THalvikSocketServer::Collect(TCall& call, const char* data, uint32_t length)
{
    // The caller holds AssemblyLock. The assembly is made on the first bytes, bounded per request
    // by BodyLimit.
    if (!call.Assembly)
        call.Assembly = std::make_unique<THttpAssembly>(BodyLimit);
    THttpAssembly& assembly = *call.Assembly;
    const uint64_t moved = assembly.BytesMoved();
    const uint32_t capacity = assembly.Capacity();
    const THttpAssembly::TResult result = assembly.Add(data, length);
    // Moved bytes and capacity growth are counted by comparing before and after Add, so HeldBytes
    // follows what the assembly really holds.
    AssembledBytes += assembly.BytesMoved() - moved;
    HeldBytes += assembly.Capacity() - capacity;
    switch (result) {
    case THttpAssembly::WAITING:
        // A still-incomplete non-PMS request becomes over budget once all connections together
        // hold more than BodyBudget. PMS requests are bounded only by BodyLimit.
        return call.Pms || HeldBytes <= BodyBudget ? TCollected::WAITING : TCollected::OVER_BUDGET;
    case THttpAssembly::COMPLETE: return TCollected::COMPLETE;
    case THttpAssembly::TOO_LARGE: return TCollected::TOO_LARGE;
    case THttpAssembly::BAD_FRAMING: return TCollected::BAD_FRAMING;
    default: return TCollected::NO_REQUEST;
    }
}

void THalvikSocketServer::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    THalvikRequest request;
    TCollected collected = TCollected::WAITING;
    bool pms = false;
    uint64_t dropped = 0;
    int32_t framingStatus = 0;
    {
        std::lock_guard<std::mutex> lock(AssemblyLock);
        const auto found = Calls.find(connection);
        // Bytes after the request (or a refusal) go nowhere until the connection is gone.
        if (found == Calls.end() || found->second.Phase != TCallPhase::COLLECTING)
            return;
        TCall& call = found->second;
        collected = Collect(call, data, length);
        if (collected == TCollected::WAITING)
            return;
        request.Connection = connection;
        pms = call.Pms;
        if (collected == TCollected::COMPLETE) {
            // Each call leaves COLLECTING only once: handed over with its bytes still counted, or
            // refused with its bytes freed.
            call.Phase = TCallPhase::HANDED_OVER;
            request.Bytes = std::move(call.Assembly);
        } else {
            call.Phase = TCallPhase::REFUSED;
            framingStatus = call.Assembly->RefusalStatus();
            dropped = call.Assembly->Capacity();
            call.Assembly.reset();
        }
    }
    // For a complete request the value is 0; its bytes are released by Serve after answering.
    Release(dropped);
    switch (collected) {
    case TCollected::COMPLETE:
        // Its caller waits for the answer: neither its time-out nor room-making applies. Its
        // bytes stay counted till it is answered.
        SetPhase(request.Connection, TConnectionPhase::Answering);
        (pms ? PmsLane : OtherLane).Push(std::move(request));
        break;
    case TCollected::TOO_LARGE: RefuseTooLarge(request.Connection); break;
    case TCollected::OVER_BUDGET: RefuseOverBudget(request.Connection); break;
    case TCollected::BAD_FRAMING: RefuseFraming(request.Connection, framingStatus); break;
    default: CloseConnection(request.Connection); break;
    }
}

void THalvikSocketServer::Serve(THalvikRequest& request)
{
    ++ProcessedPieces;
    // The capacity is taken before the bytes are reset, so the release matches exactly what
    // Collect counted.
    const uint64_t held = request.Bytes->Capacity();
    try {
        THttpIncoming incoming(request.Bytes->Data(), request.Bytes->Length());
        // The copy is counted in place of the collected bytes.
        request.Bytes.reset();
        ProcessPacket(&incoming, request.Connection);
    } catch (const std::exception& error) {
        Host.Log(xstring("halvik: request failed: ") + error.what(), 3);
        CloseConnection(request.Connection);
    }
    Release(held);
}

void THalvikSocketServer::Log(int /*code*/, const std::string& text)
{
    // The base class's error hook starts the emergency shutdown; LogRoutine below only logs at
    // level 4.
    Host.EmergencyShutdown("exception: halvik server " + text);
}

void THalvikSocketServer::LogRoutine(int /*code*/, const std::string& text)
{
    Host.Log("halvik: server " + text, 4);
}

// ---------------------------------------------------------------- answers

namespace {

const std::string kHtml = "text/html";
const std::string kXml = "text/xml; charset=\"utf-8\"";

THttpOutgoingResponse Fault(uint32_t code, const char* text)
{
    // A SOAP fault travels with HTTP status 200, with the fault code and text in the document.
    return THttpOutgoingResponse(200, THalvikSocketServer::FaultText(code, text), kXml, 0);
}

} // namespace

void THalvikSocketServer::Answer(const TConnectionHandle& connection, const THttpOutgoingResponse& answer)
{
    // Nothing is written when the connection is gone: its number may be another's by now.
    if (!WriteHttp(connection, &answer, true))
        CloseConnection(connection);
}

void THalvikSocketServer::RefuseTooLarge(const TConnectionHandle& connection)
{
    const xstring caller = GetPeerAddress(connection);
    Bursts.Add("too large", 4, caller,
               "halvik: request from " + caller + " refused, body over " + std::to_string(BodyLimit.load()) + " bytes");
    // The refusal is logged per caller through Bursts, then answered with 413 and an empty body.
    Answer(connection, THttpOutgoingResponse(413, std::string(), kHtml, 0));
}

void THalvikSocketServer::RefuseFraming(const TConnectionHandle& connection, int32_t status)
{
    const xstring caller = GetPeerAddress(connection);
    Bursts.Add("framing", 4, caller, "halvik: request from " + caller + " refused, framing not readable");
    // The status comes from the assembly's refusal.
    Answer(connection, THttpOutgoingResponse(status, std::string(), kHtml, 0));
}

void THalvikSocketServer::RefuseOverBudget(const TConnectionHandle& connection)
{
    const xstring caller = GetPeerAddress(connection);
    Bursts.Add("budget", 4, caller,
               "halvik: request from " + caller + " refused busy, request bodies over " +
                   std::to_string(BodyBudget.load()) + " bytes held");
    THttpOutgoingResponse answer(503, std::string(), kHtml, 0);
    // The 503 invites a retry after one second, as the budget frees once other requests are
    // answered.
    answer.AddHeader("Retry-After", "1");
    Answer(connection, answer);
}

namespace {

// Used for the referer, the instance name and the web URL that the status page puts into markup.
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

// The function named by the SOAPAction header: quotes removed, blanks trimmed.
xstring ActionName(xstring value)
{
    value.Replace("\"", "");
    return Trimmed(value);
}

// The name without its namespace prefix.
xstring LocalName(const xstring& name)
{
    // Only the first colon splits, so "m:GetRooms" gives "GetRooms".
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : xstring(name.substr(colon + 1));
}

} // namespace

// Clears the hold event on every way out, once no lane holds it any more.
class THalvikSocketServer::THold {
public:
    THold(THalvikSocketServer& server, THoldEvent& event) : Server(server), Event(event)
    {
        std::lock_guard<std::mutex> lock(Server.HoldLock);
        // The first holder sets the event and the last one clears it, under HoldLock. With both
        // lanes in the dispatcher, the event stays set until both leave.
        if (Server.Holders++ == 0)
            Event.Set();
    }
    ~THold()
    {
        std::lock_guard<std::mutex> lock(Server.HoldLock);
        if (--Server.Holders == 0)
            Event.Reset();
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

private:
    THalvikSocketServer& Server;
    THoldEvent& Event;
};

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

void THalvikSocketServer::ProcessPacket(THttpIncoming* request, const TConnectionHandle& connection)
{
    if (!request)
        throw TMyException("Request", __FILE__, __LINE__, "ProcessPacket");
    // A 404 is kept for a request that does not decode and for a POST on any other path.
    THttpOutgoingResponse answer(404, std::string(), kHtml, 0);
    if (request->Decode(true, false)) {
        request->UnpackChunkedBody();
        if (request->Method == HTTP_POST) {
            // A false answer means the project or an automate writes the answer on the connection,
            // so nothing is written here.
            if (request->Path == THalvikCommunication::kSoapPath && !AnswerSoap(*request, connection, answer))
                return;
        } else if (request->Method == HTTP_GET) {
            AnswerGet(*request, answer);
        } else {
            answer = THttpOutgoingResponse(501, std::string(), kHtml, 0);
        }
    }
    Answer(connection, answer);
}

bool THalvikSocketServer::AnswerSoap(const THttpIncoming& request, const TConnectionHandle& connection,
                                     THttpOutgoingResponse& answer)
{
    const std::vector<xstring> actions = request.GetHeaders("SOAPAction:");
    const xstring function = actions.empty() ? xstring() : ActionName(actions.front());
    // Every SOAPAction header must name the same function after quotes and blanks are removed. For
    // example, "\"GetX\"" and " GetX" agree; "GetX" and "GetY" get 400.
    for (const xstring& action : actions)
        if (ActionName(action) != function) {
            const xstring caller = GetPeerAddress(connection);
            Bursts.Add("differing", 4, caller,
                       "halvik: request with differing soapactions refused (client: " + caller + ")");
            answer = THttpOutgoingResponse(400, std::string(), kHtml, 0);
            return true;
        }
    if (function.empty()) {
        const xstring caller = GetPeerAddress(connection);
        Bursts.Add("empty", 4, caller, "halvik: empty soapaction (client: " + caller + ")");
        answer = Fault(1001, "Request with no function");
    } else if (!CallMatches(request, connection, function, answer)) {
        return true;
    } else if (function == "TriggerLogin") {
        XXML document;
        document.AddNode("", "TriggerLogin", "", true);
        // The answer is built before the log-in is scheduled; the task runs kLoginDelaySeconds
        // later on the scheduler.
        answer = THttpOutgoingResponse(&document, 2, 200);
        Link.TriggerLogin(kLoginDelaySeconds);
    } else if (function == "TestMessage") {
        answer = THttpOutgoingResponse(200, EmptyEnvelope(), kXml, 0);
    } else if (function == "GetCardData") {
        return AnswerCardData(request, connection, answer);
    } else {
        return AnswerDispatcher(request, connection, function, answer);
    }
    return true;
}

bool THalvikSocketServer::AnswerDispatcher(const THttpIncoming& request, const TConnectionHandle& connection,
                                           const xstring& function, THttpOutgoingResponse& answer)
{
    TDispatcher* const dispatcher = Host.GetDispatcher();
    // Without a dispatcher the 404 set by ProcessPacket is sent.
    if (!dispatcher)
        return true;
    if (!dispatcher->IsInitialised()) {
        answer = THttpOutgoingResponse(503, std::string(), kHtml, 0);
        return true;
    }
    const xstring caller = GetPeerAddress(connection);
    // The hold event is set from here until this method returns, covering both the wait and the
    // dispatch.
    const THold hold(*this, dispatcher->GetHoldEvent());
    const uint64_t start = platform::GetTickCount64();
    // Polls every 1 ms while an automate is locked. Past kLockedWaitMs (scaled) the caller gets
    // fault 1006 and nothing is dispatched.
    while (dispatcher->HasLockedAutomate()) {
        if (platform::GetTickCount64() - start >= platform::ScaledMs(kLockedWaitMs)) {
            Bursts.Add("locked", 4, caller,
                       "halvik: automates stay locked, function '" + function + "' answered busy (client: " + caller +
                           ")");
            answer = Fault(1006, "still busy");
            return true;
        }
        platform::Sleep(1);
    }
    // A served call is traced per call; an unknown one, which a caller can repeat, once per
    // burst.
    if (dispatcher->DispatchRequest(&request, function)) {
        Host.Log("halvik: received function '" + function + "'", 6);
        answer = THttpOutgoingResponse(200, EmptyEnvelope(), kXml, 0);
        return true;
    }
    // The project answers on the connection itself.
    if (dispatcher->HandleSoapAction(&request, function, this, connection)) {
        Host.Log("halvik: received function '" + function + "'", 6);
        return false;
    }
    Bursts.Add("unknown", 4, caller,
               "dispatcher: received unknown soapaction: " + function + " (client: " + caller + ")");
    answer = Fault(1002, "unknown function");
    return true;
}

bool THalvikSocketServer::CallMatches(const THttpIncoming& request, const TConnectionHandle& connection,
                                      const xstring& function, THttpOutgoingResponse& answer)
{
    // The call element is the first element in the envelope's body, named with or without a
    // prefix, or a document's root that is no envelope; a body without one (none, no document,
    // an empty envelope body) runs nothing.
    const XXML document(request.GetBody(true));
    const xstring envelope = document.GetRootName();
    const size_t colon = envelope.find(':');
    // The body's name takes the envelope's prefix. For example, a root of "SOAP-ENV:Envelope"
    // gives the path "SOAP-ENV:Envelope\SOAP-ENV:Body".
    const xstring body = colon == std::string::npos ? xstring("Body") : xstring(envelope.substr(0, colon + 1) + "Body");
    xstring call = LocalName(envelope) == "Envelope" ? xstring() : LocalName(envelope);
    // The first non-empty child name wins, and a root that is no envelope is taken as the call
    // itself. For example, a first child "m:GetRooms" gives "GetRooms".
    for (const xstring& name : document.GetNodeNames(envelope + "\\" + body, ",").Split(","))
        if (call.empty() && !name.empty())
            call = LocalName(name);
    if (call == function)
        return true;
    const xstring caller = GetPeerAddress(connection);
    if (call.empty())
        Bursts.Add("no call", 4, caller,
                   "halvik: no call element under soapaction '" + function + "' refused (client: " + caller + ")");
    else
        Bursts.Add("mismatch", 4, caller,
                   "halvik: call '" + call + "' under soapaction '" + function + "' refused (client: " + caller + ")");
    answer = Fault(1003, "call does not match the soapaction");
    return false;
}

bool THalvikSocketServer::AnswerCardData(const THttpIncoming& request, const TConnectionHandle& connection,
                                         THttpOutgoingResponse& answer)
{
    TDispatcher* const dispatcher = Host.GetDispatcher();
    // The key-coding automate is loaded through the dispatcher. No dispatcher, no automate, or one
    // that is no TPmsAutomate all answer busy.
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
    // A body without a SOAP prefix is answered with 400 "Soap Error".
    if (document.GetPrefix().empty()) {
        answer = THttpOutgoingResponse(400, "Soap Error", kHtml, 0);
        return true;
    }
    // The automate answers on the connection.
    coder->ReceivePacketStatus(&document, connection, this);
    return false;
}

void THalvikSocketServer::AnswerGet(const THttpIncoming& request, THttpOutgoingResponse& answer)
{
    xstring page;
    // The status path always gives a page with 200. Any other path is redirected with 301 while
    // there is a web URL, and gets 403 otherwise.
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
    // Only kStatusPath builds a page; for every other path the page stays empty.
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
