// The range check and the runner of the registered table checks.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

#include "generic/crypto/murmurhash3.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

// Splits on every comma and keeps empty pieces, with no trimming: "" gives no parts, "a,,b" gives
// {"a","","b"} and "a," gives {"a",""}.
std::vector<std::string> SplitColumns(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        const size_t end = text.find(',', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// One row of a checked table: its id and the two range bounds, each 0 unless a non-empty cell set
// it.
struct TRangeEntry {
    uint32_t id = 0;
    uint32_t lower = 0;
    uint32_t upper = 0;
};

// Parses decimal text with strtoll and narrows it to 32 bits; text that is not a number gives 0.
uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// Both ends are inclusive, so 5 is within [5,9] and so is 9.
bool Within(uint32_t value, const TRangeEntry& other)
{
    return other.lower <= value && value <= other.upper;
}

} // namespace

// Reads the id, key and range columns of every row and groups the rows by their key values. Within
// each group, it reports an inverted range as error 2 and a bound that lies inside another row's
// range as error 3. With repair, it deletes every reported id.
void TInstance::CheckOverlaps(const std::string& table, const std::string& keys, const std::string& range,
                              const std::string& id, bool repair, Json::Value* result)
{
    const TSQLBase* master = GetMasterDatabase();
    if (!master || table.empty() || range.empty() || id.empty())
        return;
    const std::vector<std::string> bounds = SplitColumns(range);
    // The first range column is the lower bound and the second the upper; any further columns are
    // read but ignored.
    if (bounds.size() < 2)
        return;
    const std::vector<std::string> keyColumns = SplitColumns(keys);
    scope_lock lock(*master);
    const std::string sql = "SELECT " + id + "," + (keys.empty() ? "" : keys + ",") + range + " FROM '" + table +
        "'" + (keys.empty() ? "" : " ORDER BY " + keyColumns.front()) + ";";
    SQLite::TSQLResult rows;
    if (GetMasterDatabase()->Execute(sql, {}, &rows) != SQLite::kOk || rows.RowCount() == 0)
        return;

    std::map<uint32_t, std::vector<TRangeEntry>> groups;
    for (const SQLite::TSQLResult::TRow& row : rows.Rows()) {
        TRangeEntry entry;
        std::string key;
        for (size_t column = 0; column < row.size(); ++column) {
            const std::string& name = rows.ColumnNames()[column];
            // An empty cell is skipped, so the matching field keeps its 0.
            if (row[column].empty())
                continue;
            if (name == id)
                entry.id = Number(row[column]);
            else if (name == bounds[0])
                entry.lower = Number(row[column]);
            else if (name == bounds[1])
                entry.upper = Number(row[column]);
            // This is tested apart from the id and bound tests, so a column that is both a key and
            // a bound feeds both.
            if (std::find(keyColumns.begin(), keyColumns.end(), name) != keyColumns.end())
                key += row[column] + "|";
        }
        // Rows with no non-empty key value all fall into group 0. Other rows are keyed by the
        // MurmurHash3 (seed 0) of their values, each followed by "|", e.g. "3|7|".
        const uint32_t group =
            key.empty() ? 0 : XHash().MurmurHash3(key.data(), static_cast<int32_t>(key.size()), 0);
        groups[group].push_back(entry);
    }

    std::string list;
    // With repair, the id joins the delete list once per finding, so it can appear more than once.
    // With a result, a finding goes under result[table].
    const auto report = [&](const TRangeEntry& entry, const std::string& type, int error) {
        if (repair)
            list += (list.empty() ? "" : ",") + std::to_string(entry.id);
        if (result) {
            Json::Value finding;
            finding["type"] = type;
            finding["error"] = error;
            finding[id] = entry.id;
            (*result)[table].append(finding);
        }
    };
    for (const auto& [group, entries] : groups) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const TRangeEntry& entry = entries[i];
            // A lower bound of 0 counts as unset, so [0,5] is never called invalid.
            if (entry.lower != 0 && entry.lower > entry.upper) {
                report(entry, "invalid range", 2);
                continue;
            }
            // Rows with both bounds 0 take no part in the overlap test, either as the entry or,
            // below, as the partner.
            if (entry.lower == 0 && entry.upper == 0)
                continue;
            for (size_t j = 0; j < entries.size(); ++j) {
                const TRangeEntry& other = entries[j];
                if (j == i || (other.lower == 0 && other.upper == 0))
                    continue;
                // Each pair is tested in both directions. For entry [3,8] against [5,10], only 8
                // is inside, giving "max". The partner [5,10] against [3,8] then gives "min",
                // because 5 is inside.
                const bool min = Within(entry.lower, other);
                const bool max = Within(entry.upper, other);
                if (min || max)
                    report(entry, std::string("range overlap (check: ") + (min && max ? "min/max" : min ? "min" : "max") + ")",
                           3);
            }
        }
    }
    // Both sides of an overlap were reported, so both rows are deleted.
    if (repair && !list.empty())
        GetMasterDatabase()->Execute(xstring("DELETE FROM '" + table + "' WHERE " + id + " IN (" + list + ");"));
}

// The table name is lower-cased to match the registry keys; an empty name runs the checks of every
// table. Kind 0 selects the duplicate check and any other kind the overlap check.
void TInstance::CheckRanges(std::string table, bool repair, Json::Value* result)
{
    if (!CheckedTables)
        return;
    std::transform(table.begin(), table.end(), table.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, checks] : *CheckedTables) {
        if (!table.empty() && name != table)
            continue;
        for (const TTableCheck& check : checks) {
            if (check.Kind == 0)
                CheckDuplicates(name, check.Keys, check.Id, repair, result);
            else
                CheckOverlaps(name, check.Keys, check.Range, check.Id, repair, result);
        }
    }
}
