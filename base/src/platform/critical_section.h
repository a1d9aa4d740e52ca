#pragma once
// Re-entrant critical section: the Linux stand-in for the Win32 one. Lockable, so
// std::unique_lock, std::scoped_lock and scope_lock hold it for a scope.
// Held in a pthread mutex that the destructor destroys, so a thread checker sees it end
// and does not carry its lock order over to a later lock at the same address.
#include <cstdint>
#include <pthread.h>

namespace platform {

// The spin count the callers pass; accepted for their sake and ignored.
inline constexpr uint32_t kCriticalSectionSpinCount = 0x80000400;

class TCriticalSection {
public:
    explicit TCriticalSection(uint32_t spinCount = kCriticalSectionSpinCount);
    ~TCriticalSection();
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { pthread_mutex_lock(&mutex_); }
    void Leave() { pthread_mutex_unlock(&mutex_); }
    bool TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    pthread_mutex_t mutex_;
};

} // namespace platform
