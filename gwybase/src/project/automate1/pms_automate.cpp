/*
 * The common part of the PMS request automates. Parameters are read from the buffered order's
 * command document, and a request is built in Response and handed to the dispatcher (Owner) for
 * the order's client. A SOAP call the PMS made to this server is answered on the connection that
 * ReceivePacketStatus records under the automate's lock; SendResponse uses that connection and
 * clears it, and ForgetCaller closes one still waiting. Order lifetimes are measured from TS with
 * TO or DefaultLifetime. CompleteGuestAnnouncement queues the last follow-ups of an announcement
 * chain and ends the order.
 */
#include "project/automate1/pms_automate.h"

#include <cstdlib>

#include "generic/date/xtime.h"
#include "generic/exception/myexception.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/socket/socketbase.h"
#include "generic/string/xstream.h"
#include "generic/xml/xsoap.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"
#include "project/dispatcher/room_ref.h"
#include "project/sqlite/sql/sql_config.h"

// Owner keeps the dispatcher for sending and queueing; DefaultLifetime stays 0 here, so orders
// without TO have no lifetime unless a derived automate sets it.
TPmsAutomate::TPmsAutomate(TDispatcher& dispatcher, int32_t automateNumber, int32_t automateClass)
    : TAutomateEx(dispatcher, automateNumber, automateClass), Owner(dispatcher)
{
}

void TPmsAutomate::ReceivePacketStatus(XSOAP* document, const TConnectionHandle& caller, TSocketBase* server)
{
    {
        // The answer goes to this connection only, never to a later one on its number.
        scope_lock lock(*this);
        // The caller is recorded before the document goes in, so a SendResponse made while
        // handling it finds this connection.
        Caller = caller;
        CallerServer = server;
    }
    ReceivePacket(document);
}

xstring TPmsAutomate::GetParameterText(const std::string& key) const
{
    // Without a buffered order every parameter reads as empty text.
    return BufferedCommand ? BufferedCommand->GetText(key) : xstring();
}

bool TPmsAutomate::HasParameter(const std::string& key) const
{
    // Only presence under the command's root counts, so an element with empty text still yields
    // true.
    return BufferedCommand && BufferedCommand->ExistTag(BufferedCommand->GetRootName(), key.c_str());
}

int32_t TPmsAutomate::GetParameterInt(const std::string& key) const
{
    // Without a buffered order this is 0, the same as a parameter without digits.
    return BufferedCommand ? BufferedCommand->GetInt(key) : 0;
}

int32_t TPmsAutomate::GetClient() const
{
    // The client number selects the PMS link in SendRequest and goes into requests as GRXHotel; 0
    // without an order.
    return BufferedMessage ? BufferedMessage->Client : 0;
}

void TPmsAutomate::QueueFollowUp(int32_t messageId, int32_t automate)
{
    // Without a message queue the follow-up is silently dropped. The buffered message and command
    // go along, so the next automate works on the same order.
    if (TMessages* const messages = Owner.GetMessages())
        messages->Append(messageId, automate, 1, BufferedMessage, BufferedCommand.get());
}

void TPmsAutomate::QueueGuestcardChange()
{
    // Any FO that reads as a non-zero number suppresses the change; "0", an empty FO or a missing
    // one let it through.
    if (GetParameterInt("FO") == 0)
        QueueFollowUp(kGuestcardChangeMessage, kDispatcherAutomate);
}

void TPmsAutomate::SetSoapFault(uint32_t code, const xstring& text)
{
    // The document is emptied first, so the request or answer it held is gone before Fault becomes
    // the root.
    Response->Parse(std::string(), true);
    Response->AddNode("", "Fault", "", true);
    // faultcode and faultstring are added as children of the new Fault root.
    Response->AddTag("\\", "faultcode", code);
    Response->AddTag("\\", "faultstring", text);
}

void TPmsAutomate::NewRequestDocument(const std::string& action)
{
    // Any earlier content is discarded; the action name becomes the root that tags added with "\\"
    // go under.
    Response->Parse(std::string(), true);
    Response->AddNode("", action.c_str(), "", true);
}

bool TPmsAutomate::SendRequest()
{
    // Returns exactly what the dispatcher's SendPacket reports.
    return Owner.SendPacket(GetClient(), Response.get(), this);
}

void TPmsAutomate::RefuseForeignAnswer(const char* what, const xstring& asked, const xstring& answered)
{
    // The line names the answer's root, the value asked for and the value the PMS answered, and is
    // logged at level 4.
    xstream line;
    line << GetPrefix() << "unusable answer '" << Response->GetRootName() << "' about " << what << " '" << answered
         << "' instead of '" << asked << "'";
    Log(line.str(), 4);
    // The same idle reason as a malformed answer, so the order is treated like any other data
    // error.
    ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
}

int64_t TPmsAutomate::Lifetime() const
{
    // TO is in milliseconds; an absent TO, one without digits or "0" falls back to
    // DefaultLifetime.
    const int64_t lifetime = GetParameterInt("TO");
    return lifetime != 0 ? lifetime : DefaultLifetime;
}

int64_t TPmsAutomate::GetRemainingLifetime() const
{
    const int64_t lifetime = Lifetime();
    if (lifetime == 0)
        return -1;
    // A missing TS reads as 0 here; if that stamp is not valid for xtime, the order has no
    // remaining time (-1).
    const int64_t stamp = BufferedCommand ? BufferedCommand->GetInt64("TS") : 0;
    xtime expiry(stamp);
    if (!expiry.IsValid())
        return -1;
    // Whole seconds only: a lifetime of 1500 ms moves the expiry by 1 s.
    expiry.AddSeconds(lifetime / 1000);
    xtime soon(true, 1);
    if (expiry < soon)
        return 0;
    // The absolute value turns the distance between now and the future expiry into a positive
    // count of milliseconds.
    return std::llabs(expiry.MillisecondsSince());
}

bool TPmsAutomate::IsLifetimeExpired()
{
    const int64_t lifetime = Lifetime();
    if (lifetime == 0)
        return false;
    // Unlike GetRemainingLifetime, this method also writes to the order.
    xtime stamp(BufferedCommand ? BufferedCommand->GetInt64("TS") : int64_t(0));
    if (!stamp.IsValid()) {
        // An order without a valid TS is stamped now, so later checks measure from this first one;
        // a stamp made now is about 0 ms old, so a positive lifetime is not expired yet.
        stamp = xtime(true);
        if (BufferedCommand)
            BufferedCommand->SetText("TS", std::to_string(xtime::Now()));
    }
    // Compared in milliseconds. With TO 1500 this is true after 1.5 s, while GetRemainingLifetime
    // already reports 0 at the expiry it computes 1 s after TS.
    return stamp.MillisecondsSince() >= lifetime;
}

void TPmsAutomate::SendResponse()
{
    Log(GetPrefix() + "send response " + Response->GetText(XXML::PRINT_PLAIN), 6);
    // A socket of -1 means no PMS call is waiting, and then only the document is cleared.
    if (Caller.Socket != -1) {
        if (!CallerServer)
            throw TMyException("GwyServer", __FILE__, __LINE__, "SendResponse");
        bool written = false;
        // An empty document is not written; with no write, or a failed one, the caller's
        // connection is closed instead.
        if (!Response->GetRootName().empty()) {
            const THttpOutgoingResponse answer(Response.get(), 2, 200);
            written = CallerServer->WriteHttp(Caller, &answer, true);
        }
        if (!written)
            CallerServer->CloseConnection(Caller);
        // The handle is cleared so that a later SendResponse cannot answer the same connection a
        // second time.
        Caller = TConnectionHandle{};
        CallerServer = nullptr;
    }
    // Runs on every path, so the next request or answer starts from an empty document.
    Response->Parse(std::string(), true);
}

void TPmsAutomate::ForgetCaller()
{
    // A caller still waiting gets no answer any more: its connection, which is never closed to
    // make room while it waits, goes now.
    if (CallerServer && Caller.IsValid())
        CallerServer->CloseConnection(Caller);
    // Cleared even when nothing was closed, so a later SendResponse only empties the document.
    Caller = TConnectionHandle{};
    CallerServer = nullptr;
}

void TPmsAutomate::CompleteGuestAnnouncement()
{
    // Without an order or its command there is nothing to announce; the order ends as cleanup.
    if (!BufferedMessage || !BufferedCommand) {
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    const int32_t action = GetParameterInt("UA");
    const xstring changes = GetParameterText("CG");
    // The authorization step is skipped only for UA 2 without recorded changes. Example: UA 0
    // always queues it and also drops CG; with UA 1, CG is kept only when Config/ReportChanges is
    // true.
    if (action != 2 || !changes.empty()) {
        TSQLConfig* const config = Owner.GetInstance().GetConfig();
        if (action == 0 || !config || !config->GetBool("Config", "ReportChanges", false))
            BufferedCommand->RemoveTag(BufferedCommand->GetRootName(), "CG");
        QueueFollowUp(kAuthorizationMessage, kDispatcherAutomate);
    }
    TRoomRef room;
    room.Client = GetClient();
    // A previous room (-RM) has its wake-up calls updated first, and only when it is named.
    room.RoomName = GetParameterText("-RM");
    if (!room.RoomName.empty())
        Owner.UpdateWakeupCall(room);
    // The current room is updated every time, even when RM is empty.
    room.RoomName = GetParameterText("RM");
    Owner.UpdateWakeupCall(room);
    // The guest message enquiry needs a reservation number, an unregistered UM flag and a UA other
    // than 1.
    if (BufferedMessage->ResNo != 0 && !Owner.IsFlagRegistered("UM") && action != 1)
        QueueFollowUp(kGuestMessageMessage, kGuestMessageAutomate);
    ChangeToIdleState(REASON_DONE);
}
