// TGUI: POST interface/config/: the settings write-back. Every posted value is checked
// against its definition and the session's rights first; then all of them are stored in
// one transaction, the action is logged, the other browsers are told and the instance gets
// the commands of the changed groups.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

#include "generic/exception/shared_lock.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

enum class TConversion { Stored, Skipped, OutOfRange };

// The stored text of a posted value; arrays and objects are not stored.
TConversion ValueText(const Json::Value& value, xstring& text)
{
    switch (value.type()) {
    case Json::stringValue:
        text = value.asString();
        return TConversion::Stored;
    case Json::intValue:
    case Json::uintValue:
        // Both integer kinds must fit a signed 32-bit int. A posted 3000000000 arrives as
        // uintValue, fails isInt and is refused as out of range instead of being cut down.
        if (!value.isInt())
            return TConversion::OutOfRange;
        text = std::to_string(value.asInt());
        return TConversion::Stored;
    case Json::booleanValue:
        text = value.asBool() ? "1" : "0";
        return TConversion::Stored;
    // %g keeps six significant digits: 0.5 is stored as "0.5", 1234567.0 as "1.23457e+06".
    case Json::realValue: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", value.asDouble());
        text = buffer;
        return TConversion::Stored;
    }
    case Json::nullValue:
        text.clear();
        return TConversion::Stored;
    // Arrays and objects end here; the caller logs the field and passes over it without refusing
    // the post.
    default:
        return TConversion::Skipped;
    }
}

// The field id: the first member name in byte order; "" for an element without members.
xstring FieldId(const Json::Value& field)
{
    // A field is an object whose member name is the id, e.g. {"station-name": "x"} gives
    // "station-name".
    if (!field.isObject() || field.empty())
        return xstring();
    return field.getMemberNames().front();
}

} // namespace

// Every field is checked before any is written, so the first refused field returns false with
// nothing stored. mask also collects the groups of fields looked at before a refusal; cbSetConfig
// applies it only on true.
bool TGUI::UpdateGWySettings(const Json::Value& fields, uint32_t& mask, uint64_t sessionId,
                             TSettingsRefusal& refusal)
{
    TSQLConfig* config = Owner->GetConfig();
    if (!ConfigMasks || ConfigMasks->empty() || !config) {
        refusal.Code = gui_answer::InternalError;
        return false;
    }
    // section, key name, text
    std::vector<std::tuple<xstring, xstring, xstring>> writes;
    // A null fields value iterates as empty, so the post succeeds with no write and mask
    // unchanged.
    for (const Json::Value& field : fields) {
        const xstring id = FieldId(field);
        // Posted ids separate section and name with '-', the definitions with '.': "station-name"
        // is looked up as "station.name".
        xstring key = id;
        key.Replace("-", ".");
        const auto found = ConfigMasks->find(key);
        const TPlacedItem placed = FindPlacedItem(key);
        if (found == ConfigMasks->end() || !placed.Entry) {
            Log("UpdateGWySettings field '" + key + "' not found", 7);
            continue;
        }
        // The refusal names the posted id, not the dotted key, so the page can mark its own field.
        if (placed.Tab->Internal && !CheckRight(sessionId, TGUIRight::WriteInternalConfig, key)) {
            refusal = {gui_answer::InvalidResource, id, "internal setting"};
            return false;
        }
        mask |= found->second;
        xstring text;
        const TConversion conversion = ValueText(field[std::string(id)], text);
        if (conversion == TConversion::Skipped) {
            Log("UpdateGWySettings unknown data type", 7);
            continue;
        }
        // This reason is sent for an OutOfRange integer; for a value CheckConfigValue refuses, the
        // hint is whatever that call leaves here.
        xstring reason = "out of range";
        if (conversion == TConversion::OutOfRange || !CheckConfigValue(*placed.Entry, text, reason)) {
            refusal = {gui_answer::InvalidData, id, reason};
            return false;
        }
        // The section is the text before the first dot and the name is all after it: "a.b.c"
        // becomes section "a", name "b.c".
        const size_t dot = key.find('.');
        writes.emplace_back(key.substr(0, dot), key.substr(dot + 1), text);
    }
    // The store's lock before the transaction takes the handle: all values or none.
    scope_lock lock(*config);
    TSQLTransaction transaction(*config);
    // With nothing to write, an inactive transaction is no error and the call succeeds.
    if (!writes.empty() && !transaction.IsActive()) {
        refusal.Code = gui_answer::DatabaseFailed;
        return false;
    }
    // The first failing write ends the call before Commit, so the writes before it are never
    // committed here.
    for (const auto& [section, name, text] : writes)
        if (!config->SetValue(section, name, text)) {
            refusal.Code = gui_answer::DatabaseFailed;
            return false;
        }
    if (transaction.IsActive() && !transaction.Commit()) {
        refusal.Code = gui_answer::DatabaseFailed;
        return false;
    }
    return true;
}

// Station, Connector or Restart win: one of two commands runs, chosen by the Database bit, and no
// other group is triggered. Otherwise at most one of Database, CallCharging and PosPostings runs,
// in that priority, followed by each set group of the list below.
void TGUI::ApplySettingChanges(uint32_t mask)
{
    namespace g = config_group;
    if (mask & (g::Station | g::Connector | g::Restart)) {
        if (mask & g::Station)
            Owner->SetCommunicatorChanges(1);
        else if (mask & g::Connector)
            Owner->SetCommunicatorChanges(2);
        Owner->TriggerFunction((mask & g::Database) ? 11118 : 11108, 0);
        return;
    }
    if (mask & g::Database)
        Owner->TriggerFunction(11120, 0);
    else if (mask & g::CallCharging)
        Owner->TriggerFunction(11121, 0);
    else if (mask & g::PosPostings)
        Owner->TriggerFunction(11122, 0);
    // These groups are independent: each set bit fires its own command, in list order.
    const std::pair<uint32_t, int32_t> others[] = {{g::PmsLink, 11119},        {g::WebServer, 13000},
                                                   {g::FileLogging, 14000},    {g::InterfaceFlags, 11117},
                                                   {g::BackgroundWorker, 11127}, {g::Dispatcher, 11134}};
    for (const auto& [bit, command] : others)
        if (mask & bit)
            Owner->TriggerFunction(command, 0);
}

void TGUI::NotifySettingsPeers(Json::Value& message, uint64_t sessionId)
{
    NotifyPeers(message, sessionId);
}

// The request body is parsed into answer, which stands for the request until it is replaced by the
// reply at each exit.
void TGUI::cbSetConfig(THttpIncoming& request, Json::Value& answer, uint64_t sessionId)
{
    std::string failure;
    const bool read = GetJson(&request, answer, &failure);
    if (!failure.empty())
        Log(xstring(failure), 7);
    if (!read || !answer.isObject() || !answer.isMember("data") ||
        !(answer["data"].isArray() || answer["data"].isNull())) {
        answer = Json::Value(Json::objectValue);
        SetAnswer(answer, gui_answer::InvalidData, false);
        return;
    }
    uint32_t mask = 0;
    TSettingsRefusal refusal;
    // Item and hint are sent only when a field was named; internal and database failures carry
    // just the code.
    if (!UpdateGWySettings(answer["data"], mask, sessionId, refusal)) {
        answer = Json::Value(Json::objectValue);
        SetAnswer(answer, refusal.Code, false);
        if (!refusal.Item.empty()) {
            answer["item"] = std::string(refusal.Item);
            answer["hint"] = std::string(refusal.Reason);
        }
        return;
    }
    xstring action = "update interface settings";
    LogSession(action, sessionId);
    // Peers must get the posted fields, so this runs before answer is replaced by the success
    // reply.
    NotifySettingsPeers(answer, sessionId);
    ApplySettingChanges(mask);
    answer = Json::Value(Json::objectValue);
    answer["success"] = true;
}
