#pragma once
// The guest messages of the in-house state kept in step with the PMS.
// TGetGuestMessageAutomate (automate 9) asks for a reservation's open messages and brings
// the stored ones into line, telling the dispatcher each removed and added message.
// TGuestMessageMarkReadAutomate (automate 16) reports a read message to the PMS.
#include <vector>

#include "project/automate/guestmessage.h"
#include "project/automate1/pms_automate.h"

class TGetGuestMessageAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 9;
    static constexpr int32_t kMessage = 17;
    static constexpr const char* kSentState = "Guest message enquiry sent";

    explicit TGetGuestMessageAutomate(TDispatcher& dispatcher);
    ~TGetGuestMessageAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // Brings the stored messages of the reservation into line with the answer.
    void CompareMessages();
    // True when the list holds the answer's message unchanged (same number and text);
    // that entry is taken off the list.
    bool TakeUnchanged(std::vector<TGuestMessage>& stored, const TGuestMessage& message);
    void Remove(const TGuestMessage& stored, const xstring& room);
};

class TGuestMessageMarkReadAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 16;
    static constexpr int32_t kMessage = 5;
    static constexpr const char* kSentState = "Guest message read enquiry";

    explicit TGuestMessageMarkReadAutomate(TDispatcher& dispatcher);
    ~TGuestMessageMarkReadAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};
