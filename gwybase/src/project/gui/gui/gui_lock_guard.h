#pragma once
// Leaves a critical section that the caller entered, on every way out of a scope.
#include "platform/critical_section.h"

class TLeaveGuard {
public:
    explicit TLeaveGuard(platform::TCriticalSection& section) : Section(section) {}
    ~TLeaveGuard() { Section.Leave(); }
    TLeaveGuard(const TLeaveGuard&) = delete;
    TLeaveGuard& operator=(const TLeaveGuard&) = delete;

private:
    platform::TCriticalSection& Section;
};
