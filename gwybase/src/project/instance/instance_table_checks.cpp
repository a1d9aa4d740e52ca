// The registry of table checks and the duplicate check that it drives.
#include <algorithm>
#include <cctype>

#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

// Lower-cases byte by byte through unsigned char, so only single-byte letters change.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Ignores a request with no table, or with neither keys nor range. It creates the registry on
// first use under the lower-cased table name and never adds the same keys and range pair twice.
// Kind becomes 1 when a range is given and 0 otherwise; the id column is always "rowid".
void TInstance::RegisterTableCheck(const std::string& table, const std::string& keys, const std::string& range)
{
    if (table.empty() || (keys.empty() && range.empty()))
        return;
    // Without a master store the table is registered without this existence test.
    if (masterStore_ && !masterStore_->GetConnection()->ExistTable(table))
        return;
    if (!CheckedTables)
        CheckedTables = std::make_unique<std::map<std::string, std::vector<TTableCheck>>>();
    std::vector<TTableCheck>& checks = (*CheckedTables)[Lower(table)];
    const bool known = std::any_of(checks.begin(), checks.end(),
                                   [&](const TTableCheck& check) { return check.Keys == keys && check.Range == range; });
    if (!known)
        checks.push_back(TTableCheck{range.empty() ? 0 : 1, keys, range, "rowid"});
}

// One table may get several entries: Mappings.ProductGroup gets one duplicate check and two range
// checks, all kept because each keys and range pair differs.
void TInstance::RegisterTableChecks()
{
    static const struct {
        const char* table;
        const char* keys;
        const char* range;
    } kChecks[] = {
        {"Mappings.Device", "Device", ""},
        {"Mappings.Room", "DeviceRoom", ""},
        {"Mappings.Payment", "Payment,SubPayment,FromOutlet,ToOutlet", ""},
        {"Pos.Outlets", "Client,Outlet", ""},
        {"Pos.Payments", "Payment", ""},
        {"Pos.Articles", "Device,Article", ""},
        {"Rooms.Treatments", "HalvikRoom", ""},
        {"Mappings.CashRegister", "Client,FromOriginal,ToOriginal", ""},
        {"Mappings.ProductGroup", "FromProductGroup,ToProductGroup,TaxReference,FromOutlet,ToOutlet,Shift", ""},
        {"Mappings.CashRegister", "Client", "FromOriginal,ToOriginal"},
        {"Mappings.Payment", "Payment,SubPayment", "FromOutlet,ToOutlet"},
        {"Mappings.ProductGroup", "TaxReference,FromOutlet,ToOutlet,Shift", "FromProductGroup,ToProductGroup"},
        {"Mappings.ProductGroup", "FromProductGroup,ToProductGroup,TaxReference,Shift", "FromOutlet,ToOutlet"},
        {"Pos.Shifts", "Shift,FromTime,ToTime", ""},
        {"CallCalculation.DistanceZones", "DialledNumber", ""},
        {"CallCalculation.Filters", "DialledNumber", ""},
        {"CallCalculation.Charges", "Rule,PricingRef", ""},
        {"CallCalculation.Pricings", "LineNumber,DistanceZone,TimeZone", ""},
        {"CallCalculation.TimeZones", "DayOfWeek,FromTime,ToTime", ""},
        {"CallCalculation.TimeZones", "DayOfWeek", "FromTime,ToTime"},
        {"Interface.Config.Devices", "DeviceID", ""},
    };
    // Calling this again adds nothing, since known pairs are skipped.
    for (const auto& check : kChecks)
        RegisterTableCheck(check.table, check.keys, check.range);
}

// Left-joins each row to the lowest id of its key group; a row that finds no match there is a
// duplicate. With ids 4 and 9 sharing the same keys, only 9 is reported, and with repair only 9 is
// deleted.
void TInstance::CheckDuplicates(const std::string& table, const std::string& keys, const std::string& id, bool repair,
                                Json::Value* result)
{
    if (!masterStore_ || table.empty() || keys.empty() || id.empty())
        return;
    scope_lock lock(*masterStore_);
    // Every row that is not the first (lowest id) of its group of equal key values.
    const std::string sql = "SELECT '" + table + "'." + id + " as " + id + ",* FROM '" + table + "' " +
        "LEFT OUTER JOIN(SELECT MIN(" + id + ") as " + id + "," + keys + " from '" + table + "' " + "GROUP BY " +
        keys + ") as Keep " + "ON '" + table + "'." + id + "=Keep." + id + " WHERE Keep." + id + " is NULL;";
    SQLite::TSQLResult rows;
    // A failed query or no duplicates ends the check with no findings.
    if (masterStore_->Execute(sql, {}, &rows) != SQLite::kOk || rows.RowCount() == 0)
        return;
    std::string list;
    for (const SQLite::TSQLResult::TRow& row : rows.Rows()) {
        Json::UInt64 rowId = 0;
        for (size_t column = 0; column < row.size(); ++column) {
            // Only non-empty cells named like the id count, so a NULL id from the join side adds
            // nothing; rowId keeps the last match.
            if (row[column].empty() || rows.ColumnNames()[column] != id)
                continue;
            if (repair)
                list += (list.empty() ? "" : ",") + row[column];
            rowId = std::strtoull(row[column].c_str(), nullptr, 10);
        }
        if (result) {
            Json::Value finding;
            finding["type"] = "duplicate entry (check: " + keys + ")";
            // Duplicates carry error 1, against 2 for invalid and 3 for overlapping ranges.
            finding["error"] = 1;
            finding[id] = rowId;
            (*result)[table].append(finding);
        }
    }
    // The lowest id of each key group was never selected, so one row per group survives.
    if (repair && !list.empty())
        masterStore_->Execute(xstring("DELETE FROM '" + table + "' WHERE " + id + " IN (" + list + ");"));
}
