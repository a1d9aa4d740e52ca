#pragma once
// The connection that owns a database handle, and the connections that share it.
#include <memory>
#include <vector>

#include "generic/sqlite/base_connection.h"
#include "generic/sqlite/statement_cache.h"
#include "platform/critical_section.h"

namespace SQLite {

class TSQLShareConnection;

// Owns its handle and lends it, with the statements kept for it, to every registered
// share connection. The statements are finalized before the handle is closed.
class TSQLConnection : public TSQLBaseConnection {
public:
    TSQLConnection();
    ~TSQLConnection() override;

    int Open(const std::string& fileName, bool readOnly) override;
    void Close() override;
    platform::TCriticalSection* UseLock() const override { return &use_; }

    void Register(TSQLShareConnection* share);
    void Unregister(TSQLShareConnection* share);

private:
    void CloseHandle();

    platform::TCriticalSection section_;
    // Held for every use of the handle, by this connection and its shares.
    mutable platform::TCriticalSection use_;
    TSQLStatementCache statements_;
    std::vector<TSQLShareConnection*> shares_;
};

// Works on the owner's handle; never opens or closes a file itself.
class TSQLShareConnection : public TSQLBaseConnection {
public:
    explicit TSQLShareConnection(TSQLConnection* owner);
    ~TSQLShareConnection() override;

    // 0 when the owner is open, else 14; changes nothing.
    int Open(const std::string& fileName, bool readOnly) override;
    void Close() override {}
    platform::TCriticalSection* UseLock() const override { return owner_ ? owner_->UseLock() : nullptr; }

    TSQLConnection* Owner() const { return owner_; }

private:
    friend class TSQLConnection;

    TSQLConnection* owner_;
};

} // namespace SQLite
