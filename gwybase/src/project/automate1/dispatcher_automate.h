#pragma once
// TDispatcherAutomate (automate 1): records the dispatcher's own actions on a reservation,
// the authorization switch (28) and the guestcard change (32); it asks the PMS nothing.
// A project class derives from it for the device work of the same orders.
#include "project/automate1/pms_automate.h"

class TDispatcherAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 1;
    static constexpr int32_t kGuestcardCommand = 11114;

    TDispatcherAutomate(TDispatcher& dispatcher, int32_t automateClass);
    ~TDispatcherAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};
