#pragma once
// Sole use of a data folder: an flock on a lock file beside the database, held while the
// object lives. The database file itself is never opened through a second descriptor,
// whose close would drop the engine's own record locks.
#include <string>

class TDataFolderLock {
public:
    TDataFolderLock() = default;
    ~TDataFolderLock() { Release(); }
    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    // Takes the lock on path (created when missing). False only when another process
    // holds it; any other failure leaves the folder unlocked and answers true.
    bool Acquire(const std::string& path);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
