/*
 * Carries one posting order to the PMS: order parameters come from BufferedCommand, the
 * reservation and client from BufferedMessage, and Response is the single document used both for
 * the outgoing request and the incoming answer. BuildRequest empties and fills Response,
 * SendRequest records the root in AskedCall and waits in a named state, and IsUsableAnswer checks
 * the answer against AskedCall. HandleReservationAnswer settles ChargedReservation from a
 * ValidResNo or occupation answer and then calls the booking callback. After a booking,
 * RecordPostedItem fills the posted-items row and FinishBooked stores it with the follow-ups in
 * one FinishWith call.
 */
#include "project/automate/automate_numbers.h"
#include "project/automate3/posting_automate.h"

#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/automate_host.h"
#include "project/automate/extension.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

TPostingAutomate::TPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                                   int32_t automateClass)
    : TAutomate(host, automateNumber, automateClass), Services(services)
{
    // Config is optional; without it HalvikEncoding stays false, so ToPms passes texts unchanged
    // and OutletDescription asks the POS store with its last flag set to true.
    if (TSQLConfig* const config = Services.GetConfig())
        HalvikEncoding = config->GetBool("Config", "HalvikEncoding", false);
    // These names must match the strings given to SendRequest and compared in
    // HandleReservationAnswer.
    AddState("TAN enquiry sent");
    AddState("Reservation enquiry sent");
    AddState("Occupation enquiry sent");
}

// --- values ---

xstring TPostingAutomate::Param(const char* key) const
{
    // Without a buffered order every parameter reads as empty, so ParamInt then gives 0.
    return BufferedCommand ? BufferedCommand->GetText(key) : xstring();
}

bool TPostingAutomate::HasParam(const char* key) const
{
    // A tag that exists with empty text counts as present; MakePostedItem and GetOutletNumber
    // choose on presence, not on value.
    return BufferedCommand && BufferedCommand->GetRootNode() && BufferedCommand->ExistTag(BufferedCommand->GetRootNode(), key, nullptr);
}

int64_t TPostingAutomate::ParamInt(const char* key) const
{
    // Digits are read up to the first non-digit, e.g. "12ab" gives 12 and "ab" gives 0.
    return IntegerOf(Param(key));
}

TDecimal TPostingAutomate::ParamDecimal(const char* key) const
{
    return DecimalOf(Param(key));
}

xstring TPostingAutomate::AnswerText(const char* name) const
{
    // Only direct children of the answer's root are looked at; a missing Response, root or child
    // gives empty text, and AnswerInt then gives 0.
    XNode* root = Response ? Response->GetRootNode() : nullptr;
    XNode* child = nullptr;
    if (!root || !Response->ExistTag(root, name, &child) || !child)
        return xstring();
    return Response->Get(child);
}

int64_t TPostingAutomate::AnswerInt(const char* name) const
{
    return IntegerOf(AnswerText(name));
}

int32_t TPostingAutomate::MessageResNo() const
{
    // 0 means no reservation throughout: callers treat MessageResNo() == 0 as none known.
    return BufferedMessage ? BufferedMessage->ResNo : 0;
}

int32_t TPostingAutomate::MessageClient() const
{
    return BufferedMessage ? BufferedMessage->Client : 0;
}

uint32_t TPostingAutomate::GetOutletNumber() const
{
    if (!BufferedCommand || !BufferedCommand->GetRootNode())
        return 0;
    // "OL" wins whenever the tag exists, even with empty text, which then gives outlet 0.
    return static_cast<uint32_t>(ParamInt(HasParam("OL") ? "OL" : "UN"));
}

void TPostingAutomate::StoreParameters()
{
    // Writes the order's current flags back to its stored message, so changes made to
    // BufferedCommand stay with the message.
    if (BufferedMessage && BufferedCommand)
        if (TMessages* const messages = Dispatcher.GetMessages())
            messages->ChangeFlags(BufferedMessage->Ref, BufferedCommand.get());
}

// --- requests ---

void TPostingAutomate::BuildRequest(const xstring& root, const xstring& rootText, const TChildren& children)
{
    // Response still holds the previous answer, so it is emptied first; GetNewTAN is built with a
    // single space as root text, the other requests with empty text.
    Response->Parse(std::string(), true);
    Response->AddNode("", root.c_str(), rootText.c_str(), true);
    // Children are added under the root in the given order, which is the order they appear in the
    // request.
    for (const auto& [name, value] : children)
        Response->AddTag(root, name, value);
}

void TPostingAutomate::SendRequest(const xstring& stateName)
{
    // AskedCall is set before sending so that IsUsableAnswer can match the answer's root to this
    // request.
    AskedCall = Response->GetRootName();
    // On a failed send the order goes idle with REASON_RETRY; the waiting state with
    // kAnswerTimeout is entered only after a successful send.
    if (!Services.SendPacket(MessageClient(), *Response, *this)) {
        Log(Prefix + "request to halvik not sent", 4);
        ChangeToIdleState(REASON_RETRY);
        return;
    }
    ChangeState(stateName, kAnswerTimeout);
}

bool TPostingAutomate::IsUsableAnswer()
{
    const xstring root = Response->GetRootName();
    // In idle, delay or busy no request is outstanding: the answer is logged and cleared, and the
    // state stays as it is.
    if (CurrentState == STATE_IDLE || CurrentState == STATE_DELAY || CurrentState == STATE_BUSY) {
        Log(Cat(Prefix, "dropped an answer '", root, "' in state '", GetStateNameNow(), "'"), 4);
        Response->Parse(std::string(), true);
        return false;
    }
    // A Fault is usable for every request; each caller decides what the refusal means.
    if (root == "Fault")
        return true;
    const xstring resNo = AnswerText("ResNo");
    // Only a ValidResNo answer's ResNo is compared, both sides as unsigned; an answer without
    // ResNo is never foreign, and answer "4712" while asking about 4711 is foreign.
    const bool foreign = AskedCall == "ValidResNo" && !resNo.empty() &&
                         static_cast<uint32_t>(IntegerOf(resNo)) != static_cast<uint32_t>(MessageResNo());
    // The root may be the call name itself or the name with "Result" appended, e.g. "ValidResNo"
    // or "ValidResNoResult".
    if (!foreign && (root == AskedCall || root == AskedCall + "Result"))
        return true;
    Log(Cat(Prefix, "unusable answer '", root, "' to '", AskedCall, "'",
            foreign ? Cat(" about reservation ", resNo, " instead of ", MessageResNo()) : xstring()),
        4);
    // Any other answer ends the wait with REASON_SOCKET_DATA_ERROR.
    ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
    return false;
}

bool TPostingAutomate::RequestTan()
{
    // A TAN is asked for unless both GR and TN are nonzero; false means nothing was sent.
    if (ParamInt("GR") != 0 && ParamInt("TN") != 0)
        return false;
    SendGetNewTan();
    return true;
}

void TPostingAutomate::SendGetNewTan()
{
    BuildRequest("GetNewTAN", " ", {});
    SendRequest("TAN enquiry sent");
}

bool TPostingAutomate::SendValidResNo()
{
    // Without a reservation in the message nothing is sent and false is returned.
    if (!BufferedMessage || BufferedMessage->ResNo == 0)
        return false;
    BuildRequest("ValidResNo", "", {{"ResNo", std::to_string(static_cast<uint32_t>(BufferedMessage->ResNo))}});
    SendRequest("Reservation enquiry sent");
    return true;
}

bool TPostingAutomate::SendExtensionOccupation()
{
    // Without an extension false is returned, which lets HandleReservationAnswer fall back to
    // SendRoomOccupation.
    if (!BufferedCommand || Param("EX").empty())
        return false;
    BuildRequest("ExtensionOccupation", "", {{"GRXHotel", std::to_string(MessageClient())}, {"Extension", Param("EX")}});
    SendRequest("Occupation enquiry sent");
    return true;
}

bool TPostingAutomate::SendRoomOccupation()
{
    if (!BufferedCommand)
        return false;
    xstring room = Param("RM");
    // The room comes from RM; only when that is empty and a reservation is known is the in-house
    // store asked for the guest's room, and if that lookup fails the request goes out with an
    // empty Room.
    if (room.empty() && MessageResNo() != 0)
        if (TSQLInhouseState* const inhouse = Services.GetInhouseState()) {
            TClientRoom guestRoom;
            if (inhouse->GetGuestRoom(MessageClient(), static_cast<uint32_t>(MessageResNo()), guestRoom))
                room = guestRoom.RoomName;
        }
    // Sent even with an empty room; only a missing order returns false.
    BuildRequest("RoomOccupation", "", {{"GRXHotel", std::to_string(MessageClient())}, {"Room", room}});
    SendRequest("Occupation enquiry sent");
    return true;
}

bool TPostingAutomate::SendPostingReservationCreate()
{
    // Not for the POS guest posting automate, not when the message already has a reservation, and
    // only with a nonzero "PF" profile.
    if (AutomateNumber == automate_number::kPosGuestPosting || MessageResNo() != 0 || ParamInt("PF") == 0)
        return false;
    BuildRequest("gwy_PostingReservation_Create", "",
                 {{"GRXHotel", std::to_string(MessageClient())}, {"ProfileNo", Param("PF")}});
    SendRequest("Reservation creation enquiry sent");
    return true;
}

void TPostingAutomate::AddGwyInfo()
{
    if (!Response->GetRootNode() || !BufferedCommand || !BufferedCommand->GetRootNode())
        return;
    // The GWYInfo child carries the parameter text (without TN and GR) under the request's root.
    Response->AddTag(Response->GetRootName(), "GWYInfo", GetParameterText());
}

// --- choices ---

uint32_t TPostingAutomate::FindReservation(const XXML* answer)
{
    if (!answer || !answer->GetRootNode())
        return 0;
    const xstring root = answer->GetRootName();
    // Only occupation answers hold ResNo lists; any other root throws.
    if (root != "ExtensionOccupation" && root != "RoomOccupation")
        throw TMyException("false", __FILE__, __LINE__, "FindReservation");
    std::vector<uint32_t> candidates;
    XNode* const rootNode = answer->GetRootNode();
    XNode* node = nullptr;
    if (answer->ExistTag(rootNode, "ResNo", &node)) {
        // ResNo siblings are collected in document order; the first zero or non-numeric value ends
        // the walk, so entries after it are ignored.
        while (node) {
            const uint32_t number = static_cast<uint32_t>(IntegerOf(answer->Get(node)));
            if (number == 0)
                break;
            candidates.push_back(number);
            XNode* next = nullptr;
            if (!answer->NextTag(node, &next, "ResNo"))
                break;
            node = next;
        }
    }
    if (candidates.empty())
        return 0;
    const uint32_t own = static_cast<uint32_t>(MessageResNo());
    // The order's own reservation wins when it is listed, e.g. candidates {10, 20, 30} with own 20
    // give 20.
    for (const uint32_t candidate : candidates)
        if (candidate == own)
            return own;
    TSQLConfig* const config = Services.GetConfig();
    const bool shortest = config && config->GetBool("Config", "ChargeShortestStay", false);
    // Otherwise ChargeShortestStay picks the last listed entry, else the first: {10, 20, 30} gives
    // 30 or 10.
    return shortest ? candidates.back() : candidates.front();
}

xstring TPostingAutomate::GetParameterText() const
{
    if (!BufferedCommand || !BufferedCommand->GetRootNode())
        return xstring();
    xstring text;
    // The keys come as one '|'-separated text; each piece is cut out between separators.
    const xstring keys = BufferedCommand->GetKeys();
    size_t start = 0;
    while (start <= keys.size() && !keys.empty()) {
        const size_t end = keys.find('|', start);
        const std::string key = keys.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // With no further '|', start moves past the end so the last piece is the final pass, e.g.
        // "EX|TN|RM" yields EX, TN, RM.
        start = end == std::string::npos ? keys.size() + 1 : end + 1;
        // TN and GR never appear in the text, and empty pieces such as those from "||" are
        // skipped.
        if (key.empty() || key == "TN" || key == "GR")
            continue;
        xstring value = BufferedCommand->GetText(key);
        // TS holds a raw time count; a valid one is rewritten as date and time, an invalid one is
        // kept as it came.
        if (key == "TS") {
            const xtime time(IntegerOf(value));
            if (time.IsValid())
                value = time.Format("%Y-%m-%dT%H:%M:%S");
        }
        // Pairs are joined by ";", e.g. "EX=12;RM=101".
        if (!text.empty())
            text += ";";
        text += key + "=" + value;
    }
    return text;
}

// --- results ---

bool TPostingAutomate::MakePostedItem(uint32_t halvikRef, TClientRoom& room, TPostedItem& item)
{
    // Without a charged reservation no row is made.
    if (ChargedReservation == 0)
        return false;
    TSQLInhouseState* const inhouse = Services.GetInhouseState();
    // The room is looked for in turn: the guest room of the charged reservation, then the
    // extension in "EX", then the RM parameter with the message's client.
    if (!inhouse || !inhouse->GetGuestRoom(MessageClient(), ChargedReservation, room)) {
        TExtension extension;
        // The room is emptied so the fallbacks start from an empty room.
        room = TClientRoom();
        if (!(inhouse && !Param("EX").empty() && inhouse->GetExtension(Param("EX"), extension, room))) {
            room.Client = MessageClient();
            room.RoomName = Param("RM");
        }
    }
    // No room name means false, and FinishBooked is then expected to get no item.
    if (room.RoomName.empty())
        return false;
    item.HalvikRef = static_cast<int32_t>(halvikRef);
    // With TOTAL the row is one item of that total; otherwise it is WP with QU as quantity, 1 when
    // QU is absent.
    if (HasParam("TOTAL")) {
        item.Total = ParamDecimal("TOTAL");
        item.Quantity = 1;
    } else {
        item.Total = ParamDecimal("WP");
        item.Quantity = HasParam("QU") ? static_cast<int32_t>(ParamInt("QU")) : 1;
    }
    // The whole order text is kept as the row's Command.
    item.Command = BufferedCommand->ToString();
    item.TimeStamp = xtime::Now();
    return true;
}

bool TPostingAutomate::RecordPostedItem(uint32_t halvikRef, TClientRoom& room, TPostedItem& item)
{
    // The report runs even when no item could be made.
    const bool made = MakePostedItem(halvikRef, room, item);
    ReportPostedItem(halvikRef);
    return made;
}

void TPostingAutomate::ReportPostedItem(uint32_t halvikRef)
{
    const int32_t own = MessageResNo();
    // Only when the order named a reservation and another was charged, e.g. own 4711 and charged
    // 4712, is it logged and sent as an interface error.
    if (own != 0 && static_cast<uint32_t>(own) != ChargedReservation) {
        xstream line;
        line << "Posting possibly assigned incorrect, halvik ref: " << halvikRef
             << ", charged resno: " << ChargedReservation << ", original resno: " << own << ". " << GetParameterText();
        // The line goes to the main log and to the channels of FailedChannel.
        Services.Log(kMainLogChannel | FailedChannel, line.str(), 4);
        xstream error;
        error << "The following posting possibly reached the wrong guest. Halvik reference: " << halvikRef
              << ", original reservation: " << own << ", charged reservation: " << ChargedReservation << ". "
              << GetParameterText();
        SendInterfaceError(error);
    }
    TSQLInhouseState* const inhouse = Services.GetInhouseState();
    // Announcing needs a charged reservation, the in-house store and a registered "BL" flag.
    if (ChargedReservation == 0 || !inhouse || !Services.IsFlagRegistered("BL"))
        return;
    TClientRoom room;
    // The guest is announced only while in house and with a known room.
    if (inhouse->IsInHouse(MessageClient(), ChargedReservation) &&
        inhouse->GetGuestRoom(MessageClient(), ChargedReservation, room))
        Services.AnnounceGuest(room.Client, ChargedReservation, room, inhouse->GetRoomType(room.Client, room.RoomName));
}

void TPostingAutomate::ReportError(const xstring& text)
{
    xstream error;
    error << text;
    SendInterfaceError(error);
}

void TPostingAutomate::FailPosting(const xstring& text)
{
    // Logged first, then reported through SendInterfaceError.
    Services.Log(kMainLogChannel | FailedChannel, text, 4);
    ReportError(text);
}

void TPostingAutomate::ServeAgain(int32_t timeout)
{
    // The answer is dropped and the order waits in delay for the given time.
    Response->Parse(std::string(), true);
    ChangeState(STATE_DELAY, timeout, false);
}

// The booked order, its posted item and its follow-ups hold together: a crash never leaves a
// booked line whose follow-ups (which carry no TAN) run twice or not at all.
void TPostingAutomate::FinishBooked(const std::vector<TPendingMessage>& followUps, const TPostedItem* item,
                                    const TClientRoom& room, const std::vector<TFollowingChange>& changes)
{
    // Without a messages store or a buffered message nothing is stored and the order still ends as
    // done.
    TMessages* const messages = Dispatcher.GetMessages();
    TSQLGeneric* const generic = Services.GetGeneric();
    if (messages && BufferedMessage) {
        const int64_t ref = BufferedMessage->Ref;
        // Without the generic store or its connection the changes are still applied but no
        // posted-items row is written.
        SQLite::TSQLBaseConnection* const connection = generic ? generic->GetConnection() : nullptr;
        const bool stored = messages->FinishWith(BufferedMessage->Ref, followUps, [&]() {
            // Each change must succeed; the first failure makes the callback return false and
            // FinishWith report failure.
            for (const TFollowingChange& change : changes)
                if (!messages->ChangeResNo(change.Ref, change.ResNo, change.Command.get()))
                    return false;
            if (!item || !connection)
                return true;
            // An invalid TimeStamp is replaced by xtime(true) before formatting.
            xtime posted(item->TimeStamp);
            if (!posted.IsValid())
                posted = xtime(true);
            // The row uses ChargedReservation, not the message's reservation; HalvikRef and
            // Quantity are bound as unsigned values and the total as text.
            return connection->Exec("INSERT INTO 'PostedItems' (Client,RoomName,ResNo,HalvikRef,Total,Quantity,"
                                    "TimeStamp,Command) VALUES (?,?,?,?,?,?,?,?);",
                                    {int64_t{room.Client}, std::string(room.RoomName), int64_t{ChargedReservation},
                                     int64_t{static_cast<uint32_t>(item->HalvikRef)},
                                     std::string(item->Total.ToString(true)),
                                     int64_t{static_cast<uint32_t>(item->Quantity)},
                                     std::string(posted.Format("%Y.%m.%d %H%:%M%:%S.%s")),
                                     std::string(item->Command)}) == SQLite::kOk;
        });
        if (!stored) {
            // Kept: the next try repeats the request with the same TAN, which the PMS knows.
            Log(Prefix + "storing the result of ref: " + std::to_string(ref) + " failed", 2);
            ChangeToIdleState(REASON_RETRY);
            return;
        }
    }
    // Also reached when there was no messages store, so the order ends as done either way.
    ChangeToIdleState(REASON_DONE);
}

// --- texts of the charge requests ---

xstring TPostingAutomate::ToPms(const xstring& text) const
{
    // With HalvikEncoding the text is converted by ToLatin1, otherwise sent unchanged.
    return HalvikEncoding ? ToLatin1(text) : text;
}

xstring TPostingAutomate::OutletDescription(uint32_t outlet, int32_t& hotel)
{
    // The "OD" parameter is the default; outlet 0 returns it with hotel 0.
    xstring description = Param("OD");
    hotel = 0;
    if (outlet == 0)
        return description;
    if (TSQLPOS* const pos = Services.GetPOS())
        hotel = pos->GetOutlet(outlet, description, !HalvikEncoding);
    // An empty result gets a generated name, e.g. outlet 7 gives "Outlet:7".
    if (description.empty())
        description = "Outlet:" + std::to_string(outlet);
    return description;
}

void TPostingAutomate::ReservationNote(xstring& additional)
{
    xstring note;
    // An extension is named in preference to a room.
    if (!Param("EX").empty())
        note = "Extension " + Param("EX");
    else if (!Param("RM").empty())
        note = "Room " + Param("RM");
    const int32_t own = MessageResNo();
    // E.g. RM "101" and reservation 4711 give "Reservation 4711 on Room 101", and additional "X"
    // then becomes "Reservation 4711 on Room 101: X".
    if (own != 0)
        note = note.empty() ? "Reservation " + std::to_string(own)
                            : "Reservation " + std::to_string(own) + " on " + note;
    if (!note.empty())
        additional = additional.empty() ? note : note + ": " + additional;
}

uint32_t TPostingAutomate::Shift(bool withIntervals)
{
    // Without intervals the shift is SF; with them the POS store maps CT, or TS when CT is
    // invalid, to a shift, and without the POS store the shift is 0.
    if (!withIntervals)
        return static_cast<uint32_t>(ParamInt("SF"));
    TSQLPOS* const pos = Services.GetPOS();
    xtime time = TimeOf(Param("CT"));
    if (!time.IsValid())
        time = TimeOf(Param("TS"));
    return pos ? pos->GetShift(time) : 0;
}

bool TPostingAutomate::HandleReservationAnswer(const xstring& state, const xstring& root, const xstring& kind,
                                               const std::function<void(bool)>& sendPosting)
{
    if (state == "Reservation enquiry sent" && root == "ValidResNo") {
        // State 1 takes the message's reservation as charged; any other state asks for the
        // extension's occupation, then the room's.
        if (AnswerInt("State") == 1) {
            // ChargedReservation is set before the callback because the booking sends it.
            ChargedReservation = static_cast<uint32_t>(BufferedMessage->ResNo);
            sendPosting(false);
        } else if (!SendExtensionOccupation()) {
            SendRoomOccupation();
        }
        return true;
    }
    // Other states return false so the caller handles the answer itself.
    if (state != "Occupation enquiry sent")
        return false;
    // A fault to the enquiry names no occupant either.
    const bool occupation = root == "ExtensionOccupation" || root == "RoomOccupation";
    // A Fault root leaves ChargedReservation at 0.
    ChargedReservation = occupation ? FindReservation(Response.get()) : 0;
    if (ChargedReservation == 0) {
        // The order ends as done, not for a retry.
        FailPosting(kind + " failed finally because no reservation was found to charge it. " + GetParameterText());
        ChangeToIdleState(REASON_DONE);
        return true;
    }
    const int32_t own = BufferedMessage->ResNo;
    // reservationChanged is true when a named reservation differs from the charged one; otherwise
    // the answer's Fail value decides, e.g. own 0, charged 20 and Fail 0 give false.
    sendPosting(own != 0 && static_cast<uint32_t>(own) != ChargedReservation ? true : AnswerInt("Fail") != 0);
    return true;
}

bool TPostingAutomate::ReadyToBook()
{
    // Without an order the work ends as done.
    if (!BufferedCommand || !BufferedCommand->GetRootNode()) {
        ChangeToIdleState(REASON_DONE);
        return false;
    }
    // Without a TAN one is asked for and false tells the caller to send nothing now.
    if (ParamInt("TN") == 0) {
        SendGetNewTan();
        return false;
    }
    return true;
}
