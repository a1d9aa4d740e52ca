#pragma once
// When the connector was last asked to restart because its monitor failed; read and
// written under one lock, so two threads never both decide to restart it.
#include <cstdint>
#include <mutex>

#include "generic/date/xtime.h"

class TConnectorRestartTime {
public:
    // Forgets the last restart (the interface was activated).
    void Invalidate();
    // True when a restart was asked for at most seconds ago.
    bool IsRecent(int64_t seconds);
    // When no restart was asked for within the seconds, records one now and returns true;
    // otherwise false and nothing changes.
    bool TryStart(int64_t seconds);

private:
    bool RecentLocked(int64_t seconds) const;

    std::mutex lock;
    xtime last;
};
