/*
 * TSQLConnection owns the sqlite3 handle and its statement cache and hands both to every
 * registered TSQLShareConnection. Open, Close and the destructor hold use_, the lock each user of
 * the handle takes, so no share uses the handle while it changes. section_ guards only the list of
 * shares. A share registers in its constructor and unregisters in its destructor. An owner
 * destroyed first clears each share's handle and owner pointer.
 */
#include "generic/sqlite/connection.h"

#include <sqlite3.h>

#include <algorithm>

#include "generic/exception/shared_lock.h"

namespace SQLite {

TSQLConnection::TSQLConnection() = default;

TSQLConnection::~TSQLConnection()
{
    // use_ is taken before section_, the same order Open and Close use.
    scope_lock use(use_);
    {
        scope_lock lock(section_);
        for (TSQLShareConnection* share : shares_) {
            share->SetHandle(nullptr);
            share->owner_ = nullptr;
        }
        shares_.clear();
    }
    CloseHandle();
}

int TSQLConnection::Open(const std::string& fileName, bool readOnly)
{
    scope_lock use(use_);
    const int code = TSQLBaseConnection::Open(fileName, readOnly);
    if (sqlite3* handle = Handle()) {
        statements_.Watch(handle);
        // Stores the handle again, now together with the cache, so queries can reuse statements.
        SetHandle(handle, &statements_);
    }
    scope_lock lock(section_);
    for (TSQLShareConnection* share : shares_)
        share->SetHandle(Handle(), Statements());
    return code;
}

void TSQLConnection::Close()
{
    scope_lock use(use_);
    {
        scope_lock lock(section_);
        for (TSQLShareConnection* share : shares_)
            share->SetHandle(nullptr);
    }
    CloseHandle();
}

// A handle with statements left unfinalized would not close.
void TSQLConnection::CloseHandle()
{
    sqlite3* handle = Handle();
    if (handle) {
        sqlite3_mutex_enter(sqlite3_db_mutex(handle));
        statements_.Clear();
        sqlite3_mutex_leave(sqlite3_db_mutex(handle));
    }
    sqlite3_close(handle);
    SetHandle(nullptr);
}

void TSQLConnection::Register(TSQLShareConnection* share)
{
    if (!share)
        return;
    scope_lock lock(section_);
    shares_.push_back(share);
    // A share that registers late gets the current handle and cache at once.
    share->SetHandle(Handle(), Statements());
}

void TSQLConnection::Unregister(TSQLShareConnection* share)
{
    scope_lock lock(section_);
    shares_.erase(std::remove(shares_.begin(), shares_.end(), share), shares_.end());
}

TSQLShareConnection::TSQLShareConnection(TSQLConnection* owner) : owner_(owner)
{
    if (owner_)
        owner_->Register(this);
}

TSQLShareConnection::~TSQLShareConnection()
{
    if (owner_)
        owner_->Unregister(this);
}

int TSQLShareConnection::Open(const std::string&, bool)
{
    // Reports the owner's state only; it opens nothing.
    return owner_ && owner_->IsOpen() ? kOk : kCantOpen;
}

} // namespace SQLite
