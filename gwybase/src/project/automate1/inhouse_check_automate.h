#pragma once
// TInhouseCheckAutomate (automate 2): brings one client's in-house state into line with the
// PMS. Asks InhouseInquiry, then announces or changes every listed reservation and checks
// out every other checked-in one, all in one transaction while the dispatcher thread is
// held, and lets the dispatcher check for a new PMS day.
//
// Locks of the answer's processing, taken in this order before the transaction opens (the
// transaction holds the database handle, so every lock a statement inside may need is
// already ours): the dispatcher main lock, the queue lock, then the stores' own locks
// (in-house, wake-up calls, configuration). The automate lock is held by the base around
// it; the queue lock after the automate lock is the one inverse order the dispatcher
// allows (it only try-locks automates).
#include <cstdint>
#include <map>

#include "generic/date/xtime.h"
#include "project/automate1/pms_automate.h"

class TInhouseCheckAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 2;
    static constexpr int32_t kMessage = 12;
    // A new check of a client within this many seconds of its last answer is dropped.
    static constexpr int64_t kOverloadSeconds = 30;
    static constexpr const char* kSentState = "InhouseInquiry sent";
    static constexpr const char* kForecastState = "ForecastInquiry sent";

    explicit TInhouseCheckAutomate(TDispatcher& dispatcher);
    ~TInhouseCheckAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // Drops the order (clean-up) after clearing the client's check flag.
    void Drop(const xstring& line);
    void SetCheckInactive(int32_t client);
    void ProcessAnswer();

    std::map<int32_t, xtime> LastAnswer;
    bool AllowSuppression = false;
};
