#pragma once
// Holds a database handle's own mutex for a scope. The mutex is taken from the handle at
// construction, so the guard releases it even when the connection drops its handle.
#include "generic/sqlite/base_connection.h"

struct sqlite3_mutex;

namespace SQLite {

class TSQLHandleLock {
public:
    // Throws "SQLHandle" when the connection has no handle.
    explicit TSQLHandleLock(TSQLBaseConnection& connection);
    ~TSQLHandleLock();
    TSQLHandleLock(const TSQLHandleLock&) = delete;
    TSQLHandleLock& operator=(const TSQLHandleLock&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// Tries a database handle's mutex once and, when it was free, holds it for the scope. A
// connection without a handle has nothing to hold: the guard counts as held.
class TSQLHandleTryLock {
public:
    explicit TSQLHandleTryLock(TSQLBaseConnection& connection);
    ~TSQLHandleTryLock();
    TSQLHandleTryLock(const TSQLHandleTryLock&) = delete;
    TSQLHandleTryLock& operator=(const TSQLHandleTryLock&) = delete;

    bool Held() const { return held_; }

private:
    sqlite3_mutex* mutex_ = nullptr;
    bool held_ = true;
};

} // namespace SQLite
