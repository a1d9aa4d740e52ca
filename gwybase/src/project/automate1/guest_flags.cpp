/*
 * Turns the dispatcher's comma-separated flag list, and single flags of a PMS answer, into entries
 * of a flag document.
 */
#include "project/automate1/guest_flags.h"

#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"

namespace guest_flags {

std::vector<xstring> Registered(TDispatcher& dispatcher)
{
    std::vector<xstring> pieces;
    for (const xstring& piece : dispatcher.GetFlagList().Split(","))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

void Add(TFlagsXml& flags, const xstring& flag, const xstring& text)
{
    // GF and RF hold lists: "a,b" gives two child elements under the GF element, and an empty
    // split result still adds the key with an empty text.
    if (flag == "GF" || flag == "RF") {
        const std::vector<xstring> values = text.SplitEscaped(',', '\\');
        if (values.empty())
            flags.AddText(flag, "");
        for (const xstring& value : values)
            flags.AddChild(flag, value);
        return;
    }
    flags.AddText(flag == "RM" ? "NG" : flag, text);
}

} // namespace guest_flags
