/*
 * Reads every "PosPosting" setting into TPosPostingSettings through one of five helpers, each with
 * its own normalisation. Texts fall back to their default when empty, and NotZero values fall back
 * to theirs when 0. Mode values of 4 and above read as 0, and switches default to false. Read
 * assigns every field, so a later call fully replaces the earlier values.
 */
#include "project/postings/posting_settings.h"

#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr char Section[] = "PosPosting";
constexpr char DefaultPackageText[] = "$OD lt. Beleg Nr.: $IN";

xstring Text(TSQLConfig& config, const char* key, const char* defaultValue)
{
    xstring value;
    // The default is also passed to GetString, so a missing key and a stored empty value give the
    // same text.
    config.GetString(Section, key, value, defaultValue);
    // A stored empty value means the default too.
    return value.empty() ? xstring(defaultValue) : value;
}

uint32_t Unsigned(TSQLConfig& config, const char* key, unsigned long defaultValue)
{
    unsigned long value = defaultValue;
    config.Get<unsigned long>(Section, key, value, defaultValue);
    // The value is cut to 32 bits.
    return static_cast<uint32_t>(value);
}

// A stored 0 reads as the default.
uint32_t NotZero(TSQLConfig& config, const char* key, unsigned long defaultValue)
{
    const uint32_t value = Unsigned(config, key, defaultValue);
    return value == 0 ? static_cast<uint32_t>(defaultValue) : value;
}

// Modes 0 to 3; anything else reads as 0.
int32_t Mode(TSQLConfig& config, const char* key)
{
    long value = 0;
    config.Get<long>(Section, key, value, 0);
    return value >= 4 ? 0 : static_cast<int32_t>(value);
}

bool Switch(TSQLConfig& config, const char* key) { return config.GetBool(Section, key, false); }

} // namespace

void TPosPostingSettings::Read(TSQLConfig& config)
{
    TemplateMainText = Text(config, "TemplateMainText", "");
    TemplateAdditionalText = Text(config, "TemplateAdditionalText", "");
    // The transfer and non-transfer package texts and the debtor text share one default.
    TemplateTransferPackageText = Text(config, "TemplateTransferPackageText", DefaultPackageText);
    TemplateNonTransferPackageText = Text(config, "TemplateNonTransferPackageText", DefaultPackageText);
    TemplatePaymentsMainText = Text(config, "TemplatePaymentsMainText", "");
    TemplatePaymentsAdditionalText = Text(config, "TemplatePaymentsAdditionalText", "IN $IN, PM $PM");
    TemplateDebterText = Text(config, "TemplateDebterText", DefaultPackageText);
    TemplateChargesMainText = Text(config, "TemplateChargesMainText", "");
    TemplateChargesAdditionalText = Text(config, "TemplateChargesAdditionalText", "IN $IN, PG $PG");
    TemplateArticleMainText = Text(config, "TemplateArticleMainText", "");
    TemplateArticleAdditionalText = Text(config, "TemplateArticleAdditionalText", "$PT");
    ShiftsWithIntervals = Switch(config, "ShiftsWithIntervals");
    CashRegistersFromOutlets = Switch(config, "CashRegistersFromOutlets");
    AdjustAccountingAmount = Switch(config, "AdjustAccountingAmount");
    LocalAmount = Switch(config, "LocalAmount");
    // Both groups default to product group 99, also when 0 is stored, while tax reference 0 is
    // kept as stored.
    Gratuities.ProductGroup = NotZero(config, "GratuitiesProductGroup", 99);
    Gratuities.TaxReference = Unsigned(config, "GratuitiesTaxReference", 0);
    Expenses.ProductGroup = NotZero(config, "ExpensesProductGroup", 99);
    Expenses.TaxReference = Unsigned(config, "ExpensesTaxReference", 0);
    // The cash payment defaults to 1, and a stored 0 also reads as 1.
    PosCashPayment = NotZero(config, "PosCashPayment", 1);
    Gratuities.Mode = Mode(config, "GratuitiesAsTAAAlsoInPPL3");
    Expenses.Mode = Mode(config, "ExpensesAsTAAAlsoInPPL3");
    PaymentExchangeTAA = Unsigned(config, "PaymentExchangeTAA", 0);
    Gratuities.ExcludeFromPackage = Switch(config, "GratuitiesExcludeFromPackage");
    Expenses.ExcludeFromPackage = Switch(config, "ExpensesExcludeFromPackage");
}
