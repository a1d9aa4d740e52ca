/*
 * Creates the four mapping tables, each with a fallback row whose code 0 stands for any value, and
 * drops Mappings.LanguageCode. It then answers lookups of a device's room and TAA under the
 * object's lock.
 */
#include "project/sqlite/sql/sql_mappings.h"

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

struct TDefaultMapping {
    const char* table;
    const SQLite::TColumn* columns;
    const char* values;
};

// The fallback row of each mapping table.
const TDefaultMapping kDefaultMappings[] = {
    {"Mappings.Device", LayoutMappingsDevice, "0,9999,'Default TAA'"},
    {"Mappings.ProductGroup", LayoutMappingsProductGroup, "0,0,0,0,0,0,9999,'Default TAA'"},
    {"Mappings.Payment", LayoutMappingsPayment, "0,0,0,0,999,'Default Payment'"},
    {"Mappings.CashRegister", LayoutMappingsCashRegister, "0,0,0,99,'Default CashRegister'"},
};

} // namespace

TSQLMappings::TSQLMappings(TSQLBase* master) : TSQLBase(master)
{
    if (!IsConnected())
        return;
    for (const TDefaultMapping& mapping : kDefaultMappings)
        SQLSchema::CreateWithRows(*this, mapping.table, mapping.columns, {mapping.values});
    SQLSchema::DropExisting(*Connection, "Mappings.LanguageCode");
}

void TSQLMappings::GetDeviceRoom(const std::string& halvikRoom, xstring& deviceRoom)
{
    scope_lock lock(*this);
    // Set before the checks, so every early return leaves the unmapped room name.
    deviceRoom = halvikRoom;
    // Mappings.Room is not created by the constructor, so its absence is tested before querying.
    if (!IsConnected() || !Connection->ExistTable("Mappings.Room"))
        return;
    if (const auto value = SQLSchema::FirstValue(
            *Connection, "SELECT DeviceRoom FROM 'Mappings.Room' WHERE HalvikRoom=? LIMIT 1;", {halvikRoom}))
        deviceRoom = *value;
}

uint32_t TSQLMappings::GetDeviceTAA(uint32_t device)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return 0;
    // Device DESC puts an exact row ahead of the device-0 fallback. For device 5 with rows 5 and
    // 0, the row of 5 wins; with only row 0, the default TAA 9999 comes back.
    const auto taa = SQLSchema::FirstValue(*Connection, "SELECT TAA FROM 'Mappings.Device' WHERE Device=" +
                                                            std::to_string(device) +
                                                            " OR Device=0 ORDER BY Device DESC LIMIT 1;");
    return taa ? static_cast<uint32_t>(SQLSchema::Number(taa->c_str())) : 0;
}
