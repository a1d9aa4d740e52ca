/*
 * Streams a table read as JSON text into a chain of fixed-size string pieces that a sender drains
 * front first. TTextPieces is both the send source and the streambuf of its own ostream, so
 * Append, the ostream and the JSON writer all end up in xsputn, while Read consumes and frees
 * whole pieces. WriteListing holds the base lock and the connection's handle lock for the whole
 * step loop. It writes the opening frame, then each row as a compact object, then the closing
 * frame with the row count. It empties the pieces when the read fails or yields no row, so the
 * caller can answer from the value tree instead.
 */
#include "project/gui/gui/gui_data_listing.h"

#include <sqlite3.h>

#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "generic/sqlite/handle_lock.h"
#include "platform/free_memory.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_info.h"

namespace gui_data {

// The ostream is bound to this object as its streambuf; no put area is ever set up, so single
// characters go through overflow and blocks through xsputn.
TTextPieces::TTextPieces() : stream_(this) {}

TTextPieces::~TTextPieces()
{
    pieces_.clear();
    // size_ counts every byte appended since the last Clear, not what is still unsent, so an
    // answer of TrimBytes (8 MiB) or more gives memory back even after Read has freed all pieces.
    if (size_ >= TrimBytes)
        platform::GiveFreeMemoryBack();
}

void TTextPieces::Clear()
{
    pieces_.clear();
    readAt_ = 0;
    size_ = 0;
}

// readAt_ only offsets into the front piece, because pieces already read were popped; skipping it
// leaves just the unsent text.
std::string TTextPieces::Text() const
{
    std::string text;
    text.reserve(size_t(size_));
    for (const std::string& piece : pieces_)
        text += piece;
    return text.substr(std::min(readAt_, text.size()));
}

std::streamsize TTextPieces::xsputn(const char* data, std::streamsize count)
{
    // Fills the last piece up to PieceBytes before starting a new, pre-reserved one: with 1048570
    // bytes in the last piece, appending 10 puts 6 there and 4 in a fresh piece. A count of 0 adds
    // no piece.
    for (std::streamsize left = count; left > 0;) {
        if (pieces_.empty() || pieces_.back().size() == PieceBytes) {
            pieces_.emplace_back();
            pieces_.back().reserve(PieceBytes);
        }
        std::string& piece = pieces_.back();
        const size_t take = std::min(size_t(left), PieceBytes - piece.size());
        piece.append(data, take);
        data += take;
        left -= std::streamsize(take);
    }
    size_ += uint64_t(count);
    return count;
}

TTextPieces::int_type TTextPieces::overflow(int_type ch)
{
    // An EOF flush request carries no data; not_eof reports success to the stream.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    xsputn(&byte, 1);
    return ch;
}

int64_t TTextPieces::Read(char* buffer, uint32_t size)
{
    uint32_t filled = 0;
    // Copies across piece boundaries until the buffer is full or nothing is left, popping each
    // piece once it is fully read; a result of 0 means all text was sent.
    while (filled < size && !pieces_.empty()) {
        const std::string& piece = pieces_.front();
        const size_t take = std::min(size_t(size - filled), piece.size() - readAt_);
        std::memcpy(buffer + filled, piece.data() + readAt_, take);
        filled += uint32_t(take);
        readAt_ += take;
        if (readAt_ == piece.size()) {
            pieces_.pop_front();
            readAt_ = 0;
        }
    }
    return filled;
}

namespace {

// Only blanks and semicolons: what follows the one statement of a read.
bool OnlyOneStatement(const char* tail)
{
    // tail is where sqlite3_prepare_v2 stopped after the first statement; any other character
    // there means a second statement follows. A null tail counts as nothing left.
    for (; tail && *tail; ++tail)
        if (*tail != ';' && !std::isspace(static_cast<unsigned char>(*tail)))
            return false;
    return true;
}

// The compact writer of the web answers (HttpOutgoing::JsonText).
std::unique_ptr<Json::StreamWriter> CompactWriter()
{
    Json::StreamWriterBuilder builder;
    // Empty indentation writes each value on a single line.
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

} // namespace

bool WriteListing(TSQLBase& base, TSQLInfo* info, const std::string& table, const std::string& statement,
                  TTextPieces& out)
{
    scope_lock lock(base);
    if (!base.IsConnected() || table.empty())
        return false;
    // The metadata of an unknown table is built first, so the column types looked up below exist;
    // CreateTableInfo takes a modifiable name, hence the copy.
    if (info && !info->HasTable(table)) {
        std::string name = table;
        info->CreateTableInfo(name);
    }
    SQLite::TSQLBaseConnection& connection = *base.GetConnection();
    const SQLite::TSQLHandleLock handle(connection);
    const std::string sql = TSQLBase::TableQuery(table, statement, 0, 0);
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &prepared, &tail);
    // Owns the statement from here on, so every early return finalizes it.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(prepared, &sqlite3_finalize);
    // A failed prepare, a text with no statement or a trailing second statement all refuse before
    // anything is written to out.
    if (code != SQLITE_OK || !prepared || !OnlyOneStatement(tail))
        return false;
    const int columns = sqlite3_column_count(prepared);
    std::vector<std::string> names;
    std::vector<int32_t> types;
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(prepared, i);
        names.emplace_back(name ? name : "");
        // -1 is the type passed when there is no metadata object.
        types.push_back(info ? info->GetColumnType(table, names.back()) : -1);
    }
    const std::unique_ptr<Json::StreamWriter> writer = CompactWriter();
    int32_t rows = 0;
    int step = SQLITE_OK;
    out.Append("{\"data\":[");
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
        Json::Value row(Json::objectValue);
        for (int i = 0; i < columns; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, i));
            // sqlite3_column_bytes is read after sqlite3_column_text, so the length is that of the
            // text form; SQL NULL becomes an empty text.
            const std::string value = text ? std::string(text, size_t(sqlite3_column_bytes(prepared, i))) : "";
            row[names[size_t(i)]] = TSQLBase::TypedValue(value, types[size_t(i)]);
        }
        // A comma goes before every row but the first, which keeps the array valid without looking
        // ahead.
        if (rows++ != 0)
            out.Append(",");
        writer->write(row, &out.Stream());
    }
    // A step error part-way through, or an empty result, discards the partial text; an empty table
    // is then answered by the value-tree read.
    if (step != SQLITE_DONE || rows == 0) {
        out.Clear();
        return false;
    }
    out.Append("],\"success\":true,\"total\":" + std::to_string(rows) + "}");
    return true;
}

} // namespace gui_data
