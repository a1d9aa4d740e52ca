// TConsole: the SQL commands of /sql/: a statement with its result as a text table fitted to
// the window, and the table list with row counts.
#include <algorithm>

#include "generic/sqlite/column.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_handler.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_sql_runner.h"
#include "project/admin/console/database_hold.h"
#include "project/admin/console/shown_text.h"
#include "project/admin/console/statement_clock.h"
#include "project/admin/console/text_table.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

constexpr int Utf8ToLatin1 = 10;
constexpr int Latin1ToUtf8 = 2;
// A value that begins with "<" is read as a document up to this size; a longer one is shown
// as plain text.
constexpr size_t DocumentBytes = size_t(1) << 20;
// Rows of one answer, and the bytes of its kept cells and of its table text.
constexpr size_t MaxShownRows = 10000;
constexpr size_t MaxAnswerBytes = size_t(4) << 20;

// No column is wider than the window, and a conversion to Latin-1 takes at most four bytes
// for one: a cell needs no more than this of its value to fill its column.
size_t CellBytes(int window) { return 4 * (size_t(std::max(window, 0)) + 2); }

// The first bytes of text that can reach a column of width: escaping and cutting look at
// most one byte past the width.
xstring Head(const xstring& text, int width)
{
    const size_t room = size_t(std::max(width, 0)) + 2;
    return text.size() > room ? xstring(text.substr(0, room)) : text;
}

bool BeginsWithSelect(const xstring& line)
{
    xstring head = line.substr(0, 6);
    head.ToLower();
    return head == "select";
}

// Column widths fitted to the window width.
std::vector<int> FitWidths(const TConsoleRows& result, int window)
{
    std::vector<int> widths;
    int total = 0;
    for (size_t column = 0; column < result.Names.size(); ++column) {
        widths.push_back(GetColumnWidth(result, int(column)));
        total += widths.back() + 1;
    }
    const int count = int(widths.size());
    if (window < total) {
        int room = window - count;
        for (int column = 0; column < count; ++column) {
            widths[size_t(column)] = std::min(widths[size_t(column)], room / (count - column));
            room -= widths[size_t(column)];
        }
    } else if (window - total > 2 * count) {
        for (int& width : widths)
            width += 2;
    }
    return widths;
}

// Cut or filled with blanks to exactly width.
xstring Fitted(xstring text, int width)
{
    text.resize(size_t(std::max(width, 0)), ' ');
    return text;
}

// A cell of the result: XML shown as plain text, descriptions and flags converted, no
// two-byte character split, blanks added for the bytes that a two-byte character takes.
xstring CellText(const TConsoleRows::TCell& value, bool cut, const std::string& column, int width, bool web)
{
    xstring cell = value ? xstring(*value) : xstring("(null)");
    bool xml = false;
    bool document = false;
    if (!cut && !cell.empty() && cell[0] == '<') {
        const XXML parsed(cell);
        document = !parsed.GetRootName().empty();
        if (document) {
            cell = parsed.GetText(XXML::PRINT_TREE);
            xml = !cell.empty();
        }
    }
    if (!document && column == "Description" && !web)
        cell.Convert(Utf8ToLatin1);
    else if (!document && column == "Flags")
        cell.Convert(Latin1ToUtf8);
    cell = ShowControls(Head(cell, width), document);
    const size_t wide = size_t(std::max(width, 0));
    if (cell.size() > wide && wide >= 2 && static_cast<unsigned char>(cell[wide]) > 127 &&
        static_cast<unsigned char>(cell[wide - 1]) > 127)
        cell.resize(wide - 2);
    cell = Fitted(cell, width);
    xstring narrow = cell;
    narrow.Convert(Utf8ToLatin1);
    cell.append(cell.size() - std::min(cell.size(), narrow.size()), ' ');
    return web && xml ? "<![CDATA[" + cell + "]]>" : cell;
}

// The result with control characters of names and plain cells shown escaped, so that the
// widths are those of the shown texts; documents are escaped once printed.
TConsoleRows Shown(const TConsoleRows& result)
{
    TConsoleRows shown = result;
    for (std::string& name : shown.Names)
        name = ShowControls(name);
    for (size_t row = 0; row < shown.Rows.size(); ++row)
        for (size_t column = 0; column < shown.Rows[row].size(); ++column) {
            auto& cell = shown.Rows[row][column];
            if (cell && (cell->empty() || (*cell)[0] != '<' || shown.CutCells.count({row, column})))
                cell = ShowControls(*cell);
        }
    return shown;
}

} // namespace

std::unique_ptr<TDatabaseHold> TConsole::HoldDatabase(TSQLBase& object)
{
    for (int attempt = 0;; ++attempt) {
        auto hold = std::make_unique<TDatabaseHold>(object);
        if (hold->Held())
            return hold;
        if (attempt + 1 >= DatabaseTries)
            return nullptr;
        hold.reset();
        platform::Sleep(platform::ScaledMs(DatabasePauseMs));
    }
}

void TConsole::TellDatabaseBusy() { Output->Write("database busy, command ignored\r\n", colour::Grey); }

std::function<bool()> TConsole::WatchStatement(TStatementClock& clock, bool& timeUp)
{
    return [this, &clock, &timeUp] {
        if (IsStopping())
            return true;
        const uint64_t now = platform::GetTickCount64();
        if (clock.NoticeDue(now))
            WriteLog("session " + std::to_string(Id) + " holds the database: its statement has run for " +
                         clock.Seconds(now) + " s",
                     4);
        timeUp = clock.Expired(now);
        return timeUp;
    };
}

void TConsole::TellInterrupted(bool timeUp)
{
    const xstring reason = timeUp ? "query interrupted: time limit" : "query interrupted";
    WriteLog("session " + std::to_string(Id) + ": " + reason, timeUp ? 4 : 6);
    Output->Write(reason + "\r\n", colour::Red);
}

void TConsole::ExecuteSql(const xstring& typed)
{
    xstring line = typed;
    line.Trim(' ');
    if (line.empty() || !Instance || IsInterfaceBusy())
        return;
    if (!Instance->GetDatabase()) {
        Output->Write("sql error\r\n", colour::Red);
        return;
    }
    if (!SqlWrite && !BeginsWithSelect(line)) {
        Output->Write("permission required\r\n", colour::Red);
        return;
    }
    RunStatement(line, !SqlWrite);
}

void TConsole::RunStatement(const xstring& line, bool readOnly)
{
    std::string statement = line;
    TSQLBase* const database = Instance->GetDatabase();
    if (!database || !TidySql(statement)) {
        Output->Write("sql error\r\n", colour::Red);
        return;
    }
    const std::unique_ptr<TDatabaseHold> hold = HoldDatabase(*database);
    if (!hold) {
        TellDatabaseBusy();
        return;
    }
    const TConsoleLimits limits{CellBytes(Protocol->GetWidth()), DocumentBytes, MaxShownRows, MaxAnswerBytes};
    const TConsolenHandler::TRunningStatement running(*Owner);
    TStatementClock clock(platform::GetTickCount64(), Owner->GetStatementLimitMs(),
                          platform::ScaledMs(TConsolenHandler::HoldNoticeMs));
    bool timeUp = false;
    const TConsoleRun run = RunConsoleSql(*database, statement, readOnly, limits, WatchStatement(clock, timeUp));
    if (run.Interrupted) {
        TellInterrupted(timeUp);
        return;
    }
    if (run.Busy) {
        TellDatabaseBusy();
        return;
    }
    if (run.Refused) {
        Output->Write("permission required\r\n", colour::Red);
        return;
    }
    if (run.Code != 0) {
        Output->Write("sql error #" + std::to_string(run.Code) + " " + ShowControls(run.Error) + "\r\n", colour::Red);
        return;
    }
    const TConsoleRows result = Shown(run.Result);
    if (result.Rows.empty() || result.Names.empty()) {
        if (BeginsWithSelect(line))
            Output->Write("no record(s) found\r\n", colour::Grey);
        return;
    }
    const std::vector<int> widths = FitWidths(result, Protocol->GetWidth());
    xstring heading = "\r\n";
    for (size_t column = 0; column < widths.size(); ++column)
        heading += " " + Fitted(result.Names[column], widths[column]);
    Output->Write(heading, colour::Heading);
    xstring body = "\r\n";
    size_t shown = 0;
    for (; shown < result.Rows.size() && body.size() < MaxAnswerBytes; ++shown) {
        const auto& row = result.Rows[shown];
        for (size_t column = 0; column < widths.size(); ++column)
            body += " " + CellText(column < row.size() ? row[column] : std::nullopt,
                                   result.CutCells.count({shown, column}) > 0, result.Names[column], widths[column],
                                   IsWebSession());
        body += "\r\n";
    }
    Output->Write(body + "\r\n", colour::White);
    if (result.RowsCut || shown < result.Rows.size())
        Output->Write("only the first " + std::to_string(shown) + " rows shown\r\n", colour::Grey);
}

void TConsole::ListTables(const xstring& line)
{
    if (line.empty() || !Instance || IsInterfaceBusy())
        return;
    TSQLBase* const database = Instance->GetDatabase();
    const std::unique_ptr<TDatabaseHold> hold = database ? HoldDatabase(*database) : nullptr;
    if (database && !hold) {
        TellDatabaseBusy();
        return;
    }
    xstring names;
    const bool haveTables = database && database->GetTables(names);
    const std::vector<xstring> tables = names.Split("|");
    if (line.size() > 4 && line[4] != '/') {
        const xstring argument = line.substr(4);
        const size_t blank = argument.find(' ');
        const xstring condition = blank == std::string::npos ? xstring() : xstring(argument.substr(blank + 1));
        xstring name = argument.substr(0, blank);
        name.Trim(' ');
        if (!name.empty()) {
            // The name must be a table of the schema; the condition runs only inside the one
            // read-only statement.
            if (std::find(tables.begin(), tables.end(), name) == tables.end()) {
                Output->Write("table not found: " + name + "\r\n", colour::Grey);
                return;
            }
            RunStatement("SELECT * from " + SQLite::QuoteName(name) + (condition.empty() ? "" : " WHERE " + condition),
                         true);
            return;
        }
    }
    const size_t blank = line.find(' ');
    const bool all = blank != std::string::npos && line.substr(blank + 1) == "/a";
    if (!haveTables) {
        Output->Write("no tables found\r\n", colour::Grey);
        return;
    }
    // The counts run as statements under the statements' time limit, all of them timed as one.
    const TConsolenHandler::TRunningStatement running(*Owner);
    TStatementClock clock(platform::GetTickCount64(), Owner->GetStatementLimitMs(),
                          platform::ScaledMs(TConsolenHandler::HoldNoticeMs));
    bool timeUp = false;
    const TConsoleStop stop = WatchStatement(clock, timeUp);
    // The heading "entrys" is kept on purpose: scripts that read the listing may rely on it.
    TTextTable table({"entrys", "12", "4", "1", "table name", "40", "0", "0"}, 2, 4);
    std::vector<xstring> sorted = tables;
    std::sort(sorted.begin(), sorted.end());
    for (const xstring& name : sorted) {
        if (!all && name.find('_') != std::string::npos)
            continue;
        const TConsoleRun count = RunConsoleSql(*database, "SELECT Count(*) FROM " + SQLite::QuoteName(name), true,
                                                TConsoleLimits(), stop);
        if (count.Interrupted) {
            TellInterrupted(timeUp);
            return;
        }
        const bool counted = count.Code == 0 && !count.Result.Rows.empty() && !count.Result.Rows[0].empty() &&
                             count.Result.Rows[0][0];
        table.AddCell(counted ? xstring(*count.Result.Rows[0][0]) : xstring("n/a"));
        table.AddCell(name);
    }
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}
