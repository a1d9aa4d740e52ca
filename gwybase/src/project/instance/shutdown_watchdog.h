#pragma once
// Ends the process when the orderly shutdown after an emergency does not complete in time.
#include <cstdint>
#include <functional>
#include <utility>

#include "generic/thread/thread.h"

namespace platform {
class TEvent;
}

class TShutdown : public XThread {
public:
    // Exit codes of the emergency path; a shell sees the low 8 bits (-5 is 251).
    static constexpr int ExitHung = -5;
    static constexpr int ExitNoEvent = -6;
    // The orderly shutdown after an emergency completed.
    static constexpr int ExitEmergency = -7;
    static constexpr int ExitWatchdogEnded = -8;
    static constexpr int ExitNoThread = -9;
    static constexpr int ExitOnErrorFile = -10;
    static constexpr uint32_t WaitLimitMs = 60000;

    // terminated may be null: the thread then ends the process at once. beforeExit runs
    // right before the process ends (the log's last lines go out there).
    TShutdown(platform::TEvent* terminated, uint32_t waitLimitMs, std::function<void()> beforeExit = {});
    ~TShutdown() override;

protected:
    void Execute() override;

private:
    platform::TEvent* terminated_;
    uint32_t waitLimitMs_;
    std::function<void()> beforeExit_;

    [[noreturn]] void Exit(int code);
};
