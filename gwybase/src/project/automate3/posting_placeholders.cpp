/*
 * Fills the $-placeholders of booking texts. Substitute walks the given keys in order and replaces
 * every "$key" with PlaceholderValue, which takes outlet, shift, TAA and user from the caller's
 * TPlaceholders, times from the order's TS or CT counts, the reservation from resNo, and any other
 * key straight from the order's parameter of that name.
 */
#include "project/automate3/posting_placeholders.h"

#include <string>

#include "project/automate/flagsxml.h"
#include "project/automate3/posting_values.h"

using namespace posting_values;

namespace {

constexpr const char* kBookingTimeFormat = "%Y.%m.%d %H:%M";

// One placeholder's value for the order; keys not known here give no replacement.
xstring PlaceholderValue(const char* key, const TPlaceholders& values, const TFlagsXml& params, int32_t resNo)
{
    const std::string name(key);
    // An invalid TS gives an empty $TS, and an empty $DT or $TM when the order has no DT or TM
    // text.
    const xtime stamp = TimeOf(params.GetText("TS"));
    if (name == "OL")
        return std::to_string(values.Outlet);
    if (name == "OD")
        return values.OutletDescription;
    if (name == "SP")
        return std::to_string(IntegerOf(params.GetText("SP")));
    if (name == "TS")
        return FormatTime(stamp, kBookingTimeFormat);
    if (name == "CT")
        return FormatTime(TimeOf(params.GetText("CT")), kBookingTimeFormat);
    if (name == "SF")
        return std::to_string(values.Shift);
    if (name == "SD")
        return values.ShiftDescription;
    if (name == "TA")
        return std::to_string(values.Taa);
    if (name == "UN")
        return values.User;
    if (name == "DT") {
        const xstring text = params.GetText("DT");
        // A DT or TM given by the order wins over the one derived from TS.
        return text.empty() ? FormatTime(stamp, "%Y%m%d") : text;
    }
    if (name == "TM") {
        const xstring text = params.GetText("TM");
        return text.empty() ? FormatTime(stamp, values.TimeFormat) : text;
    }
    if (name == "RN")
        return std::to_string(resNo);
    return params.GetText(name);
}

} // namespace

void Substitute(xstring& text, const std::vector<const char*>& keys, const TPlaceholders& values,
                const TFlagsXml& params, int32_t resNo)
{
    // Keys are replaced in list order, and inserted text is not searched again for the same key.
    for (const char* key : keys)
        Replace(text, key, PlaceholderValue(key, values, params, resNo));
}

