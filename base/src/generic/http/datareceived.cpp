/*
 * Received pieces own their bytes: the constructors and Join copy into a buffer grown by
 * AppendToBuffer, and ids come from one atomic counter that the whole process shares.
 */
#include "generic/http/datareceived.h"

#include <atomic>

#include "generic/exception/myexception.h"
#include "generic/http/bytebuffer.h"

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
    AppendBytes(other.Data.get(), other.Length);
}

TDataReceived::~TDataReceived() = default;

void TDataReceived::Join(const char* data, uint32_t length)
{
    AppendBytes(data, length);
    Id = NextId();
    DetectorState = kUnexamined;
}

void TDataReceived::AppendBytes(const char* data, uint32_t length)
{
    AppendToBuffer(Data, Length, Capacity, data, length);
}

int32_t TDataReceived::IdAfter(int32_t id)
{
    // A negative id also restarts at 1.
    return (id >= LastId || id < 0) ? 1 : id + 1;
}

int32_t TDataReceived::NextId()
{
    int32_t current = IdCounter.load();
    // The exchange succeeds only if no other thread moved the counter since it was read, so each
    // caller takes a distinct id; 0x7FFFFFFF is followed by 1.
    while (!IdCounter.compare_exchange_weak(current, IdAfter(current))) {
    }
    return IdAfter(current);
}
