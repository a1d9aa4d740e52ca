#pragma once
// Runs one line of the console's SQL commands on the interface database and keeps the rows of
// its last statement with their NULL values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TSQLBase;

struct TConsoleRows {
    using TCell = std::optional<std::string>;

    std::vector<std::string> Names;
    std::vector<std::vector<TCell>> Rows;
    // (row, column) of the text and blob cells that keep only their first bytes.
    std::set<std::pair<size_t, size_t>> CutCells;
    // The statement gave more rows than were kept.
    bool RowsCut = false;
};

// What one answer keeps. A value that begins with "<" (a possible document) is kept whole up
// to DocumentBytes; beyond that, and for every other text or blob, only CellBytes are kept.
// Rows are kept until Rows of them or AnswerBytes of cells (their bookkeeping included) are
// reached; a read-only statement then stops, any other runs to its end.
struct TConsoleLimits {
    size_t CellBytes = SIZE_MAX;
    size_t DocumentBytes = SIZE_MAX;
    size_t Rows = SIZE_MAX;
    size_t AnswerBytes = SIZE_MAX;
};

struct TConsoleRun {
    // SQLite result code, 0 on success.
    int Code = 0;
    // The engine's message after a failure.
    std::string Error;
    // readOnly was asked and the text is not exactly one read-only statement: nothing ran.
    bool Refused = false;
    // The stop test asked for an end: the statement was interrupted (Code is SQLITE_INTERRUPT).
    bool Interrupted = false;
    // The database was held by another thread: nothing ran (Code is SQLITE_BUSY).
    bool Busy = false;
    TConsoleRows Result;
};

// Asked now and then while a statement runs; true ends the statement.
using TConsoleStop = std::function<bool()>;

// Runs the statements of sql in turn under the object's lock and the handle's mutex, each tried
// once: while another thread holds either, nothing runs and the run is Busy. With
// readOnly the text must hold exactly one statement that SQLite reports as read-only. A stop
// test, when given, can end a statement that runs: the text's remaining statements do not run.
TConsoleRun RunConsoleSql(TSQLBase& database, const std::string& sql, bool readOnly,
                          const TConsoleLimits& limits = TConsoleLimits(), const TConsoleStop& stop = {});

// Widest text of a result column, its name included (NULL counts as "(null)"); 0 when the
// result has no rows or no such column.
int GetColumnWidth(const TConsoleRows& result, int column);
// Double quotes become single quotes and a final ";" is added; false for an empty text.
bool TidySql(std::string& sql);
