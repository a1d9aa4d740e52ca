/*
 * Move operations and a cursor over rows held in memory; currentRow_ is -1 before the first First
 * or Next and after Reset, and every Get on such a result returns null.
 */
#include "generic/sqlite/sql_result.h"

#include <utility>

namespace SQLite {

TSQLResult::TSQLResult(TSQLResult&& other) noexcept
    : columnCount_(other.columnCount_), rowCount_(other.rowCount_), currentRow_(other.currentRow_),
      names_(std::move(other.names_)), rows_(std::move(other.rows_))
{
    // Leaves the source empty with no current row, not with moved-from vectors beside stale
    // counts.
    other.Reset();
}

TSQLResult& TSQLResult::operator=(TSQLResult&& other) noexcept
{
    if (this != &other) {
        columnCount_ = other.columnCount_;
        rowCount_ = other.rowCount_;
        currentRow_ = other.currentRow_;
        names_ = std::move(other.names_);
        rows_ = std::move(other.rows_);
        other.Reset();
    }
    return *this;
}

bool TSQLResult::First()
{
    if (rows_.empty())
        return false;
    currentRow_ = 0;
    return true;
}

bool TSQLResult::Next()
{
    // From -1, Next moves to row 0 when there is one, so a loop of Next alone also visits the
    // first row; e.g. three rows go -1, 0, 1, 2, then false.
    if (currentRow_ + 1 >= static_cast<int32_t>(rows_.size()))
        return false;
    ++currentRow_;
    return true;
}

const char* TSQLResult::Get(const char* name) const
{
    if (currentRow_ < 0 || !name || !*name)
        return nullptr;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            return Get(static_cast<int>(i));
    }
    return nullptr;
}

const char* TSQLResult::Get(int column) const
{
    if (currentRow_ < 0 || currentRow_ >= static_cast<int32_t>(rows_.size()))
        return nullptr;
    const TRow& row = rows_[currentRow_];
    // Both the declared column count and the row's own length bound the index.
    if (column < 0 || column >= columnCount_ || column >= static_cast<int>(row.size()))
        return nullptr;
    return row[column].c_str();
}

const char* TSQLResult::ColumnName(int column) const
{
    if (column < 0 || column >= static_cast<int>(names_.size()))
        return nullptr;
    return names_[column].c_str();
}

void TSQLResult::Clear()
{
    // A result never positioned stays as it is.
    if (currentRow_ >= 0)
        Reset();
}

void TSQLResult::Reset()
{
    columnCount_ = 0;
    rowCount_ = 0;
    currentRow_ = -1;
    names_.clear();
    rows_.clear();
}

} // namespace SQLite
