#pragma once
// The call-charge tariff: dialled-number filters, distance zones, time zones, pricings
// and charge rules. The statements take no object lock: each is one statement on the
// shared handle.
#include <cstdint>
#include <string>

#include "project/sqlite/sql/sql_base.h"

class TSQLCallCalc : public TSQLBase {
public:
    explicit TSQLCallCalc(TSQLBase* master);

    // Deletes the charges whose pricing no longer exists.
    void PurgeCharges();
    // The filters (DialledNumber, DeleteChars, ReplaceWith) that change a number; true
    // when there are any.
    bool GetFilters(SQLite::TSQLResult& result);
    // Distance zone and threshold of the longest DialledNumber prefix of the number; the
    // first row wins between prefixes of equal length.
    bool GetDistanceZone(const std::string& number, xstring& zone, int32_t& threshold);
};
