/*
 * Passes the RAT task calls unchanged to the referenced scheduler, which holds the tasks.
 */
#include "project/rat/rat_tasks.h"

#include "generic/task/scheduler.h"

bool TSchedulerTasks::AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds,
                              const std::string& name, uint32_t flags)
{
    return scheduler_.AddTask(std::move(functor), seconds, name, flags);
}

void TSchedulerTasks::RemoveTask(const std::string& name) { scheduler_.RemoveTask(name); }
