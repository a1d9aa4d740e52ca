#pragma once
// The log's writer thread: takes the log's queue in one swap and appends it to the files.
// WriteNow appends what is queued at once on the calling thread; the writer's batch then
// only runs the hooks for those lines.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "generic/log/log_entry.h"
#include "generic/thread/thread.h"
#include "platform/critical_section.h"
#include "platform/timing.h"

class TLog;

class TLogHandler : public XThread {
public:
    explicit TLogHandler(TLog& owner);
    ~TLogHandler() override;

    void SetFlags(bool fileLogging, bool secondFlag);
    void SetActive(bool active) { Active = active; }
    void SetHooks(bool on);

    void SetMainFileName(const xstring& name);
    xstring GetMainFileName() const;
    uint64_t AddTarget(const xstring& name);
    void RemoveTarget(uint64_t mask);

    // Appends the queued lines not yet written, in their order, without hooks; nothing while
    // suspended. It gives up when the locks stay busy for the wait limit (a process about to
    // end must not hang on a stuck thread); false then.
    bool WriteNow(uint32_t waitLimitMs = platform::INFINITE);
    // Takes the unlocked lock, trying until the tick count giveUp; false then.
    static bool LockWithin(std::unique_lock<platform::TCriticalSection>& lock, uint64_t giveUp);

protected:
    void Execute() override;

private:
    // Takes the owner's queue into batch when its lock is free; false when busy.
    bool TakeQueue(std::vector<TLogEntry>& batch);
    // Copies the lines of the queue not yet written into pending and marks them written;
    // the caller holds FileLock and the owner's lock.
    void TakeUnwritten(std::vector<TLogEntry>& pending);
    // Files the lines not yet written; the batch is left as it is for the hooks.
    void WriteBatch(const std::vector<TLogEntry>& batch);
    void WriteMainFile(const std::vector<TLogEntry>& batch, const xstring& path);
    void WriteExtraFiles(const std::vector<TLogEntry>& batch);
    FILE* OpenMainFile(const xstring& path);
    static xstring DefaultFileName();

    TLog& Owner;
    std::vector<TLogTarget> Targets; // the first is the main file
    mutable platform::TCriticalSection TargetsLock;
    platform::TCriticalSection WriteLock;
    // Held while lines are taken from the queue and filed, so that they reach the files in
    // their order. Lock order: WriteLock, FileLock, the owner's lock, TargetsLock. No hook
    // runs under the owner's lock.
    platform::TCriticalSection FileLock;
    std::atomic<bool> Active{true};
    std::atomic<bool> FileLogging{true};
    bool SecondFlag = true;
    bool Hooks = false;
};
