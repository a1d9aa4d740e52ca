// TGUI: GET interface/config/: the settings form described for the browser, compiled from
// the item definitions with the current values of the configuration store.
#include <sstream>

#include "generic/exception/shared_lock.h"
#include "project/automate/decimal.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// A session must carry exactly these rights, and also a level above 1, before the two internal
// tabs are built.
constexpr int32_t AllRights = 0xFFFF;
// Sent as the pattern of kinds 7 and 8. BuildTab replaces it with a one-element array when the
// entry brings its own pattern.
constexpr const char* AmountPattern = R"(^\d+(.\d+)?$)";

// The default as the text path's default text.
std::string DefaultText(const TConfigDefault& value)
{
    // Used as the GetString fallback for untyped kinds. A text stays as it is, a bool becomes "1"
    // or "0" and numbers print in decimal, so int32_t(-1) gives "-1" and uint16_t(90) gives "90".
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, xstring>)
                return v;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "1" : "0";
            else
                return std::to_string(v);
        },
        value);
}

// A value of a default's type as the item's "value".
template <typename T>
Json::Value ValueOf(const T& v)
{
    // Both unsigned alternatives, uint16_t and uint32_t, end as Json::UInt, so a uint16_t default
    // of 6654 is sent as the number 6654.
    if constexpr (std::is_same_v<T, xstring>)
        return Json::Value(std::string(v));
    else if constexpr (std::is_same_v<T, bool>)
        return Json::Value(v);
    else if constexpr (std::is_same_v<T, int32_t>)
        return Json::Value(Json::Int(v));
    else
        return Json::Value(Json::UInt(v));
}

// A stored text read by stream extraction into the default's type: a text gives its first
// word, numbers stop at the first character that cannot belong to them.
Json::Value ReadTyped(const std::string& stored, const TConfigDefault& value)
{
    std::istringstream in(stored);
    return std::visit(
        [&](const auto& v) -> Json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, xstring>) {
                std::string word;
                in >> word;
                return ValueOf(xstring(word));
            } else {
                // Value-initialised, so a text with no leading digits such as "abc" reads as 0,
                // and "42s" reads as 42. A bool reads "1" or "0" as digits, so a stored "true"
                // gives false.
                T read{};
                in >> read;
                return ValueOf(read);
            }
        },
        value);
}

Json::Value DefaultValue(const TConfigDefault& value)
{
    return std::visit([](const auto& v) { return ValueOf(v); }, value);
}

// "numeric" of the number kinds: true, or the range with the decimal and negative marks.
Json::Value NumberRule(const TConfigItemInfo& info)
{
    const bool decimal = info.Kind == 7;
    Json::Value rule;
    // Equal limits mean no range: such rows send true, or {"decimal": true} for kind 7, which is
    // the decimal kind.
    if (info.Min == info.Max) {
        if (!decimal)
            return Json::Value(true);
        rule["decimal"] = true;
        return rule;
    }
    // Otherwise the limits go out as numbers; ComServer.Port, for example, sends {"min": 21,
    // "max": 65535}.
    rule["min"] = info.Min;
    rule["max"] = info.Max;
    // A minimum written with a leading minus and not equal to zero, like Debug.Port's "-1", turns
    // on both negative and decimal; "-0" is excluded by the Min test.
    if (info.MinText.size() > 1 && info.MinText[0] == '-' && info.Min != 0) {
        rule["decimal"] = true;
        rule["negative"] = true;
    }
    if (decimal)
        rule["decimal"] = true;
    return rule;
}

void SetRequiredAndHint(Json::Value& item, const TConfigItemInfo& info)
{
    if (info.Required)
        item["required"] = true;
    // The note flag alone is not enough: an empty note or a note of "0" sends no emptyText.
    if (info.HasNote && !info.Note.empty() && info.Note != "0")
        item["emptyText"] = std::string(info.Note);
}

void SetOptions(Json::Value& item, const TConfigItemInfo& info)
{
    xstring list = info.Parameter;
    Json::Value options;
    // When GetJson reports failure for the option list text, the item goes out without "data".
    if (GetJson(list, options))
        item["data"] = options;
}

} // namespace

// One row holds every item of a tab, and each column n gets an "xcss-n" array of two style
// objects. The style object is reused, so it accumulates. Column 1 gets {padding-left} and then
// {padding-left, padding-right}; every later column gets that pair twice.
Json::Value TGUI::MakeRow(uint16_t count)
{
    Json::Value row;
    row["xtype"] = "row";
    row["count"] = count;
    Json::Value style;
    for (uint16_t column = 1; column <= count; ++column) {
        Json::Value& styles = row["xcss-" + std::to_string(column)];
        style["padding-left"] = "20px";
        styles.append(style);
        style["padding-right"] = "30px";
        styles.append(style);
    }
    return row;
}

void TGUI::AddLabel(Json::Value& row, const xstring& text, const xstring& cssClass, uint16_t column)
{
    Json::Value label;
    label["xtype"] = "label";
    label["label"] = std::string(text);
    if (!cssClass.empty())
        label["class"] = std::string(cssClass);
    // Column 0 leaves "xrow" out; row["items"] becomes an array on its first append.
    if (column != 0)
        label["xrow"] = column;
    row["items"].append(label);
}

void TGUI::AddSpacer(Json::Value& row, const xstring& cssClass, uint16_t column)
{
    Json::Value spacer;
    spacer["xtype"] = "spacer";
    if (!cssClass.empty())
        spacer["class"] = std::string(cssClass);
    if (column != 0)
        spacer["xrow"] = column;
    row["items"].append(spacer);
}

Json::Value TGUI::MakeAttr(const xstring& name, const xstring& value)
{
    Json::Value attr;
    attr[std::string(name)] = std::string(value);
    return attr;
}

// Fills item from the definition and the current stored value, and records the key's mask for the
// write-back. The typed flag decides how the value is read. Kinds 2, 3, 4 and 7 and numeric
// selects go through GetValue and the default's variant type. Kinds 1, 6 and 8 and non-numeric
// selects go through GetString, with the default as text.
void TGUI::CompileMeta(Json::Value& item, const TConfigItem& definition, const TConfigDefault& value)
{
    const TConfigItemInfo info = ReadConfigItem(definition);
    // An unknown kind is logged at level 7 and returns with item unchanged: no id, no value and no
    // mask recorded.
    if (info.Kind < 1 || info.Kind > 8) {
        Log("meta compiler unknown object " + std::to_string(info.Kind), 7);
        return;
    }
    bool typed = true;
    switch (info.Kind) {
    case 1:
        item["xtype"] = "textField";
        SetRequiredAndHint(item, info);
        typed = false;
        break;
    case 2:
    case 7:
        item["xtype"] = "textField";
        if (info.Kind == 7)
            item["pattern"] = AmountPattern;
        item["numeric"] = NumberRule(info);
        SetRequiredAndHint(item, info);
        break;
    case 3:
        item["xtype"] = "checkbox";
        break;
    case 4:
        item["xtype"] = "radio";
        SetOptions(item, info);
        break;
    case 5:
        item["xtype"] = "select";
        if (info.Numeric)
            item["numeric"] = true;
        SetOptions(item, info);
        typed = info.Numeric;
        break;
    case 6:
        item["xtype"] = "textPwd";
        if (info.Required)
            item["required"] = true;
        typed = false;
        break;
    case 8:
        item["xtype"] = "textField";
        item["pattern"] = AmountPattern;
        item["numeric"]["decimal"] = true;
        item["required"] = true;
        typed = false;
        break;
    }
    // Dots become dashes so that an enable list can name the id; "FunctionServer.IP" becomes
    // "FunctionServer-IP", as the General tab's enabling checkbox lists it.
    xstring id = info.Key;
    id.Replace(".", "-");
    item["id"] = std::string(id);
    item["label"] = std::string(info.Label);

    TSQLConfig* config = Owner->GetConfig();
    if (typed) {
        std::string stored;
        // A required value stored empty shows empty, as the instance reads it, not the default.
        bool storedEmpty = false;
        if (config) {
            // GetValue and Exists run under one lock so that both see the same state of the store.
            scope_lock lock(*config);
            config->GetValue(info.Section, info.Name, stored, "");
            // Exists tells a stored empty text apart from a missing key. System.StationNumber
            // saved blank therefore stays blank, while a missing key or an empty non-required
            // value falls back to the default.
            storedEmpty = stored.empty() && info.Required && config->Exists(info.Section, info.Name);
        }
        if (storedEmpty)
            item["value"] = "";
        else
            item["value"] = stored.empty() ? DefaultValue(value) : ReadTyped(stored, value);
    } else {
        const std::string fallback = DefaultText(value);
        xstring text = fallback;
        if (config)
            config->GetString(info.Section, info.Name, text, fallback.c_str());
        // A password is sent as asterisks of its own length, so "abc" goes out as "***"; an empty
        // one stays empty.
        if (info.Kind == 6 && !text.empty())
            text.assign(text.size(), '*');
        if (info.Kind == 8) {
            // Kind 8 values pass through TDecimal, so the browser gets TDecimal's text of the
            // stored amount rather than the raw stored text.
            TDecimal amount;
            amount.FromString(std::string(text));
            text = amount.ToString(false);
        }
        item["value"] = std::string(text);
    }
    // std::map::emplace keeps the first mask recorded for a key; ConfigMasks stays null until
    // cbGetConfig creates it.
    if (ConfigMasks)
        ConfigMasks->emplace(info.Key, info.Mask);
}

namespace {

// Reads Debug.FunctionServer, the flag that the Internal 2 tab edits. With no store the result is
// false, which hides the entries marked FunctionServerOnly.
bool IsFunctionServer(TGUIInstance& owner)
{
    TSQLConfig* config = owner.GetConfig();
    return config && config->GetBool("Debug", "FunctionServer", false);
}

// Fills one tab from its placement table.
void BuildTab(TGUI& gui, TGUIInstance& owner, Json::Value& tab, const TFormTab& table)
{
    tab["label"] = table.Label;
    if (table.Help)
        tab["help"] = table.Help;
    // Every entry lands in this single row, and entry.Column, sent as "xrow", picks the column.
    Json::Value row = TGUI::MakeRow(table.Columns);
    const bool functionServer = IsFunctionServer(owner);
    // Reused for each entry and cleared first, so the members of one entry never carry over into
    // the next.
    Json::Value item;
    for (const TFormEntry& entry : table.Entries) {
        if (entry.FunctionServerOnly && !functionServer)
            continue;
        if (entry.Type == TFormEntry::Label) {
            TGUI::AddLabel(row, entry.Text, "gwy-label", entry.Column);
            continue;
        }
        if (entry.Type == TFormEntry::Spacer) {
            TGUI::AddSpacer(row, "margin-top-45", entry.Column);
            continue;
        }
        item.clear();
        // The station default is taken from the instance when the tab is built, in place of the
        // table's uint32_t 0.
        const TConfigDefault value = entry.StationDefault ? TConfigDefault(owner.GetDefaultStationNumber()) : entry.Default;
        gui.CompileMeta(item, *entry.Definition, value);
        item["xrow"] = entry.Column;
        // An entry pattern replaces CompileMeta's text pattern with a one-element array.
        if (entry.Pattern) {
            item["pattern"] = Json::Value(Json::arrayValue);
            item["pattern"].append(entry.Pattern);
        }
        if (entry.ErrorText)
            item["errorText"] = entry.ErrorText;
        if (entry.InputMask) {
            item["mask"] = Json::Value(Json::arrayValue);
            item["mask"].append(entry.InputMask);
        }
        if (entry.Enable) {
            item["attr"] = Json::Value(Json::arrayValue);
            item["attr"].append(TGUI::MakeAttr("data-x-enable", entry.Enable));
        }
        row["items"].append(item);
    }
    tab["items"].append(row);
}

} // namespace

// Each builder passes its fixed index into FormTabs(); the session is not used.
void TGUI::BuildTabGeneral(Json::Value& tab, const TSession&) { BuildTab(*this, *Owner, tab, FormTabs()[TabGeneral]); }
void TGUI::BuildTabAdvance(Json::Value& tab, const TSession&) { BuildTab(*this, *Owner, tab, FormTabs()[TabAdvance]); }
void TGUI::BuildTabPos(Json::Value& tab, const TSession&) { BuildTab(*this, *Owner, tab, FormTabs()[TabPos]); }
void TGUI::BuildTabPosTexts(Json::Value& tab, const TSession&)
{
    BuildTab(*this, *Owner, tab, FormTabs()[TabPosTexts]);
}
void TGUI::BuildTabService(Json::Value& tab, const TSession&) { BuildTab(*this, *Owner, tab, FormTabs()[TabService]); }
void TGUI::BuildTabInternal1(Json::Value& tab, const TSession&)
{
    BuildTab(*this, *Owner, tab, FormTabs()[TabInternal1]);
}
void TGUI::BuildTabInternal2(Json::Value& tab, const TSession&)
{
    BuildTab(*this, *Owner, tab, FormTabs()[TabInternal2]);
}

// Builds {"meta": [tabs], "success": true}, using answer as scratch space for each tab. The tab
// order is General, then Advance, then PoS and PoS Texts only when the instance has posting, then
// Service. Internal 1 and 2 come last, only for sessions with all rights and a level above 1. For
// example, no posting and ordinary rights give three tabs.
void TGUI::cbGetConfig(THttpIncoming&, Json::Value& answer, uint64_t sessionId)
{
    // Created before any CompileMeta call so that each item's mask is recorded; entries from
    // earlier requests stay in the map.
    if (!ConfigMasks)
        ConfigMasks = std::make_unique<std::map<xstring, uint32_t>>();
    const TSession session = GetSession(sessionId);
    Json::Value tabs;
    tabs["xtype"] = "tabs";
    tabs["css"] = Json::Value(Json::objectValue);
    tabs["id"] = "Gwy";
    tabs["items"] = Json::Value(Json::arrayValue);
    using TBuilder = void (TGUI::*)(Json::Value&, const TSession&);
    std::vector<TBuilder> builders = {&TGUI::BuildTabGeneral, &TGUI::BuildTabAdvance};
    if (Owner->HasPosting()) {
        builders.push_back(&TGUI::BuildTabPos);
        builders.push_back(&TGUI::BuildTabPosTexts);
    }
    builders.push_back(&TGUI::BuildTabService);
    if (session.Rights == AllRights && session.Level > 1) {
        builders.push_back(&TGUI::BuildTabInternal1);
        builders.push_back(&TGUI::BuildTabInternal2);
    }
    for (const TBuilder builder : builders) {
        // Cleared because the builders append into tab["items"]; without it, each tab would also
        // carry the rows of the tabs before it.
        answer.clear();
        (this->*builder)(answer, session);
        tabs["items"].append(answer);
    }
    answer = Json::Value(Json::objectValue);
    answer["meta"].append(tabs);
    answer["success"] = true;
}
