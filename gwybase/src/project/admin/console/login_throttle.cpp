/*
 * Tracks failed log-ins per peer address in a map guarded by one mutex. Failed counts each failure
 * and sets the tick before which Remaining reports a wait. Succeeded removes the address's entry.
 * Once 1024 addresses are held, a new address evicts the one whose last failure is oldest.
 */
#include "project/admin/console/login_throttle.h"

#include <algorithm>

#include "platform/time_scale.h"
#include "platform/timing.h"

uint32_t TLoginThrottle::Remaining(const xstring& address)
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto found = Entries.find(address);
    const uint64_t now = platform::GetTickCount64();
    // An entry past its wait still keeps its failure count; only Succeeded or eviction clears it,
    // so the next failure waits even longer.
    if (found == Entries.end() || found->second.NotBefore <= now)
        return 0;
    return uint32_t(found->second.NotBefore - now);
}

uint32_t TLoginThrottle::Failed(const xstring& address)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (!Entries.count(address) && Entries.size() >= MaxAddresses)
        DropOldest();
    TEntry& entry = Entries[address];
    const uint64_t now = platform::GetTickCount64();
    entry.LastFailure = now;
    ++entry.Failures;
    if (entry.Failures < FreeFailures)
        return 0;
    // The 5th failure gives steps 0 and 1000 ms, the 6th 2000 ms and the 8th 8000 ms. From the
    // 14th, 1000 << 9 = 512000 exceeds 300000, so the delay stays at 300000 before scaling. The
    // cap of 20 steps keeps the shift small for any count.
    const uint32_t steps = std::min<uint32_t>(entry.Failures - FreeFailures, 20);
    const uint32_t delay = platform::ScaledMs(uint32_t(std::min<uint64_t>(uint64_t(FirstDelayMs) << steps, LongestDelayMs)));
    entry.NotBefore = now + delay;
    return delay;
}

void TLoginThrottle::Succeeded(const xstring& address)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Entries.erase(address);
}

uint32_t TLoginThrottle::Failures(const xstring& address) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto found = Entries.find(address);
    return found == Entries.end() ? 0 : found->second.Failures;
}

void TLoginThrottle::DropOldest()
{
    const auto oldest = std::min_element(Entries.begin(), Entries.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
    });
    if (oldest != Entries.end())
        Entries.erase(oldest);
}
