#pragma once
// Holds a database handle's own mutex for a scope. The mutex is taken from the handle at
// construction, so the guard releases it even when the connection drops its handle.
#include "generic/sqlite/base_connection.h"

struct sqlite3_mutex;

namespace SQLite {

// Holds the connection's use lock (TSQLBaseConnection::UseLock) for a scope, when it has one:
// the handle neither closes nor changes meanwhile.
class TSQLUseLock {
public:
    explicit TSQLUseLock(const TSQLBaseConnection& connection);
    ~TSQLUseLock();
    TSQLUseLock(const TSQLUseLock&) = delete;
    TSQLUseLock& operator=(const TSQLUseLock&) = delete;

private:
    platform::TCriticalSection* lock_;
};

// Holds the use lock, then the handle's own mutex.
class TSQLHandleLock {
public:
    // Throws "SQLHandle" when the connection has no handle.
    explicit TSQLHandleLock(TSQLBaseConnection& connection);
    ~TSQLHandleLock();
    TSQLHandleLock(const TSQLHandleLock&) = delete;
    TSQLHandleLock& operator=(const TSQLHandleLock&) = delete;

private:
    TSQLUseLock use_;
    sqlite3_mutex* mutex_;
};

// Tries the use lock and a database handle's mutex once and, when both were free, holds them
// for the scope. A connection without a handle has nothing to hold: the guard counts as held.
class TSQLHandleTryLock {
public:
    explicit TSQLHandleTryLock(TSQLBaseConnection& connection);
    ~TSQLHandleTryLock();
    TSQLHandleTryLock(const TSQLHandleTryLock&) = delete;
    TSQLHandleTryLock& operator=(const TSQLHandleTryLock&) = delete;

    bool Held() const { return held_; }

private:
    platform::TCriticalSection* use_ = nullptr;
    sqlite3_mutex* mutex_ = nullptr;
    bool held_ = true;
};

} // namespace SQLite
