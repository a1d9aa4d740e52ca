#include "project/rat/tag_container.h"

#include "generic/exception/shared_lock.h"

namespace RAT {

TTagContainer::TTagContainer() : lock_(std::make_unique<platform::TCriticalSection>()) {}

TTagContainer::~TTagContainer()
{
    Clear();
}

TSession* TTagContainer::AddSession(unsigned socket, std::unique_ptr<TSession> session)
{
    scope_lock lock(lock_);
    session->Reset();
    session->Socket = static_cast<int>(socket);
    TSession* const added = session.get();
    sessions_[socket] = std::move(session);
    return added;
}

TSession* TTagContainer::GetSession(unsigned socket)
{
    scope_lock lock(lock_);
    const auto found = sessions_.find(socket);
    return found == sessions_.end() ? nullptr : found->second.get();
}

void TTagContainer::RemoveSession(unsigned socket)
{
    scope_lock lock(lock_);
    sessions_.erase(socket);
}

void TTagContainer::Clear()
{
    scope_lock lock(lock_);
    sessions_.clear();
}

int TTagContainer::FindSocket(uint32_t sid)
{
    scope_lock lock(lock_);
    for (const auto& [socket, session] : sessions_) {
        if (session->SessionId == sid)
            return static_cast<int>(socket);
    }
    return -1;
}

} // namespace RAT
