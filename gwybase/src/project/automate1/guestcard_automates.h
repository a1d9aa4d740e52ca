#pragma once
// The key-card side of a reservation.
// TDeliverGuestcardsAutomate (automate 10): a guest card change reaches the station that
// processes guest cards: locally at once when this is that station (or none is set),
// otherwise through the PMS's dispatch call under a TAN, waiting up to 30 s for the
// processing station's result before the change is queued locally all the same.
// TChangeGuestKeyAutomate (automate 29): reports issued or withdrawn mobile and chip keys
// of a reservation to the PMS.
#include <atomic>

#include "project/automate1/pms_automate.h"
#include "project/dispatcher/tan_holder.h"

class TDeliverGuestcardsAutomate : public TPmsAutomate, public TTanHolder {
public:
    static constexpr int32_t kNumber = 10;
    static constexpr int32_t kMessage = 2;
    static constexpr int32_t kResultTimeout = 30000;
    static constexpr const char* kTanState = "TAN enquiry sent";
    static constexpr const char* kDeliverState = "Deliver guestcard change sent";
    // Found by name by the PMS request dispatcher.
    static constexpr const char* kPendingState = "ChangeGuestcardResult pending";

    explicit TDeliverGuestcardsAutomate(TDispatcher& dispatcher);
    ~TDeliverGuestcardsAutomate() override;

    // The TAN of the change whose result it waits for; read without the automate lock.
    uint32_t GetPendingTan() const override { return PendingTan.load(); }

protected:
    void OnTimeout() override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    void SendDispatchCall(int32_t processingStation, int32_t station, uint32_t tan);
    // Stores the TAN of the answer with the order; an answer without a usable one is an
    // unusable answer, retried with the order's back-off.
    void TakeTan();
    void FinishWithChange(int32_t reason);

    std::atomic<uint32_t> PendingTan{0};
};

class TChangeGuestKeyAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 29;
    static constexpr int32_t kMessage = 38;
    static constexpr const char* kUpdateState = "Update guest key sent";
    static constexpr const char* kRemoveState = "Remove guest key sent";

    explicit TChangeGuestKeyAutomate(TDispatcher& dispatcher);
    ~TChangeGuestKeyAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};
