#pragma once
// The JSON text of a data API listing, written row by row as SQLite steps: the same bytes as
// the answer's value tree written compactly, without ever holding the tree or all rows as
// texts. The text is kept in pieces that are freed as the connection sends them.
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "generic/socket/datasend.h"

class TSQLBase;
class TSQLInfo;

namespace gui_data {

// Appended text in pieces of PieceBytes, read out front first; each piece read is freed.
class TTextPieces : public TSendSource, private std::streambuf {
public:
    static constexpr size_t PieceBytes = 1 << 20;
    // An answer this large gives its freed memory back to the system once it was sent.
    static constexpr uint64_t TrimBytes = 8 << 20;

    TTextPieces();
    ~TTextPieces() override;
    TTextPieces(const TTextPieces&) = delete;
    TTextPieces& operator=(const TTextPieces&) = delete;

    std::ostream& Stream() { return stream_; }
    void Append(const std::string& text) { xsputn(text.data(), std::streamsize(text.size())); }
    void Clear();
    uint64_t Size() const { return size_; }
    // The whole text (for small answers and tests).
    std::string Text() const;

    int64_t Read(char* buffer, uint32_t size) override;

private:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;

    std::deque<std::string> pieces_;
    size_t readAt_ = 0; // in the front piece
    uint64_t size_ = 0;
    std::ostream stream_;
};

// The listing {"data":[rows],"success":true,"total":n} of one table (or the statement) into
// out, typed by the table's metadata like TSQLBase::QueryTableJson. False, with out
// emptied, when it cannot be streamed so: a text of more than one statement, a failed
// read, or no rows (the read with the value tree answers those).
bool WriteListing(TSQLBase& base, TSQLInfo* info, const std::string& table, const std::string& statement,
                  TTextPieces& out);

} // namespace gui_data
