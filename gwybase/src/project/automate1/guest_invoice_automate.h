#pragma once
// TGetGuestInvoiceAutomate (automate 15): fetches the pay-TV invoice lines of a reservation
// from the PMS and replaces the stored ones in one transaction; then asks for a bill
// preview unless the order says not to.
#include "project/automate1/pms_automate.h"

class TGetGuestInvoiceAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 15;
    static constexpr int32_t kMessage = 18;
    static constexpr int32_t kBillPreviewMessage = 31;
    static constexpr int32_t kHighestInvoice = 6;
    static constexpr const char* kSentState = "Guest invoice enquiry sent";

    explicit TGetGuestInvoiceAutomate(TDispatcher& dispatcher);
    ~TGetGuestInvoiceAutomate() override;

protected:
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

private:
    // Deletes the reservation's stored lines and stores the answer's, all or nothing.
    void ReplaceLines();

    // Config/GuestInvoice, 0 (no number sent) when unset or outside 1 to 6.
    uint32_t InvoiceNumber = 0;
};
