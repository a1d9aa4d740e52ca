// Guest flags: merging a new flag document into the stored one, and the display names
// built from the guest-name template. Texts go into the statements as bound values.
#include <algorithm>
#include <string>
#include <vector>

#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Whether an unchanged text still counts as a change for this code.
bool ChangedWhenEqual(const xstring& code, const xstring& text)
{
    // BC and CD count as changed even when the text is unchanged, unless it is "0". ND counts
    // while it is non-empty. Every other code counts only when its text differs. So BC going from
    // "1" to "1" is reported, but BC going from "0" to "0" is not.
    if (code == "BC" || code == "CD")
        return text != "0";
    if (code == "ND")
        return !text.empty();
    return false;
}

// Lists compare item by item in order, so the same items in another order count as a change.
bool SameList(const TFlagsXml& a, const TFlagsXml& b, const xstring& code)
{
    std::vector<xstring> left;
    std::vector<xstring> right;
    a.GetList(code, left);
    b.GetList(code, right);
    return left == right;
}

} // namespace

// Merges every code found in flags into the stored document and returns the changed codes joined
// by '|', such as "GF|AR". An empty result means nothing was written. It also copies back into
// flags the previous values kept for the Texts codes.
xstring TSQLInhouseState::UpdateGuestFlags(int32_t client, uint32_t resNo, TFlagsXml& flags, bool forecast)
{
    scope_lock lock(*this);
    xstring changed;
    if (!IsConnected() || resNo == 0 || client == 0)
        return changed;
    TFlagsXml stored;
    if (!GetGuestFlags(client, resNo, stored, forecast))
        return changed;

    bool rebuild = false;
    bool arrival = false;
    bool departure = false;
    // Empty pieces from a key string such as "AR||DP" are skipped.
    for (const xstring& code : flags.GetKeys().Split("|")) {
        if (code.empty())
            continue;
        // GF and RF are lists and are replaced whole. Every stored tag of the code is removed
        // under the root name, or under "Flags" when there is none, and the new items are added in
        // their order.
        if (code == "GF" || code == "RF") {
            if (SameList(flags, stored, code))
                continue;
            std::vector<xstring> items;
            flags.GetList(code, items);
            const xstring root = stored.GetRootName();
            stored.RemoveTag(root.empty() ? std::string("Flags") : std::string(root), code.c_str());
            for (const xstring& item : items)
                stored.AddChild(code, item);
        } else {
            const xstring text = flags.GetText(code);
            const xstring old = stored.GetText(code);
            if (text == old && !ChangedWhenEqual(code, text))
                continue;
            // Only codes listed in Texts whose tag already exists keep their old value. A code
            // stored for the first time gets no previous value.
            if (std::find(Texts.begin(), Texts.end(), code) != Texts.end() &&
                stored.ExistTag(std::string(stored.GetRootName()), code.c_str()))
                stored.SetPrevious(code, old);
            stored.SetText(code, text);
            // This is a plain substring search: the name is rebuilt whenever the code's letters
            // occur anywhere in the template.
            rebuild = rebuild || GuestNameTemplate.find(code) != std::string::npos;
            arrival = arrival || code == "AR";
            departure = departure || code == "DP";
        }
        if (!changed.empty())
            changed += "|";
        changed += code;
    }
    // Every previous value the stored document holds goes back to the caller, not only those set
    // in this call.
    for (const xstring& code : Texts) {
        const xstring previous = "PREVIOUS_" + code;
        if (stored.ExistTag(std::string(stored.GetRootName()), previous.c_str()))
            flags.SetPrevious(code, stored.GetPrevious(code));
    }

    xstring displayName;
    if (rebuild) {
        displayName = GuestNameTemplate;
        FormatDisplayName(displayName, stored, resNo);
    }
    if (!changed.empty()) {
        // The PMS's texts are bound, Arrival and Departure too: they are not trusted as SQL.
        SQLite::TSQLParams params{std::string(stored.ToString())};
        xstream sql(2048);
        sql << "UPDATE '" << (forecast ? "Guests.ForeCast" : "Guests") << "' SET Flags=?";
        if (rebuild) {
            sql << ",DisplayName=?";
            params.emplace_back(std::string(displayName));
        }
        const xstring arrivalText = stored.GetText("AR");
        // An AR or DP that changed to an empty text leaves the Arrival or Departure column as it
        // was.
        if (arrival && !arrivalText.empty()) {
            sql << ",Arrival=?";
            params.emplace_back(std::string(arrivalText));
        }
        const xstring departureText = stored.GetText("DP");
        if (departure && !departureText.empty()) {
            sql << ",Departure=?";
            params.emplace_back(std::string(departureText));
        }
        sql << " WHERE ResNo=" << resNo << " AND Client=" << client << ";";
        Connection->Exec(sql.str(), params);
        // Forecast rows leave the cache alone. For Guests, only the matching cached entry, if any,
        // gets the new flags and name.
        if (!forecast) {
            if (TReservationData* entry = FindReservationEntry(client, resNo)) {
                if (rebuild)
                    entry->DisplayName = displayName;
                entry->CopyFlags(stored);
            }
        }
    }
    return changed;
}

// Rebuilds the display name of each reservation GetAllReservations returns and writes it to Guests
// and to the matching cache entry. With an empty template nothing is done.
void TSQLInhouseState::UpdateDisplayNames()
{
    scope_lock lock(*this);
    if (!IsConnected() || GuestNameTemplate.empty())
        return;
    std::unique_ptr<TReservationCache> reservations;
    if (!GetAllReservations(reservations))
        return;
    for (const TReservationData& reservation : *reservations) {
        xstring displayName = GuestNameTemplate;
        FormatDisplayName(displayName, reservation.Flags, reservation.ResNo);
        xstream sql(256);
        sql << "UPDATE '" << "Guests" << "' SET DisplayName=? WHERE ResNo=" << reservation.ResNo
            << " AND Client=" << reservation.Client << " ;";
        Connection->Exec(sql.str(), {std::string(displayName)});
        if (TReservationData* entry = FindReservationEntry(reservation.Client, reservation.ResNo))
            entry->DisplayName = displayName;
    }
}
