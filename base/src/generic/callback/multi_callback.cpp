/*
 * Keeps a map from 16-bit key to a list of owned functors, each tagged with a token, and guards
 * every operation with one lock. Register appends to a key's list, Unregister removes by token
 * across all keys and drops keys left empty, and both Fire overloads go through FireWith. FireWith
 * holds the lock while it calls the functors, so a Register or Unregister waits until a fan-out
 * has finished.
 */
#include "generic/callback/multi_callback.h"

#include <iterator>

#include "generic/exception/shared_lock.h"

TMultiCallback<unsigned short>::TMultiCallback() = default;

TMultiCallback<unsigned short>::~TMultiCallback() { Clear(); }

uint32_t TMultiCallback<unsigned short>::Register(unsigned short key, std::unique_ptr<FunctionPointer::TFunctor> functor,
                                                  uint32_t token)
{
    if (!functor)
        return 0;
    scope_lock lock(lock_);
    // A token given by the caller is kept as it is, so every functor registered under it is
    // removed by one Unregister.
    if (token == 0)
        token = static_cast<uint32_t>(NextToken());
    functor->SetToken(token);
    map_[key].push_back(std::move(functor));
    return token;
}

bool TMultiCallback<unsigned short>::HasFunctors(unsigned short key)
{
    scope_lock lock(lock_);
    const auto found = map_.find(key);
    return found != map_.end() && !found->second.empty();
}

void TMultiCallback<unsigned short>::Unregister(uint32_t token)
{
    if (token == 0)
        return;
    scope_lock lock(lock_);
    for (auto key = map_.begin(); key != map_.end();) {
        key->second.remove_if([token](const auto& functor) { return functor->Token() == token; });
        // erase returns the following key, so the loop advances without touching an erased
        // iterator; remove_if has already destroyed the matching functors.
        key = key->second.empty() ? map_.erase(key) : std::next(key);
    }
}

void TMultiCallback<unsigned short>::Clear()
{
    scope_lock lock(lock_);
    map_.clear();
}

template <typename Invoke>
void TMultiCallback<unsigned short>::FireWith(unsigned short key, Invoke invoke)
{
    scope_lock lock(lock_);
    const auto found = map_.find(key);
    if (found == map_.end())
        return;
    for (const auto& functor : found->second) {
        try {
            invoke(*functor);
        } catch (...) {
            // One failing subscriber must not keep the event from the others.
        }
    }
}

void TMultiCallback<unsigned short>::Fire(unsigned short key)
{
    FireWith(key, [](FunctionPointer::TFunctor& functor) { functor.Execute(); });
}

void TMultiCallback<unsigned short>::Fire(unsigned short key, intptr_t value)
{
    FireWith(key, [value](FunctionPointer::TFunctor& functor) { functor.Call(value); });
}
