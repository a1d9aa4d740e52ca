// TGUI: the session sweeper.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/free_memory.h"
#include "platform/heap_in_use.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_lock_guard.h"

namespace {

constexpr int32_t PeerLeft = 91;

// What a sweep left: the sessions and the heap, SQLite's own share apart.
xstring SweepLine(size_t removed, size_t left)
{
    return "sweep: " + std::to_string(removed) + " sessions removed, " + std::to_string(left) +
           " left; heap in use " + std::to_string(platform::HeapBytesInUse()) + " bytes, SQLite's " +
           std::to_string(sqlite3_memory_used()) + " bytes of them";
}

} // namespace

void TGUI::RemoveInvalidSessions()
{
    if (!IsActive())
        return;
    if (!TryRequestLock(SweepTries, LockPauseMs))
        return;
    bool stateEvents = false;
    size_t removed = 0;
    size_t left = 0;
    {
        TLeaveGuard leave(*RequestLock);
        // More than StaleSeconds whole seconds: from (StaleSeconds + 1) s on.
        const int64_t staleMs = int64_t(platform::ScaledMs(uint32_t((StaleSeconds + 1) * 1000)));
        for (const uint64_t id : GetSessionIds()) {
            const TSession session = GetSession(id);
            const bool stale =
                session.Socket == -1 && session.LastUse.IsValid() && session.LastUse.MillisecondsSince() >= staleMs;
            // The check must not count as a use, or an idle page would never expire.
            if (!stale && CheckSession(id, 0))
                continue;
            xstring text = "remove invalid session";
            Log(text, session);
            RemoveNoncesOf(id);
            if (session.Peer != 0) {
                Json::Value event(Json::objectValue);
                event["event"] = PeerLeft;
                event["peer"] = std::to_string(session.Peer);
                Broadcast(event);
            }
            CloseSessionConsole(id);
            RemoveSession(id);
            ++removed;
        }
        SweepChallenges();
        stateEvents = AnyStateEvents();
        left = GetSessionIds().size();
    }
    if (left == 0)
        StopBackgroundTask();
    // The freed sessions' pages go back to the system, so a long run does not keep the
    // peak of its log-ins resident.
    if (removed != 0) {
        platform::GiveFreeMemoryBack();
        Log(SweepLine(removed, left), 7);
    }
    // After the lock: the GUI lock comes before the instance's.
    if (!stateEvents)
        SwitchStateEvents(false);
}
