/*
 * Automate 1 listens for the authorization and guestcard change messages and only logs what the
 * dispatcher did before it goes back to idle. For a guestcard change it first triggers function
 * kGuestcardCommand on the dispatcher. A device message leads straight to the idle state with the
 * cleanup reason.
 */
#include "project/automate1/dispatcher_automate.h"

#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate/log_mask.h"
#include "project/dispatcher/queued_message.h"

TDispatcherAutomate::TDispatcherAutomate(TDispatcher& dispatcher, int32_t automateClass)
    : TPmsAutomate(dispatcher, kNumber, automateClass)
{
}

TDispatcherAutomate::~TDispatcherAutomate()
{
    Stop(platform::INFINITE);
}

void TDispatcherAutomate::Init()
{
    MessageIDs.push_back(kAuthorizationMessage);
    MessageIDs.push_back(kGuestcardChangeMessage);
}

void TDispatcherAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    if (!BufferedMessage) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    // UA picks the wording: 0 means check-in or key validation, 1 means check-out, and any other
    // value means data change; for guestcards every nonzero value reads as key invalidation.
    const int32_t action = GetParameterInt("UA");
    const bool guestcard = BufferedMessage->MessageID == kGuestcardChangeMessage;
    if (guestcard)
        Dispatcher.TriggerFunction(kGuestcardCommand);
    const char* word = nullptr;
    if (guestcard)
        word = action == 0 ? "key validation" : "key invalidation";
    else
        word = action == 0 ? "check-in" : action == 1 ? "check-out" : "data change";
    // The command text goes through MaskCardData, so card ids and key data do not appear in full
    // in the log.
    Log(GetPrefix() + word + " performed: " + (BufferedCommand ? MaskCardData(BufferedCommand->ToString()) : xstring()) + " " +
            (guestcard ? "guestcard change" : "authorization switch") + " successful",
        6);
    ChangeToIdleState(REASON_DONE);
}

void TDispatcherAutomate::HandleDeviceMessage()
{
    ChangeToIdleState(REASON_CLEANUP);
}
