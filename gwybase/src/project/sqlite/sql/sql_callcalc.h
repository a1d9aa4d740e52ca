#pragma once
// The call-charge tariff: dialled-number filters, distance zones, time zones, pricings
// and charge rules. The statements take no object lock: each is one statement on the
// shared handle.
#include <cstdint>
#include <string>

#include "generic/date/xtime.h"
#include "project/automate/callpricing.h"
#include "project/sqlite/sql/sql_base.h"

class TSQLCallCalc : public TSQLBase {
public:
    explicit TSQLCallCalc(TSQLBase* master);

    // Deletes the charges whose pricing no longer exists.
    void PurgeCharges();
    // The filters (DialledNumber, DeleteChars, ReplaceWith) that change a number; true
    // when there are any.
    bool GetFilters(SQLite::TSQLResult& result);
    // The same, only those whose DialledNumber begins the number, in row order.
    bool GetFiltersOf(const std::string& number, SQLite::TSQLResult& result);
    // How many filters GetFilters gives.
    int64_t CountFilters();
    // Distance zone and threshold of the longest DialledNumber prefix of the number; the
    // first row wins between prefixes of equal length.
    bool GetDistanceZone(const std::string& number, xstring& zone, int32_t& threshold);

    // Tariff look-ups.
    // The tariff time zone of a moment: the row of its own weekday, else of the day groups
    // 8 (Monday to Friday), 9 (weekend) or 10 (every day); true when a non-empty zone was found.
    bool GetTimeZone(const xtime& time, xstring& zone);
    // The pricing of a distance zone for a line (its own rows before those of line 0) and a
    // time zone, with its charge steps unless it is base only; true when one was found.
    bool GetPricing(uint32_t line, const std::string& distanceZone, const std::string& timeZone,
                    TCallPricing& pricing);
};
