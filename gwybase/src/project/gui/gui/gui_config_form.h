#pragma once
// The tabs of the settings form: which definitions each tab places, in which column, with
// which default and with which extra checks. The form compiler builds the items from these
// entries, and the write-back checks posted values against the same entries.
#include <cstdint>
#include <variant>
#include <vector>

#include "generic/string/xstring.h"
#include "project/gui/gui/gui_config_items.h"

// The default handed to the compiler; its type decides how a stored value is read.
using TConfigDefault = std::variant<xstring, bool, int32_t, uint32_t, uint16_t>;

struct TFormEntry {
    enum TType { Label, Spacer, Item };
    TType Type = Item;
    uint16_t Column = 1;
    const char* Text = nullptr; // label text
    const TConfigItem* Definition = nullptr;
    TConfigDefault Default = xstring();
    // Extra members of the tab: "pattern" (one-element array), "errorText", "mask", and the
    // ids the item enables ("attr" "data-x-enable").
    const char* Pattern = nullptr;
    const char* ErrorText = nullptr;
    const char* InputMask = nullptr;
    const char* Enable = nullptr;
    bool FunctionServerOnly = false;
    // The default is the instance's default station number.
    bool StationDefault = false;
};

struct TFormTab {
    const char* Label;
    const char* Help; // nullptr: none
    uint16_t Columns;
    // Shown to, and written by, accounts with all roles only.
    bool Internal;
    std::vector<TFormEntry> Entries;
};

// The seven tabs in the order of the form: General, Advance, PoS, PoS Texts, Service,
// Internal 1, Internal 2.
const std::vector<TFormTab>& FormTabs();
enum TFormTabIndex { TabGeneral, TabAdvance, TabPos, TabPosTexts, TabService, TabInternal1, TabInternal2 };

struct TPlacedItem {
    const TFormEntry* Entry = nullptr;
    const TFormTab* Tab = nullptr;
};
// The entry that places the key (section "." name); null entry when no tab places it.
TPlacedItem FindPlacedItem(const xstring& key);

// Why a settings write stored nothing: the answer code, the item id and the reason.
struct TSettingsRefusal {
    int32_t Code = 0;
    xstring Item;
    xstring Reason;
};

// Checks a value, already turned into its stored text, against the entry's definition and
// extra checks; false with the reason when it must not be stored.
bool CheckConfigValue(const TFormEntry& entry, const xstring& text, xstring& reason);
