/*
 * Sets up the call-charge tariff tables and reads them. The constructor creates PostedItems and
 * hands each default tariff table, with its layout and rows, to SQLSchema::CreateWithRows. The
 * readers then run single statements on the shared handle. Prefix look-ups bind the dialled number
 * to ?1 and match DialledNumber as a leading byte sequence. The distance zone is then chosen in
 * C++ as the longest matching prefix.
 */
#include "project/sqlite/sql/sql_callcalc.h"

#include <vector>

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// One default table: its name, its column layout and its rows as ready VALUES lists whose texts
// are already quoted.
struct TDefaultTariff {
    const char* table;
    const SQLite::TColumn* columns;
    std::vector<std::string> rows;
};

// Amounts are texts with a decimal comma.
const TDefaultTariff kDefaultTariffs[] = {
    {"CallCalculation.Filters",
     LayoutCallFilters,
     {"'+',0,'00'", "'0049',0,'0'", "'004989',0,''", "'089',0,''"}},
    {"CallCalculation.DistanceZones",
     LayoutCallDistanceZones,
     {"'-','Default',0", "'0','National',0", "'00','International',0", "'015','Mobile',0", "'016','Mobile',0",
      "'017','Mobile',0", "'0800','CallThrough',120"}},
    {"CallCalculation.TimeZones",
     LayoutCallTimeZones,
     {"8,2200,2359,'Night'", "8,0,559,'Night'", "8,600,2159,'Day'", "9,0,2359,'Weekend'", "10,0,2359,''"}},
    {"CallCalculation.Pricings",
     LayoutCallPricings,
     {"1,0,'Mobile','',10,'5,00',0", "2,0,'International','',60,'2,50',0", "3,0,'National','Day',10,'1,50',0",
      "4,0,'National','Night',10,'0,50',0", "5,0,'National','Weekend',10,'0,10',0",
      "6,0,'CallThrough','',0,'5,00',1", "7,1,'National','',60,'0,50',1"}},
    {"CallCalculation.Charges",
     LayoutCallCharges,
     {"'15','0,50',1,1,'Mobile Rule 1'", "'15','0,30',2,1,'Mobile Rule 2'", "'0','0,10',3,1,'Mobile Rule 3'",
      "'60','1,50',1,2,'International Rule 1'", "'120','1,00',2,2,'International Rule 2'",
      "'0','0,50',3,2,'International Rule 3'", "'0','0,45',1,3,'National Rule'", "'0','0,35',1,4,'National Rule'",
      "'0','0,10',1,5,'National Rule'"}},
};

// Rows of a prefix table whose prefix begins the number bound to ?1, in row order. Prefix
// and number are compared as the bytes of their texts, whatever a value's type, as the
// callers compare them.
std::string PrefixRowsOf(const char* table, const char* columns, const char* where)
{
    // instr returning 1 means the prefix starts the number. For number 08912, prefix 089 matches
    // but 0891234 does not. Casting both sides to BLOB compares bytes, so a prefix stored as an
    // integer is compared by its text form.
    return std::string("SELECT ") + columns + " FROM '" + table +
           "' WHERE instr(CAST(?1 AS BLOB),CAST(DialledNumber AS BLOB))=1 AND " + where + " ORDER BY rowid;";
}

constexpr const char* kFilters = "CallCalculation.Filters";
constexpr const char* kDistanceZones = "CallCalculation.DistanceZones";
// Rows without a prefix are left out, as are rows whose ReplaceWith equals their DialledNumber.
constexpr const char* kFilterRows = "DialledNumber NOT NULL AND DialledNumber!=ReplaceWith";
constexpr const char* kZoneRows = "DialledNumber NOT NULL AND DistanceZone NOT NULL";

} // namespace

TSQLCallCalc::TSQLCallCalc(TSQLBase* master) : TSQLBase(master)
{
    // When the master is not open, neither the tables nor their default rows are created.
    if (!IsConnected())
        return;
    SQLSchema::CreateMissing(*Connection, "PostedItems", LayoutPostedItems);
    for (const TDefaultTariff& tariff : kDefaultTariffs)
        SQLSchema::CreateWithRows(*this, tariff.table, tariff.columns, tariff.rows);
}

void TSQLCallCalc::PurgeCharges()
{
    if (IsConnected())
        Connection->Exec("DELETE FROM 'CallCalculation.Charges' where PricingRef not in (SELECT Ref FROM "
                         "'CallCalculation.Pricings');");
}

bool TSQLCallCalc::GetFilters(SQLite::TSQLResult& result)
{
    if (!IsConnected())
        return false;
    result = Connection->Query(std::string("SELECT * FROM '") + kFilters + "' WHERE " + kFilterRows + ";");
    return result.RowCount() > 0;
}

bool TSQLCallCalc::GetFiltersOf(const std::string& number, SQLite::TSQLResult& result)
{
    // Cleared first, so a caller that is not connected never sees an earlier result.
    result = SQLite::TSQLResult();
    if (!IsConnected())
        return false;
    // Built once, on the first call; the number is bound to ?1, so the statement text never
    // changes.
    static const std::string kSql = PrefixRowsOf(kFilters, "*", kFilterRows);
    result = Connection->Query(kSql, {number});
    return result.RowCount() > 0;
}

int64_t TSQLCallCalc::CountFilters()
{
    if (!IsConnected())
        return 0;
    static const std::string kSql = std::string("SELECT count(*) FROM '") + kFilters + "' WHERE " + kFilterRows + ";";
    // The count comes back as the text of the first cell, and SQLSchema::Number turns it into a
    // number.
    return SQLSchema::Number(Connection->Query(kSql).Get(0));
}

bool TSQLCallCalc::GetDistanceZone(const std::string& number, xstring& zone, int32_t& threshold)
{
    zone.clear();
    if (!IsConnected() || number.empty())
        return false;
    static const std::string kSql = PrefixRowsOf(kDistanceZones, "DialledNumber,DistanceZone,Threshold", kZoneRows);
    const SQLite::TSQLResult result = Connection->Query(kSql, {number});
    // Example with the default zones and number 01712345: rows 0 and 017 both match. Row 0 comes
    // first and sets National with best 1. Row 017 is longer, so it replaces that with Mobile and
    // threshold 0.
    bool matched = false;
    size_t best = 0;
    for (const SQLite::TSQLResult::TRow& row : result.Rows()) {
        const std::string& prefix = row[0];
        // compare clamps its length to the number, so it is the size test that rejects a prefix
        // longer than the number.
        if (number.compare(0, prefix.size(), prefix) != 0 || number.size() < prefix.size())
            continue;
        // Only a strictly longer prefix replaces the zone already chosen, so among prefixes of
        // equal length the earliest row wins.
        if (matched && prefix.size() <= best)
            continue;
        zone = row[1];
        threshold = static_cast<int32_t>(SQLSchema::Number(row[2].c_str()));
        best = prefix.size();
        matched = true;
    }
    return matched;
}
