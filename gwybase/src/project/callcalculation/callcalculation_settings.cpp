// The "PbxPosting" settings of the call-charge calculator.
#include "project/callcalculation/callcalculation.h"
#include "project/callcalculation/callcalculation_host.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// All settings of the calculator are read from this section.
const char* const kSection = "PbxPosting";

bool IsSource(int32_t precedence)
{
    // The valid sources are -1 (none) to 2 (calculated).
    return precedence >= TCallCalculation::SourceNone && precedence <= TCallCalculation::SourceCalculated;
}

// Two precedences never name the same source; the third names the one the first two leave
// out, and keeps its stored value only after units and amount.
void NormalisePrecedences(int32_t& first, int32_t& second, int32_t& third)
{
    // An out-of-range first or second precedence becomes units.
    if (!IsSource(first))
        first = TCallCalculation::SourceUnits;
    if (!IsSource(second))
        second = TCallCalculation::SourceUnits;
    // A second precedence equal to the first, unless both are none, moves to the other of units
    // and amount. Example: 1,1 becomes 1,0, and 0,0 becomes 0,1.
    if (second == first && second != TCallCalculation::SourceNone)
        second = second == TCallCalculation::SourceUnits ? TCallCalculation::SourceAmount
                                                         : TCallCalculation::SourceUnits;
    if (third == TCallCalculation::SourceNone)
        return;
    const bool units = first == TCallCalculation::SourceUnits || second == TCallCalculation::SourceUnits;
    const bool amount = first == TCallCalculation::SourceAmount || second == TCallCalculation::SourceAmount;
    // Example: first 1 and second 2 make the third 0. With units and amount both taken, the third
    // keeps its stored value, such as the default 3.
    if (!units)
        third = TCallCalculation::SourceUnits;
    else if (!amount)
        third = TCallCalculation::SourceAmount;
}

// The first word of the value as a decimal; 1.0 when zero, negative or above 10.
TDecimal ReadFactor(TSQLConfig& config, const char* key)
{
    xstring word;
    config.Get<xstring>(kSection, key, word, "1");
    TDecimal factor;
    factor.FromString(word);
    // A factor that reads as zero or falls outside the range is replaced by 1.0 with one place.
    if (factor.IsZero() || factor.value < 0 || factor.value > 10)
        return TDecimal(1.0, 1);
    return factor;
}

} // namespace

void TCallCalculation::ReadSettings()
{
    TSQLConfig* config = owner.GetConfig();
    // Without a config, every setting keeps its previous value.
    if (!config)
        return;
    config->Get<int>(kSection, "FirstPrecedence", FirstPrecedence, SourceUnits);
    config->Get<int>(kSection, "SecondPrecedence", SecondPrecedence, SourceAmount);
    // The default here is 3, not one of the source constants.
    config->Get<int>(kSection, "ThirdPrecedence", ThirdPrecedence, 3);
    NormalisePrecedences(FirstPrecedence, SecondPrecedence, ThirdPrecedence);
    GuestFactor = ReadFactor(*config, "GuestFactor");
    AdminFactor = ReadFactor(*config, "AdminFactor");
    config->GetString(kSection, "TemplateMainText", TemplateMainText, "$DN from $EX");
    config->GetString(kSection, "TemplateAdditionalText", TemplateAdditionalText, "");
    config->Get<int>(kSection, "SuppressDigits", SuppressDigits, 0);
    config->GetString(kSection, "DefaultDistanceZone", DefaultDistanceZone, "Default");
    config->GetString(kSection, "DefaultTimeZone", DefaultTimeZone, "Default");
    // A missing DefaultCharge is written to the config as "0" before it is read.
    if (!config->Exists(kSection, "DefaultCharge"))
        config->SetValue(kSection, "DefaultCharge", "0");
    config->GetString(kSection, "DefaultCharge", DefaultCharge, "");
}
