#pragma once
// Bases of the key-card encoder automates; a subclass supplies the encoder itself.
// TVirtualCodingAutomate takes card orders (32, 34) and the PMS's GetCardData calls, checks
// and normalises their data and hands them to SendCodingRequest.
// TEncoderNGAutomate (automate 28) takes authorization switches, watches the order's
// lifetime and the encoder link, and turns the encoder's result into a key report to the
// PMS (a change guest keys order for automate 29).
#include "generic/date/xtime.h"
#include "project/automate/automate_numbers.h"
#include "project/automate1/pms_automate.h"

class TVirtualCodingAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kGuestcardChange = 32;
    static constexpr int32_t kGetGuestcard = 34;
    static constexpr const char* kPacketState = "packet sent";

    // Throws "Instance->GetSQLConfig()" without a configuration store.
    TVirtualCodingAutomate(TDispatcher& dispatcher, int32_t automateNumber, int32_t automateClass);

protected:
    void Retry() override;
    void HandleBufferedMessage() override;
    // A card request of the PMS, answered to its caller with a fault when its data is bad.
    void HandleDeviceMessage() override;
    void Init() override;

    // Encodes the card of the current parameters and sends the packet to the encoder.
    virtual void SendCodingRequest() = 0;

    // Config/GuestCardPrefix, for the subclass's encoding.
    xstring CardPrefix;

private:
    // Fault code and text of the first failed check; code 0 when the request is usable.
    uint32_t CheckCardRequest(xstring& fault, xstring& room, xtime& departure);
};

class TEncoderNGAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 28;
    static constexpr int32_t kMessage = 28;
    static constexpr int32_t kChangeGuestKeysMessage = 38;
    static constexpr int32_t kChangeGuestKeysAutomate = automate_number::kGuestKeys;
    static constexpr int32_t kLinkUpTimeout = 15000;
    static constexpr const char* kLinkUpState = "wait for link-up";
    static constexpr const char* kResponseState = "response sent";

    TEncoderNGAutomate(TDispatcher& dispatcher, int32_t automateClass);

protected:
    void OnTimeout() override;
    void Retry() override { OnTimeout(); }
    void HandleBufferedMessage() override;
    void Init() override;

    virtual void OnLifetimePassed(const xstring& text);
    virtual void OnStateTimeout(const xstring& stateName) = 0;
    virtual void ConnectEncoder() {}
    virtual bool IsEncoderConnected() = 0;
    // Carries out the order with the connected encoder: an encoding, or a deletion (UA 1).
    virtual void SendEncoding() = 0;

    // The encoder's answer: reports the keys to the PMS and ends the order.
    void OnEncodingResult(bool success, const xstring& error, const xstring& keyData);

    int32_t LinkUpTimeout = kLinkUpTimeout;

private:
    // "deletion" for UA 1, "encoding" otherwise.
    const char* Work() const;
};
