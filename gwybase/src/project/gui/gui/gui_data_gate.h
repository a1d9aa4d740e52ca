#pragma once
// TDatabaseGate: the web server's thread takes the database for the data API only with a
// bounded wait. A long statement of another user (a console query) holds the object's lock
// and the connection's handle mutex for its whole run; a read or write of a page then answers
// "busy" instead of holding every page and session until the statement ends.
//
// Lock order as everywhere: the object's lock, then the handle mutex. No other lock (order
// queue, dispatcher, sessions' peers) is taken while the gate is held.
#include <atomic>
#include <cstdint>
#include <optional>

#include <json/value.h>

#include "generic/exception/shared_lock.h"
#include "generic/sqlite/handle_lock.h"

class TSQLBase;

namespace gui_data {

// Longest wait for the database (scaled by the time-scale hook), and the least one: on a
// loaded machine a single short operation of another thread may take that long.
inline constexpr uint32_t DatabaseWaitMs = 750;
inline constexpr uint32_t DatabaseWaitLeastMs = 750;
// Pause between two tries.
inline constexpr uint32_t DatabaseTryPauseMs = 5;
// The client may ask again after this many seconds.
inline constexpr const char* DatabaseRetryAfter = "1";

class TDatabaseGate {
public:
    // Takes the object's lock and the handle mutex of its connection, each retried until the
    // wait ends. A null object, or one without an open handle, has nothing to wait for.
    explicit TDatabaseGate(TSQLBase* database) { Take(database); }
    // The same with the wait given in milliseconds (0: one try).
    TDatabaseGate(TSQLBase* database, uint32_t waitMs) { Take(database, waitMs); }
    TDatabaseGate(const TDatabaseGate&) = delete;
    TDatabaseGate& operator=(const TDatabaseGate&) = delete;

    // The same again after a Release; false when the database stayed busy.
    bool Take(TSQLBase* database);
    bool Take(TSQLBase* database, uint32_t waitMs);
    // False when the database stayed busy; nothing is held then.
    bool Held() const { return held_; }
    // Leaves both locks before the end of the scope (before other locks are taken).
    void Release();

private:
    bool held_ = true;
    std::optional<try_scope_lock> object_;
    std::optional<SQLite::TSQLHandleTryLock> handle_;
};

// Whether a request may go on to the database: the gate taken and let go again, before the
// request takes any other lock. Once the database stayed busy for a whole wait (a console
// statement holds it), later checks try once, so they answer busy at once, until one finds it
// free. Any thread.
class TDatabaseWatch {
public:
    bool IsFree(TSQLBase* database);
    // The wait a gate takes now by the same rule: the bounded wait, or one try while a check
    // found the database held.
    uint32_t WaitMs() const;

private:
    std::atomic<bool> Held{false};
};

// The answer of a data request that found the database busy: "Interface busy." with a hint.
void AnswerBusy(Json::Value& answer);
// True for such an answer (the data API sends it as 503 with Retry-After).
bool IsBusyAnswer(const Json::Value& answer);

} // namespace gui_data
