/*
 * Records when the connector last started a restart, guarding the check and the update with one
 * mutex.
 */
#include "project/automate2/connector_restart_time.h"

void TConnectorRestartTime::Invalidate()
{
    std::lock_guard<std::mutex> guard(lock);
    last = xtime();
}

bool TConnectorRestartTime::RecentLocked(int64_t seconds) const
{
    return last.IsValid() && last.SecondsSince() <= seconds;
}

bool TConnectorRestartTime::IsRecent(int64_t seconds)
{
    std::lock_guard<std::mutex> guard(lock);
    return RecentLocked(seconds);
}

// The check and the update happen under one lock. Example: with 60 seconds and the last restart 30
// seconds ago, it returns false.
bool TConnectorRestartTime::TryStart(int64_t seconds)
{
    std::lock_guard<std::mutex> guard(lock);
    if (RecentLocked(seconds))
        return false;
    last = xtime(true);
    return true;
}
