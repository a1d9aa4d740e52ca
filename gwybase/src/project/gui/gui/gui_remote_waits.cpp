/*
 * Keeps the wait table under one mutex and runs the Gone and Late callbacks only with that lock
 * released. Add and Sweep each start with DropGone. Then Add evicts the oldest wait when the table
 * is full, and Sweep collects the expired waits. Take hands one wait to its answer.
 */
#include "project/gui/gui/gui_remote_waits.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/timing.h"

uint32_t TRemoteWaits::Add(const TWebConnection& connection, bool close, uint32_t waitMs)
{
    DropGone();
    std::optional<TRemoteWait> oldest;
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Numbers skip 0 and any number still in use; after UINT32_MAX the counter wraps to 0,
        // which is skipped.
        do
            ++Last;
        while (Last == 0 || Waits.count(Last));
        if (Waits.size() >= MaxWaits) {
            // The oldest is the one after the newest number in the order the counter wraps.
            const auto after = Waits.upper_bound(Last);
            const auto found = after != Waits.end() ? after : Waits.begin();
            oldest = found->second;
            Waits.erase(found);
        }
        Waits.emplace(Last, TRemoteWait{connection, close, platform::GetTickCount64() + waitMs});
        number = Last;
    }
    if (oldest)
        Late(*oldest);
    return number;
}

TRemoteWait TRemoteWaits::Take(uint32_t number)
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = Waits.find(number);
    if (found == Waits.end())
        return {};
    const TRemoteWait wait = found->second;
    Waits.erase(found);
    return wait;
}

uint32_t TRemoteWaits::Sweep()
{
    DropGone();
    std::vector<TRemoteWait> late;
    uint64_t next = UINT64_MAX;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const uint64_t now = platform::GetTickCount64();
        for (auto entry = Waits.begin(); entry != Waits.end();) {
            if (entry->second.Deadline <= now) {
                late.push_back(entry->second);
                entry = Waits.erase(entry);
                continue;
            }
            // The subtraction cannot underflow, since only deadlines later than now reach it.
            next = std::min(next, entry->second.Deadline - now);
            ++entry;
        }
    }
    for (const TRemoteWait& wait : late)
        Late(wait);
    // A gap of UINT32_MAX ms or more also reads as NoDeadline.
    return next >= NoDeadline ? NoDeadline : uint32_t(next);
}

bool TRemoteWaits::WhileWaiting(uint32_t number, const std::function<void()>& work)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Waits.count(number) == 0)
        return false;
    // std::mutex is not recursive, so work calling back into the table would deadlock.
    work();
    return true;
}

size_t TRemoteWaits::Count() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Waits.size();
}

void TRemoteWaits::DropGone()
{
    // Working on a copy lets Gone run without the lock; an entry is erased only if it still holds
    // the same connection, since its number may have been taken and reused meanwhile.
    std::map<uint32_t, TRemoteWait> waits;
    {
        std::lock_guard<std::mutex> lock(Lock);
        waits = Waits;
    }
    // Afterwards the copy holds only the waits whose connection has gone.
    std::erase_if(waits, [this](const auto& entry) { return !Gone(entry.second.Connection); });
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& [number, wait] : waits)
        if (const auto found = Waits.find(number);
            found != Waits.end() && found->second.Connection == wait.Connection)
            Waits.erase(found);
}
