#pragma once
// The request automates about rooms: a room's telephone extensions (a step of the
// announcement chain), the change of a room's status, the status of all rooms and a guest's
// voice mailbox.
#include <cstdint>

#include "project/automate1/pms_automate.h"

// Automate 6: asks RoomDetails and replaces the room's stored extensions; always goes on to
// the wake-up enquiry.
class TGetExtensionsAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 6;
    static constexpr int32_t kMessage = 15;
    static constexpr const char* kSentState = "Extension Enquiry sent";

    explicit TGetExtensionsAutomate(TDispatcher& dispatcher);
    ~TGetExtensionsAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // Deletes the room's extensions and stores the answer's, in one transaction.
    void StoreExtensions();
};

// Automate 18: sends RoomStatus.
class TChangeRoomStatusAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 18;
    static constexpr int32_t kMessage = 3;
    static constexpr const char* kSentState = "Room status change sent";

    explicit TChangeRoomStatusAutomate(TDispatcher& dispatcher);
    ~TChangeRoomStatusAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};

// Automate 26: asks RoomStatusInquiry (PMS 19.10 and later) and reports every room's status.
class TRoomStatusCheckAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 26;
    static constexpr int32_t kMessage = 37;
    static constexpr const char* kSentState = "RoomStatusInquiry sent";
    static constexpr int32_t kMajorVersion = 19;
    static constexpr int32_t kMinorVersion = 10;
    // Wake-ups in a waiting state beyond this count end as a data error.
    static constexpr int32_t kMaxWakeRetries = 4;

    explicit TRoomStatusCheckAutomate(TDispatcher& dispatcher);
    ~TRoomStatusCheckAutomate() override;

protected:
    void Trigger(bool passive) override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};

// Automate 17: sends gwy_SetVoicebox.
class TChangeVoiceMailBoxAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 17;
    static constexpr int32_t kMessage = 6;
    static constexpr const char* kSentState = "Voicemailbox info change sent";

    explicit TChangeVoiceMailBoxAutomate(TDispatcher& dispatcher);
    ~TChangeVoiceMailBoxAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;
};
