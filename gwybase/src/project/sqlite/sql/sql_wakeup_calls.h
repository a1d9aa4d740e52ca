#pragma once
// The wake-up calls of the rooms (table WakeupCalls).
#include <cstdint>

#include "project/automate/wakeupcall.h"
#include "project/sqlite/sql/sql_base.h"

class TSQLWakeupCalls : public TSQLBase {
public:
    explicit TSQLWakeupCalls(TSQLBase* master);

    // Rewrites every call of the room (Performed back to 0), or inserts one.
    void SetWakeupCall(int32_t client, const xstring& roomName, const TWakeupCall& call);
    // The room's call due first: WakeNumber and WakeUpTime; true when the room has one.
    bool GetWakeupCall(int32_t client, const xstring& roomName, bool& performed, TWakeupCall& call);
    void SetPerformed(int32_t client, const xstring& roomName);
    void SetPerformedFlag(int32_t client, const xstring& roomName, bool performed);
    void DeleteWakeupCalls(int32_t client, const xstring& roomName);

private:
    // The connection when the room's statements may run.
    SQLite::TSQLBaseConnection* RoomConnection(int32_t client, const xstring& roomName) const;
};
