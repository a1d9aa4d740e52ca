#pragma once
// The automates of the orders that follow a receipt or a debtor's postings: each sends one
// request and ends the order whatever the PMS answers.
#include "project/automate/automate.h"
#include "project/automate/automate_numbers.h"
#include "project/automate3/posting_services.h"

class TFollowUpAutomate : public TAutomate {
public:
    TFollowUpAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber, int32_t messageId,
                      const char* stateName);

protected:
    void Init() override;
    // Builds the request (root and children) and sends it, or ends the order.
    void Send(const xstring& root, const std::vector<std::pair<xstring, xstring>>& children);
    void RequirePostingObject(const char* function);

    TPostingServices& Services;

private:
    const int32_t MessageId;
    const char* const StateName;
};

class TCheckoutReservationAutomate : public TFollowUpAutomate {
public:
    static constexpr int32_t kNumber = automate_number::kPostingReservationCheckOut;
    static constexpr int32_t kMessageId = 26;

    TCheckoutReservationAutomate(TAutomateHost& host, TPostingServices& services);
    ~TCheckoutReservationAutomate() override;

protected:
    void HandleBufferedMessage() override;
};

class TAccountingAmountAdjustingAutomate : public TFollowUpAutomate {
public:
    static constexpr int32_t kNumber = automate_number::kAdjustAccountingAmount;
    static constexpr int32_t kMessageId = 25;

    TAccountingAmountAdjustingAutomate(TAutomateHost& host, TPostingServices& services);
    ~TAccountingAmountAdjustingAutomate() override;

protected:
    void HandleBufferedMessage() override;
};

class TPackageCreationAutomate : public TFollowUpAutomate {
public:
    static constexpr int32_t kNumber = automate_number::kPackageCreation;
    static constexpr int32_t kMessageId = 24;

    TPackageCreationAutomate(TAutomateHost& host, TPostingServices& services);
    ~TPackageCreationAutomate() override;

protected:
    void HandleBufferedMessage() override;

private:
    bool HalvikEncoding = false;
};
