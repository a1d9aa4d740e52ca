// TGUIDataApi: reading registered tables, and the warnings of the instance's checks.
#include <json/writer.h>

#include <string>

#include "generic/http/httpincoming.h"
#include "project/dispatcher/messages.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_data_listing.h"
#include "project/gui/gui/gui_data_values.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_info.h"

using gui_data::Replaced;

namespace {

// The table names of the order list and the error list, whose reads are shaped differently below.
constexpr const char* kOrderList = "messages.queuelist.web";
constexpr const char* kErrorList = "interface.error";

// Measures the rows as one-line JSON against the MaxErrorText limit.
std::string CompactText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

void TGUIDataApi::cbDbGet(THttpIncoming& request, Json::Value& answer, uint64_t) { DbGet(&request, answer); }

// The text-capable route: passing the pieces lets DbRead stream a listing instead of building the
// value tree.
void TGUIDataApi::cbDbGetText(THttpIncoming& request, Json::Value& answer, gui_data::TTextPieces& text, uint64_t)
{
    DbRead(&request, answer, &text);
}

void TGUIDataApi::DbGet(const THttpIncoming* request, Json::Value& answer) { DbRead(request, answer, nullptr); }

void TGUIDataApi::DbRead(const THttpIncoming* request, Json::Value& answer, gui_data::TTextPieces* text)
{
    std::string key;
    int32_t row = 0;
    // Fills key from the request path; reads do not use the row number.
    GetDbPath(request, answer, key, row);
    // Level 0 admits every registered path, including read-only ones.
    if (!IsAllowed(key, 0)) {
        WriteLog("gui: db: " + key + " is not registered", 7);
        SetAnswer(answer, gui_answer::DataNone, false);
        return;
    }
    TSQLBase* master = Owner->GetMasterDatabase();
    // The metadata object is created on the first read that has a master database, and it is kept
    // for later writes.
    if (!TableInfo && master)
        TableInfo = std::make_unique<TSQLInfo>(master);
    std::string table = key;
    std::string select;
    // Maps the registry key to its table and its optional fixed SELECT; for an unknown key both
    // stay as they are.
    ResolveTable(table, select);
    EnsureTable(table);
    gui_data::TDatabaseGate gate(master);
    if (!gate.Held()) {
        WriteLog("gui: db: " + table + " not read, database busy", 7);
        gui_data::AnswerBusy(answer);
        return;
    }
    // An order list that is not a view in the database is answered as a successful read without
    // being queried.
    if (table == kOrderList && !gui_data::IsView(master, table)) {
        SetAnswer(answer, gui_answer::DataRead, true);
        return;
    }
    // Only views get a statement here; tables are read with an empty one.
    if (select.empty())
        select = gui_data::WholeTable(master, table);
    // The error list is reshaped after the read; others with rows need no tree.
    if (text && answer.isNull() && master && table != kErrorList &&
        gui_data::WriteListing(*master, TableInfo.get(), table, select, *text))
        return;
    // Reached when no text was offered, when the answer already had content, or when WriteListing
    // refused (several statements, a failed read, no rows); the tree read then fills
    // answer[member].
    std::string member = "data";
    if (!master || !master->QueryTableJson(table, answer, TableInfo.get(), member, select, 0, 0)) {
        WriteLog("gui: db: " + table + " does not exist", 7);
        SetAnswer(answer, gui_answer::DataRefused, false);
        return;
    }
    // The order list's last number comes from the order queue: no database lock is held then.
    gate.Release();
    PostProcessRead(answer, table, member);
    // The default members keep the answer's form even when the query or the post-processing left
    // them out.
    if (!answer.isMember("data"))
        answer["data"] = Json::Value(Json::arrayValue);
    if (!answer.isMember("success"))
        answer["success"] = true;
}

void TGUIDataApi::PostProcessRead(Json::Value& answer, const std::string& table, const std::string& member)
{
    // Only a numeric or boolean total equal to 0 adds "last"; a missing total is null and adds
    // nothing.
    if (table == kOrderList) {
        const Json::Value& total = answer["total"];
        if (total.isNumeric() || total.isBool()) {
            if (total.asDouble() == 0)
                Owner->WithOrderQueue(
                    [&answer](TMessages& messages) { answer["last"] = Json::UInt(messages.GetLastDeleted()); });
        }
        return;
    }
    if (table != kErrorList || !answer.isMember(member) || !answer[member].isArray())
        return;
    // The rows are copied before the member is reset, so an over-limit list is answered with an
    // empty array and success false.
    const Json::Value rows = answer[member];
    answer[member] = Json::Value(Json::arrayValue);
    if (rows.size() > MaxErrorRows || CompactText(rows).size() > MaxErrorText) {
        answer["success"] = false;
        return;
    }
    // Each row becomes {"type":"gwy-message","id":rowid,"attributes":{text,time,level}}, taken
    // from its rowid, Message, TimeStamp and Level columns.
    for (const Json::Value& row : rows) {
        Json::Value item(Json::objectValue);
        item["type"] = "gwy-message";
        item["id"] = row["rowid"];
        item["attributes"]["text"] = row["Message"];
        item["attributes"]["time"] = row["TimeStamp"];
        item["attributes"]["level"] = row["Level"];
        answer[member].append(item);
    }
}

bool TGUIDataApi::RunChecks(const std::string& table, Json::Value& result)
{
    // CheckRanges fills result per table; CollectWarnings turns that into the warning list and
    // reports whether there was any.
    Owner->CheckRanges(table, false, result);
    return CollectWarnings(result);
}

// result maps table names to arrays of findings; names that match no registered table, non-array
// values and findings without a rowid are skipped. For "interface.error" the registry path is
// "gwy-message", so source becomes "gwy-message/" and type "warn-gwy-message"; for "pos.articles"
// the path equals the table and source is "pos/articles/".
bool TGUIDataApi::CollectWarnings(Json::Value& result) const
{
    if (!result.isObject())
        return false;
    Json::Value warnings;
    for (const std::string& name : result.getMemberNames()) {
        std::string table = FindTable(name);
        const Json::Value& findings = result[name];
        if (table.empty() || !findings.isArray())
            continue;
        table = Replaced(table, '.', '/');
        std::string type = Replaced(table, '/', '-');
        const std::string path = Replaced(FindPath(name), '.', '/');
        for (const Json::Value& finding : findings) {
            if (!finding.isObject() || !finding.isMember("rowid"))
                continue;
            Json::Value attributes = finding;
            // The source prefers the registry path when it differs from the table.
            attributes["source"] = (path.empty() || path == table ? table : path) + "/";
            attributes.removeMember("rowid");
            // A finding's own type moves to hint unless a hint is already there, because type
            // names the warning itself.
            if (attributes.isMember("type") && !attributes.isMember("hint")) {
                attributes["hint"] = attributes["type"];
                attributes.removeMember("type");
            }
            if (!path.empty() && path != table)
                type = Replaced(path, '/', '-');
            Json::Value warning(Json::objectValue);
            warning["attributes"] = attributes;
            warning["type"] = "warn-" + type;
            warning["id"] = finding["rowid"];
            warnings.append(warning);
        }
    }
    // warnings stays null unless something was appended, so a false result leaves result
    // untouched.
    if (warnings.isNull())
        return false;
    result = warnings;
    return true;
}

bool TGUIDataApi::CheckAfterWrite(const std::string& table, const std::string& path, Json::Value& answer)
{
    // Unchecked tables count as clean and add nothing to the answer.
    if (!Owner->IsCheckedTable(table))
        return true;
    // Re-entered under the writer's gate; a write through the order queue takes it anew. The
    // stored write stands when the database stays busy: the page's next checks show it.
    const gui_data::TDatabaseGate gate(Owner->GetMasterDatabase());
    if (!gate.Held())
        return true;
    answer["success"] = true;
    // For example "/api/v1/db/pos/outlets/" for the path "pos/outlets/".
    answer["path"] = "/api/v1/db/" + path;
    // type is the table with dashes, or the registry path form when that differs: "guests" gives
    // "warn-internal-inhouse".
    std::string type = Replaced(table, '.', '-');
    const std::string found = Replaced(FindPath(table), '.', '-');
    if (!found.empty() && found != type)
        type = found;
    answer["type"] = "warn-" + type;
    Json::Value result;
    // Warnings mean a mismatch: they are returned in check, and false makes FinishWrite skip the
    // table's trigger.
    if (RunChecks(table, result)) {
        answer["check"] = result;
        return false;
    }
    answer["check"] = true;
    return true;
}

void TGUIDataApi::CheckModule(Json::Value& message)
{
    std::string table;
    // Without a path, the checks run under an empty table name; a given path must be registered
    // and is resolved to its table.
    if (message.isObject() && message["path"].isString() && !message["path"].asString().empty()) {
        std::string key;
        int32_t row = 0;
        GetDbPath(nullptr, message, key, row);
        if (!IsRegistered(key)) {
            message["success"] = false;
            message["note"] = "Invalid Module Path '" + message["path"].asString() + "'.";
            return;
        }
        table = key;
        GetTable(table);
    }
    const gui_data::TDatabaseGate gate(Owner->GetMasterDatabase());
    if (!gate.Held()) {
        gui_data::AnswerBusy(message);
        return;
    }
    Json::Value result;
    if (RunChecks(table, result))
        message["check"] = result;
    else
        message["check"] = true;
    // The type uses the resolved table name as it is, with its dots.
    if (!table.empty())
        message["type"] = "warn-" + table;
    message["success"] = true;
}
