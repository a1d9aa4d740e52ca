/*
 * Sleep and tick counts on the steady clock, so changes to the wall clock do not move the ticks.
 */
#include "platform/timing.h"

#include <chrono>
#include <thread>

namespace platform {

void Sleep(uint32_t milliseconds)
{
    // Zero only gives up the rest of the time slice.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

} // namespace platform
