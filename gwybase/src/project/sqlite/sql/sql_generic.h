#pragma once
// Clients, connector registrations, the error table and the end-of-day history.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "generic/date/xtime.h"
#include "generic/socket/connectionhandle.h"
#include "project/automate/posteditem.h"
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
    // The same on a connection, for a caller inside a transaction; true when stored.
    static bool AddError(SQLite::TSQLBaseConnection& connection, const std::string& level,
                         const std::string& message);
    // Rows of the error table; 0 when it is missing.
    int32_t GetErrorCount();

    // Deletes the posted items of reservations not in house (only those older than
    // notCheckedInBefore when valid), and every item older than allBefore when valid.
    void PurgePostedItems(const xtime& notCheckedInBefore, const xtime& allBefore);

    // Clients served by the interface.
    // True when the client (not 0) has an enabled row.
    bool IsClientEnabled(int32_t client);
    void SetClientDisabled(int32_t client, bool disabled);
    // Moves the client to the next higher (enabled) client, 0 when none; true when not 0.
    bool GetNextClient(int32_t& client, bool includeDisabled);
    // Records a client from its log-in; a changed hotel name enables it again. False only
    // when the row was already up to date.
    bool RegisterClient(int32_t client, const std::string& hotel);

    // Connected connectors, one row per link: a row is kept by the link's handle (its
    // descriptor number is only shown); false, nothing stored, when the link has a row.
    bool AddConnector(uint32_t cid, const TConnectionHandle& link, const std::string& ip, const std::string& uuid,
                      const std::string& machine, const std::string& version, uint16_t port, bool ssl);
    // The row of the link that ended; nothing when it has none.
    void DeleteConnector(const TConnectionHandle& link);
    // Every row of the UUID, or only that of the connector id when it is not 0.
    void DeleteConnectorByUUID(const std::string& uuid, uint32_t cid);
    // Every row: registrations never outlive a start.
    void ClearConnectors();
    bool GetConnectorVersion(uint32_t cid, xstring& version);

    // Configured devices as JSON objects {"ID", "Name", "Config", "Rat"}.
    bool GetDevices(Json::Value& devices);
    bool GetDevice(uint32_t deviceId, Json::Value& device);
    // Replaces the device's row.
    bool SaveDevice(uint32_t deviceId, const std::string& name, const Json::Value& config, const Json::Value& rbox);
    bool DeleteDevice(uint32_t deviceId);

    // Records a posting sent to the PMS.
    void AddPostedItem(int32_t client, const std::string& roomName, uint32_t resNo, const TPostedItem& item);

private:
    SQLite::TSQLResult EnabledClients();

    // The row id of each link's row, under the object lock.
    std::map<TConnectionHandle, int64_t> connectorRows_;
};

// Minutes between an end of day at `moment` for the business date starting at
// `businessDate` and the midnight on its far side; false when they lie too far apart.
bool EndOfDayOffset(const xtime& businessDate, const xtime& moment, int64_t& offset);
