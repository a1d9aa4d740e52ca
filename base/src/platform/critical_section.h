#pragma once
// Re-entrant critical section: the Linux stand-in for the Win32 one.
#include <cstdint>
#include <mutex>

namespace platform {

class TCriticalSection {
public:
    // The spin count is accepted for the callers' sake and ignored.
    explicit TCriticalSection(uint32_t spinCount = 0x80000400);
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

private:
    std::recursive_mutex mutex_;
};

} // namespace platform
