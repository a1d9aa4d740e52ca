/*
 * Each TSharedLock owns one platform critical section, made in the constructor and released in the
 * destructor. scope_lock enters it and leaves it in its own destructor, throwing "ptr" when the
 * section is gone; try_scope_lock and ProbeLock only try it once.
 */
#include "generic/exception/shared_lock.h"

TSharedLock::TSharedLock()
    : CriticalSection(std::make_unique<platform::TCriticalSection>(0x80000400))
{
}

TSharedLock::~TSharedLock() { CriticalSection.reset(); }

bool TSharedLock::ProbeLock() const
{
    if (!CriticalSection || !CriticalSection->TryEnter())
        return false;
    CriticalSection->Leave();
    return true;
}

scope_lock::scope_lock(const std::unique_ptr<platform::TCriticalSection>& section)
    : section_(Checked(section.get()))
{
    section_->Enter();
}

scope_lock::scope_lock(const TSharedLock& owner) : scope_lock(owner.CriticalSection) {}

scope_lock::~scope_lock() { section_->Leave(); }

try_scope_lock::try_scope_lock(const TSharedLock& owner)
    : section_(owner.CriticalSection && owner.CriticalSection->TryEnter() ? owner.CriticalSection.get() : nullptr)
{
}

try_scope_lock::~try_scope_lock()
{
    if (section_)
        section_->Leave();
}
