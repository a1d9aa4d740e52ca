#pragma once
// The named one-shot tasks the RAT handler and the connector client schedule, and the
// adapter over the instance's scheduler.
#include <cstdint>
#include <memory>
#include <string>

#include "generic/callback/functor.h"

class TScheduler;

class TRATTasks {
public:
    virtual ~TRATTasks() = default;
    // Flags as TScheduler::AddTask takes them.
    virtual bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                         uint32_t flags) = 0;
    // An exact name, or "prefix*".
    virtual void RemoveTask(const std::string& name) = 0;
};

class TSchedulerTasks : public TRATTasks {
public:
    explicit TSchedulerTasks(TScheduler& scheduler) : scheduler_(scheduler) {}

    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                 uint32_t flags) override;
    void RemoveTask(const std::string& name) override;

private:
    TScheduler& scheduler_;
};
