#pragma once
// The wake-up automates: the enquiry for a reservation's next wake-up call (the last PMS
// step of the announcement chain) and the sending of new calls and call results.
#include <cstdint>

#include "project/automate1/pms_automate.h"

class TWakeupCall;

// Automate 7: asks WakeupCall, stores the call in the guest's wake-up fields or refuses one
// in the past, then completes the announcement.
class TGetGuestWakeupAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 7;
    static constexpr int32_t kMessage = 16;
    static constexpr const char* kSentState = "Next wakeup enquiry sent";
    // A reported call older than this is in the past, unless it matches the stored one.
    static constexpr int64_t kPastSeconds = 300;

    explicit TGetGuestWakeupAutomate(TDispatcher& dispatcher);
    ~TGetGuestWakeupAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // Stores the reported call; false when it must be refused.
    bool StoreCall(const TWakeupCall& call);
    // Reports the call to the PMS as completed and clears the stored one.
    void RefuseCall(const TWakeupCall& call);
};

// Automate 20: WakeupAdd (7), WakeupChange (8), or the change and then the add (9); the
// step of 9 is kept in the order's parameter WD so that a restart goes on with the add.
class TWakeupAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 20;
    static constexpr int32_t kAddMessage = 7;
    static constexpr int32_t kChangeMessage = 8;
    static constexpr int32_t kReplaceMessage = 9;
    static constexpr const char* kAddState = "Wakeup add sent";
    static constexpr const char* kChangeState = "Wakeup change sent";

    explicit TWakeupAutomate(TDispatcher& dispatcher);
    ~TWakeupAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    void SendChange();
    void SendReplace();
    // The add of 7, or the add step of 9 (replace).
    void SendAdd(const TWakeupCall& call, bool replace);
    // The number the PMS gave the new call goes to the stored calls still without one.
    void CopyWakeNumber(uint32_t number);
    // The guest is announced again so that the devices see the new wake-up state.
    void Reannounce();
    // Text "1" when the parameter is a non-zero number, else "0".
    xstring FlagText(const std::string& key) const;
};
