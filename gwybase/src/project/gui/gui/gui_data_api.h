#pragma once
// TGUIDataApi: the generic JSON data API of the web interface over a fixed registry of
// tables (read, update, insert, delete), the consistency warnings of the instance's checks,
// the module triggers after writes, the table export and the start page hint.
//
// Nothing of a request reaches SQL as text: member names must be columns of the table, the
// key column is "rowid" or a column, every value is bound, and a sort is a list of columns.
// Rows of "messages" change only through the dispatcher's queue (TMessages), which refuses
// rows an automate holds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "project/gui/gui/gui_handler.h"
#include "project/gui/gui/gui_peers.h"

namespace gui_data {
class TDatabaseGate;
class TTextPieces;
} // namespace gui_data
class THttpIncoming;
class THttpOutgoingResponse;
class TSQLInfo;
struct TConnectionHandle;
using TWebConnection = TConnectionHandle;

struct TDbTable {
    std::string Table;  // lower case
    std::string Select; // empty: the whole table
    int32_t Access = 0; // 0 read only, 1 read and write
};

struct TDbTrigger {
    int32_t Event = 0; // instance command after a matching write
    int32_t Kind = 0;  // 0 update and insert, 1 delete, 2 all writes
};

class TGUIDataApi : public TGUIHandler {
public:
    // Error list bounds of a read.
    static constexpr size_t MaxErrorRows = 1000;
    static constexpr size_t MaxErrorText = 65000;

    explicit TGUIDataApi(TGUIInstance* owner);
    ~TGUIDataApi() override;

    // --- registry ---
    void RegisterTables();
    void RegisterTable(const std::string& path, const std::string& table, int32_t access, const std::string& select);
    bool IsRegistered(const std::string& key) const;
    bool IsAllowed(const std::string& key, int32_t level) const;
    void ResolveTable(std::string& key, std::string& select) const;
    void GetTable(std::string& key) const;
    std::string FindTable(const std::string& table) const;
    std::string FindPath(const std::string& table) const;
    // The collection path ("pos/outlets/") of a request, or of the message's "path".
    static std::string GetDbPath(const THttpIncoming* request, const Json::Value& value, std::string& key,
                                 int32_t& row);
    static std::string GetKeyColumn(const Json::Value& value, const std::string& table);
    void EnsureTable(const std::string& table);

    // --- reading and checks ---
    // HTTP GET; DbGet also serves the WebSocket (no request, the message carries "path").
    void cbDbGet(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void DbGet(const THttpIncoming* request, Json::Value& answer);
    // HTTP GET whose listing, when it has rows, is written to text as it is read (the answer
    // then stays null); every other answer is the same as cbDbGet's.
    void cbDbGetText(THttpIncoming& request, Json::Value& answer, gui_data::TTextPieces& text, uint64_t sessionId);
    void PostProcessRead(Json::Value& answer, const std::string& table, const std::string& member);
    bool RunChecks(const std::string& table, Json::Value& result);
    bool CollectWarnings(Json::Value& result) const;
    bool CheckAfterWrite(const std::string& table, const std::string& path, Json::Value& answer);
    void CheckModule(Json::Value& message);
    // The start page's hint of a log-in: "config.gwy" without a station id, "config.device"
    // while a device of the running interface has failed, else "". The station id is read
    // only when the database can be had within waitMs: while another user holds it, the
    // hint leaves it out.
    xstring GetStartHash(uint32_t waitMs);

    // --- writing ---
    void RegisterTriggers();
    void RegisterTrigger(const std::string& table, int32_t event, int32_t kind);
    int32_t GetTrigger(const std::string& table, int32_t kind) const;
    void cbDbPost(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbDbDelete(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    // The same without a request: the WebSocket's message is the answer.
    void DbPost(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId);
    void DbDelete(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId);
    void DbUpdate(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId);
    void DbInsert(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId);
    void AfterWrite(const std::string& table, int32_t kind, bool mismatch, uint64_t sessionId);

    // --- export ---
    void cbExport(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);

    // Who hears of writes; the recorder until one is set (null sets the recorder again).
    void SetPeerNotifier(TGUIPeerNotifier* notifier) { Peers = notifier ? notifier : &Recorder; }
    const TGUIPeerRecorder& GetPeerRecorder() const { return Recorder; }

    // What a write names: api key, table, collection path, key column and the URL's row.
    struct TWriteTarget {
        std::string Key;
        std::string Table;
        std::string Path;
        std::string KeyColumn;
        int32_t Row = 0;
    };

protected:
    // With text, a listing with rows goes there and the answer stays null.
    void DbRead(const THttpIncoming* request, Json::Value& answer, gui_data::TTextPieces* text);
    // The common head of the writes: target and key column, and for values the table's
    // columns, with the database taken through the gate; false when answered (busy too).
    bool WriteHead(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId, const char* action,
                   bool withValues, TWriteTarget& target, gui_data::TDatabaseGate& gate);
    // The table's columns are known (read once); creates TableInfo when needed.
    bool DescribeTable(const std::string& table);
    bool IsColumn(const std::string& table, const std::string& column);
    // Success of a write: checks (still through the gate), then with the gate left the
    // notification and the trigger.
    void FinishWrite(Json::Value& answer, const TWriteTarget& target, int32_t kind, bool keepAnswer,
                     uint64_t sessionId, gui_data::TDatabaseGate& gate);

    std::unique_ptr<std::map<std::string, TDbTable>> Tables;
    std::unique_ptr<std::map<std::string, TDbTrigger>> Triggers;
    std::unique_ptr<TSQLInfo> TableInfo;
    TGUIPeerRecorder Recorder;
    TGUIPeerNotifier* Peers;
};
