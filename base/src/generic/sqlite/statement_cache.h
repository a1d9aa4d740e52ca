#pragma once
// Prepared statements of single-statement SQL texts, kept for reuse on one database handle.
// Bounded: the least recently used idle statement goes first. Every call must be made under
// the handle's own mutex. A schema change noted by the handle's authorizer drops them all.
#include <atomic>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {

class TSQLStatementCache {
public:
    static constexpr size_t kDefaultCapacity = 64;

    explicit TSQLStatementCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    ~TSQLStatementCache();
    TSQLStatementCache(const TSQLStatementCache&) = delete;
    TSQLStatementCache& operator=(const TSQLStatementCache&) = delete;

    // The idle statement of exactly that text, now in use; null when there is none.
    sqlite3_stmt* Take(std::string_view sql);
    // Ends a use of a statement of that text: with keep, it is reset, its bindings cleared
    // and kept (evicting the oldest idle one beyond the capacity); else it is finalized.
    // Nothing is kept after a schema change: every idle statement is finalized then.
    void Return(std::string_view sql, sqlite3_stmt* statement, bool keep);
    // Finalizes every idle statement; one in use is finalized when it comes back.
    void Clear();
    size_t Size() const { return index_.size(); }

    // Makes the cache watch the handle's schema changes (replaces any authorizer).
    void Watch(sqlite3* handle);

private:
    struct TEntry {
        std::string sql;
        sqlite3_stmt* statement;
        bool inUse;
    };
    using TEntries = std::list<TEntry>;

    static int Authorize(void* cache, int action, const char*, const char*, const char*, const char*);
    // True once after the authorizer saw a schema change.
    bool SchemaChanged();
    void Erase(TEntries::iterator entry);
    void Evict();

    size_t capacity_;
    TEntries entries_; // most recently used first
    std::unordered_map<std::string_view, TEntries::iterator> index_;
    // Statements that were in use when the cache was cleared.
    std::vector<sqlite3_stmt*> orphans_;
    std::atomic<bool> schemaChanged_{false};
};

} // namespace SQLite
