#pragma once
// A scheduler task body made from any callable.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "generic/callback/functor.h"
#include "platform/time_scale.h"

// A task delay with the time scale applied; at least 1 s when it was not 0.
inline int64_t ScaledSeconds(int64_t seconds)
{
    if (seconds <= 0)
        return seconds;
    return std::max<int64_t>(1, std::llround(static_cast<double>(seconds) * platform::TimeScale()));
}

class TTaskFunctor : public FunctionPointer::TFunctor {
public:
    explicit TTaskFunctor(std::function<void()> body) : body_(std::move(body)) {}
    void operator()() override { body_(); }
    void Execute() override { body_(); }
    void Call(intptr_t) override { body_(); }

private:
    std::function<void()> body_;
};
