#pragma once
// The connector client's tasks on the instance's scheduler.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "generic/task/scheduler.h"
#include "project/instance/connector_slot.h"
#include "project/instance/task_functor.h"
#include "project/rat/rat_tasks.h"

// One connector client's tasks on the instance's scheduler, their delays scaled. A task holds
// its client's link while its body runs and skips the body once the link has gone; a pending
// task does not keep the link. Once the client is replaced they are detached: the task names
// are shared with the new client.
class TConnectorTasks : public TRATTasks {
public:
    TConnectorTasks(TScheduler& scheduler, std::weak_ptr<void> link, TConnectorTaskHook hook)
        : scheduler_(scheduler), link_(std::move(link)), hook_(std::move(hook))
    {
    }
    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                 uint32_t flags) override
    {
        if (detached_ || !functor)
            return false;
        auto task = std::make_unique<TLinkTask>(std::move(functor), link_, hook_, name);
        return scheduler_.AddTask(std::move(task), ScaledSeconds(seconds), name, flags);
    }
    void RemoveTask(const std::string& name) override
    {
        if (!detached_)
            scheduler_.RemoveTask(name);
    }
    void Detach() { detached_ = true; }

private:
    class TLinkTask : public FunctionPointer::TFunctor {
    public:
        TLinkTask(std::unique_ptr<FunctionPointer::TFunctor> body, std::weak_ptr<void> link, TConnectorTaskHook hook,
                  std::string name)
            : body_(std::move(body)), link_(std::move(link)), hook_(std::move(hook)), name_(std::move(name))
        {
        }
        void operator()() override { Run([this] { (*body_)(); }); }
        void Execute() override { Run([this] { body_->Execute(); }); }
        void Call(intptr_t value) override { Run([this, value] { body_->Call(value); }); }

    private:
        template <typename Body>
        void Run(Body body)
        {
            if (hook_)
                hook_(name_);
            // The last holder may be this task: the client then goes here, on the scheduler
            // thread, after the body (see TConnectorSlot).
            if (const std::shared_ptr<void> link = link_.lock())
                body();
        }

        std::unique_ptr<FunctionPointer::TFunctor> body_;
        const std::weak_ptr<void> link_;
        const TConnectorTaskHook hook_;
        const std::string name_;
    };

    TScheduler& scheduler_;
    const std::weak_ptr<void> link_;
    const TConnectorTaskHook hook_;
    std::atomic<bool> detached_{false};
};
