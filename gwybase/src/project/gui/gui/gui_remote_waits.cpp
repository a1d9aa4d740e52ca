#include "project/gui/gui/gui_remote_waits.h"

uint32_t TRemoteWaits::Add(const TWebConnection& connection)
{
    DropGone();
    std::lock_guard<std::mutex> lock(Lock);
    do
        ++Last;
    while (Last == 0 || Waits.count(Last));
    if (Waits.size() >= MaxWaits) {
        // The oldest is the one after the newest number in the order the counter wraps.
        const auto after = Waits.upper_bound(Last);
        Waits.erase(after != Waits.end() ? after : Waits.begin());
    }
    Waits.emplace(Last, connection);
    return Last;
}

TWebConnection TRemoteWaits::Take(uint32_t number)
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = Waits.find(number);
    if (found == Waits.end())
        return {};
    const TWebConnection connection = found->second;
    Waits.erase(found);
    return connection;
}

size_t TRemoteWaits::Count() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Waits.size();
}

void TRemoteWaits::DropGone()
{
    std::map<uint32_t, TWebConnection> waits;
    {
        std::lock_guard<std::mutex> lock(Lock);
        waits = Waits;
    }
    std::erase_if(waits, [this](const auto& entry) { return !Gone(entry.second); });
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& [number, connection] : waits)
        if (const auto found = Waits.find(number); found != Waits.end() && found->second == connection)
            Waits.erase(found);
}
