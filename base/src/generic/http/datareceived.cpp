#include "generic/http/datareceived.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "generic/exception/myexception.h"

namespace {

constexpr int32_t LastId = 0x7FFFFFFF;

std::atomic<int32_t> IdCounter{0};

} // namespace

TDataReceived::TDataReceived(int socket, const char* byte, uint32_t length)
    : Socket(socket)
{
    XCHECK(byte);
    Id = NextId();
    AppendBytes(byte, length);
}

TDataReceived::TDataReceived(const TDataReceived& other)
    : State(other.State), DetectorState(other.DetectorState), Id(other.Id), Socket(other.Socket),
      Scan(other.Scan)
{
    if (!other.Data)
        throw TMyException("Received->Data", __FILE__, __LINE__, __func__);
    if (other.Length) {
        Data = std::make_unique<char[]>(size_t(other.Length) + 1);
        std::memcpy(Data.get(), other.Data.get(), other.Length);
        Data[other.Length] = 0;
        Length = other.Length;
        Capacity = other.Length + 1;
    }
}

TDataReceived::~TDataReceived() = default;

void TDataReceived::Join(const char* data, uint32_t length)
{
    AppendBytes(data, length);
    Id = NextId();
    DetectorState = 1;
}

void TDataReceived::AppendBytes(const char* data, uint32_t length)
{
    if (!length)
        return;
    XCHECK(data);
    XCHECK(length < std::numeric_limits<uint32_t>::max() - Length);
    const size_t needed = size_t(Length) + length + 1;
    if (needed > Capacity) {
        // Grows by at least half, so that joining many pieces stays linear.
        const size_t capacity = std::max(needed, size_t(Capacity) + Capacity / 2);
        auto grown = std::make_unique<char[]>(capacity);
        if (Length)
            std::memcpy(grown.get(), Data.get(), Length);
        Data = std::move(grown);
        Capacity = uint32_t(capacity);
    }
    std::memcpy(Data.get() + Length, data, length);
    Length += length;
    Data[Length] = 0;
}

int32_t TDataReceived::IdAfter(int32_t id)
{
    return (id >= LastId || id < 0) ? 1 : id + 1;
}

int32_t TDataReceived::NextId()
{
    int32_t current = IdCounter.load();
    while (!IdCounter.compare_exchange_weak(current, IdAfter(current))) {
    }
    return IdAfter(current);
}
