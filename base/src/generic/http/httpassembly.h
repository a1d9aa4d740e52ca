#pragma once
// THttpAssembly: collects the bytes of one connection until the HTTP message they begin is
// complete, within a bound on its body. Each piece costs the bytes it adds: the buffer grows
// by half and the completeness check resumes where the last one stopped.
#include <cstdint>
#include <memory>

#include "generic/http/httpscan.h"

class THttpAssembly {
public:
    // Bytes a head may take beyond the body bound before the message counts as too large.
    static constexpr uint64_t kHeadAllowance = 64 * 1024;

    enum TResult : int {
        WAITING,   // a request or response has begun and is not complete
        COMPLETE,  // the bytes collected hold a complete message
        PASS_ON,   // the bytes begin no message that can be told complete here
        TOO_LARGE, // the body is, or is announced to be (by its length or a chunk's size),
                   // over the bound, or its announced length is no number
        BAD_FRAMING, // a request line or head whose framing is refused, or a chunked body
                     // that breaks its framing (RefusalStatus)
    };

    explicit THttpAssembly(uint64_t maxBodyBytes);

    // Adds the bytes of the next piece and tells what the bytes collected now are. A complete
    // message is its head and body alone (Length); bytes that came behind it are dropped.
    TResult Add(const char* data, uint32_t length);
    const char* Data() const { return data_.get(); }
    uint32_t Length() const { return length_; }
    // Bytes the buffer takes.
    uint32_t Capacity() const { return capacity_; }
    // The status that refuses a BAD_FRAMING request (400, 501), and why.
    int32_t RefusalStatus() const { return scan_.Refusal; }
    const char* RefusalReason() const { return scan_.RefusalReason; }
    // Forgets the bytes collected.
    void Clear();

    // Bytes written into the buffer so far, those moved when it grew included.
    uint64_t BytesMoved() const { return moved_; }

private:
    TResult Examine();
    // The Content-Length of the complete head, when there is one, is decimal digits alone
    // (blanks around them) and within the bound.
    bool LengthReadable() const;
    // The body, or its announced length, is over the bound (head complete).
    bool BodyOverBound() const;

    uint64_t maxBodyBytes_;
    std::unique_ptr<char[]> data_;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    THttpScan scan_;
    uint64_t moved_ = 0;
    bool lengthChecked_ = false;
    bool refused_ = false;
};
