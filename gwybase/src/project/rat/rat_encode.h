#pragma once
// Builds RAT frames in one reused buffer; the owner numbers and sends them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "generic/exception/token.h"
#include "generic/socket/connectionhandle.h"

namespace RAT {

class TRATEncode : public TToken<unsigned long> {
public:
    explicit TRATEncode(uint32_t gid);
    TRATEncode(const TRATEncode&) = delete;
    TRATEncode& operator=(const TRATEncode&) = delete;
    ~TRATEncode() override = default;

    // Sends a finished frame on the link; true when it was handed to the socket (never when
    // the link has gone).
    virtual bool Write(const uint8_t* data, uint32_t length, const TConnectionHandle& link, uint64_t ref) = 0;

    // Opens a frame: SOH type BEL gid [BEL sid] STX.
    void AppendHeader(uint32_t type, uint32_t sid);
    // A whole frame with raw data; length 0 takes the data as a zero-ended text.
    void AppendHeader(uint32_t type, uint32_t sid, const void* data, uint32_t length);
    // Finishes a frame without pairs and data.
    void AddBody();
    // Appends a pair; a null value gives a key without ACK. Length 0 takes a zero-ended text.
    void AddKey(std::string_view Key, const void* Value, uint32_t Length);
    // A pair with a value, empty or not.
    void AddKey(std::string_view Key, std::string_view Value);
    // Appends raw data after the pairs; length 0 takes a zero-ended text.
    void AddData(const void* Data, uint32_t Length);

    const uint8_t* FrameData() const { return frame_.get(); }
    uint32_t FrameLength() const { return static_cast<uint32_t>(length_); }
    uint32_t GroupId() const { return gid_; }

private:
    // Throws "0" for the caller when no header was written.
    void CheckOpen(const char* function) const;
    void PushEscaped(const uint8_t* data, uint32_t length);
    // Writes the number's bytes, most significant first and escaped, at out; returns the end.
    static uint8_t* PutNumber(uint8_t* out, uint32_t value);
    uint8_t LastByte() const;
    // Room for more bytes behind the frame; the buffer grows by at least half.
    void Reserve(size_t more);
    void Push(uint8_t byte);

    // An escaped 4-byte number at most.
    static constexpr size_t kMaxNumber = 8;
    // SOH, three escaped 4-byte numbers, two BEL and STX.
    static constexpr size_t kMaxHeader = 1 + 3 * kMaxNumber + 2 + 1;

    // Kept between frames; length_ bytes are the frame.
    std::unique_ptr<uint8_t[]> frame_;
    size_t length_ = 0;
    size_t capacity_ = 0;
    uint32_t gid_;
    // The group number as every header writes it.
    uint8_t gidBytes_[kMaxNumber] = {};
    size_t gidLength_ = 0;
};

} // namespace RAT
