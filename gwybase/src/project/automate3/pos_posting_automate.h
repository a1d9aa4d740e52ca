#pragma once
// TPosPostingAutomate: carries one line of a till receipt to the PMS as a charge or a
// payment (automate 33 without guest, 34 for a guest), with the TANs kept in the order,
// the blocked-code checks, the answer's fault codes and the follow-up orders.
#include <vector>

#include "project/automate/automate_numbers.h"
#include "project/automate3/posting_automate.h"
#include "project/dispatcher/pending_message.h"
#include "project/postings/posting_settings.h"

struct TPlaceholders;

class TPosPostingAutomate : public TPostingAutomate {
public:
    static constexpr int32_t kGuestAutomate = automate_number::kPosGuestPosting;

    TPosPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                        int32_t automateClass);
    ~TPosPostingAutomate() override;

protected:
    void Init() override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;

    void SendPostCharge(bool reservationChanged);
    void SendPostPayment(bool reservationChanged);
    // The follow-up orders of the order in work (empty when none follow); changes gets the
    // changes of the waiting orders after it, stored when the order is finished.
    std::vector<TPendingMessage> HandleFollowUps(std::vector<TFollowingChange>& changes);

private:
    enum class TLine { Gratuity, Expense, Payment, Revenue, DirectTaa, PaymentExchange, Other };

    void Classify();
    // Start steps of a charge or a payment; false when the order waits for a block.
    bool CheckChargeBlocked();
    bool CheckPaymentBlocked();
    void SendBuilder(bool reservationChanged);
    void HandlePostingAnswer();
    void FinishWithFollowUps(bool booked, uint32_t halvikRef);

    uint32_t Shift() { return TPostingAutomate::Shift(Settings.ShiftsWithIntervals); }
    uint32_t LineTaa(uint32_t shift);
    uint32_t LinePayment();
    uint32_t RegisterNumber();
    xstring KindWord() const;
    // 34: "guest ".
    const char* GuestWord() const;

    void TaaFailure();
    void PaymentFailure();
    void CashRegisterFailure();

    // Texts of the builders.
    void AddTexts(const xstring& main, const xstring& additional, const xstring& debtor);
    // The outlet with its description (and the hotel it names), the shift with its description.
    TPlaceholders OutletPlaceholders(int32_t& hotel);
    // The request's ResNo: the charged reservation for a guest, else the order's, else -1.
    xstring ResNoText();
    void ReplaceCommon(xstring& text, const char* key);

    TPosPostingSettings Settings;
    TLine Line = TLine::Other;
    uint32_t ProductGroup = 0;
    uint32_t TaxReference = 0;
    uint32_t DirectTaa = 0;
    uint32_t Payment = 0;
    uint32_t SubPayment = 0;
    int32_t Mode = 0;
    bool Exclude = false;
    bool ChargeFlag = false;
    bool PasserbyErrorReported = false;
};
