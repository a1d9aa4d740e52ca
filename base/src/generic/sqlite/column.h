#pragma once
// Table layouts: arrays of column descriptors ended by a row with an empty name.
#include <cstdint>
#include <string>

namespace SQLite {

// One column of a layout; every field is a decimal or plain text.
struct TColumn {
    std::string name;
    std::string type;    // type code, see TColumnType
    std::string size;    // length of a VARCHAR; "0" asks AUTOINCREMENT for a row key
    std::string notNull; // "1": NOT NULL (row key: ON CONFLICT REPLACE)
};

enum TColumnType : int32_t {
    ctUntyped = 0,
    ctInteger = 1,
    ctFloat = 2,
    ctText = 3,
    ctBlob = 4,
    ctUntyped5 = 5,
    ctVarChar = 6,
    ctNumeric = 7,
    ctRowKey = 8,
    ctBool = 9,
    ctFts3 = 10,
    ctFts4 = 11,
};

// Whether a layout column is NOT NULL (for a row key: ON CONFLICT REPLACE).
enum TNotNull : bool { Nullable = false, NotNull = true };

// Size of a row key that leaves AUTOINCREMENT out (size 0 asks for it).
inline constexpr int32_t RowKeyWithoutAutoIncrement = 1;

// A layout column from its type code, its fields written as decimal text.
TColumn LayoutColumn(const std::string& name, TColumnType type, TNotNull notNull = Nullable, int32_t size = 0);

// Decimal text of a signed 32-bit number.
std::string IntToText(int32_t value);

// Reads a layout field: leading blanks, optional sign, digits; anything else reads as 0.
int32_t LayoutNumber(const std::string& text);

// The text between single quotes, its single quotes doubled: a table or column name in SQL.
std::string QuoteName(const std::string& name);
// The name between double quotes, its double quotes doubled: an identifier in any place of a
// statement (a single-quoted name reads as a text where a value may stand).
std::string QuoteIdentifier(const std::string& name);

} // namespace SQLite
