/*
 * Scope guards over a connection: its use lock (a platform critical section, when UseLock gives
 * one) and the handle's SQLite mutex, taken in that order and released in reverse.
 * TSQLHandleTryLock ends up holding both or neither.
 */
#include "generic/sqlite/handle_lock.h"

#include <sqlite3.h>

#include "generic/exception/myexception.h"
#include "platform/critical_section.h"

namespace SQLite {

TSQLUseLock::TSQLUseLock(const TSQLBaseConnection& connection) : lock_(connection.UseLock())
{
    if (lock_)
        lock_->Enter();
}

TSQLUseLock::~TSQLUseLock()
{
    if (lock_)
        lock_->Leave();
}

// use_ is built before the body runs, so the use lock is already held at the handle check; when
// the throw leaves the constructor, use_'s destructor releases it.
TSQLHandleLock::TSQLHandleLock(TSQLBaseConnection& connection) : use_(connection)
{
    sqlite3* handle = connection.Handle();
    if (!handle)
        throw TMyException("SQLHandle", __FILE__, __LINE__, "Lock");
    mutex_ = sqlite3_db_mutex(handle);
    sqlite3_mutex_enter(mutex_);
}

TSQLHandleLock::~TSQLHandleLock() { sqlite3_mutex_leave(mutex_); }

TSQLHandleTryLock::TSQLHandleTryLock(TSQLBaseConnection& connection)
{
    platform::TCriticalSection* use = connection.UseLock();
    if (use && !use->TryEnter()) {
        held_ = false;
        return;
    }
    sqlite3* handle = connection.Handle();
    sqlite3_mutex* mutex = handle ? sqlite3_db_mutex(handle) : nullptr;
    if (mutex) {
        held_ = sqlite3_mutex_try(mutex) == SQLITE_OK;
        if (held_)
            mutex_ = mutex;
    }
    // On a failed try the use lock is given back, so the guard holds nothing.
    if (held_)
        use_ = use;
    else if (use)
        use->Leave();
}

TSQLHandleTryLock::~TSQLHandleTryLock()
{
    if (mutex_)
        sqlite3_mutex_leave(mutex_);
    if (use_)
        use_->Leave();
}

} // namespace SQLite
