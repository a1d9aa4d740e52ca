#pragma once
// TGwyErrorMessageAutomate (automate 5): an interface error an operator must see is stored
// in "Interface.Error", shown to the web interface and reported to the PMS with
// InterfaceError unless Debug/SuppressErrMessage is on. Any answer finishes the order.
#include "project/automate1/pms_automate.h"

class TGwyErrorMessageAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 5;
    static constexpr int32_t kMessage = 1;
    static constexpr int32_t kGuiEvent = 15100;
    static constexpr const char* kSentState = "GWY error sent";

    // Throws "Instance->GetSQLConfig()" without a configuration store.
    explicit TGwyErrorMessageAutomate(TDispatcher& dispatcher);
    ~TGwyErrorMessageAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void Init() override;
};
