/*
 * Caches prepared statements keyed by SQL text in a list ordered most recently used first, with a
 * map of views into each entry's own text pointing at its list node. Take marks an idle entry in
 * use and moves it to the front; Return resets and idles it, adds a new one, or finalizes it. A
 * schema change seen by the authorizer makes the next Take or Return clear the cache; statements
 * in use at a clear become orphans, finalized when they come back or by the destructor.
 */
#include "generic/sqlite/statement_cache.h"

#include <sqlite3.h>

#include <algorithm>

namespace SQLite {

TSQLStatementCache::~TSQLStatementCache()
{
    Clear();
    for (sqlite3_stmt* statement : orphans_)
        sqlite3_finalize(statement);
}

sqlite3_stmt* TSQLStatementCache::Take(std::string_view sql)
{
    if (SchemaChanged())
        Clear();
    const auto found = index_.find(sql);
    if (found == index_.end() || found->second->inUse)
        return nullptr;
    const TEntries::iterator entry = found->second;
    entry->inUse = true;
    // splice moves the node without copying it, so the map's iterator and its view into sql stay
    // valid.
    entries_.splice(entries_.begin(), entries_, entry);
    return entry->statement;
}

void TSQLStatementCache::Return(std::string_view sql, sqlite3_stmt* statement, bool keep)
{
    if (!statement)
        return;
    const bool schemaChanged = SchemaChanged();
    if (schemaChanged)
        Clear();
    keep = keep && !schemaChanged;
    // A statement taken last is at the front: no search for it.
    const bool atFront = !entries_.empty() && entries_.front().statement == statement;
    const auto found = atFront ? index_.end() : index_.find(sql);
    // A match needs the same statement object, not only the same text.
    if (atFront || (found != index_.end() && found->second->statement == statement)) {
        const TEntries::iterator entry = atFront ? entries_.begin() : found->second;
        if (!keep) {
            Erase(entry);
            return;
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        entry->inUse = false;
        return;
    }
    const auto orphan = std::find(orphans_.begin(), orphans_.end(), statement);
    const bool wasOrphan = orphan != orphans_.end();
    if (wasOrphan)
        orphans_.erase(orphan);
    // A second statement of a text already kept, or one taken before a Clear.
    if (!keep || wasOrphan || found != index_.end() || capacity_ == 0) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    entries_.push_front(TEntry{std::string(sql), statement, false});
    // The key views the string inside the list node, so it is made only after push_front has
    // placed it.
    index_.emplace(entries_.front().sql, entries_.begin());
    Evict();
}

void TSQLStatementCache::Clear()
{
    for (TEntry& entry : entries_) {
        if (entry.inUse)
            orphans_.push_back(entry.statement);
        else
            sqlite3_finalize(entry.statement);
    }
    index_.clear();
    entries_.clear();
}

bool TSQLStatementCache::SchemaChanged()
{
    // The relaxed load skips the read-modify-write in the common case; exchange lets only one
    // caller see each change.
    return schemaChanged_.load(std::memory_order_relaxed) && schemaChanged_.exchange(false);
}

void TSQLStatementCache::Watch(sqlite3* handle)
{
    if (handle)
        sqlite3_set_authorizer(handle, Authorize, this);
}

// Runs while a statement is prepared: notes statements that change the schema, allows all.
int TSQLStatementCache::Authorize(void* cache, int action, const char*, const char*, const char*, const char*)
{
    switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        // Only notes the change: Authorize returns SQLITE_OK for every action, so no statement is
        // refused.
        static_cast<TSQLStatementCache*>(cache)->schemaChanged_ = true;
        break;
    default:
        break;
    }
    return SQLITE_OK;
}

void TSQLStatementCache::Erase(TEntries::iterator entry)
{
    sqlite3_finalize(entry->statement);
    // The map entry goes before the list node, whose sql string its key points into.
    index_.erase(entry->sql);
    entries_.erase(entry);
}

void TSQLStatementCache::Evict()
{
    // Walks from the oldest end, skipping statements in use; entry++ steps past the victim before
    // it is erased, so the next -- reaches its older neighbour. In-use entries count toward the
    // size, so when they alone exceed the capacity the loop stops at the front still over it.
    for (auto entry = entries_.end(); index_.size() > capacity_ && entry != entries_.begin();) {
        --entry;
        if (entry->inUse)
            continue;
        const auto victim = entry++;
        Erase(victim);
    }
}

} // namespace SQLite
