/*
 * Keeps, under one mutex, why the interface is off as a cause and a detail, and turns that pair
 * into operator text. Set stores the pair; Text, StartFailed and Failure each read it under the
 * same lock.
 */
#include "project/instance/interface_off_reason.h"

namespace {

std::string WhatToDo(bool stationSet)
{
    return stationSet ? "press Activate" : "set the station id, then press Activate";
}

} // namespace

bool TInterfaceOffReason::Set(TInterfaceOff cause, const std::string& detail)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Returns false and stores nothing when both cause and detail already match; returns true
    // after storing a change.
    if (cause == cause_ && detail == detail_)
        return false;
    cause_ = cause;
    detail_ = detail;
    return true;
}

std::string TInterfaceOffReason::Text(bool stationSet, int64_t retrySeconds) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // The detail appears only for StartFailed; with retrySeconds 30 the text ends "tried again
    // every 30 seconds, or press Activate".
    switch (cause_) {
    case TInterfaceOff::Running:
        return std::string();
    case TInterfaceOff::SwitchedOff:
        return "switched off: " + WhatToDo(stationSet);
    case TInterfaceOff::StopOption:
        return "started with --stop: " + WhatToDo(stationSet);
    case TInterfaceOff::Deactivated:
        return "deactivated: " + WhatToDo(stationSet);
    case TInterfaceOff::NoStation:
        return stationSet ? "start failed: no valid station id was configured; press Activate"
                          : "start failed: no valid station id configured; set the station id, then press Activate";
    case TInterfaceOff::StartFailed:
        return "start failed: " + detail_ + "; tried again every " + std::to_string(retrySeconds) +
               " seconds, or press Activate";
    }
    // Reached only for a cause outside the listed values, which gives empty text.
    return std::string();
}

bool TInterfaceOffReason::StartFailed() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Both a missing station id and any other start failure count as failed starts.
    return cause_ == TInterfaceOff::NoStation || cause_ == TInterfaceOff::StartFailed;
}

std::string TInterfaceOffReason::Failure() const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (cause_ == TInterfaceOff::NoStation)
        return "no valid station id configured";
    // Empty for every cause other than the two start failures.
    return cause_ == TInterfaceOff::StartFailed ? detail_ : std::string();
}
