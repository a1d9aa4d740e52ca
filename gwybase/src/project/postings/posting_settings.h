#pragma once
// The settings of section "PosPosting" as the posting object keeps them.
#include <cstdint>

#include "generic/string/xstring.h"

class TSQLConfig;

// Product group, tax reference and mode of the gratuity or the expense lines.
struct TPostingGroup {
    uint32_t ProductGroup = 0;
    uint32_t TaxReference = 0;
    // 0 cash reduction, 1 charge only, 2 R-TAA on transfers, 3 R-TAA always.
    int32_t Mode = 0;
    bool ExcludeFromPackage = false;
};

struct TPosPostingSettings {
    xstring TemplateMainText;
    xstring TemplateAdditionalText;
    xstring TemplateTransferPackageText;
    xstring TemplateNonTransferPackageText;
    xstring TemplatePaymentsMainText;
    xstring TemplatePaymentsAdditionalText;
    xstring TemplateDebterText;
    xstring TemplateChargesMainText;
    xstring TemplateChargesAdditionalText;
    xstring TemplateArticleMainText;
    xstring TemplateArticleAdditionalText;
    bool ShiftsWithIntervals = false;
    bool CashRegistersFromOutlets = false;
    bool AdjustAccountingAmount = false;
    bool LocalAmount = false;
    uint32_t PosCashPayment = 0;
    uint32_t PaymentExchangeTAA = 0;
    TPostingGroup Gratuities;
    TPostingGroup Expenses;

    // All settings in table order, with their defaults and normalisations.
    void Read(TSQLConfig& config);
};
