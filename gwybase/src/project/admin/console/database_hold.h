#pragma once
// TDatabaseHold: a data object's lock, then its connection's handle (the order every holder
// takes them in), each tried once and held for the scope when both were free. The console
// reads the database through it, so that it never waits behind a statement or long work that
// holds the database.
#include <optional>

#include "generic/exception/shared_lock.h"
#include "generic/sqlite/handle_lock.h"

class TSQLBase;

class TDatabaseHold {
public:
    explicit TDatabaseHold(TSQLBase& object);
    TDatabaseHold(const TDatabaseHold&) = delete;
    TDatabaseHold& operator=(const TDatabaseHold&) = delete;

    // Both were free (a connection without a handle has no handle to hold).
    bool Held() const { return Object.owns_lock() && (!Handle || Handle->Held()); }

private:
    try_scope_lock Object;
    std::optional<SQLite::TSQLHandleTryLock> Handle;
};
