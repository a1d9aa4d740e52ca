// TGUIDataApi: a registered table as a spreadsheet download.
#include <cctype>
#include <sstream>
#include <string>

#include "generic/exception/shared_lock.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/xml/xmlwrapper.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_values.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

// The text after this prefix names the table, with "/" standing for "." and the last segment
// dropped: "api/v1/export/main/items/x" gives the table "main.items", and "api/v1/export/items"
// gives "items".
constexpr const char* kExportPrefix = "api/v1/export/";
constexpr const char* kPlainType = "text/plain; charset=us-ascii";

// Every refusal and failure is answered with only its status and an empty plain-text body.
THttpOutgoingResponse EmptyAnswer(int32_t status) { return THttpOutgoingResponse(status, std::string(), kPlainType, 0); }

// True for an identifier: a letter or "_" first, then only letters, digits and "_". So "a_1"
// passes, while "1a", "a-b" and the empty word fail.
bool IsName(const std::string& word)
{
    if (word.empty() || !(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_'))
        return false;
    for (const char ch : word)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
            return false;
    return true;
}

// "<table>.xls" for the download, with only plain characters in the header.
std::string ExportFileName(std::string table)
{
    // Every other character becomes "_", so "main.my table" gives "main.my_table.xls" and no quote
    // or line break reaches the Content-Disposition header.
    for (char& ch : table)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-')
            ch = '_';
    return table + ".xls";
}

std::string Upper(std::string word)
{
    for (char& ch : word)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return word;
}

} // namespace

// Answers 404 when the table is not allowed, 400 when the sort is refused and 500 when the export
// fails. Otherwise the answer is the workbook as an attachment.
void TGUIDataApi::cbExport(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection&)
{
    std::string path = request.Path;
    // find is used, not a match at the start, so any text before the prefix is skipped. Without
    // the prefix the table is empty and IsAllowed decides.
    const size_t prefix = path.find(kExportPrefix);
    path = prefix == std::string::npos ? std::string() : path.substr(prefix + std::string(kExportPrefix).size());
    const size_t last = path.rfind('/');
    if (last != std::string::npos)
        path.resize(last);
    std::string table = path;
    for (char& ch : table)
        if (ch == '/')
            ch = '.';
    if (!IsAllowed(table, 0)) {
        answer = EmptyAnswer(404);
        return;
    }
    const std::string fileName = ExportFileName(table);
    std::string select;
    // ResolveTable may supply the statement to run. When it leaves it empty, a select of the whole
    // table is built below.
    ResolveTable(table, select);

    // The sort comes from the request: only columns of the table, each with ASC or DESC.
    std::string sort;
    // A parameter such as "name desc,id" gives "name DESC, id". An empty item, as in "a,,b", has
    // no column and refuses the whole request. Without the parameter there is no sort.
    std::istringstream items(request.Query.GetParameter("sort=", "&"));
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string column;
        std::string order;
        std::string more;
        words >> column >> order >> more;
        order = Upper(order);
        // Every part of the sort text is a checked column name or one of the two keywords. A third
        // word in an item refuses the request.
        if (!IsName(column) || !IsColumn(table, column) || !(order.empty() || order == "ASC" || order == "DESC") ||
            !more.empty()) {
            WriteLog("gui: export: sort refused for " + table, 4);
            answer = EmptyAnswer(400);
            return;
        }
        sort += (sort.empty() ? "" : ", ") + column + (order.empty() ? "" : " " + order);
    }

    TSQLBase* master = Owner->GetMasterDatabase();
    // The registry's names are lower case: the statement names the table, found without case.
    if (select.empty())
        select = "SELECT * FROM " + SQLite::QuoteName(table);
    XXML document;
    bool exported = false;
    try {
        // The table must exist as a table or view in the master database before the database is
        // locked.
        if (gui_data::IsTableOrView(master, table)) {
            // A statement that failed leaves an empty workbook: that is no export either.
            scope_lock lock(*master);
            // The export counts only when the call succeeds and the connection's last result is
            // still ok.
            exported = master->ExportExcel(table, document, sort, select) &&
                       master->GetConnection()->LastResult == SQLite::kOk;
        }
    } catch (const std::exception& failure) {
        WriteLog("gui: export: " + table + " failed -> " + failure.what(), 2);
    }
    if (!exported) {
        answer = EmptyAnswer(500);
        return;
    }
    answer = THttpOutgoingResponse(&document, 3, 200);
    answer.SetHeader("Content-Type", "application/msexcel");
    answer.SetHeader("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
}
