#pragma once
// In-memory result of a query: column names and rows of texts (NULL read as "").
#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {

class TSQLBaseConnection;

class TSQLResult {
public:
    using TRow = std::vector<std::string>;

    TSQLResult() = default;
    TSQLResult(const TSQLResult&) = default;
    TSQLResult& operator=(const TSQLResult&) = default;
    TSQLResult(TSQLResult&& other) noexcept;
    TSQLResult& operator=(TSQLResult&& other) noexcept;
    ~TSQLResult() = default;

    // Moves to the first row; false when there is none.
    bool First();
    // Moves to the next row; false after the last one.
    bool Next();
    // Text of the column of exactly that name in the current row; null when not found.
    const char* Get(const char* name) const;
    const char* Get(const std::string& name) const { return Get(name.c_str()); }
    // Text of a column of the current row by index; null when out of range.
    const char* Get(int column) const;
    const char* ColumnName(int column) const;
    // Empties a result that has a current row.
    void Clear();

    int32_t ColumnCount() const { return columnCount_; }
    int32_t RowCount() const { return rowCount_; }
    int32_t CurrentRow() const { return currentRow_; }
    const std::vector<std::string>& ColumnNames() const { return names_; }
    const std::vector<TRow>& Rows() const { return rows_; }

private:
    friend class TSQLBaseConnection;

    void Reset();

    int32_t columnCount_ = 0;
    int32_t rowCount_ = 0;
    int32_t currentRow_ = -1;
    std::vector<std::string> names_;
    std::vector<TRow> rows_;
};

} // namespace SQLite
