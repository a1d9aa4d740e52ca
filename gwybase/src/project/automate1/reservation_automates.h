#pragma once
// The request automates of one reservation: the check-in status and guest detail enquiries
// (the first two steps of a reservation's announcement chain), the change of guest details
// and the check-in of a reservation at the PMS.
#include <cstdint>

#include "project/automate1/pms_automate.h"

// Automate 3: asks ValidResNo; a valid reservation goes on to the guest details, an invalid
// one is checked out locally.
class TGetCheckInStatusAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 3;
    static constexpr int32_t kMessage = 13;
    static constexpr const char* kSentState = "Reservation enquiry sent";

    explicit TGetCheckInStatusAutomate(TDispatcher& dispatcher);
    ~TGetCheckInStatusAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};

// Automate 4: the guest's flags from the PMS (GuestInquiry), or from the order, the store or
// the sample values; then the room extensions.
class TGetGuestDetailsAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 4;
    static constexpr int32_t kMessage = 14;
    static constexpr const char* kSentState = "Advanced guest enquiry sent";

    explicit TGetGuestDetailsAutomate(TDispatcher& dispatcher);
    ~TGetGuestDetailsAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // The follow-up without asking the PMS.
    void PrepareLocalFlags();
};

// Automate 14: sends the order's parameters as GuestFlagsModify.
class TChangeGuestDetailsAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 14;
    static constexpr int32_t kMessage = 4;
    static constexpr const char* kSentState = "Change guest info sent";

    explicit TChangeGuestDetailsAutomate(TDispatcher& dispatcher);
    ~TChangeGuestDetailsAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};

// Automate 13: asks the PMS (19.702 and later) to check a reservation in that is not in house.
class TCheckInReservationAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 13;
    static constexpr int32_t kMessage = 39;
    static constexpr const char* kSentState = "Checkin reservation sent";
    static constexpr int32_t kMajorVersion = 19;
    static constexpr int32_t kMinorVersion = 702;

    explicit TCheckInReservationAutomate(TDispatcher& dispatcher);
    ~TCheckInReservationAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};
