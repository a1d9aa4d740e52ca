#include "generic/sqlite/handle_lock.h"

#include <sqlite3.h>

#include "generic/exception/myexception.h"

namespace SQLite {

TSQLHandleLock::TSQLHandleLock(TSQLBaseConnection& connection)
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
    sqlite3* handle = connection.Handle();
    if (!handle)
        return;
    sqlite3_mutex* mutex = sqlite3_db_mutex(handle);
    if (!mutex)
        return;
    held_ = sqlite3_mutex_try(mutex) == SQLITE_OK;
    if (held_)
        mutex_ = mutex;
}

TSQLHandleTryLock::~TSQLHandleTryLock()
{
    if (mutex_)
        sqlite3_mutex_leave(mutex_);
}

} // namespace SQLite
