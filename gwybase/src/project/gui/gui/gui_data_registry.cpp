// TGUIDataApi: the registry of data API tables, the module triggers, request paths and the
// start page hint.
#include <cctype>
#include <cstdlib>
#include <string>

#include "generic/exception/shared_lock.h"
#include "generic/http/httpincoming.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_data_values.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_info.h"

using gui_data::Replaced;

namespace {

// A registry row: the request path, the table (empty means the key of the path), the access level
// (0 is read only, 1 also writable, as IsAllowed compares it) and a fixed SELECT (empty for none).
struct TRegistryEntry {
    const char* Path;
    const char* Table;
    int32_t Access;
    const char* Select;
};

// Rows with a table name map a path onto another table: "internal/inhouse/" reads "guests" with
// only the listed columns, and "gwy-message" reads the error table.
constexpr TRegistryEntry kRegistry[] = {
    {"interface/orders/", "messages.queuelist.web", 0, ""},
    {"pos/outlets/", "", 1, ""},
    {"pos/payments/", "", 1, ""},
    {"pos/articles/", "", 1, ""},
    {"pos/shifts/", "", 1, ""},
    {"mappings/cashregister/", "", 1, ""},
    {"mappings/payment/", "", 1, ""},
    {"mappings/productgroup/", "", 1, ""},
    {"mappings/device/", "", 1, ""},
    {"mappings/languagecode/", "", 1, ""},
    {"mappings/room/", "", 1, ""},
    {"rooms/treatments/", "", 1, ""},
    {"accesspoint/overlays/", "", 1, ""},
    {"encoders/", "", 1, ""},
    {"pin/regions/", "", 1, ""},
    {"departments/", "", 1, ""},
    {"interface/config/devices/", "", 1, ""},
    {"internal/extensions/", "extensions", 1, ""},
    {"internal/messages/", "messages", 1, ""},
    {"internal/posteditems/", "posteditems", 1, ""},
    {"internal/inhouse/", "guests", 0,
     "SELECT Client,RoomName,ResNo,Master,CheckOut,DisplayName,Arrival,Departure FROM 'guests'"},
    {"internal/forecast/", "guests.forecast", 0,
     "SELECT Client,RoomName,ResNo,State,DisplayName,Arrival,Departure,Reported FROM 'guests.forecast'"},
    {"gwy-message", "interface.error", 1, ""},
    {"internal/tablenames/", "sqlite_master", 0, "SELECT name FROM 'sqlite_master' WHERE type='table' or type='view'"},
};

// A trigger row: the table as the registry names it, the event passed to TriggerFunction and the
// write kind it fires for.
struct TTriggerEntry {
    const char* Table;
    int32_t Event;
    int32_t Kind;
};

// Every row has kind 0, which GetTrigger matches for updates and inserts; deletes pass kind 1 and
// fire none of these.
constexpr TTriggerEntry kTriggers[] = {
    {"pos.articles", 11024, 0},    {"mappings.payment", 11021, 0},      {"mappings.productgroup", 11025, 0},
    {"mappings.cashregister", 11022, 0}, {"mappings.device", 11020, 0}, {"encoders", 11211, 0},
    {"pin.regions", 11210, 0},
};

constexpr const char* kApiPrefix = "api/v1/db/";

// Strips every leading and trailing ch; empty text, or text made only of ch, gives empty text.
// "..pos.outlets." becomes "pos.outlets".
std::string Trimmed(const std::string& text, char ch)
{
    const size_t first = text.find_first_not_of(ch);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(ch) - first + 1);
}

// Api key of a registry path: "/" becomes ".", no leading or trailing dots.
std::string KeyOfPath(const std::string& path) { return Trimmed(Replaced(path, '/', '.'), '.'); }

// The registry table as the registry path form compares it.
std::string Comparable(const std::string& table) { return Replaced(Trimmed(table, '/'), '/', '.'); }

} // namespace

// Peers gets the address of Recorder, which maps a session id to its peer. Tables are registered
// before triggers because RegisterTrigger refuses any table that FindTable does not know.
TGUIDataApi::TGUIDataApi(TGUIInstance* owner)
    : TGUIHandler(owner), Recorder([this](uint64_t id) { return GetSession(id).Peer; }), Peers(&Recorder)
{
    RegisterTables();
    RegisterTriggers();
}

TGUIDataApi::~TGUIDataApi() = default;

void TGUIDataApi::RegisterTables()
{
    if (!Tables)
        Tables = std::make_unique<std::map<std::string, TDbTable>>();
    // Re-registering always starts from an empty map.
    Tables->clear();
    for (const TRegistryEntry& entry : kRegistry)
        RegisterTable(entry.Path, entry.Table, entry.Access, entry.Select);
}

void TGUIDataApi::RegisterTable(const std::string& path, const std::string& table, int32_t access,
                                const std::string& select)
{
    // "pos/outlets/" becomes the key "pos.outlets", which is also its table when the row names
    // none; emplace keeps the first row of a duplicate key.
    const std::string key = KeyOfPath(path);
    Tables->emplace(key, TDbTable{table.empty() ? key : table, select, access});
}

bool TGUIDataApi::IsRegistered(const std::string& key) const { return Tables && Tables->count(key) > 0; }

// A higher level asks more: reads ask for 0 and writes for 1, so read-only rows (0) refuse writes.
bool TGUIDataApi::IsAllowed(const std::string& key, int32_t level) const
{
    if (!Tables)
        return false;
    const auto found = Tables->find(key);
    return found != Tables->end() && found->second.Access >= level;
}

// Unknown keys leave key and select unchanged, so callers go on using the key as a table name.
void TGUIDataApi::ResolveTable(std::string& key, std::string& select) const
{
    if (key.empty() || !Tables)
        return;
    const auto found = Tables->find(key);
    if (found == Tables->end())
        return;
    key = found->second.Table;
    select = found->second.Select;
}

void TGUIDataApi::GetTable(std::string& key) const
{
    std::string select;
    ResolveTable(key, select);
}

// A linear scan in key order that returns the first registered table whose comparable form equals
// table.
std::string TGUIDataApi::FindTable(const std::string& table) const
{
    if (Tables)
        for (const auto& [key, entry] : *Tables)
            if (Comparable(entry.Table) == table)
                return entry.Table;
    return std::string();
}

// Returns the registry key of that table, for example "internal.inhouse" for "guests".
std::string TGUIDataApi::FindPath(const std::string& table) const
{
    if (Tables)
        for (const auto& [key, entry] : *Tables)
            if (Comparable(entry.Table) == table)
                return key;
    return std::string();
}

// Example: "/api/v1/db/pos/outlets/12" gives the text "pos/outlets/12", row 12 and key
// "pos.outlets", and returns "pos/outlets/". A request path without the prefix gives an empty key.
std::string TGUIDataApi::GetDbPath(const THttpIncoming* request, const Json::Value& value, std::string& key,
                                   int32_t& row)
{
    key.clear();
    row = 0;
    std::string text;
    if (request)
        text = request->Path;
    else if (value.isObject() && value["path"].isString())
        text = value["path"].asString();
    // A message's path may also be given relative to the data API ("pos/outlets/").
    const size_t prefix = text.find(kApiPrefix);
    if (prefix != std::string::npos)
        text = text.substr(prefix + std::string(kApiPrefix).size());
    else if (request)
        text.clear();
    // An old page's path may end in "data.json": the path without it is meant.
    if (text.find("/data.json") != std::string::npos)
        text = text.substr(0, text.find("data.json"));
    // Whatever follows the last slash is the row number, with non-digits or nothing reading as 0,
    // so "pos/outlets/" and "pos/outlets/data.json" both give row 0. Without a slash, as in
    // "gwy-message", the whole text is the key and row stays 0.
    const size_t last = text.rfind('/');
    if (last != std::string::npos) {
        row = static_cast<int32_t>(std::strtol(text.c_str() + last + 1, nullptr, 10));
        text.resize(last);
    }
    key = Replaced(text, '/', '.');
    return text + "/";
}

// The body's "rowid" member names the key column, except for the error table, which is always
// keyed by rowid.
std::string TGUIDataApi::GetKeyColumn(const Json::Value& value, const std::string& table)
{
    if (value.isObject() && value["rowid"].isString() && !value["rowid"].asString().empty() &&
        table != "interface.error")
        return value["rowid"].asString();
    return "rowid";
}

// Reading these two tables, or writing values to them, first fires an event through
// TriggerFunction.
void TGUIDataApi::EnsureTable(const std::string& table)
{
    if (table == "mappings.room")
        Owner->TriggerFunction(11203);
    else if (table == "rooms.treatments")
        Owner->TriggerFunction(11200);
}

void TGUIDataApi::RegisterTriggers()
{
    if (!Triggers)
        Triggers = std::make_unique<std::map<std::string, TDbTrigger>>();
    Triggers->clear();
    for (const TTriggerEntry& entry : kTriggers)
        RegisterTrigger(entry.Table, entry.Event, entry.Kind);
}

void TGUIDataApi::RegisterTrigger(const std::string& table, int32_t event, int32_t kind)
{
    if (FindTable(table).empty()) {
        WriteLog("gui: ignore trigger for unknown module: " + table, 7);
        return;
    }
    // A duplicate keeps the first registration.
    if (!Triggers->emplace(table, TDbTrigger{event, kind}).second)
        WriteLog("gui: trigger for module: " + table + " already registered", 7);
}

int32_t TGUIDataApi::GetTrigger(const std::string& table, int32_t kind) const
{
    if (!Triggers)
        return 0;
    const auto found = Triggers->find(table);
    if (found == Triggers->end())
        return 0;
    // Kind 2 fires for every write kind; 0 means no event.
    return found->second.Kind == kind || found->second.Kind == 2 ? found->second.Event : 0;
}

bool TGUIDataApi::IsColumn(const std::string& table, const std::string& column)
{
    // DescribeTable runs first and creates TableInfo when there is a master database, so TableInfo
    // is used only after that succeeded.
    return DescribeTable(table) && TableInfo->HasColumn(table, column);
}

bool TGUIDataApi::DescribeTable(const std::string& table)
{
    TSQLBase* master = Owner->GetMasterDatabase();
    if (!master)
        return false;
    if (!TableInfo)
        TableInfo = std::make_unique<TSQLInfo>(master);
    std::string name = table;
    // A table that is already described is not described again.
    return TableInfo->HasTable(table) || TableInfo->CreateTableInfo(name);
}

xstring TGUIDataApi::GetStartHash(uint32_t waitMs)
{
    TSQLConfig* const config = Owner->GetConfig();
    // The station check needs the config gate within waitMs; without a config or the gate it is
    // skipped.
    if (const gui_data::TDatabaseGate gate(config, waitMs); config && gate.Held()) {
        std::string value;
        config->GetValue("System", "StationNumber", value, "");
        if (value.empty())
            value = std::to_string(Owner->GetDefaultStationNumber());
        // A value that is blank or reads as 0, which includes any text without leading digits,
        // means the station is not configured.
        const size_t start = value.find_first_not_of(" \t\n\v\r\b");
        if (start == std::string::npos || std::strtol(value.c_str() + start, nullptr, 10) == 0)
            return "config.gwy";
    }
    if (Owner->IsRunning() && Owner->HasDeviceError())
        return "config.device";
    return xstring();
}
