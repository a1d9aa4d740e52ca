#pragma once
// Clients, connector registrations, the error table and the end-of-day history.
#include <cstdint>
#include <string>
#include <vector>

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_base.h"

class TSQLGeneric : public TSQLBase {
public:
    explicit TSQLGeneric(TSQLBase* master);

    // Enables every client above 0.
    void EnableAllClients();
    // The lowest (enabled) client; false, client unchanged, when there is none or it is 0.
    bool GetFirstClient(int32_t& client, bool includeDisabled);
    // The enabled clients other than 0 followed by a terminating 0; false, list unchanged,
    // when there are none.
    bool GetClients(std::vector<int32_t>& clients);
    bool HasSeveralClients();

    // The usual end-of-day time "%H:%M" from the three earliest end-of-day offsets.
    bool GetEndOfDayTime(xstring& out);
    // Records an end of day now for the PMS business date "YYYYMMDD".
    void AddEndOfDay(const std::string& pmsDate);
    // The same for an end of day at the given moment.
    void AddEndOfDay(const std::string& pmsDate, const xtime& moment);

    // Adds a row to the error table; the texts are stored as given.
    void AddError(const std::string& level, const std::string& message);
    // Rows of the error table; 0 when it is missing.
    int32_t GetErrorCount();

    // Deletes the posted items of reservations not in house (only those older than
    // notCheckedInBefore when valid), and every item older than allBefore when valid.
    void PurgePostedItems(const xtime& notCheckedInBefore, const xtime& allBefore);

private:
    SQLite::TSQLResult EnabledClients();
};

// Minutes between an end of day at `moment` for the business date starting at
// `businessDate` and the midnight on its far side; false when they lie too far apart.
bool EndOfDayOffset(const xtime& businessDate, const xtime& moment, int64_t& offset);
