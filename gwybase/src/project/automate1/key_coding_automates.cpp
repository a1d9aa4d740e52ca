/*
 * Key-card encoder bases whose subclasses supply the device. TVirtualCodingAutomate takes card
 * orders (32, 34) straight to SendCodingRequest. It checks a PMS card request, answers it with a
 * SOAP fault, or rewrites the order's command to RM, DP and AR, and resends while in kPacketState.
 * TEncoderNGAutomate ends orders whose lifetime has passed and waits for the encoder link. It
 * calls SendEncoding, and OnEncodingResult queues message 38 for the guest-keys automate with the
 * key data.
 */
#include "project/automate1/key_coding_automates.h"

#include "generic/date/xtime.h"
#include "generic/exception/myexception.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate/log_mask.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Codes sent in the SOAP fault: missing or bad date, time, room, or a date and time that do not
// form a real timestamp.
constexpr uint32_t kDateFault = 1002;
constexpr uint32_t kTimeFault = 1003;
constexpr uint32_t kRoomFault = 1004;
constexpr uint32_t kStampFault = 1005;
// YYYYMMDD, HHMM and HH:MM.
constexpr size_t kDateLength = 8;
constexpr size_t kShortTimeLength = 4;
constexpr size_t kLongTimeLength = 5;
// Milliseconds added to the link-up timeout when deciding whether enough lifetime is left.
constexpr int32_t kLifetimeMargin = 1000;
constexpr const char* kKeyFormat = "%Y%m%d%H%M";

xstring Trimmed(xstring text)
{
    // All-whitespace text gives empty; "  1030\r\n" gives "1030".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return xstring();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return xstring(text.substr(first, last - first + 1));
}

} // namespace

TVirtualCodingAutomate::TVirtualCodingAutomate(TDispatcher& dispatcher, int32_t automateNumber,
                                               int32_t automateClass)
    : TPmsAutomate(dispatcher, automateNumber, automateClass)
{
    TSQLConfig* const config = dispatcher.GetInstance().GetConfig();
    if (!config)
        throw TMyException("Instance->GetSQLConfig()", __FILE__, __LINE__, "TVirtualCodingAutomate");
    scope_lock lock(*config);
    // Read once, under the store's lock.
    config->GetString("Config", "GuestCardPrefix", CardPrefix, "");
}

void TVirtualCodingAutomate::Init()
{
    MessageIDs.push_back(kGuestcardChange);
    MessageIDs.push_back(kGetGuestcard);
    AddState(kPacketState);
}

void TVirtualCodingAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    ForgetCaller();
    SendCodingRequest();
}

uint32_t TVirtualCodingAutomate::CheckCardRequest(xstring& fault, xstring& room, xtime& departure)
{
    XNode* root = nullptr;
    // The checks run date, time, then room, so the first missing field decides the code. A missing
    // root is reported as a missing date.
    if (!Response->GetRoot(&root) || !root) {
        fault = "no 'departuredate' provided";
        return kDateFault;
    }
    if (!Response->Exist(root, "departuredate")) {
        fault = "no 'departuredate' provided";
        return kDateFault;
    }
    if (!Response->Exist(root, "departuretime")) {
        fault = "no 'departuretime' provided";
        return kTimeFault;
    }
    if (!Response->Exist(root, "roomno")) {
        fault = "no 'roomno' provided";
        return kRoomFault;
    }
    const xstring date = Trimmed(Response->Get(root, "departuredate"));
    const xstring time = Trimmed(Response->Get(root, "departuretime"));
    room = Trimmed(Response->Get(root, "roomno"));
    if (date.size() != kDateLength) {
        fault = "contents of 'departuredate' invalid (YYYYMMDD)";
        return kDateFault;
    }
    if (time.size() != kShortTimeLength && time.size() != kLongTimeLength) {
        fault = "contents of 'departuretime' invalid (HHMM)";
        return kTimeFault;
    }
    if (room.empty()) {
        fault = "contents of 'roomno' empty";
        return kRoomFault;
    }
    const bool shortTime = time.size() == kShortTimeLength;
    // The parser also reads letters and a month 13: only a time that reads back as the
    // same digits is a real one.
    const xstring digits = date + (shortTime ? time : xstring(time.substr(0, 2) + time.substr(3)));
    // A five-character time needs a colon at position 2, so "10.30" gives 1005. "20240131" with
    // "10:30" reads back as "202401311030", which matches digits.
    if (!departure.Parse(date + time, shortTime ? "YYYYMMDDHHmm" : "YYYYMMDDHH:mm") ||
        (!shortTime && time[2] != ':') || departure.Format(kKeyFormat) != digits) {
        fault = "timestamp invalid (CCYYMMDD and HHMM)";
        return kStampFault;
    }
    return 0;
}

void TVirtualCodingAutomate::HandleDeviceMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    LogReceived();
    xstring fault;
    xstring room;
    xtime departure;
    const uint32_t code = CheckCardRequest(fault, room, departure);
    if (code != 0) {
        SetSoapFault(code, fault);
        SendResponse();
        ChangeToIdleState(REASON_DONE);
        return;
    }
    XNode* root = nullptr;
    Response->GetRoot(&root);
    xtime arrival;
    // An arrival date that is missing or unparsable is simply left out of the order.
    const bool arrivalKnown = Response->Exist(root, "arrivaldate") &&
                              arrival.Parse(Response->Get(root, "arrivaldate"), "YYYYMMDD");
    // The command is rebuilt from scratch, so only RM, DP (YYYYMMDDHHMM) and the optional AR reach
    // SendCodingRequest.
    BufferedCommand->Clear();
    BufferedCommand->SetText("RM", room);
    BufferedCommand->SetText("DP", departure.Format(kKeyFormat));
    if (arrivalKnown)
        BufferedCommand->SetText("AR", arrival.Format("%Y%m%d"));
    // Card data is masked before it reaches the log.
    Log(GetPrefix() + "process: " + MaskCardData(BufferedCommand->ToString()), 7);
    SendCodingRequest();
}

void TVirtualCodingAutomate::Retry()
{
    // A terminated automate ends with a timeout; outside kPacketState a retry does nothing.
    // RetryCount is only counted here, never checked.
    if (IsTerminated()) {
        ChangeToIdleState(REASON_TIMEOUT);
        return;
    }
    if (GetStateName() != kPacketState)
        return;
    ++RetryCount;
    Log(GetPrefix() + "no response received, retry", 7);
    SendCodingRequest();
}

TEncoderNGAutomate::TEncoderNGAutomate(TDispatcher& dispatcher, int32_t automateClass)
    : TPmsAutomate(dispatcher, kNumber, automateClass)
{
    TSQLConfig* const config = dispatcher.GetInstance().GetConfig();
    // Without a configuration store DefaultLifetime keeps the value the base gave it.
    if (!config)
        return;
    xstring seconds;
    {
        scope_lock lock(*config);
        config->GetString("Config", "EncodingTimeout", seconds, "");
    }
    // Seconds become milliseconds: "120" gives 120000.
    DefaultLifetime = static_cast<int64_t>(seconds.ToNumber<int>()) * 1000;
}

void TEncoderNGAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kLinkUpState);
    AddState(kResponseState);
}

const char* TEncoderNGAutomate::Work() const
{
    return GetParameterInt("UA") == 1 ? "deletion" : "encoding";
}

void TEncoderNGAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // An order past its lifetime is never sent to the encoder.
    if (IsLifetimeExpired()) {
        OnLifetimePassed(xstring());
        return;
    }
    if (!IsEncoderConnected()) {
        ConnectEncoder();
        // Waits LinkUpTimeout for the link; OnTimeout decides what follows.
        ChangeState(kLinkUpState, LinkUpTimeout);
        return;
    }
    SendEncoding();
}

void TEncoderNGAutomate::OnTimeout()
{
    if (IsTerminated()) {
        ChangeToIdleState(REASON_TIMEOUT);
        return;
    }
    const xstring state = GetStateName();
    // Timeouts of other states are the subclass's to handle.
    if (state != kLinkUpState) {
        OnStateTimeout(state);
        return;
    }
    // No lifetime gives the largest value: the order always starts over.
    const uint64_t remaining = static_cast<uint64_t>(GetRemainingLifetime());
    // With LinkUpTimeout 15000, a remaining 20000 (at least 16000) ends with a timeout, while a
    // remaining 10000 ends as lifetime passed with clean-up.
    if (remaining >= static_cast<uint64_t>(LinkUpTimeout) + kLifetimeMargin)
        ChangeToIdleState(REASON_TIMEOUT);
    else
        OnLifetimePassed(kLinkUpState);
}

void TEncoderNGAutomate::OnLifetimePassed(const xstring& /*text*/)
{
    Log(GetPrefix() + Work() + " lifetime passed: " +
            MaskCardData(BufferedCommand ? BufferedCommand->ToString() : xstring()),
        6);
    ChangeToIdleState(REASON_CLEANUP);
}

void TEncoderNGAutomate::OnEncodingResult(bool success, const xstring& error, const xstring& keyData)
{
    if (!success)
        Log(GetPrefix() + Work() + " failed because of: " + (error.empty() ? xstring("Unknown reason") : error), 6);
    else if (!keyData.empty())
        Log(GetPrefix() + "received keydata: (" + xstring(static_cast<unsigned long>(keyData.size())) +
                " characters)",
            6);
    const bool deletion = GetParameterInt("UA") == 1;
    // Keys are reported only for an order with a ResNo, and only on success or for a deletion, so
    // a failed deletion is still reported.
    if (BufferedMessage && BufferedMessage->ResNo != 0 && (success || deletion)) {
        if (!keyData.empty())
            BufferedCommand->SetText("CI", keyData);
        QueueFollowUp(kChangeGuestKeysMessage, kChangeGuestKeysAutomate);
    }
    // A failed encoding or deletion ends with clean-up rather than done.
    ChangeToIdleState(success ? REASON_DONE : REASON_CLEANUP);
}
