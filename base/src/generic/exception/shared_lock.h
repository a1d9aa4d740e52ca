#pragma once
// Base classes of shared objects, each owning one re-entrant critical section,
// and the guard that holds it for a scope.
#include <memory>

#include "generic/exception/myexception.h"
#include "platform/critical_section.h"

class TSharedLock {
public:
    TSharedLock();
    TSharedLock(const TSharedLock&) = delete;
    TSharedLock& operator=(const TSharedLock&) = delete;
    virtual ~TSharedLock();

    // Tries the lock once and leaves it at once: false while another thread holds it.
    bool ProbeLock() const;

protected:
    // Null only after destruction.
    std::unique_ptr<platform::TCriticalSection> CriticalSection;

    friend class scope_lock;
    friend class try_scope_lock;
};

class TSharedLockEx : public TSharedLock {};

class scope_lock {
public:
    // Enters the critical section; a missing one throws "ptr".
    explicit scope_lock(const std::unique_ptr<platform::TCriticalSection>& section);
    explicit scope_lock(const TSharedLock& owner);
    explicit scope_lock(platform::TCriticalSection& section) : section_(&section) { section_->Enter(); }
    scope_lock(const scope_lock&) = delete;
    scope_lock& operator=(const scope_lock&) = delete;
    ~scope_lock();

private:
    // A missing critical section throws "ptr" from here, naming this header and line.
    static platform::TCriticalSection* Checked(platform::TCriticalSection* section)
    {
        if (!section)
            throw TMyException("ptr", __FILE__, __LINE__, "scope_lock");
        return section;
    }

    platform::TCriticalSection* section_;
};

// Tries the owner's lock once and, when it was free, holds it for the scope.
class try_scope_lock {
public:
    explicit try_scope_lock(const TSharedLock& owner);
    try_scope_lock(const try_scope_lock&) = delete;
    try_scope_lock& operator=(const try_scope_lock&) = delete;
    ~try_scope_lock();

    bool owns_lock() const { return section_ != nullptr; }

private:
    platform::TCriticalSection* section_;
};
