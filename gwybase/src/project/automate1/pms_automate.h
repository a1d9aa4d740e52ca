#pragma once
// TPmsAutomate: what every request automate of the PMS does alike: the request document,
// the sending through the dispatcher, the answers of calls the PMS made on the own SOAP
// server, order lifetimes and the last step of a reservation's announcement chain.
#include <cstdint>
#include <string>

#include "generic/socket/connectionhandle.h"
#include "generic/string/xstring.h"
#include "project/automate/automate_ex.h"
#include "project/automate/automate_numbers.h"

class TDispatcher;
class TSocketBase;
class XSOAP;

class TPmsAutomate : public TAutomateEx {
public:
    static constexpr int32_t kGuestcardChangeMessage = 32;
    static constexpr int32_t kAuthorizationMessage = 28;
    static constexpr int32_t kGuestMessageMessage = 17;
    static constexpr int32_t kDispatcherAutomate = automate_number::kDispatcher;
    static constexpr int32_t kGuestMessageAutomate = automate_number::kGuestMessage;

    TPmsAutomate(TDispatcher& dispatcher, int32_t automateNumber, int32_t automateClass);

    // A call of the PMS on the own SOAP server that this automate answers: the document goes
    // in as a received packet, the caller's connection is kept for SendResponse.
    void ReceivePacketStatus(XSOAP* document, const TConnectionHandle& caller, TSocketBase* server);

protected:
    // Text of the order's parameter; empty when absent.
    xstring GetParameterText(const std::string& key) const;
    // The order's parameters hold an element of that key (also an empty one).
    bool HasParameter(const std::string& key) const;
    // Parameter as a number (0 without digits).
    int32_t GetParameterInt(const std::string& key) const;
    // A guestcard change for automate 1 unless FO is set.
    void QueueGuestcardChange();
    void SetSoapFault(uint32_t code, const xstring& text);
    // Milliseconds left of the order's lifetime (TO, from TS); 0: expired; -1: none.
    int64_t GetRemainingLifetime() const;
    bool IsLifetimeExpired();
    // Answers the kept caller with the document in a SOAP envelope, then clears it.
    void SendResponse();
    // The answer goes to no PMS caller any more; one still waiting has its connection closed.
    void ForgetCaller();
    // The authorization switch, the wake-up calls and the guest message enquiry that end a
    // reservation's announcement; then done.
    void CompleteGuestAnnouncement();

    // The document becomes an empty request of that action.
    void NewRequestDocument(const std::string& action);
    // Hands the request to the PMS link; true when it went out.
    bool SendRequest();
    // An answer about another reservation or room than the asked one is unusable: one line,
    // nothing stored, and the order is tried again under the back-off.
    void RefuseForeignAnswer(const char* what, const xstring& asked, const xstring& answered);
    int32_t GetClient() const;
    // The order's follow-up for that kind and automate (class 1), due now.
    void QueueFollowUp(int32_t messageId, int32_t automate);

    TDispatcher& Owner;
    // Default lifetime of the key-coding family; 0 for all others.
    int64_t DefaultLifetime = 0;

private:
    // The lifetime in ms from TO or the default; 0: none.
    int64_t Lifetime() const;

    TConnectionHandle Caller;
    TSocketBase* CallerServer = nullptr;
};
