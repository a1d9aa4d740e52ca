#pragma once
// Re-entrant critical section: the Linux stand-in for the Win32 one. Lockable, so
// std::unique_lock, std::scoped_lock and scope_lock hold it for a scope.
#include <cstdint>
#include <mutex>

namespace platform {

// The spin count the callers pass; accepted for their sake and ignored.
inline constexpr uint32_t kCriticalSectionSpinCount = 0x80000400;

class TCriticalSection {
public:
    explicit TCriticalSection(uint32_t spinCount = kCriticalSectionSpinCount);
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace platform
