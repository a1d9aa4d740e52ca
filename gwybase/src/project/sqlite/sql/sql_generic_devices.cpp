/*
 * Stores device configurations in table Interface.Config.Devices, turns them into JSON objects,
 * and records posted items in table PostedItems. Rows are read through kDeviceColumns, and
 * DeviceObject depends on its column order (ID, name, config, rBox). SaveDevice writes
 * configurations as compact JSON text, and stored texts are parsed leniently so that rows written
 * with single quotes can still be read. Each TSQLGeneric method takes the object's lock and
 * returns false or does nothing when not connected.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

// The caller appends the condition; the column order here is the index order DeviceObject reads.
const char* const kDeviceColumns = "SELECT DeviceID,DeviceName,Config,rBox FROM 'Interface.Config.Devices' WHERE ";

bool ParseJson(const std::string& text, Json::Value& value)
{
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parse errors are not collected; only the success flag is passed on.
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
}

// Parses a stored JSON text as it is; only a text that does not parse so is read again with its
// single quotes taken as double quotes (rows written with single-quoted strings). An apostrophe
// inside a string of a stored JSON text stays as it is.
bool ParseStored(std::string text, Json::Value& value)
{
    if (ParseJson(text, value))
        return true;
    // For example, {'a':'b'} parses only on this second pass, as {"a":"b"}.
    std::replace(text.begin(), text.end(), '\'', '"');
    return ParseJson(text, value);
}

Json::Value DeviceObject(const SQLite::TSQLResult::TRow& row)
{
    Json::Value device(Json::objectValue);
    // The DeviceID text becomes a JSON integer. The Config and Rat keys are set only when their
    // texts parse, so an object may lack them.
    device["ID"] = static_cast<Json::Int64>(SQLSchema::Number(row[0].c_str()));
    device["Name"] = row[1];
    Json::Value parsed;
    if (ParseStored(row[2], parsed))
        device["Config"] = parsed;
    if (ParseStored(row[3], parsed))
        device["Rat"] = parsed;
    return device;
}

// Compact JSON text without a trailing line feed.
std::string CompactText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes writeString emit the value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

bool TSQLGeneric::GetDevices(Json::Value& devices)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    const SQLite::TSQLResult result = Connection->Query(std::string(kDeviceColumns) + "DeviceID > 0;");
    // With no rows, devices is left as it was and false is returned.
    if (result.Rows().empty())
        return false;
    devices = Json::Value(Json::arrayValue);
    for (const SQLite::TSQLResult::TRow& row : result.Rows())
        devices.append(DeviceObject(row));
    return true;
}

bool TSQLGeneric::GetDevice(uint32_t deviceId, Json::Value& device)
{
    scope_lock lock(*this);
    if (!IsConnected() || deviceId == 0)
        return false;
    const SQLite::TSQLResult result =
        Connection->Query(std::string(kDeviceColumns) + "DeviceID=" + std::to_string(deviceId) + ";");
    if (result.Rows().empty())
        return false;
    // device is filled even when false is returned; false here means the stored Config text did
    // not parse.
    device = DeviceObject(result.Rows().front());
    return device.isMember("Config");
}

bool TSQLGeneric::SaveDevice(uint32_t deviceId, const std::string& name, const Json::Value& config,
                             const Json::Value& rbox)
{
    scope_lock lock(*this);
    if (!IsConnected() || deviceId == 0 || config.isNull())
        return false;
    const std::string configText = CompactText(config);
    // A null rbox is stored as an empty text.
    const std::string rboxText = rbox.isNull() ? std::string() : CompactText(rbox);
    const std::string n = std::to_string(deviceId);
    // A failed insert must not leave the device deleted.
    TSQLTransaction transaction(*this);
    if (!transaction.IsActive())
        return false;
    // Delete and insert go in one Exec so the device row is replaced as a whole. The numeric ID is
    // written into the statement, while the name and texts are bound.
    if (Connection->Exec("DELETE FROM 'Interface.Config.Devices' WHERE DeviceID=" + n +
                             ";INSERT INTO 'Interface.Config.Devices' (DeviceID,DeviceName,Config,rBox) VALUES (" + n +
                             ",?,?,?);",
                         {name, configText, rboxText}) != SQLite::kOk)
        return false;
    return transaction.Commit();
}

bool TSQLGeneric::DeleteDevice(uint32_t deviceId)
{
    scope_lock lock(*this);
    if (!IsConnected() || deviceId == 0)
        return false;
    return Connection->Exec("DELETE FROM 'Interface.Config.Devices' WHERE DeviceID=" + std::to_string(deviceId) +
                            ";") == SQLite::kOk;
}

void TSQLGeneric::AddPostedItem(int32_t client, const std::string& roomName, uint32_t resNo, const TPostedItem& item)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    // An invalid time stamp is replaced by xtime(true), so each row gets a formatted time.
    xtime posted(item.TimeStamp);
    if (!posted.IsValid())
        posted = xtime(true);
    // Numbers are written into the statement as decimal text, with HalvikRef and Quantity as
    // unsigned 32-bit values. The room name, total, time and command are bound, in that order, to
    // the four placeholders.
    Connection->Exec("INSERT INTO 'PostedItems' (Client,RoomName,ResNo,HalvikRef,Total,Quantity,TimeStamp,Command) "
                     "VALUES (" +
                         std::to_string(client) + ",?," + std::to_string(resNo) + "," +
                         std::to_string(static_cast<uint32_t>(item.HalvikRef)) + ",?," +
                         std::to_string(static_cast<uint32_t>(item.Quantity)) + ",?,?);",
                     {roomName, std::string(item.Total.ToString(true)),
                      std::string(posted.Format("%Y.%m.%d %H%:%M%:%S.%s")), std::string(item.Command)});
}
