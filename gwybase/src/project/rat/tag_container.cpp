/*
 * Maps each connector link to the parser session it owns, and every operation holds the one
 * critical section. The pointers that AddSession and GetSession return point into the map, so they
 * last until that link's session is removed, replaced or cleared.
 */
#include "project/rat/tag_container.h"

#include "generic/exception/shared_lock.h"

namespace RAT {

TTagContainer::TTagContainer() : lock_(std::make_unique<platform::TCriticalSection>()) {}

TTagContainer::~TTagContainer()
{
    Clear();
}

TSession* TTagContainer::AddSession(const TConnectionHandle& link, std::unique_ptr<TSession> session)
{
    scope_lock lock(lock_);
    session->Reset();
    session->Link = link;
    TSession* const added = session.get();
    // A second session for the same link replaces the first one and destroys it.
    sessions_[link] = std::move(session);
    return added;
}

TSession* TTagContainer::GetSession(const TConnectionHandle& link)
{
    scope_lock lock(lock_);
    const auto found = sessions_.find(link);
    return found == sessions_.end() ? nullptr : found->second.get();
}

void TTagContainer::RemoveSession(const TConnectionHandle& link)
{
    scope_lock lock(lock_);
    sessions_.erase(link);
}

void TTagContainer::Clear()
{
    scope_lock lock(lock_);
    sessions_.clear();
}

TConnectionHandle TTagContainer::FindLink(uint32_t sid)
{
    scope_lock lock(lock_);
    for (const auto& [link, session] : sessions_) {
        if (session->SessionId == sid)
            return link;
    }
    return {};
}

} // namespace RAT
