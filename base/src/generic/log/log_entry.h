#pragma once
// One queued log line and one log file of the writer.
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

struct TLogEntry {
    xtime Time;        // local time when queued
    int32_t Level = 0; // 1 is critical
    uint64_t Mask = 0; // files that take the line; 0x100 is the main file
    xstring Text;
    bool Written = false; // in the files already; the writer's batch only runs the hooks
};

struct TLogTarget {
    uint64_t Mask = 0;
    xstring FileName;
};

// Channel of the main log file.
constexpr uint64_t LOG_MAIN_CHANNEL = 0x100;
