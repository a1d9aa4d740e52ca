#pragma once
// The connector client's tasks on the instance's scheduler.
#include <atomic>
#include <memory>
#include <string>

#include "generic/task/scheduler.h"
#include "project/instance/task_functor.h"
#include "project/rat/rat_tasks.h"

// One connector client's tasks on the instance's scheduler, their delays scaled. Once the
// client is replaced they are detached: the task names are shared with the new client.
class TConnectorTasks : public TRATTasks {
public:
    explicit TConnectorTasks(TScheduler& scheduler) : scheduler_(scheduler) {}
    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                 uint32_t flags) override
    {
        return !detached_ && scheduler_.AddTask(std::move(functor), ScaledSeconds(seconds), name, flags);
    }
    void RemoveTask(const std::string& name) override
    {
        if (!detached_)
            scheduler_.RemoveTask(name);
    }
    void Detach() { detached_ = true; }

private:
    TScheduler& scheduler_;
    std::atomic<bool> detached_{false};
};
