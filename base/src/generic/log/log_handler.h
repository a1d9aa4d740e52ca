#pragma once
// The log's writer thread: takes the log's queue in one swap and appends it to the files.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "generic/log/log_entry.h"
#include "generic/thread/thread.h"
#include "platform/critical_section.h"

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

protected:
    void Execute() override;

private:
    // Takes the owner's queue into batch when its lock is free; false when busy.
    bool TakeQueue(std::vector<TLogEntry>& batch);
    void WriteBatch(std::vector<TLogEntry>& batch);
    void WriteMainFile(std::vector<TLogEntry>& batch, const xstring& path);
    void WriteExtraFiles(std::vector<TLogEntry>& batch);
    FILE* OpenMainFile(const xstring& path);
    static xstring DefaultFileName();

    TLog& Owner;
    std::vector<TLogTarget> Targets; // the first is the main file
    mutable platform::TCriticalSection TargetsLock;
    platform::TCriticalSection WriteLock;
    std::atomic<bool> Active{true};
    bool FileLogging = true;
    bool SecondFlag = true;
    bool Hooks = false;
};
