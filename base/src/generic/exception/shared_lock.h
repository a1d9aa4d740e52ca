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

protected:
    // Null only after destruction.
    std::unique_ptr<platform::TCriticalSection> CriticalSection;

    friend class scope_lock;
};

class TSharedLockEx : public TSharedLock {};

class scope_lock {
public:
    // Enters the critical section; a missing one throws "ptr".
    explicit scope_lock(const std::unique_ptr<platform::TCriticalSection>& section);
    explicit scope_lock(const TSharedLock& owner);
    scope_lock(const scope_lock&) = delete;
    scope_lock& operator=(const scope_lock&) = delete;
    ~scope_lock();

private:
    platform::TCriticalSection* section_;
};
