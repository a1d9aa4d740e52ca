// Main loop with the watchdog of the scheduled tasks, and the emergency shutdown.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/task/scheduler.h"
#include "platform/time_scale.h"
#include "platform/watchdog_limit.h"
#include "project/admin/console/admin_console.h"
#include "project/instance/instance.h"
#include "project/instance/shutdown_watchdog.h"
#include "project/sqlite/sql/sql_generic.h"

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often a watched task's progress is looked at.
constexpr uint32_t kProgressSliceMs = 1000;

} // namespace

void TInstance::ReportProgress() { progressMs_.store(NowMs()); }

bool TInstance::WaitTaskFinished(platform::TEvent& started, platform::TEvent& finished)
{
    ReportProgress();
    const int64_t limit = platform::ScaledWatchdogMs(TaskResponseMs);
    for (;;) {
        // A task that waits for the database behind a console statement is not hung: the
        // statement ends by its own time limit, and the task's whole time starts then.
        if (console_ && console_->IsStatementRunning())
            ReportProgress();
        const int64_t quiet = NowMs() - progressMs_.load();
        if (quiet >= limit)
            return false;
        const uint32_t slice = static_cast<uint32_t>(std::min<int64_t>(limit - quiet, platform::ScaledMs(kProgressSliceMs)));
        if (finished.Wait(slice) || !started.IsSet())
            return true;
    }
}

void TInstance::WaitForTasks()
{
    TTaskHandler* const tasks = scheduler_ ? scheduler_->GetTaskHandler() : nullptr;
    if (!tasks) {
        StopEvent.Wait(platform::INFINITE);
        return;
    }
    platform::TEvent& started = tasks->TaskStartedEvent;
    platform::TEvent& finished = tasks->TaskFinishedEvent;
    for (;;) {
        // A running task is served before the stop event.
        const uint32_t result = platform::TEvent::WaitAny(started, StopEvent, platform::INFINITE);
        if (result == platform::TEvent::WAIT_OBJECT_1) {
            platform::Sleep(1);
            return;
        }
        if (result != platform::TEvent::WAIT_OBJECT_0) {
            platform::Sleep(1);
            continue;
        }
        if (!started.IsSet() || WaitTaskFinished(started, finished))
            continue;
        EmergencyShutdown("task: no response (shutdown interface)");
        StopEvent.Wait(platform::INFINITE);
        // The hung task still holds the scheduler thread: only the stop matters now.
        platform::Sleep(1);
        return;
    }
}

void TInstance::EmergencyShutdown(const xstring& text)
{
    {
        std::lock_guard<std::mutex> lock(emergencyMutex_);
        if (shutdownWatchdog_) {
            const int32_t state = shutdownWatchdog_->GetState();
            if (state != XThread::STATE_RUNNING && state != XThread::STATE_SUSPENDED) {
                Flush();
                _exit(TShutdown::ExitWatchdogEnded);
            }
        } else {
            std::error_code error;
            if (std::filesystem::exists(std::string(XFileSystem().GetApplicationDirectory() + ".exitonerror"), error)) {
                Flush();
                _exit(TShutdown::ExitOnErrorFile);
            }
            shutdownWatchdog_ =
                std::make_unique<TShutdown>(&TerminatedEvent, TShutdown::WaitLimitMs, [this] { Flush(); });
            if (!shutdownWatchdog_->Create(kThreadStack)) {
                Log(text, 2, LOG_MAIN_CHANNEL);
                WaitEmpty();
                Flush();
                _exit(TShutdown::ExitNoThread);
            }
        }
    }
    // The run ends as a failure, so that a service manager sees it.
    exitCode_ = TShutdown::ExitEmergency;
    Log(text, 2, LOG_MAIN_CHANNEL);
    if (genericStore_)
        genericStore_->AddError("exception", text);
    // Command 11103 without the instance lock: the hung task may hold it.
    RequestStop();
}
