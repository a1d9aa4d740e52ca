#include <string>

#include "project/sqlite/sql/sql_callcalc.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

constexpr int64_t kWeekdays = 8;
constexpr int64_t kWeekend = 9;
constexpr int64_t kEveryDay = 10;

// Whether a row of a day group covers the weekday (Monday 0 .. Sunday 6).
bool GroupCovers(int64_t group, int32_t day)
{
    return (group == kWeekdays && day >= 0 && day <= 4) || (group == kWeekend && (day == 5 || day == 6)) ||
           group == kEveryDay;
}

} // namespace

bool TSQLCallCalc::GetTimeZone(const xtime& time, xstring& zone)
{
    zone.clear();
    if (!IsConnected() || !time.IsValid())
        return false;
    // The clock time becomes an HHMM number, for example 21:45 gives 2145, to be compared with
    // FromTime and ToTime stored in the same form.
    const uint32_t t = static_cast<uint32_t>(SQLSchema::Number(time.Format("%H%M").c_str()));
    const int32_t day = time.DayOfWeek();
    // DayOfWeek>=day in ascending order puts a row of the moment's own weekday first, because the
    // groups 8 to 10 are all larger than 6.
    const SQLite::TSQLResult result = Connection->Query(
        "SELECT TimeZone,DayOfWeek FROM 'CallCalculation.TimeZones' WHERE DayOfWeek>=?1 AND FromTime<=?2 AND "
        "ToTime>=?2 ORDER BY DayOfWeek;",
        {int64_t{day}, int64_t{t}});
    const auto& rows = result.Rows();
    if (rows.empty())
        return false;
    // Example with the default rows, a Tuesday (1) at 2145: no row has DayOfWeek 1. The rows
    // returned are group 8 Day (600-2159), group 9 Weekend and group 10 with an empty zone. Group
    // 8 covers Tuesday, so the zone is Day.
    if (SQLSchema::Number(rows[0][1].c_str()) == day) {
        zone = rows[0][0];
    } else {
        for (const SQLite::TSQLResult::TRow& row : rows) {
            // A covering row with an empty zone leaves zone empty, so the search goes on to the
            // next group.
            if (!zone.empty())
                break;
            if (GroupCovers(SQLSchema::Number(row[1].c_str()), day))
                zone = row[0];
        }
    }
    return !zone.empty();
}

bool TSQLCallCalc::GetPricing(uint32_t line, const std::string& distanceZone, const std::string& timeZone,
                              TCallPricing& pricing)
{
    if (!IsConnected())
        return false;
    static const std::string kOwnLine = "SELECT TimeZone,TimeUnits,BaseCharge,BaseOnly,Ref FROM "
                                        "'CallCalculation.Pricings' WHERE DistanceZone=? AND (LineNumber=? OR "
                                        "LineNumber=0) ORDER BY LineNumber DESC;";
    static const std::string kLineZero = "SELECT TimeZone,TimeUnits,BaseCharge,BaseOnly,Ref FROM "
                                         "'CallCalculation.Pricings' WHERE DistanceZone=? AND (LineNumber=?) ORDER "
                                         "BY LineNumber DESC;";
    const SQLite::TSQLResult result =
        Connection->Query(line != 0 ? kOwnLine : kLineZero, {distanceZone, int64_t{line}});
    const SQLite::TSQLResult::TRow* taken = nullptr;
    for (const SQLite::TSQLResult::TRow& row : result.Rows())
        if (row[0].empty() || row[0] == timeZone) {
            taken = &row;
            break;
        }
    if (!taken)
        return false;
    const SQLite::TSQLResult::TRow& row = *taken;
    pricing.DistanceZone = distanceZone;
    pricing.TimeZone = timeZone;
    pricing.TimeUnits = static_cast<int32_t>(SQLSchema::Number(row[1].c_str()));
    pricing.BaseCharge.FromString(row[2]);
    pricing.BaseOnly = SQLSchema::Number(row[3].c_str()) != 0;
    if (pricing.BaseOnly)
        return true;
    const SQLite::TSQLResult charges = Connection->Query(
        "SELECT TimeUnits,Charge FROM 'CallCalculation.Charges' WHERE PricingRef=? ORDER BY Rule;",
        {SQLSchema::Number(row[4].c_str())});
    for (const SQLite::TSQLResult::TRow& charge : charges.Rows()) {
        // Steps are appended in Rule order, one unit count and one amount per row, so ChargeUnits
        // and Charges grow together.
        pricing.ChargeUnits.push_back(static_cast<int32_t>(SQLSchema::Number(charge[0].c_str())));
        TDecimal amount;
        amount.FromString(charge[1]);
        pricing.Charges.push_back(amount);
    }
    return true;
}
