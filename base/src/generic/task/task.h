#pragma once
// One named one-shot task of the scheduler, and the flags of TScheduler::AddTask.
#include <cstdint>
#include <memory>
#include <string>

#include "generic/callback/functor.h"
#include "generic/date/xtime.h"

enum : uint32_t {
    TASK_REPLACE_EARLIER = 0x02,  // remove same-named tasks due at or before the new one
    TASK_REPLACE_LATER = 0x04,    // remove same-named tasks due at or after the new one
    TASK_REPLACE_ALL = 0x06,      // RemoveTask(name) first
    TASK_SKIP_IF_PENDING = 0x08,  // add nothing while a same-named task is pending
    TASK_SKIP_IF_RUNNING = 0x10,  // add nothing while a same-named task runs
    TASK_NO_LOG = 0x20,           // do not log the addition
    TASK_KEEP_WALL_CLOCK = 0x40,  // never shift the due time for daylight saving
};

struct TTask {
    enum : int32_t { PENDING = 0, RUNNING = 1, DONE = 2, FAILED = 3 };

    xtime DueTime;
    std::unique_ptr<FunctionPointer::TFunctor> Functor;
    bool DSTStamp = false;       // daylight saving was in effect when DueTime was last set
    bool KeepWallClock = false;
    int32_t State = PENDING;
    std::string Name;
    uint32_t Id = 0;
};
