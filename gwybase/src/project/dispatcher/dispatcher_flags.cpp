// The registered command flags: the guest keys this installation asks the PMS
// for.
#include <algorithm>
#include <string>

#include "generic/date/xtime.h"
#include "generic/exception/myexception.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Splits on the separator and drops empty pieces, so "A,,B," gives A and B, and an empty text
// gives no pieces at all. The loop runs while start is at most the size so that the last piece,
// which has no separator after it, is still taken.
std::vector<xstring> SplitNonEmpty(const std::string& text, char separator)
{
    std::vector<xstring> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void RemoveAll(std::string& text, const std::string& piece)
{
    // Each search restarts at the erase point, so text that closes up after an erase is searched
    // again. The commas around a removed flag stay behind, and SplitNonEmpty later skips the empty
    // piece they leave.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

// std::map iterates in key order, so the list comes out sorted by flag. For example, {AB:false,
// CD:true} gives "AB,CD", or "CD" with markedOnly.
xstring JoinFlags(const std::map<xstring, bool>& flags, bool markedOnly)
{
    xstring list;
    for (const auto& [flag, marked] : flags)
        if (marked || !markedOnly)
            list += flag + ",";
    // Drops the trailing comma that the loop leaves after the last flag. When no flag qualifies,
    // the list stays empty.
    if (list.size() >= 2 && list.back() == ',')
        list.pop_back();
    return list;
}

} // namespace

const xstring& TDispatcher::FullFlagList()
{
    static const xstring list("#A,#B,#M,AB,AC,AD,AE,AG,AM,AP,AR,BA,BC,BD,BK,BL,BN,BP,BR,CD,CL,CN,CS,CU,"
                              "CY,DC,DO,DP,EM,FL,FN,FX,GA,GF,GN,GP,"
                              "GP1,GR,GW,GW1,HR,HS,KN,LA,LN,LS,MB,MC,MI,MK,MP,N1,N2,NA,ND,OR,P0,PM,PB,"
                              "PI,PN,PR,PT,PV,PW,QC,RF,R0,RM,RN,RP,"
                              "RR,RS,RV,TV,SC,SK,SN,SF,SR,ST,T1,T2,UM,VC,VM,VP,WM,WW,ZP");
    return list;
}

const xstring& TDispatcher::SuppressibleFlagList()
{
    static const xstring list("AG,BC,BL,BD,BN,CU,CS,CY,GF,EM,FX,MK,MP,NA,PN,SK,"
                              "ST,T1,T2,ZP,RF,RN,PR,PT,RR,PW,P0,R0,RS,RV");
    return list;
}

// A null Flags map means flags are not in use, and nothing is registered. A missing config store
// throws instead of registering the full list unfiltered.
void TDispatcher::RegisterFlags(xstring list)
{
    if (!Flags)
        return;
    if (list.empty())
        list = FullFlagList();
    TSQLConfig* const config = Instance->GetConfig();
    if (!config)
        throw TMyException("Config", __FILE__, __LINE__, "RegisterFlags");
    xstring disabled;
    config->GetString("Config", "DisabledFlags", disabled, "");
    // DisabledFlags is a '|'-separated list, upper-cased first, so "ag|fx" disables AG and FX. A
    // piece counts only when it is found in SuppressibleFlagList; any other piece stays
    // registered.
    if (!disabled.empty()) {
        std::transform(disabled.begin(), disabled.end(), disabled.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        for (const xstring& piece : SplitNonEmpty(disabled, '|'))
            if (SuppressibleFlagList().find(piece) != std::string::npos)
                RemoveAll(list, piece);
    }
    // Each flag goes through RegisterFlag, which repeats the support check and handles a '+'
    // prefix.
    for (const xstring& flag : SplitNonEmpty(list, ','))
        RegisterFlag(flag);
}

void TDispatcher::RegisterFlag(xstring flag)
{
    if (!Flags || flag.empty())
        return;
    // A leading '+' marks the flag and is stripped, so "+LN" registers LN as marked. A lone "+"
    // leaves nothing and is ignored.
    const bool marked = flag.front() == '+';
    if (marked)
        flag.erase(0, 1);
    if (flag.empty())
        return;
    // The support check is a search inside the comma-joined FullFlagList text. An unsupported flag
    // is logged at level 4 and skipped.
    if (FullFlagList().find(flag) == std::string::npos) {
        Log("configured flag '" + flag + "' not supported", 4);
        return;
    }
    scope_lock lock(RegistryLock);
    // emplace keeps an existing entry, so a duplicate keeps its first marking and is only logged.
    if (!Flags->emplace(flag, marked).second)
        Log("configured flag '" + flag + "' already registered", 4);
}

xstring TDispatcher::GetFlagList()
{
    scope_lock lock(RegistryLock);
    // An empty list is returned when flags are not in use. GetMarkedFlagList below does the same
    // with markedOnly set.
    return Flags ? JoinFlags(*Flags, false) : xstring();
}

xstring TDispatcher::GetMarkedFlagList()
{
    scope_lock lock(RegistryLock);
    return Flags ? JoinFlags(*Flags, true) : xstring();
}

std::vector<xstring> TDispatcher::GetMarkedFlags()
{
    // Returns the marked flags one per element, built by splitting the joined list again.
    return SplitNonEmpty(GetMarkedFlagList(), ',');
}

bool TDispatcher::IsFlagRegistered(const xstring& flag)
{
    if (flag.empty())
        return false;
    scope_lock lock(RegistryLock);
    // This is an exact key lookup in the map, unlike the text search RegisterFlag uses.
    return Flags && Flags->count(flag) != 0;
}

xstring TDispatcher::GetTestFlagValue(const xstring& flag)
{
    static const std::map<std::string, const char*> kValues{
        {"AD", "Herr"}, {"LA", "Deutsch"}, {"LN", "Test"}, {"PM", "Cash"}, {"PT", "STD"}, {"RR", "Room Rate only"},
        {"#A", "1"},    {"AC", "1"},       {"AM", "1"},    {"BP", "1"},    {"DC", "1"},   {"GA", "1"},
        {"HS", "1"},    {"KN", "1"},       {"PC", "1"},    {"TV", "1"},    {"WM", "1"}};
    scope_lock lock(RegistryLock);
    // AR, DP and WT get the date of xtime(true) in %Y%m%d form with "1200" appended, giving twelve
    // digits.
    if (flag == "AR" || flag == "DP" || flag == "WT")
        return xtime(true).Format("%Y%m%d") + "1200";
    const auto found = kValues.find(flag);
    // A flag with no entry in the table gets an empty value.
    return found == kValues.end() ? xstring() : xstring(found->second);
}
