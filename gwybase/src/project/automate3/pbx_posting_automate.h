#pragma once
// TPbxPostingAutomate (automate 31): carries one telephone call to the PMS as a charge of
// units, of the amount the telephone system sent or of the call-charge calculator's amount,
// on the folio of the guest who made it (or of the house).
#include "generic/date/xtime.h"
#include "project/automate/automate_numbers.h"
#include "project/automate/decimal.h"
#include "project/automate3/charge_posting_automate.h"

class TCallCalculation;

class TPbxPostingAutomate : public TChargePostingAutomate {
public:
    static constexpr int32_t kAutomateNumber = automate_number::kPbxPosting;
    static constexpr int32_t kMessageId = 19;

    TPbxPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateClass);
    ~TPbxPostingAutomate() override;

protected:
    void Init() override;
    void HandleBufferedMessage() override;
    bool HandleOwnAnswer(const xstring& state, const xstring& root) override;
    void SendPostCharge(bool reservationChanged) override;
    void TaaFailure() override;
    xstring KindText() const override { return "PBX posting"; }

private:
    // The charge source taken by the precedences, with its amount and zones.
    struct TCharge {
        int32_t Source = -1;
        TDecimal Amount;
        xstring DistanceZone;
        xstring TimeZone;
    };
    TCharge SelectCharge(TCallCalculation& calculator) const;
    // The instance's calculator; without one the order ends with its failure line.
    TCallCalculation* Calculator();
    uint32_t Taa() const;
    // "PBX posting with call ID: 7" or "normal PBX posting".
    xstring Description() const;
    void HandleOccupationAnswer(const xstring& root);
    // Fault 2005: report once, block the TAA for every PBX posting, wait.
    void PriceFailure();
    // The booking texts with their placeholders replaced.
    void Substitute(xstring& text, const TCharge& charge, const xstring& maskedNumber) const;
};
