// TGUI: the settings the form does not hold: the device configuration (its table and first
// device, POST interface/config/devices/) and the web account (POST interface/account/).
#include <cctype>

#include <json/writer.h>

#include "generic/crypto/md5.h"
#include "generic/user/xuser.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Table that InitDeviceConfig creates and fills only when it does not exist yet; the INSERT there
// spells the same name out in its SQL.
constexpr const char* DevicesTable = "Interface.Config.Devices";

// A folder text of a device: no ".." step and no control characters. An absent member passes.
bool IsFolderMember(const Json::Value& config, const char* name)
{
    if (!config.isMember(name))
        return true;
    const Json::Value& value = config[name];
    if (!value.isString())
        return false;
    const std::string path = value.asString();
    size_t start = 0;
    // The loop runs one step past the end so that the last segment is checked too, and both "/"
    // and "\\" end a segment; "a/../b" is refused at its second separator, while "a..b", "..." and
    // "a/..b" pass because no segment is exactly two dots.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && static_cast<unsigned char>(path[i]) < 0x20)
            return false;
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (path.compare(start, i - start, "..") == 0 && i - start == 2)
                return false;
            start = i + 1;
        }
    }
    return true;
}

// With clear left true the answer becomes an empty object before the code is set; with false, the
// members already in it (the parsed request) stay beside the code and the hint.
void Refuse(Json::Value& answer, int32_t code, const char* hint, bool clear = true)
{
    if (clear)
        answer = Json::Value(Json::objectValue);
    SetAnswer(answer, code, false);
    if (hint)
        answer["hint"] = hint;
}

// A missing or non-string member gives an empty text, so callers only need to test for empty.
xstring MemberText(const Json::Value& document, const char* name)
{
    const Json::Value& value = document[name];
    return value.isString() ? xstring(value.asString()) : xstring();
}

// Only a JSON true counts: "true" as a string or 1 as a number reads as false.
bool MemberFlag(const Json::Value& document, const char* name)
{
    const Json::Value& value = document[name];
    return value.isBool() && value.asBool();
}

// The request body as JSON; a body that does not parse leaves a debug line.
bool ReadJsonBody(TGUI& gui, const THttpIncoming& request, Json::Value& answer)
{
    // The parsed body lands in answer, which the callers then read as the request before they
    // overwrite it with their reply; the parser's message is logged at level 7.
    std::string failure;
    const bool read = GetJson(&request, answer, &failure);
    if (!failure.empty())
        gui.Log(xstring(failure), 7);
    return read;
}

} // namespace

// Nothing happens without a connected database and a config, or when the table already exists, so
// the default device row is written only by the call that creates the table.
void TGUI::InitDeviceConfig()
{
    TSQLConfig* config = Owner->GetConfig();
    TSQLGeneric* database = Owner->GetGeneric();
    if (!config || !database || !database->IsConnected())
        return;
    SQLite::TSQLBaseConnection* connection = database->GetConnection();
    if (connection->ExistTable(DevicesTable))
        return;
    connection->CreateTable(DevicesTable, LayoutInterfaceConfigDevices, false);

    Json::Value device;
    device["CommunicatorID"] = 1;
    device["LogLevel"] = 1;
    xstring jid;
    config->GetString("Config", "JID", jid, "");
    device["JID"] = std::string(jid);
    device["DeviceType"] = 1;
    xstring local;
    config->Get<xstring>("Config", "LocalDataPath", local, xstring());
    // An empty LocalDataPath setting falls back to the program's path; RemotePath falls back to
    // "c:/tmp/".
    device["LocalPath"] = std::string(local.empty() ? Owner->GetProgramPath() : local);
    xstring remote;
    config->GetString("Config", "RemoteDataPath", remote, "c:/tmp/");
    device["RemotePath"] = std::string(remote);
    Json::StreamWriterBuilder writer;
    // No indentation gives the JSON on a single line.
    writer["indentation"] = "";
    xstring text = Json::writeString(writer, device);
    // Readers turn every apostrophe into a double quote: one inside a value travels escaped.
    text.Replace("'", "\\u0027");
    text.Replace("\"", "'");
    // The settings' texts reach SQL as a bound value.
    database->Execute("INSERT INTO 'Interface.Config.Devices' (DeviceID,DeviceName,Config,rBox) "
                      "VALUES (1,'file device',?,'');",
                      SQLite::TSQLParams{std::string(text)});
}

void TGUI::cbSetDevice(THttpIncoming& request, Json::Value& answer, uint64_t sessionId)
{
    if (!ReadJsonBody(*this, request, answer) || !answer.isObject() || !answer["device"].isArray() ||
        answer["device"].empty()) {
        Refuse(answer, gui_answer::InvalidData, nullptr);
        return;
    }
    // Only the first element of "device" is used. It is a copy, so id, config and rbox stay valid
    // while answer is changed.
    const Json::Value device = answer["device"][0];
    const Json::Value& id = device.isObject() ? device["DeviceId"] : Json::Value::nullSingleton();
    // A negative or too large number is refused like a missing one.
    if (!id.isNumeric() || !id.isConvertibleTo(Json::uintValue) || id.asUInt() == 0) {
        Refuse(answer, gui_answer::InvalidData, "DeviceId missing or zero", false);
        return;
    }
    const uint32_t deviceId = id.asUInt();
    const xstring name = MemberText(device, "DeviceName");
    // Config must be an object; rBox, below, is optional, and anything but an object is saved as
    // null.
    const Json::Value config = device["Config"].isObject() ? device["Config"] : Json::Value();
    if (config.isNull()) {
        Refuse(answer, gui_answer::InvalidData, "Config object missing", false);
        return;
    }
    if (!IsFolderMember(config, "LocalPath") || !IsFolderMember(config, "RemotePath")) {
        Refuse(answer, gui_answer::InvalidData, "LocalPath or RemotePath is not a folder", false);
        return;
    }
    const Json::Value rbox = device["rBox"].isObject() ? device["rBox"] : Json::Value();
    TSQLGeneric* database = Owner->GetGeneric();
    if (!database || !database->SaveDevice(deviceId, name, config, rbox)) {
        // Only this refusal clears the answer; the ones above keep the request in it.
        Refuse(answer, gui_answer::DatabaseFailed, "set device config failed");
        return;
    }
    xstring action = "update device settings";
    LogSession(action, sessionId);
    // Peers are told while answer still holds the request; only afterwards is the reply cut down
    // to success.
    NotifySettingsPeers(answer, sessionId);
    Owner->TriggerFunction(11123, 0);
    answer = Json::Value(Json::objectValue);
    answer["success"] = true;
}

void TGUI::cbSetAccount(THttpIncoming& request, Json::Value& answer, uint64_t sessionId)
{
    if (!ReadJsonBody(*this, request, answer) || !answer.isObject()) {
        Refuse(answer, gui_answer::InvalidData, nullptr);
        return;
    }
    // Every request member is read before the answer is cleared. With both flags set, clear wins,
    // because it returns before the set path.
    const bool clear = MemberFlag(answer, "clear");
    const bool set = MemberFlag(answer, "set");
    const xstring user = MemberText(answer, "user");
    xstring digest = MemberText(answer, "pwd");
    answer = Json::Value(Json::objectValue);
    if (!clear && !set)
        return Refuse(answer, gui_answer::InvalidData, "unknown action");
    if (user.empty())
        return Refuse(answer, gui_answer::InvalidData, "missing user");
    const TSession session = GetSession(sessionId);
    // A session may not change the account it is logged in as, and a day-account session (one with
    // a valid Expires) may not change any account.
    if (session.UserName == user || session.Expires.IsValid())
        return Refuse(answer, gui_answer::InvalidData, "nice try");
    xstring storedUser;
    xstring storedHash;
    // When a web account is stored, only that same user may be cleared or replaced; with none
    // stored, any name passes here.
    if (GetWebAccount(storedUser, storedHash)) {
        if (storedUser != user)
            return Refuse(answer, gui_answer::InvalidData, "user mismatch");
        RemoveUser(Users.get(), storedUser);
        if (TSQLConfig* config = Owner->GetConfig())
            config->Delete("WebAccess", "User");
    }
    if (clear) {
        answer["success"] = true;
        return;
    }
    // The password digest is upper-cased before the empty check, so "ab12" and "AB12" become the
    // same stored hash.
    for (char& c : digest)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (digest.empty())
        return Refuse(answer, gui_answer::InvalidData, "missing pwd");
    // A copy, because SetWebAccount rewrites its arguments; the reply reports the name as sent,
    // not the lower-cased stored form.
    xstring name = user;
    if (!SetWebAccount(name, digest))
        return Refuse(answer, gui_answer::InvalidData, nullptr);
    answer["success"] = true;
    answer["user"] = std::string(user);
}

// Rewrites both arguments in place. For "Front:Desk" with digest "AB12", the user becomes
// "frontdesk" and the digest becomes the MD5 hex of "frontdeskAB12". The setting is
// "frontdesk:<hex>"; removing ":" from the name keeps GetWebAccount's cut at the first ":"
// correct.
bool TGUI::SetWebAccount(xstring& user, xstring& digest)
{
    TSQLConfig* config = Owner->GetConfig();
    if (!Users || !config || user.empty() || digest.empty())
        return false;
    user.Replace(":", "");
    user.ToLower();
    digest = MD5(user + digest).HexDigest();
    xstring storedUser;
    xstring storedHash;
    const bool stored = GetWebAccount(storedUser, storedHash);
    // The same account stored already returns true without touching the user list or the setting.
    if (stored && storedUser == user && storedHash == digest)
        return true;
    if (stored)
        RemoveUser(Users.get(), storedUser);
    // The setting is written only after the user list took the account.
    if (!AddUser(Users.get(), user, digest, USER_ROLE_WEB))
        return false;
    config->SetValue("WebAccess", "User", user + ":" + digest);
    return true;
}
