// Table exports: SQL script, SpreadsheetML workbook and XML page.
#include "project/sqlite/sql/sql_export.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "generic/xml/xmlwrapper.h"
#include "project/sqlite/sql/sql_base.h"
#include "platform/regex.h"

namespace {

// One stored value: its SQLite storage class and its text (hex digits for a blob).
struct TStoredValue {
    int type = SQLITE_NULL;
    std::string text;
};
using TStoredRow = std::vector<TStoredValue>;

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

struct TStatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A REAL as an SQL literal that reads back to the same double: the shortest of 15 to 17
// significant digits that does, kept a REAL (a whole number gets ".0"); an infinity as a
// number too large for a double, which SQLite reads as infinity. NaN has no literal.
std::string RealLiteral(double value)
{
    if (std::isinf(value))
        return value > 0 ? "9e999" : "-9e999";
    char text[40] = {};
    for (const int digits : {15, 16, 17}) {
        std::snprintf(text, sizeof(text), "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    std::string literal(text);
    if (literal.find_first_not_of("-0123456789") == std::string::npos)
        literal += ".0";
    return literal;
}

// The rows of one SELECT as stored, so that NULL stays apart from an empty text. A
// statement that fails gives no rows.
std::vector<TStoredRow> ReadStoredRows(SQLite::TSQLBaseConnection& connection, const std::string& sql)
{
    std::vector<TStoredRow> rows;
    SQLite::TSQLHandleLock lock(connection);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return rows;
    const std::unique_ptr<sqlite3_stmt, TStatementCloser> statement(raw);
    if (!raw)
        return rows;
    const int columns = sqlite3_column_count(raw);
    while (sqlite3_step(raw) == SQLITE_ROW) {
        TStoredRow& row = rows.emplace_back(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            TStoredValue& value = row[static_cast<size_t>(i)];
            value.type = sqlite3_column_type(raw, i);
            if (value.type == SQLITE_FLOAT) {
                const double real = sqlite3_column_double(raw, i);
                if (std::isnan(real))
                    value.type = SQLITE_NULL;
                else
                    value.text = RealLiteral(real);
            } else if (value.type == SQLITE_BLOB) {
                value.text = xstring(static_cast<const char*>(sqlite3_column_blob(raw, i)),
                                     static_cast<size_t>(sqlite3_column_bytes(raw, i)))
                                 .BytesToHex();
            } else if (value.type != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
                value.text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
            }
        }
    }
    return rows;
}

std::string SqlTextLiteral(const std::string& text)
{
    std::string out;
    bool quoted = false;
    const auto join = [&out] {
        if (!out.empty())
            out += "||";
    };
    for (const char ch : text) {
        // Line ends would split the line on import, a zero byte would end the statement.
        if (ch == '\r' || ch == '\n' || ch == '\0') {
            if (quoted) {
                out += '\'';
                quoted = false;
            }
            join();
            out += "char(" + std::to_string(static_cast<int>(ch)) + ")";
            continue;
        }
        if (!quoted) {
            join();
            out += '\'';
            quoted = true;
        }
        out += ch;
        if (ch == '\'')
            out += '\'';
    }
    if (quoted)
        out += '\'';
    return out.empty() ? "''" : out;
}

void WriteText(std::FILE* file, const std::string& text) { std::fwrite(text.data(), 1, text.size(), file); }

// One value of an INSERT line. NULL stays NULL and a text stays quoted whatever the
// column's declared type, so that the line re-imports the row exactly.
void WriteValue(std::FILE* file, const TStoredValue& value, bool asText)
{
    if (value.type == SQLITE_NULL)
        WriteText(file, "NULL");
    else if (value.type == SQLITE_BLOB)
        WriteText(file, "X'" + value.text + "'");
    else if (asText || value.type == SQLITE_TEXT)
        WriteSqlText(file, value.text);
    else
        WriteText(file, value.text);
}

// An ORDER BY text that only names columns, each with an optional ASC or DESC.
bool IsSafeOrderBy(const std::string& text)
{
    constexpr size_t kMaxLength = 256;
    if (text.size() > kMaxLength)
        return false;
    static const platform::TRegex kColumnList(
        R"(^(?:\s*[A-Za-z_][\w.]*(\s+(ASC|DESC))?\s*)"
        R"((,\s*[A-Za-z_][\w.]*(\s+(ASC|DESC))?\s*)*)\z)",
        platform::TRegex::IgnoreCase);
    return kColumnList.Search(text);
}

// Table names may come from a request: only a table of the database is exported (ExistTable), and
// its name reaches a statement as a quoted identifier.
std::string Identifier(const std::string& name) { return SQLite::QuoteIdentifier(name); }

std::string Replaced(std::string text, char from, char to)
{
    for (char& ch : text)
        if (ch == from)
            ch = to;
    return text;
}

XNode* AddElement(XXML& document, XNode* parent, const std::string& name,
                  std::initializer_list<std::pair<const char*, std::string>> attributes, const std::string& text = "")
{
    XNode* node = document.AddChild(parent, name, text);
    for (const auto& [attribute, value] : attributes)
        document.AddAttr(node, attribute, value.c_str());
    return node;
}

void FillWorkbook(XXML& document, const std::string& sheetName, const SQLite::TSQLResult& result)
{
    XNode* workbook = nullptr;
    document.AddNode("", std::string("Workbook"), &workbook);
    XCHECK(workbook);
    document.AddAttr(workbook, "xmlns", "urn:schemas-microsoft-com:office:spreadsheet");
    document.AddAttr(workbook, "xmlns:o", "urn:schemas-microsoft-com:office:office");
    document.AddAttr(workbook, "xmlns:x", "urn:schemas-microsoft-com:office:excel");
    document.AddAttr(workbook, "xmlns:ss", "urn:schemas-microsoft-com:office:spreadsheet");
    document.AddAttr(workbook, "xmlns:html", "http://www.w3.org/TR/REC-html40");

    XNode* styles = AddElement(document, workbook, "Styles", {});
    AddElement(document, styles, "Style", {{"ss:ID", "Default"}, {"ss:Name", "Normal"}});
    XNode* header = AddElement(document, styles, "Style", {{"ss:ID", "header"}});
    AddElement(document, header, "Font", {{"ss:Bold", "1"}});

    const int32_t rows = result.RowCount();
    const int32_t columns = result.ColumnCount();
    XNode* sheet = AddElement(document, workbook, "Worksheet", {{"ss:Name", sheetName}});
    XNode* table = AddElement(document, sheet, "Table",
                              {{"ss:ExpandedColumnCount", std::to_string(columns)},
                               {"ss:DefaultColumnWidth", "110"},
                               {"ss:ExpandedRowCount", rows > 0 ? std::to_string(rows + 2) : "0"},
                               {"x:FullColumns", "1"},
                               {"x:FullRows", "1"}});
    if (rows == 0)
        return;

    XNode* headerRow = AddElement(document, table, "Row", {});
    for (int32_t i = 0; i < columns; ++i) {
        XNode* cell = AddElement(document, headerRow, "Cell", {{"ss:StyleID", "header"}});
        const char* name = result.ColumnName(i);
        AddElement(document, cell, "Data", {{"ss:Type", "String"}}, SplitColumnWords(name ? name : ""));
    }
    XNode* gap = AddElement(document, table, "Row", {});
    AddElement(document, AddElement(document, gap, "Cell", {}), "Data", {{"ss:Type", "String"}});
    for (const SQLite::TSQLResult::TRow& values : result.Rows()) {
        XNode* row = AddElement(document, table, "Row", {});
        for (const std::string& value : values)
            AddElement(document, AddElement(document, row, "Cell", {}), "Data", {{"ss:Type", "String"}},
                       Replaced(value, '&', ' '));
    }
}

} // namespace

void WriteSqlText(std::FILE* file, const std::string& text) { WriteText(file, SqlTextLiteral(text)); }

std::string SplitColumnWords(const std::string& name)
{
    const auto isCapital = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
    std::string words;
    words.reserve(name.size() + 4);
    if (!name.empty())
        words += name[0];
    for (size_t i = 1; i < name.size(); ++i) {
        // The last capital of a run that another character follows starts a word.
        if (isCapital(name[i]) && i + 1 < name.size() && !isCapital(name[i + 1]))
            words += ' ';
        words += name[i];
    }
    return words;
}

bool TSQLBase::ExportTable(const std::string& table, const std::string& path, const std::string& where, bool append)
{
    scope_lock lock(*this);
    if (!IsConnected() || table.empty() || path.empty() || !Connection->ExistTable(table))
        return false;
    const TFile file(std::fopen(path.c_str(), append ? "ab" : "wb"));
    if (!file)
        return false;

    const SQLite::TSQLResult create = Connection->Query(
        "SELECT sql FROM sqlite_master WHERE sql NOT NULL AND type=='table' AND name=?;", {table});
    const bool sequence = table == "sqlite_sequence";
    const std::string quoted = SQLite::QuoteName(table);
    if (sequence) {
        WriteText(file.get(), "DELETE FROM " + quoted + ";\r");
    } else if (!where.empty()) {
        WriteText(file.get(), "DELETE FROM " + quoted + " " + where + ";\r");
    } else {
        WriteText(file.get(), "DROP TABLE IF EXISTS " + quoted + ";\r");
        if (const char* sql = create.Get(0))
            WriteText(file.get(), std::string(sql) + ";\r");
    }

    const SQLite::TSQLResult info = Connection->Query("PRAGMA table_info(" + Identifier(table) + ");");
    std::string head = "INSERT INTO " + quoted + " (";
    std::vector<bool> asText;
    for (const SQLite::TSQLResult::TRow& column : info.Rows()) {
        if (!asText.empty())
            head += ',';
        head += column.at(1);
        asText.push_back(sequence || column.at(2) == "TEXT");
    }
    head += ") VALUES(";

    const std::string select = "SELECT * FROM " + Identifier(table) + (where.empty() ? "" : " " + where) + ";";
    for (const TStoredRow& row : ReadStoredRows(*Connection, select)) {
        WriteText(file.get(), head);
        for (size_t i = 0; i < asText.size(); ++i) {
            if (i > 0)
                WriteText(file.get(), ",");
            WriteValue(file.get(), i < row.size() ? row[i] : TStoredValue(), asText[i]);
        }
        WriteText(file.get(), ");\r");
    }
    // A short write (full disk, size limit) makes the script unusable.
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

bool TSQLBase::ExportExcel(xstring table, XXML& document, const std::string& orderBy, const std::string& statement)
{
    scope_lock lock(*this);
    if (!IsConnected() || table.empty())
        return false;
    // With a statement of its own the table only names the sheet.
    if (statement.empty() && !Connection->ExistTable(table))
        return false;
    std::string sql = statement.empty() ? "SELECT * FROM " + Identifier(table) : statement;
    if (!orderBy.empty())
        sql += " ORDER BY " + orderBy;
    sql += ";";
    // The sort text comes from a request: anything but column names runs nothing and
    // gives a workbook without rows, as a sort that names no column does.
    const SQLite::TSQLResult result =
        orderBy.empty() || IsSafeOrderBy(orderBy) ? Connection->Query(sql) : SQLite::TSQLResult();
    try {
        FillWorkbook(document, Replaced(table, '.', ' '), result);
    } catch (...) {
        return false;
    }
    return true;
}

bool TSQLBase::ExportXml(const std::string& table, XXML& document, const std::string& rowName)
{
    scope_lock lock(*this);
    if (!IsConnected() || table.empty() || !Connection->ExistTable(table))
        return false;
    const SQLite::TSQLResult result = Connection->Query("SELECT _ROWID_,* FROM " + Identifier(table) + ";");
    const std::string name = rowName.empty() ? Replaced(table, '.', '_') : rowName;
    const std::string path = document.GetRootName() + "\\data";
    document.AddTag(path, "TotalResults", static_cast<uint32_t>(result.RowCount()));
    for (const SQLite::TSQLResult::TRow& values : result.Rows()) {
        XNode* row = nullptr;
        document.AddNode(path, name, &row);
        for (size_t i = 0; i < values.size(); ++i) {
            const char* column = result.ColumnName(static_cast<int>(i));
            document.AddChild(row, column ? column : "", values[i]);
        }
    }
    return true;
}
