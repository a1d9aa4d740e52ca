/*
 * Holds two PMS automates for the guest messages of the in-house state. Automate 9 asks for a
 * reservation's messages and compares them with the stored ones. An answered message with the same
 * number and text hash as a stored one is kept. A stored message with the same number but a
 * different hash is removed and replaced, and a new number is added. Each stored message left
 * unmatched is removed, with one report per change and a final report for the room. Automate 16
 * sends the MN message number with the client number and checks only the root name of the answer.
 */
#include "project/automate1/guest_message_automates.h"

#include <algorithm>

#include "generic/crypto/murmurhash3.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

uint32_t TextHash(const xstring& text)
{
    // An empty text gets hash 0 without calling MurmurHash3.
    return text.empty() ? 0 : XHash().MurmurHash3(text.data(), static_cast<int32_t>(text.size()), 0);
}

} // namespace

TGetGuestMessageAutomate::TGetGuestMessageAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TGetGuestMessageAutomate::~TGetGuestMessageAutomate()
{
    Stop(platform::INFINITE);
}

void TGetGuestMessageAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetGuestMessageAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // ResNo 0 means there is no reservation, so nothing is asked.
    if (!BufferedMessage || BufferedMessage->ResNo == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("GuestMessageInquiry");
    Response->AddTag("\\", "ResNo", static_cast<uint32_t>(BufferedMessage->ResNo));
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TGetGuestMessageAutomate::HandleDeviceMessage()
{
    LogReceived();
    // The answer must carry the same root name as the request, GuestMessageInquiry.
    if (Response->GetRootName() != "GuestMessageInquiry" || !BufferedMessage) {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    CompareMessages();
    ChangeToIdleState(REASON_DONE);
}

bool TGetGuestMessageAutomate::TakeUnchanged(std::vector<TGuestMessage>& stored, const TGuestMessage& message)
{
    // A match needs both the number and the hash; the matched entry is erased so that the final
    // sweep does not remove it, and with duplicates only the first one is taken.
    const auto same = std::find_if(stored.begin(), stored.end(), [&](const TGuestMessage& entry) {
        return entry.Number == message.Number && entry.Hash == message.Hash;
    });
    if (same == stored.end())
        return false;
    stored.erase(same);
    return true;
}

void TGetGuestMessageAutomate::Remove(const TGuestMessage& stored, const xstring& room)
{
    // A message the guest has read was never shown as open: it goes without a report.
    if (!stored.Read)
        Owner.OnGuestMessageRemoved(room, static_cast<uint32_t>(BufferedMessage->ResNo),
                                    static_cast<int32_t>(stored.Number));
    // The store deletes the message by client and message number only.
    if (TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState())
        store->DeleteGuestMessage(GetClient(), stored.Number);
}

// Read messages are compared like the others before they go: one the PMS still reports
// stays stored as read, so it does not come back as new and unread.
void TGetGuestMessageAutomate::CompareMessages()
{
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    const int32_t client = GetClient();
    const uint32_t resNo = static_cast<uint32_t>(BufferedMessage->ResNo);
    std::vector<TGuestMessage> stored;
    // Without a store, stored stays empty, so every answered message is reported as added.
    if (store)
        store->GetGuestMessages(client, resNo, stored, false, false, true);
    // The RM parameter gives the room for every report of this order.
    const xstring room = GetParameterText("RM");
    XNode* root = nullptr;
    XNode* element = nullptr;
    if (Response->GetRoot(&root) && root && Response->ExistTag(root, "Message", &element)) {
        for (XNode* next = nullptr; element; element = next) {
            // next is found first, so the continue for an unchanged message still moves on.
            if (!Response->NextTag(element, &next, "Message"))
                next = nullptr;
            TGuestMessage message;
            message.Number = static_cast<uint32_t>(Response->Get(element, "MessageNo").ToNumber<int>());
            message.Text = Response->Get(element, "Text");
            message.Hash = TextHash(message.Text);
            if (TakeUnchanged(stored, message))
                continue;
            // Example: stored #4 has hash H1 and the answer's #4 has hash H2, so the old #4 is
            // removed and reported, and then the new one is stored and reported as added.
            const auto changed = std::find_if(stored.begin(), stored.end(),
                                              [&](const TGuestMessage& entry) { return entry.Number == message.Number; });
            if (changed != stored.end()) {
                Remove(*changed, room);
                stored.erase(changed);
            }
            if (store)
                store->AddGuestMessage(client, resNo, message);
            Owner.OnGuestMessageAdded(room, resNo, static_cast<int32_t>(message.Number));
        }
    }
    // What is left was not in the answer; each of these is removed, with a report unless it was
    // read.
    for (const TGuestMessage& gone : stored)
        Remove(gone, room);
    // This closing report is made once per order, even when nothing changed.
    Owner.OnGuestMessagesRemoved(room, resNo);
}

TGuestMessageMarkReadAutomate::TGuestMessageMarkReadAutomate(TDispatcher& dispatcher)
    : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TGuestMessageMarkReadAutomate::~TGuestMessageMarkReadAutomate()
{
    Stop(platform::INFINITE);
}

void TGuestMessageMarkReadAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGuestMessageMarkReadAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // MN 0 names no message, so the automate goes back to idle without a request.
    const int32_t number = GetParameterInt("MN");
    if (number == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("GuestMessageStatus");
    // The GRXHotel tag carries the client number.
    Response->AddTag("\\", "GRXHotel", GetClient());
    Response->AddTag("\\", "MessageNo", static_cast<uint32_t>(number));
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TGuestMessageMarkReadAutomate::HandleDeviceMessage()
{
    LogReceived();
    // Only the root name and the presence of the order decide the result; the content of the
    // answer is not read.
    ChangeToIdleState(Response->GetRootName() == "GuestMessageStatus" && BufferedMessage ? REASON_DONE
                                                                                          : REASON_SOCKET_DATA_ERROR);
}
