// TGUIDataApi: updates, inserts and deletes of registered tables.
#include <cstdlib>
#include <string>

#include "generic/exception/shared_lock.h"
#include "generic/http/httpincoming.h"
#include "project/dispatcher/messages.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_data_values.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_info.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

using SQLite::QuoteIdentifier;

// The order table, whose writes go through the dispatcher's queue when there is one.
constexpr const char* kOrders = "messages";

// One write statement and what goes with it.
struct TWriteStatement {
    std::string Sql;
    SQLite::TSQLParams Params;
    // The rows it changes: a condition ("" = every row) with its parameters; none for an insert.
    bool Touches = true;
    std::string Where;
    SQLite::TSQLParams WhereParams;
    // Text of an audit row of the error table, stored in the same transaction.
    std::string Audit;
    // The rows the statement returned, kept only on success; for an insert, the read-back row.
    SQLite::TSQLResult Rows;
    // The Ref of an order the queue found in process; a non-zero value refuses the write.
    int32_t HeldRef = 0;
};

// Matches "rowid" without regard to case; other SQLite row id aliases do not match.
bool IsRowId(const std::string& column)
{
    if (column.size() != 5)
        return false;
    std::string lower = column;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower == "rowid";
}

// An empty condition adds no WHERE, so the statement touches every row.
std::string WhereClause(const std::string& where) { return where.empty() ? std::string() : " WHERE " + where; }

bool StoreAudit(SQLite::TSQLBaseConnection& connection, const std::string& audit)
{
    // An empty audit text counts as stored.
    return audit.empty() || TSQLGeneric::AddError(connection, "info", audit);
}

// Runs the statement: orders through the dispatcher's queue when there is one, other tables
// (and an audit) in one transaction on the master object, under the caller's gate. The SQLite
// result code, busy when the gate could not be taken again; -1 without a master object.
int ExecuteWrite(TGUIInstance& owner, const std::string& table, TWriteStatement& write, gui_data::TDatabaseGate& gate)
{
    TSQLBase* master = owner.GetMasterDatabase();
    if (!master)
        return -1;
    // Orders go to the queue first; only when the queue does not run the edit does the direct path
    // below handle them.
    if (table == kOrders) {
        // The queue takes its lock before the database: the gate is left first.
        gate.Release();
        TMessages::TRowEdit edit;
        // The queue learns which order refs the write touches through a SELECT with the same
        // condition and parameters; inserts touch none.
        if (write.Touches) {
            edit.Touched = "SELECT Ref FROM 'Messages'" + WhereClause(write.Where) + ";";
            edit.TouchedParams = write.WhereParams;
        }
        edit.Statement = write.Sql;
        edit.StatementParams = write.Params;
        const std::string audit = write.Audit;
        // The audit text is copied into the callback, which the queue runs inside its own
        // transaction.
        edit.InTransaction = [audit](SQLite::TSQLBaseConnection& connection) {
            return StoreAudit(connection, audit);
        };
        // When there is no queue to run the edit, the gate is taken again and the write falls
        // through to the direct path.
        if (owner.WithOrderQueue([&edit](TMessages& messages) { messages.EditRows(edit); })) {
            write.HeldRef = edit.HeldRef;
            write.Rows = std::move(edit.Rows);
            return edit.Code;
        }
        if (!gate.Take(master))
            return SQLite::kBusy;
    }
    // The direct path: the base lock, then one transaction for both the statement and the audit.
    scope_lock lock(*master);
    if (!master->IsConnected())
        return SQLite::kError;
    SQLite::TSQLBaseConnection& connection = *master->GetConnection();
    TSQLTransaction transaction(&connection);
    if (!transaction.IsActive())
        return SQLite::kError;
    // Query runs the whole text, so an insert's trailing SELECT returns the new row here.
    write.Rows = connection.Query(write.Sql, write.Params);
    int code = connection.LastResult;
    // The audit and the commit happen only after a successful statement; if either fails, the code
    // becomes an error.
    if (code == SQLite::kOk && !(StoreAudit(connection, write.Audit) && transaction.Commit()))
        code = SQLite::kError;
    // A failed write keeps no rows, so callers never read a partial result.
    if (code != SQLite::kOk)
        write.Rows = SQLite::TSQLResult();
    return code;
}

void RefuseColumn(Json::Value& answer, const std::string& name)
{
    SetAnswer(answer, gui_answer::DatabaseFailed, false);
    answer["hint"] = "unknown column '" + name + "'";
}

void RefuseHeld(Json::Value& answer, int32_t ref)
{
    SetAnswer(answer, gui_answer::DatabaseFailed, false);
    answer["hint"] = "order " + std::to_string(ref) + " is in process";
}

// A value of a read-back row by the column's type code; unknown columns as text.
Json::Value ReadBack(const std::string& text, bool known, int32_t type)
{
    // Untyped and integer columns are parsed with strtoll, so "12" gives 12 and non-digits give 0;
    // float columns are parsed with atof.
    if (known && (type == SQLite::ctUntyped || type == SQLite::ctInteger))
        return Json::Value(static_cast<Json::Int64>(std::strtoll(text.c_str(), nullptr, 10)));
    if (known && type == SQLite::ctFloat)
        return Json::Value(std::atof(text.c_str()));
    return Json::Value(text);
}

// The members of a write's object but the key column, as quoted columns of the table and
// their bound values; false, answered, for a member that is no column.
bool BindMembers(const TSQLInfo& info, const TGUIDataApi::TWriteTarget& target, const Json::Value& values,
                 gui_data::TValueUse use, std::vector<std::string>& columns, SQLite::TSQLParams& params,
                 Json::Value& answer)
{
    // A non-object gives no members at all. The key column is skipped because it selects the row
    // and is not written, and the first unknown member refuses the whole write. columns and params
    // grow together, so their positions match.
    for (const std::string& name : values.isObject() ? values.getMemberNames() : std::vector<std::string>()) {
        if (name == target.KeyColumn)
            continue;
        if (!info.HasColumn(target.Table, name)) {
            RefuseColumn(answer, name);
            return false;
        }
        columns.push_back(QuoteIdentifier(name));
        params.push_back(gui_data::BindValue(values[name], info.GetColumnType(target.Table, name), use));
    }
    return true;
}

} // namespace

void TGUIDataApi::cbDbPost(THttpIncoming& request, Json::Value& answer, uint64_t sessionId)
{
    DbPost(&request, answer, sessionId);
}

void TGUIDataApi::cbDbDelete(THttpIncoming& request, Json::Value& answer, uint64_t sessionId)
{
    DbDelete(&request, answer, sessionId);
}

void TGUIDataApi::DbPost(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId)
{
    std::string failure;
    // GetJson fills answer from the request and reports a parse problem in failure, which is only
    // logged.
    GetJson(request, answer, &failure);
    if (!failure.empty() && Owner)
        Owner->Log(xstring("gui: " + failure), 7);
    // Delete is checked first, so a body carrying both delete and update is a delete; update wins
    // over insert.
    if (answer.isObject()) {
        if (answer.isMember("delete") || answer.isMember("deleteAll"))
            return DbDelete(request, answer, sessionId);
        if (answer.isMember("update"))
            return DbUpdate(request, answer, sessionId);
        if (answer.isMember("insert"))
            return DbInsert(request, answer, sessionId);
    }
    SetAnswer(answer, gui_answer::DatabaseNotRouted, false);
}

// The common start of every write: access level 1, table resolution, the master gate, the session
// log line and the key column check. On false the answer is already set.
bool TGUIDataApi::WriteHead(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId,
                            const char* action, bool withValues, TWriteTarget& target, gui_data::TDatabaseGate& gate)
{
    target.Path = GetDbPath(request, answer, target.Key, target.Row);
    if (!IsAllowed(target.Key, 1)) {
        // A registered read-only path is refused; an unknown one is reported as absent.
        if (IsRegistered(target.Key)) {
            WriteLog("gui: db: " + target.Key + " is not allowed (write)", 7);
            SetAnswer(answer, gui_answer::DataRefused, false);
        } else {
            WriteLog("gui: db: " + target.Key + " is not registered", 7);
            SetAnswer(answer, gui_answer::DataNone, false);
        }
        return false;
    }
    target.Table = target.Key;
    GetTable(target.Table);
    // Only updates and inserts fire the table's preparing event.
    if (withValues)
        EnsureTable(target.Table);
    // WriteHead takes the gate, but the gate object belongs to the caller, which holds it through
    // ExecuteWrite and into FinishWrite.
    if (!gate.Take(Owner->GetMasterDatabase())) {
        WriteLog("gui: db: " + target.Table + " not written, database busy", 7);
        gui_data::AnswerBusy(answer);
        return false;
    }
    // The log text reads, for example, "update data 'pos.outlets'".
    xstring text = action + target.Table + "'";
    LogSession(text, sessionId);
    target.KeyColumn = GetKeyColumn(answer, target.Table);
    // Values are typed by the columns the first read described.
    if (withValues && (!TableInfo || !DescribeTable(target.Table))) {
        WriteLog("gui: db: " + target.Table + " pre-processor failed", 7);
        SetAnswer(answer, gui_answer::PreProcessorFailed, false);
        return false;
    }
    // The key column must be rowid or an existing column; IsColumn describes the table when
    // needed, so deletes are checked as well.
    if (!IsRowId(target.KeyColumn) && !IsColumn(target.Table, target.KeyColumn)) {
        RefuseColumn(answer, target.KeyColumn);
        return false;
    }
    return true;
}

void TGUIDataApi::DbUpdate(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId)
{
    TWriteTarget target;
    // Starts without a database; WriteHead takes it.
    gui_data::TDatabaseGate gate(nullptr);
    if (!WriteHead(request, answer, sessionId, "update data '", true, target, gate))
        return;
    // A copy, because answer is rewritten later.
    const Json::Value values = answer["update"];
    TWriteStatement write;
    std::vector<std::string> columns;
    if (!BindMembers(*TableInfo, target, values, gui_data::TValueUse::Update, columns, write.Params, answer))
        return;
    std::string assignments;
    for (const std::string& column : columns)
        assignments += (assignments.empty() ? "" : ", ") + column + "=?";
    // An update with nothing but the key writes nothing and still reports success.
    if (assignments.empty()) {
        answer = Json::Value(Json::objectValue);
        answer["success"] = true;
        return;
    }
    if (!values.isMember(target.KeyColumn)) {
        SetAnswer(answer, gui_answer::DatabaseFailed, false);
        answer["hint"] = "rowid field '" + target.KeyColumn + "' missing";
        return;
    }
    write.Where = QuoteIdentifier(target.KeyColumn) + "=?";
    // The key value is the last parameter, after the SET values, to match the order of the
    // placeholders. Example: with key Id and {"Id":7,"Name":"x"}, the statement is SET Name=?
    // WHERE Id=?, bound as "x" and then 7.
    write.WhereParams = {gui_data::BindKey(values[target.KeyColumn])};
    write.Params.push_back(write.WhereParams.front());
    write.Sql = "UPDATE " + SQLite::QuoteName(target.Table) + " SET " + assignments + WhereClause(write.Where) + ";";
    answer["id"] = target.Path;
    const int code = ExecuteWrite(*Owner, target.Table, write, gate);
    // A held order refuses the write whatever the code; after that comes busy, then any other
    // failure with its code in hint.
    if (write.HeldRef != 0)
        return RefuseHeld(answer, write.HeldRef);
    if (code == SQLite::kBusy)
        return gui_data::AnswerBusy(answer);
    if (code != SQLite::kOk) {
        SetAnswer(answer, gui_answer::DatabaseFailed, false);
        answer["hint"] = "database error: " + std::to_string(code);
        return;
    }
    FinishWrite(answer, target, 0, false, sessionId, gate);
}

void TGUIDataApi::DbInsert(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId)
{
    TWriteTarget target;
    gui_data::TDatabaseGate gate(nullptr);
    if (!WriteHead(request, answer, sessionId, "insert data '", true, target, gate))
        return;
    const Json::Value values = answer["insert"];
    TWriteStatement write;
    // An insert touches no existing rows, so the queue gets no Touched query.
    write.Touches = false;
    std::vector<std::string> bound;
    if (!BindMembers(*TableInfo, target, values, gui_data::TValueUse::Insert, bound, write.Params, answer))
        return;
    std::string columns;
    std::string marks;
    for (const std::string& column : bound) {
        columns += (columns.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
    }
    // The new row is read back by its row id, in the same call: a value that compares
    // unequal to itself (NULL) cannot hide it.
    const std::string table = SQLite::QuoteName(target.Table);
    write.Sql = "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ");SELECT _ROWID_,* FROM " + table +
                " WHERE _ROWID_=last_insert_rowid();";
    answer["id"] = target.Path;
    const int code = ExecuteWrite(*Owner, target.Table, write, gate);
    if (code == SQLite::kBusy)
        return gui_data::AnswerBusy(answer);
    // A success without the read-back row is answered as a failure.
    if (code != SQLite::kOk || write.Rows.RowCount() == 0) {
        SetAnswer(answer, gui_answer::DatabaseFailed, false);
        answer["hint"] = "database error: " + std::to_string(code);
        return;
    }
    Json::Value row(Json::objectValue);
    const auto& names = write.Rows.ColumnNames();
    const auto& texts = write.Rows.Rows().front();
    // Values come back as text and are retyped from the metadata; columns the metadata does not
    // know stay as text.
    for (size_t i = 0; i < names.size() && i < texts.size(); ++i) {
        const bool known = TableInfo->HasColumn(target.Table, names[i]);
        row[names[i]] = ReadBack(texts[i], known, known ? TableInfo->GetColumnType(target.Table, names[i]) : 0);
    }
    // The insert object that was sent is replaced by the stored row, which FinishWrite keeps in
    // the answer.
    answer.removeMember("insert");
    answer["insert"] = row;
    FinishWrite(answer, target, 0, true, sessionId, gate);
}

void TGUIDataApi::DbDelete(const THttpIncoming* request, Json::Value& answer, uint64_t sessionId)
{
    TWriteTarget target;
    gui_data::TDatabaseGate gate(nullptr);
    if (!WriteHead(request, answer, sessionId, "delete data '", false, target, gate))
        return;
    const bool orders = target.Table == kOrders;
    const std::string key = QuoteIdentifier(target.KeyColumn);
    // A copy of the body, because answer["delete"] may be overwritten below.
    const Json::Value body = answer.isObject() ? answer : Json::Value(Json::objectValue);
    const Json::Value& list = body["delete"];
    TWriteStatement write;
    std::string audit;
    // Three forms are accepted: a row number in the path, a list under "delete", or "deleteAll":
    // true; anything else is refused with an emptied answer.
    if (target.Row != 0) {
        write.Where = key + "=?";
        write.WhereParams = {int64_t{target.Row}};
        answer["delete"] = Json::UInt(static_cast<uint32_t>(target.Row));
        // The audit text is built for every table but stored only for orders.
        audit = "Interface order " + std::to_string(target.Row);
    } else if (list.isArray() && !list.empty()) {
        std::string marks;
        std::string numbers;
        // Only numbers and booleans are taken: [3, 4.7, "x"] binds 3 and 4 and audits "3, 4". A
        // real too large for int64 binds as NULL and is audited as "NULL".
        for (const Json::Value& item : list) {
            if (!item.isNumeric() && !item.isBool())
                continue;
            const SQLite::TSQLValue value = gui_data::BindKey(item);
            write.WhereParams.push_back(value);
            marks += marks.empty() ? "?" : ",?";
            const std::string number = std::holds_alternative<int64_t>(value)
                                           ? std::to_string(std::get<int64_t>(value))
                                           : std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                                        : std::string("NULL");
            numbers += (numbers.empty() ? "" : ", ") + number;
        }
        write.Where = key + " IN (" + marks + ")";
        if (!numbers.empty())
            audit = "Interface order " + numbers;
    } else if (body["deleteAll"].isBool() && body["deleteAll"].asBool()) {
        // deleteAll leaves the condition empty, so every row is deleted.
        audit = "All interface orders";
    } else {
        answer = Json::Value(Json::objectValue);
        SetAnswer(answer, gui_answer::InvalidResource, false);
        return;
    }
    write.Sql = "DELETE FROM " + SQLite::QuoteName(target.Table) + WhereClause(write.Where) + ";";
    // A delete's parameters are just those of the condition.
    write.Params = write.WhereParams;
    // Every removal of orders is recorded with its account, together with the removal.
    if (orders && !audit.empty() && Owner->GetGeneric())
        write.Audit = audit + " removed by user " + GetSession(sessionId).UserName + ".";
    answer["id"] = target.Path;
    const int code = ExecuteWrite(*Owner, target.Table, write, gate);
    if (write.HeldRef != 0)
        return RefuseHeld(answer, write.HeldRef);
    if (code == SQLite::kBusy)
        return gui_data::AnswerBusy(answer);
    if (code != SQLite::kOk) {
        SetAnswer(answer, gui_answer::DatabaseFailed, false);
        // Here the hint is the numeric code itself.
        answer["hint"] = code;
        return;
    }
    // Kind 1 marks a delete for GetTrigger.
    FinishWrite(answer, target, 1, false, sessionId, gate);
}

void TGUIDataApi::FinishWrite(Json::Value& answer, const TWriteTarget& target, int32_t kind, bool keepAnswer,
                              uint64_t sessionId, gui_data::TDatabaseGate& gate)
{
    Json::Value check;
    // The checks run while the gate is still held, and CheckAfterWrite takes its own gate; check
    // stays null for unchecked tables or a busy database.
    const bool clean = CheckAfterWrite(target.Table, target.Path, check);
    // Peers are notified and the trigger is fired with the database gate no longer held.
    gate.Release();
    // Peers receive the full answer, with the key column and any warnings; the caller's own answer
    // is reset afterwards unless keepAnswer is set.
    answer["rowid"] = target.KeyColumn;
    if (!check.isNull())
        answer["check"] = check;
    Peers->NotifyPeers(answer, sessionId);
    if (!keepAnswer)
        answer = Json::Value(Json::objectValue);
    answer["success"] = true;
    if (!check.isNull())
        answer["check"] = check;
    // A mismatch found by the checks suppresses the table's trigger.
    AfterWrite(target.Table, kind, !clean, sessionId);
}

void TGUIDataApi::AfterWrite(const std::string& table, int32_t kind, bool mismatch, uint64_t sessionId)
{
    // A mismatch is only logged for the session; no event fires.
    if (mismatch) {
        xstring text = "mismatch detected in '" + table + "'";
        LogSession(text, sessionId);
        return;
    }
    if (const int32_t event = GetTrigger(table, kind))
        Owner->TriggerFunction(event);
}
