#pragma once
// A scheduler task body made from any callable.
#include <functional>
#include <utility>

#include "generic/callback/functor.h"

class TTaskFunctor : public FunctionPointer::TFunctor {
public:
    explicit TTaskFunctor(std::function<void()> body) : body_(std::move(body)) {}
    void operator()() override { body_(); }
    void Execute() override { body_(); }
    void Call(intptr_t) override { body_(); }

private:
    std::function<void()> body_;
};
