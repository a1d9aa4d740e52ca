#pragma once
// The log: any thread queues texts with a level and a channel mask; a writer thread of
// its own appends them to the log files in batches. A line at WriteAtOnceLevel or more
// urgent is in the files, after the lines before it, when Log returns.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/log/log_entry.h"
#include "platform/critical_section.h"
#include "platform/event.h"

class xstream;
class TLogHandler;

// While set, Log also writes main-channel texts to standard output.
extern std::atomic<bool> ConsoleEcho;

// Subclasses that override the hooks call Stop in their own destructor, so that the
// writer never calls a hook of a part already destroyed.
class TLog {
public:
    static constexpr int32_t WriteAtOnceLevel = 4;
    // How long Flush waits for the locks of a writer busy elsewhere.
    static constexpr uint32_t FlushWaitLimitMs = 1000;

    // maximum: most entries the queue keeps; the oldest tenth goes when it is exceeded.
    explicit TLog(int32_t maximum);
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;
    virtual ~TLog();

    // Makes and starts the writer on first use, then sets its flags.
    void Start(bool fileLogging, bool secondFlag);
    // Writes what is queued, ends and deletes the writer, drops the queue.
    void Stop();

    void Log(const xstring& text, int32_t level, uint64_t mask);
    void Log(const xstream& text, int32_t level, uint64_t mask);
    // Writes every queued line now, for a process about to end; gives up after
    // FlushWaitLimitMs when the writer's locks stay taken. False when it gave up.
    bool Flush();

    void SetFileName(const xstring& name);
    xstring GetFileName() const;
    // Registers an extra file; its channel mask (0 without writer or name).
    uint64_t AddLogFile(const xstring& name);
    void RemoveLogFile(uint64_t mask);

    void Suspend();
    void Resume();
    void SetHooks(bool on);
    // False also while another thread holds the lock.
    bool IsEmpty();
    bool WaitEmpty();
    // Writes the console echo held back so far.
    void FlushEcho();

protected:
    // Level-1 entry queued (and filed when the writer runs); runs on the logging thread
    // outside the log's locks, so it may take other locks and log again.
    virtual void OnCritical(const xstring& /*text*/) {}
    // The main file did not open; runs on the writer thread.
    virtual void OnFileError(const xstring& /*path*/) {}
    // Each entry of a batch while hooks are on; runs on the writer thread.
    virtual void OnEntry(const TLogEntry& /*entry*/) {}
    // After each batch while hooks are on; runs on the writer thread.
    virtual void OnBatchWritten() {}
    // Each level-1 entry once its batch was written, hooks on or off; runs on the writer
    // thread outside the log's locks, so it may take other locks and log again.
    virtual void OnCriticalWritten(const xstring& /*text*/) {}

private:
    friend class TLogHandler;

    // Echoes a main-channel text: a warning or worse at once, with the lines before it;
    // other lines with the writer's next batch (at once while there is no writer).
    // A warning's echo is written by the calling thread unless another one writes to the
    // console: that one then writes it too.
    void Echo(const xstring& text, int32_t level);
    // Writes the held-back lines until none is left, then lets the write lock go. Lines left
    // out while the console did not read are told in one line of their own.
    void WriteEcho(std::unique_lock<platform::TCriticalSection>& writing);

    platform::TEvent WakeEvent{false};
    mutable platform::TCriticalSection Lock;
    std::vector<TLogEntry> Queue;
    // Shared with a Log call that writes at once while Stop ends the writer.
    std::shared_ptr<TLogHandler> Writer;
    std::atomic<TLogHandler*> writerView_{nullptr}; // for the lock-free Suspend/Resume
    // Console lines not yet written; its own lock, never held with the log's lock nor
    // while the console is written, so a slow console never holds up a thread that logs.
    platform::TCriticalSection EchoLock;
    // Held while taken lines are written, so that they reach the console in their order; its
    // holder writes every line held back before it lets go (it lets go under EchoLock), so
    // a thread that finds it taken leaves its lines to the holder. Lock order: EchoWriteLock,
    // EchoLock.
    platform::TCriticalSection EchoWriteLock;
    std::string EchoBuffer;
    // Lines left out of the echo while the console did not read (EchoLock); the file has them.
    uint64_t EchoLeftOut = 0;
    int32_t Maximum;
};
