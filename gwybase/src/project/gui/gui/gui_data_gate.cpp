/*
 * GateTryUntil retries a lock guard until a deadline. TDatabaseGate::Take uses it for the object's
 * lock and then the connection's handle mutex, and TDatabaseWatch remembers a failed wait so that
 * later checks try only once. AnswerBusy writes the busy reply that IsBusyAnswer recognizes by its
 * event code and its exact hint.
 */
#include "project/gui/gui/gui_data_gate.h"

#include <algorithm>
#include <chrono>

#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/gui/gui/gui_answer.h"
#include "project/sqlite/sql/sql_base.h"

namespace gui_data {

namespace {

constexpr const char* GateBusyHint = "database busy, try again";

using TGateClock = std::chrono::steady_clock;

bool GateHeld(const try_scope_lock& lock) { return lock.owns_lock(); }
bool GateHeld(const SQLite::TSQLHandleTryLock& lock) { return lock.Held(); }

// Tries until the guard holds or the deadline passed; the guard of the last try stays.
template <typename Guard, typename Subject>
bool GateTryUntil(std::optional<Guard>& guard, Subject& subject, TGateClock::time_point deadline)
{
    for (;;) {
        guard.emplace(subject);
        if (GateHeld(*guard))
            return true;
        guard.reset();
        // The deadline is checked only after a failed try, so a wait of 0 still makes one try.
        if (TGateClock::now() >= deadline)
            return false;
        platform::Sleep(DatabaseTryPauseMs);
    }
}

} // namespace

bool TDatabaseGate::Take(TSQLBase* database)
{
    return Take(database, std::max(platform::ScaledMs(DatabaseWaitMs), DatabaseWaitLeastMs));
}

bool TDatabaseGate::Take(TSQLBase* database, uint32_t waitMs)
{
    Release();
    // Starts as held so a null database counts as taken with nothing locked.
    held_ = true;
    if (!database)
        return true;
    // Both locks share this one deadline, so time spent on the object's lock shortens the wait
    // left for the handle.
    const TGateClock::time_point deadline = TGateClock::now() + std::chrono::milliseconds(waitMs);
    held_ = GateTryUntil(object_, static_cast<const TSharedLock&>(*database), deadline);
    SQLite::TSQLBaseConnection* const connection = database->GetConnection();
    if (held_ && connection)
        held_ = GateTryUntil(handle_, *connection, deadline);
    if (!held_)
        Release();
    return held_;
}

void TDatabaseGate::Release()
{
    handle_.reset();
    object_.reset();
}

uint32_t TDatabaseWatch::WaitMs() const
{
    return Held ? 0 : std::max(platform::ScaledMs(DatabaseWaitMs), DatabaseWaitLeastMs);
}

bool TDatabaseWatch::IsFree(TSQLBase* database)
{
    const TDatabaseGate gate(database, WaitMs());
    // A busy result switches later gates to a single try (WaitMs 0) until one finds the database
    // free; the gate is let go when this call ends.
    Held = !gate.Held();
    return gate.Held();
}

void AnswerBusy(Json::Value& answer)
{
    SetAnswer(answer, gui_answer::InterfaceBusy, false);
    answer["hint"] = GateBusyHint;
}

bool IsBusyAnswer(const Json::Value& answer)
{
    return answer.isObject() && answer["event"].isUInt() && answer["event"].asUInt() == gui_answer::InterfaceBusy &&
           answer["hint"].isString() && answer["hint"].asString() == GateBusyHint;
}

} // namespace gui_data
