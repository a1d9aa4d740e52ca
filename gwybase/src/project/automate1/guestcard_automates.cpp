/*
 * Two PMS automates for guest cards and guest keys. TDeliverGuestcardsAutomate reads
 * Config/ProcessingStation. When none is set, there is no PMS link, or this station is the
 * processing one, it queues the change locally and ends. Otherwise it first needs a TAN in
 * parameter TN: it asks GetNewTAN and writes the answer into the order. With a TAN it sends a
 * DispatchSOAPCall, then waits in the pending state for the result, and a result or a timeout both
 * end by queueing the change. TChangeGuestKeyAutomate sends RemoveGuestKeys or UpdateGuestKeys for
 * a reservation, and any reply ends the order.
 */
#include "project/automate1/guestcard_automates.h"

#include "generic/date/xtime.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link.h"
#include "project/dispatcher/queued_message.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// The Halvik version 19.548 that TChangeGuestKeyAutomate requires before it sends anything at all.
constexpr int32_t kKeysMajor = 19;
constexpr int32_t kKeysMinor = 548;
// Tags under the root address the call (function, remote and sending station, hotel); tags under
// Parameters carry the change itself.
constexpr const char* kDispatchRoot = "DispatchSOAPCall";
constexpr const char* kDispatchParameters = "DispatchSOAPCall\\Parameters";

} // namespace

TDeliverGuestcardsAutomate::TDeliverGuestcardsAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TDeliverGuestcardsAutomate::~TDeliverGuestcardsAutomate()
{
    // Stops the automate with an unlimited wait before its members, PendingTan among them, are
    // destroyed.
    Stop(platform::INFINITE);
}

// GetStateName is compared against these same strings, so the states must be registered under
// exactly these names.
void TDeliverGuestcardsAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kTanState);
    AddState(kDeliverState);
    AddState(kPendingState);
}

void TDeliverGuestcardsAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // Cleared at the start of every order, so GetPendingTan never reports a TAN of an earlier
    // order while this one decides.
    PendingTan = 0;
    TDispatcherInstance& instance = Owner.GetInstance();
    int32_t processingStation = 0;
    // Without a configuration store processingStation stays 0, which counts as no processing
    // station.
    if (TSQLConfig* const config = instance.GetConfig()) {
        xstring text;
        {
            scope_lock lock(*config);
            config->GetString("Config", "ProcessingStation", text, "");
        }
        processingStation = text.ToNumber<int>();
    }
    TPmsLink* const link = instance.GetPmsLink();
    // For example, ProcessingStation 4 and link station 4 means this is the processing station:
    // the change is queued here with REASON_DONE and nothing goes out.
    if (processingStation == 0 || !link || link->GetStationNumber() == processingStation) {
        FinishWithChange(REASON_DONE);
        return;
    }
    const int32_t tan = GetParameterInt("TN");
    // TN 0 means no TAN yet. Response is emptied and reused as the request document, and the
    // automate then waits without limit in kTanState for TakeTan.
    if (tan == 0) {
        Response->Parse(std::string(), true);
        Response->AddNode("", "GetNewTAN", " ", true);
        SendRequest();
        ChangeState(kTanState, kInfinite);
        return;
    }
    // A non-zero TN was stored with the order earlier, for example by TakeTan, so the call goes
    // straight out.
    SendDispatchCall(processingStation, link->GetStationNumber(), static_cast<uint32_t>(tan));
}

// The call is built in its own XXML, not in Response, and sent with Owner.SendPacket to the
// order's client along with this automate.
void TDeliverGuestcardsAutomate::SendDispatchCall(int32_t processingStation, int32_t station, uint32_t tan)
{
    XXML call;
    call.AddNode("", kDispatchRoot, "", true);
    call.AddTag("\\", "Function", "ChangeGuestcard");
    call.AddTag("\\", "RemoteID", processingStation);
    call.AddTag("\\", "SendingStation", station);
    call.AddTag("\\", "TargetHotel", GetClient());
    call.AddTag(kDispatchParameters, "TAN", tan);
    call.AddTag(kDispatchParameters, "StationID", station);
    call.AddTag(kDispatchParameters, "GRXHotel", GetClient());
    call.AddTag(kDispatchParameters, "Room", GetParameterText("RM"));
    call.AddTag(kDispatchParameters, "ResNo", static_cast<uint32_t>(BufferedMessage->ResNo));
    call.AddTag(kDispatchParameters, "Guestcard", GetParameterText("GC"));
    // UA 0 sends Check 1 and InvalidateKeys from IK (for example IK 3 gives "1"). Any other UA
    // sends Check 0 and no InvalidateKeys tag.
    const bool stored = GetParameterInt("UA") == 0;
    call.AddTag(kDispatchParameters, "Check", stored ? "1" : "0");
    if (stored)
        call.AddTag(kDispatchParameters, "InvalidateKeys", GetParameterInt("IK") != 0 ? "1" : "0");
    Owner.SendPacket(GetClient(), &call, this);
    ChangeState(kDeliverState, kInfinite);
}

void TDeliverGuestcardsAutomate::HandleDeviceMessage()
{
    LogReceived();
    // An answer with no buffered order cannot belong to anything, so it is only cleaned up.
    if (!BufferedMessage) {
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    const xstring state = GetStateName();
    if (state == kTanState) {
        TakeTan();
    } else if (state == kDeliverState && Response->GetRootName() == "DispatchSOAPCallResult") {
        // A TN that is not positive leaves PendingTan 0. The wait for the processing station's
        // result is limited to kResultTimeout (30000 ms).
        PendingTan = GetParameterInt("TN") > 0 ? static_cast<uint32_t>(GetParameterInt("TN")) : 0;
        ChangeState(kPendingState, kResultTimeout);
    } else if (state == kPendingState) {
        // Any message while pending ends the order with the change queued locally.
        FinishWithChange(REASON_DONE);
    } else {
        ChangeToIdleState(REASON_CLEANUP);
    }
}

void TDeliverGuestcardsAutomate::TakeTan()
{
    XNode* root = nullptr;
    // A missing root or TAN tag gives empty text, which is handled like TAN 0.
    const xstring tan = Response->GetRoot(&root) && root ? Response->Get(root, "TAN") : xstring();
    if (tan.ToNumber<int>() == 0) {
        // Asked again after the order's back-off, never in a tight loop.
        Log(GetPrefix() + "no usable TAN received", 4);
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    // Written into the command and pushed to the queued message through ChangeFlags, so the stored
    // order carries TN from now on.
    BufferedCommand->SetText("TN", tan);
    if (TMessages* const messages = Owner.GetMessages())
        messages->ChangeFlags(BufferedMessage->Ref, BufferedCommand.get());
    // Zero wait with TN now set. The next handling of this order takes the dispatch branch rather
    // than asking for a TAN again.
    ChangeState(STATE_DELAY, 0, false);
    Response->Parse(std::string(), true);
}

void TDeliverGuestcardsAutomate::OnTimeout()
{
    // A pending result that never came still queues the change locally, with REASON_CLEANUP.
    // Timeouts in any other state end with REASON_TIMEOUT and queue nothing.
    if (GetStateName() == kPendingState) {
        FinishWithChange(REASON_CLEANUP);
        return;
    }
    ChangeToIdleState(REASON_TIMEOUT);
}

void TDeliverGuestcardsAutomate::FinishWithChange(int32_t reason)
{
    // PendingTan is cleared before the change is queued, so no late result is matched to an order
    // that has ended.
    PendingTan = 0;
    QueueGuestcardChange();
    ChangeToIdleState(reason);
}

TChangeGuestKeyAutomate::TChangeGuestKeyAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TChangeGuestKeyAutomate::~TChangeGuestKeyAutomate()
{
    Stop(platform::INFINITE);
}

void TChangeGuestKeyAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kUpdateState);
    AddState(kRemoveState);
}

void TChangeGuestKeyAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // The order ends as done with nothing sent when there is no order, when ResNo is 0, or when
    // the configured Halvik version is below 19.548.
    if (!BufferedMessage || BufferedMessage->ResNo == 0 ||
        !TInstance::IsHalvikVersionAtLeast(Owner.GetInstance().GetConfig(), kKeysMajor, kKeysMinor)) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    const uint32_t resNo = static_cast<uint32_t>(BufferedMessage->ResNo);
    // UA 1 withdraws the reservation's keys; the request carries only ResNo.
    if (GetParameterInt("UA") == 1) {
        NewRequestDocument("RemoveGuestKeys");
        Response->AddTag("\\", "ResNo", resNo);
        SendRequest();
        ChangeState(kRemoveState, kInfinite);
        return;
    }
    xstring room = GetParameterText("RM");
    // The room goes to the PMS in Latin-1 with C1 characters.
    room.Convert(xstring::CONVERT_UTF8_TO_LATIN1_C1);
    xtime expiry;
    expiry.ParseTruncated(GetParameterText("DP"), "YYYYMMddhhmmss");
    // An unparsable DP or an empty room ends the order as done, without any request.
    if (!expiry.IsValid() || room.empty()) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("UpdateGuestKeys");
    Response->AddTag("\\", "ResNo", resNo);
    Response->AddTag("\\", "RoomNo", room);
    Response->AddTag("\\", "Expiry", expiry.Format("%Y%m%d%H%M"));
    Response->AddTag("\\", "Mobile", GetParameterInt("MK") != 0 ? "1" : "0");
    // CC is inverted: a non-zero CC sends ExpireOldKeys 0 and keeps earlier keys valid, while CC 0
    // sends 1.
    Response->AddTag("\\", "ExpireOldKeys", GetParameterInt("CC") != 0 ? "0" : "1");
    // CI is present, for example, when TEncoderNGAutomate copied the encoder's key data into the
    // order before queueing message 38.
    if (HasParameter("CI"))
        Response->AddTag("\\", "ChipID", GetParameterText("CI"));
    SendRequest();
    ChangeState(kUpdateState, kInfinite);
}

void TChangeGuestKeyAutomate::HandleDeviceMessage()
{
    LogReceived();
    const xstring root = Response->GetRootName();
    // Either result root ends the order as done; any other root ends it with clean-up, and no
    // retry is started here.
    ChangeToIdleState(root == "UpdateGuestKeysResult" || root == "RemoveGuestKeysResult" ? REASON_DONE
                                                                                          : REASON_CLEANUP);
}
