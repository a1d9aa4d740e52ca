// The placement tables of the settings form's seven tabs.
#include <map>

#include "project/gui/gui/gui_config_form.h"

namespace {

namespace ci = config_item;
using E = TFormEntry;

// Builds a regex that accepts a text only when every "$" in it starts one of the given macro
// names. With the guest names, "$AD $LN" passes while "$ZZ" or a lone "$" fails, and a text
// without "$" always passes.
#define GWY_MACRO_PATTERN(names) R"(^(\$(?=()" names R"())|[^\$])*$)"
// Macro also sends each name list as the item's errorText.
#define GWY_MACROS_GUEST "LN|FN|RM|AD|CN|GN"
#define GWY_MACROS_A "RM|UN|UD|OL|OD|WP|DT|TM|TB|CK|IN|UN|PT|SF|SD"
#define GWY_MACROS_B "RM|UN|UD|OL|OD|PG|TX|WP|DT|TM|TB|CK|IN|UN|PT|SF|SD"
#define GWY_MACROS_C "RM|UN|UD|OL|OD|DT|TM|TB|CK|IN|UN|PT|SF|SD"
#define GWY_MACROS_D "RM|UN|UD|OL|OD|PM|SP|WP|DT|TM|TB|CK|IN|UN|SF|SD"
// Matches one port from 1000 to 65535 without leading zeros. The alternatives cover 1000–9999,
// 10000–59999, 60000–64999, 65000–65499, 65500–65529 and 65530–65535.
#define GWY_PORT "[1-9][0-9]{3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]"

// The station port is either "0", one port, or a range such as "5000-5010". A value like "80"
// fails, because single ports below 1000 are not matched.
constexpr const char* StationPortPattern = "^(0|(" GWY_PORT ")|(" GWY_PORT ")-(" GWY_PORT "))$";
// An optional minus followed by digits: "-1" passes, while "+1" and "1.5" fail.
constexpr const char* SignedPattern = R"(^(-)?(\d+)$)";

// Labels and spacers carry no Definition; BuildTab handles them before CompileMeta is reached, and
// FindPlacedItem skips them.
E Label(uint16_t column, const char* text) { return E{.Type = E::Label, .Column = column, .Text = text}; }
E Spacer(uint16_t column) { return E{.Type = E::Spacer, .Column = column}; }
E Item(uint16_t column, const TConfigItem& definition, TConfigDefault value)
{
    return E{.Column = column, .Definition = &definition, .Default = std::move(value)};
}
// A text entry whose default is a macro template; the pattern and the accepted names travel to the
// browser as "pattern" and "errorText".
E Macro(uint16_t column, const TConfigItem& definition, const char* value, const char* pattern,
        const char* names)
{
    E entry = Item(column, definition, xstring(value));
    entry.Pattern = pattern;
    entry.ErrorText = names;
    return entry;
}
// Entries marked this way are left out of the form unless Debug.FunctionServer is set.
E FunctionServer(E entry)
{
    entry.FunctionServerOnly = true;
    return entry;
}
// ids is a blank-separated list of the item ids (keys with dots turned into dashes) that the
// checkbox enables.
E Enabling(E entry, const char* ids)
{
    entry.Enable = ids;
    return entry;
}

std::vector<TFormTab> MakeTabs()
{
    // The uint32_t 0 only fixes the value type as a number; StationDefault makes BuildTab use the
    // instance's station number instead.
    E station = Item(1, ci::SystemStationNumber, uint32_t(0));
    station.StationDefault = true;
    // The default -1 is an int32_t, so the stored value is read as signed. For this entry and for
    // the station port, the pattern text also serves as the error text.
    E debugPort = Item(2, ci::DebugPort, int32_t(-1));
    debugPort.Pattern = SignedPattern;
    debugPort.ErrorText = SignedPattern;
    E stationPort = Item(2, ci::SystemStationPort, xstring());
    stationPort.Pattern = StationPortPattern;
    stationPort.ErrorText = StationPortPattern;
    // Limits typing in the field to digits and the dash of a range.
    stationPort.InputMask = "[0-9-]";

    // Tabs are pushed in TFormTabIndex order. BuildTabGeneral and the other builders index this
    // vector by that enum, so reordering here would shift every tab.
    std::vector<TFormTab> tabs;
    // The enable list names the three function server items by their dashed keys, matching the ids
    // that CompileMeta produces.
    tabs.push_back({"General", nullptr, 3, false,
                    {Label(1, "ComServer"), Item(1, ci::ComServerIP, xstring("127.0.0.1")),
                     Item(1, ci::ComServerPort, uint16_t(90)), station, Label(2, "rBox"),
                     Item(2, ci::CommunicatorIP, xstring("127.0.0.1")), Item(2, ci::CommunicatorPort, uint16_t(6654)),
                     FunctionServer(Label(1, "Function Server")),
                     FunctionServer(Enabling(Item(1, ci::FunctionServerEnabled, true),
                                             "FunctionServer-IP FunctionServer-Port FunctionServer-InhouseInquiry")),
                     FunctionServer(Item(1, ci::FunctionServerIP, xstring())),
                     FunctionServer(Item(1, ci::FunctionServerPort, uint16_t(90)))}});
    tabs.push_back({"Advance", "toc#advance", 3, false,
                    {Label(1, "General"), Item(1, ci::SystemStationFakeIP, xstring()),
                     Item(1, ci::ConfigProcessingStation, uint32_t(0)),
                     FunctionServer(Item(1, ci::FunctionServerInhouseInquiry, false)),
                     Item(1, ci::ConfigChargeShortestStay, false), Label(2, "Settings"),
                     Macro(2, ci::ConfigTemplateGuestName, "$AD $LN", GWY_MACRO_PATTERN(GWY_MACROS_GUEST),
                           GWY_MACROS_GUEST)}});
    tabs.push_back({"PoS", "toc#pos", 3, false,
                    {Label(1, "General"), Item(1, ci::PosPostingCashRegistersFromOutlets, uint32_t(0)),
                     Item(1, ci::PosPostingPaymentExchangeTAA, uint32_t(0)), Item(1, ci::PosPostingLocalAmount, false),
                     Label(2, "Gratuities"), Item(2, ci::PosPostingGratuitiesProductGroup, uint32_t(99)),
                     Item(2, ci::PosPostingGratuitiesAsTAAAlsoInPPL3, uint32_t(0)),
                     Item(2, ci::PosPostingGratuitiesExcludeFromPackage, false), Label(3, "Expenses"),
                     Item(3, ci::PosPostingExpensesProductGroup, uint32_t(99)),
                     Item(3, ci::PosPostingExpensesAsTAAAlsoInPPL3, uint32_t(0)),
                     Item(3, ci::PosPostingExpensesExcludeFromPackage, false), Spacer(3),
                     Item(3, ci::PosPostingPosCashPayment, uint32_t(1))}});
    // Each pattern is a string literal built by the macro, so these pointers stay valid for the
    // whole run.
    const char* setA = GWY_MACRO_PATTERN(GWY_MACROS_A);
    const char* setB = GWY_MACRO_PATTERN(GWY_MACROS_B);
    const char* setC = GWY_MACRO_PATTERN(GWY_MACROS_C);
    const char* setD = GWY_MACRO_PATTERN(GWY_MACROS_D);
    const char* package = "$OD lt. Beleg Nr.: $IN";
    tabs.push_back({"PoS Texts", "toc#text", 2, false,
                    {Macro(1, ci::PosPostingTemplateMainText, "", setA, GWY_MACROS_A),
                     Macro(1, ci::PosPostingTemplateAdditionalText, "", setA, GWY_MACROS_A),
                     Macro(1, ci::PosPostingTemplateChargesMainText, "", setB, GWY_MACROS_B),
                     Macro(1, ci::PosPostingTemplateChargesAdditionalText, "IN $IN, PG $PG", setB, GWY_MACROS_B),
                     Macro(1, ci::PosPostingTemplateTransferPackageText, package, setC, GWY_MACROS_C),
                     Macro(1, ci::PosPostingTemplateNonTransferPackageText, package, setC, GWY_MACROS_C),
                     Macro(1, ci::PosPostingTemplateDebterText, package, setC, GWY_MACROS_C),
                     Macro(2, ci::PosPostingTemplatePaymentsMainText, "", setD, GWY_MACROS_D),
                     Macro(2, ci::PosPostingTemplatePaymentsAdditionalText, "IN $IN, PM $PM", setD, GWY_MACROS_D)}});
    tabs.push_back({"Service", nullptr, 3, false,
                    {Label(1, "Logging"),
                     Enabling(Item(1, ci::SystemFileLogging, true), "Config-LogOutgoingData Config-LogUnknownPackets "
                                                                     "Config-LogDebug Config-LogReceivedRawBytes"),
                     Label(1, "Backup"), Item(1, ci::SystemDailyBackup, true),
                     Item(1, ci::SystemKeepBackupDays, uint32_t(180)),
                     Item(1, ci::PosPostingPostedItemsReviewDays, uint32_t(7))}});
    // The last two tabs carry Internal true; cbGetConfig adds them only for sessions with all
    // rights and a level above 1.
    tabs.push_back({"Internal 1", nullptr, 3, true,
                    {Label(1, "Database"), Item(1, ci::DebugSQLSyncMode, uint32_t(2)),
                     Item(1, ci::DebugSQLJournalMode, uint32_t(5)), Item(1, ci::DebugSQLBusyTimeout, uint32_t(250)),
                     Label(1, "Background Worker"), Item(1, ci::SystemMaxCpuLoad, uint32_t(20)),
                     Item(1, ci::SystemProbeInterval, uint32_t(60)), Label(2, "Accessibility"),
                     Item(2, ci::WebAccessPort, uint32_t(7755)), debugPort, stationPort, Label(2, "Load Balancer"),
                     Item(2, ci::LoadBalancerPosPostings, uint32_t(50)),
                     Enabling(Item(2, ci::LoadBalancerEnabled, false), "LoadBalancer-PosPostings"),
                     Label(3, "Timings"), Item(3, ci::ComServerTimeout, uint32_t(5)),
                     Item(3, ci::CommunicatorTimeout, uint32_t(5)), Item(3, ci::CommunicatorRetry, uint32_t(15)),
                     Item(3, ci::DebugStartDelay, uint32_t(2))}});
    tabs.push_back({"Internal 2", nullptr, 3, true,
                    {Item(1, ci::DebugSQLInhouseCache, false), Item(1, ci::DebugFunctionServer, false),
                     Item(1, ci::DebugSuppressErrMessage, false), Item(1, ci::DebugClientLocking, false),
                     Item(1, ci::ConfigAllowFlagSuppression, false), Item(1, ci::ConfigForcePolling, false)}});
    return tabs;
}

} // namespace

const std::vector<TFormTab>& FormTabs()
{
    // Built once, on the first call, and never changed afterwards, so pointers into its tabs and
    // entries, such as those FindPlacedItem keeps, stay valid.
    static const std::vector<TFormTab> tabs = MakeTabs();
    return tabs;
}

TPlacedItem FindPlacedItem(const xstring& key)
{
    // Built once from every Item entry of every tab and keyed by "section.name"; if two tabs
    // placed the same key, emplace keeps the first.
    static const std::map<xstring, TPlacedItem> placed = [] {
        std::map<xstring, TPlacedItem> map;
        for (const TFormTab& tab : FormTabs())
            for (const TFormEntry& entry : tab.Entries)
                if (entry.Type == TFormEntry::Item)
                    map.emplace(ReadConfigItem(*entry.Definition).Key, TPlacedItem{&entry, &tab});
        return map;
    }();
    const auto found = placed.find(key);
    // A key that no tab places gives both pointers null.
    return found == placed.end() ? TPlacedItem{} : found->second;
}
