#pragma once
// Lists of functors under 16-bit keys, so that several parties can subscribe to one event.
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "generic/callback/functor.h"
#include "generic/exception/token.h"
#include "platform/critical_section.h"

template <typename Key>
class TMultiCallback;

template <>
class TMultiCallback<unsigned short> : public TToken<unsigned long> {
public:
    TMultiCallback();
    TMultiCallback(const TMultiCallback&) = delete;
    TMultiCallback& operator=(const TMultiCallback&) = delete;
    ~TMultiCallback() override;

    // Takes the functor under the key with the given token (0: a new one); returns the token,
    // 0 for a null functor. Passing a returned token again groups functors under it.
    uint32_t Register(unsigned short key, std::unique_ptr<FunctionPointer::TFunctor> functor, uint32_t token);
    // True when a functor is registered under the key.
    bool HasFunctors(unsigned short key);
    // Deletes every functor registered with the token (not 0); a key left without functors
    // goes. Waits for a fan-out under way, so no removed functor runs after the return.
    void Unregister(uint32_t token);
    // Deletes every registered functor.
    void Clear();

    // Calls the key's functors in registration order (Execute, or Call with the event's value);
    // a functor that throws is skipped.
    void Fire(unsigned short key);
    void Fire(unsigned short key, intptr_t value);

private:
    template <typename Invoke>
    void FireWith(unsigned short key, Invoke invoke);

    // Made with the object, so a first Register cannot race with firing.
    platform::TCriticalSection lock_;
    std::map<unsigned short, std::list<std::unique_ptr<FunctionPointer::TFunctor>>> map_;
};
