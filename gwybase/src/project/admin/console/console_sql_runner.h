#pragma once
// Runs one line of the console's SQL commands on the interface database and keeps the rows of
// its last statement with their NULL values.
#include <optional>
#include <string>
#include <vector>

class TSQLBase;

struct TConsoleRows {
    using TCell = std::optional<std::string>;

    std::vector<std::string> Names;
    std::vector<std::vector<TCell>> Rows;
};

struct TConsoleRun {
    // SQLite result code, 0 on success.
    int Code = 0;
    // The engine's message after a failure.
    std::string Error;
    // readOnly was asked and the text is not exactly one read-only statement: nothing ran.
    bool Refused = false;
    TConsoleRows Result;
};

// Runs the statements of sql in turn under the object's lock and the handle's mutex. With
// readOnly the text must hold exactly one statement that SQLite reports as read-only.
TConsoleRun RunConsoleSql(TSQLBase& database, const std::string& sql, bool readOnly);

// Widest text of a result column, its name included (NULL counts as "(null)"); 0 when the
// result has no rows or no such column.
int GetColumnWidth(const TConsoleRows& result, int column);
// Double quotes become single quotes and a final ";" is added; false for an empty text.
bool TidySql(std::string& sql);
