/*
 * Runs a low-priority thread that samples the machine's CPU load each interval. When a log-archive
 * compression is pending, it compresses once on a quiet enough sample with an idle dispatcher,
 * clears the flag and ends. TQuietLevel turns the samples into a second threshold.
 * ScheduleBackgroundWorker starts the worker at once when compression is pending, and otherwise
 * queues it an hour before the end-of-day time; CheckBackgroundWorker replaces a worker that
 * ended, and WakeBackgroundWorker makes a live one reread its settings.
 */
#include "project/instance/background_worker.h"

#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <vector>

#include "generic/log/log_entry.h"
#include "generic/uuid/processstats.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/instance/instance.h"
#include "project/instance/instance_parts.h"
#include "generic/date/xtime.h"
#include "generic/task/scheduler.h"
#include "project/instance/instance_host.h"
#include "project/instance/task_functor.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

constexpr uint32_t kDefaultInterval = 60;
constexpr int16_t kDefaultMaxLoad = 20;
constexpr size_t kLowestSamples = 10;

} // namespace

void TQuietLevel::Add(int16_t load, uint32_t interval)
{
    samples_.push_back(load);
    // Samples per hour use integer division: interval 60 gives 60, 15 gives 240, and 45 gives
    // 60/45 = 1, so 60. The level is recomputed each time the store reaches hours_ full hours (60,
    // 120 ... 300 samples at interval 60). At five hours the oldest hour is dropped (300 to 240),
    // so later levels cover the last five hours.
    const size_t hour = static_cast<size_t>(60 / std::max<uint32_t>(interval, 1)) * 60;
    if (samples_.size() < hour * static_cast<size_t>(hours_))
        return;
    std::vector<int16_t> sorted(samples_.begin(), samples_.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t count = std::min(sorted.size(), kLowestSamples);
    int32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += sorted[i];
    level_ = static_cast<int16_t>(sum / static_cast<int32_t>(count));
    if (hours_ < kWindowHours)
        ++hours_;
    else
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(hour));
}

TBackgroundWorker::TBackgroundWorker(TInstance& owner) : owner_(owner)
{
    SetName("TBackgroundWorker");
}

TBackgroundWorker::~TBackgroundWorker() { StopThread(); }

void TBackgroundWorker::BoundSettings(uint32_t& interval, int16_t& maxLoad)
{
    maxLoad = std::clamp<int16_t>(maxLoad, 10, 80);
    interval = std::clamp<uint32_t>(interval, 15, 60);
}

void TBackgroundWorker::ReadSettings(uint32_t& interval, int16_t& maxLoad)
{
    if (TSQLInterfaceConfig* const config = owner_.GetConfigStore()) {
        scope_lock lock(*config);
        xstring text;
        config->GetString("System", "ProbeInterval", text, "");
        interval = text.empty() ? kDefaultInterval : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        config->GetString("System", "MaxCpuLoad", text, "");
        maxLoad = text.empty() ? kDefaultMaxLoad : static_cast<int16_t>(std::strtol(text.c_str(), nullptr, 10));
    }
    BoundSettings(interval, maxLoad);
    wake_.Reset();
}

void TBackgroundWorker::Execute()
{
    setpriority(PRIO_PROCESS, 0, 1);
    XProcessStats* const probe = owner_.GetCpuProbe();
    std::random_device random;
    // A pause that the instance's end cuts short.
    if (owner_.TerminatedEvent.Wait(platform::ScaledMs(250 + 10 * (random() % 100))) || IsTerminated())
        return;
    owner_.Log(xstring("background worker initialized"), 7, LOG_MAIN_CHANNEL);
    // Set first, so the first wait returns at once as a wake and the settings are read before any
    // sample is taken.
    wake_.Set();
    uint32_t interval = kDefaultInterval;
    int16_t maxLoad = kDefaultMaxLoad;
    TQuietLevel quiet;
    for (;;) {
        const uint32_t result =
            platform::TEvent::WaitAny(owner_.TerminatedEvent, wake_, platform::ScaledMs(interval * 1000));
        if (result == platform::TEvent::WAIT_OBJECT_0 || IsTerminated())
            return;
        if (result == platform::TEvent::WAIT_OBJECT_1) {
            // After a wake the load is tested only when a compression is pending; otherwise the
            // loop waits again with the new interval.
            ReadSettings(interval, maxLoad);
            if (!owner_.NeedCompress)
                continue;
        }
        // Without a dispatcher or a CPU probe the thread ends.
        if (!owner_.HasDispatcher() || !probe)
            return;
        const int16_t load = probe->GetSystemCpuLoad();
        // With MaxCpuLoad 20 and a quiet level of 35, a load of 30 passes. Before the first hour
        // the level is -1, so only MaxCpuLoad can pass, and a load of 80 or more never passes.
        if (owner_.NeedCompress && load < kBusyLoad && (load <= quiet.Level() || load <= maxLoad) &&
            !owner_.IsDispatcherBusy()) {
            owner_.CompressLogArchive();
            // Cleared in memory and in the configuration, so no later start compresses again.
            owner_.NeedCompress = false;
            if (TSQLInterfaceConfig* const config = owner_.GetConfigStore())
                config->Delete("~", "NeedCompress");
            return;
        }
        if (quiet.Level() > kBusyLoad)
            continue;
        quiet.Add(load, interval);
    }
}

void TBackgroundWorker::OnTerminated() { owner_.Log(xstring("background worker shutdown"), 7, LOG_MAIN_CHANNEL); }

void TInstance::ScheduleBackgroundWorker()
{
    if (!scheduler_)
        return;
    // Nothing when a _background_worker task is already queued (ExistTaskBefore with 60) or is
    // running.
    if (scheduler_->ExistTaskBefore("_background_worker", 60) || scheduler_->IsTaskRunning("_background_worker"))
        return;
    if (NeedCompress) {
        StartBackgroundWorker();
        return;
    }
    const xtime now(true);
    // Today's date parsed back, so due starts at today's midnight.
    xtime due(now.Format("%y%m%d"), "YYMMDD");
    if (configStore_) {
        const xtime pmsDate = configStore_->GetHalvikDate();
        if (pmsDate.IsValid() && !pmsDate.IsPast())
            due.AddSeconds(86400);
    }
    xstring endOfDay;
    if (!genericStore_ || !genericStore_->GetEndOfDayTime(endOfDay) || endOfDay.empty())
        endOfDay = "0030";
    // Left-padded to four characters: '930' becomes '0930'.
    while (endOfDay.size() < 4)
        endOfDay = "0" + endOfDay;
    // "hhmm" or "hh:mm": hours in the first two characters, minutes in the last two.
    const std::string hours = endOfDay.substr(0, 2);
    const std::string minutes = endOfDay.substr(endOfDay.size() - 2);
    // Only 'hhmm' or 'hh:mm' adds a time: '23:15' adds 82800 + 900 = 83700 seconds. Any other form
    // leaves due at midnight.
    if (due.IsValid() && (endOfDay.size() == 4 || (endOfDay.size() == 5 && endOfDay[2] == ':')))
        due.AddSeconds(std::atoi(hours.c_str()) * 3600 + std::atoi(minutes.c_str()) * 60);
    if (due.IsValid() && due.IsPast())
        due.AddSeconds(86400);
    const int64_t ahead = -due.SecondsSince();
    // The task runs an hour before due: due in five hours (18000) gives a delay of 14400, and due
    // within the hour gives 0. The added 1 keeps the delay above zero.
    const int64_t delay = ahead <= 3600 ? 0 : ahead - 3600;
    scheduler_->AddTask(std::make_unique<TTaskFunctor>([this] { StartBackgroundWorker(); }), delay + 1,
                        "_background_worker", 70);
}

void TInstance::StartBackgroundWorker()
{
    if (TerminatedEvent.IsSet())
        return;
    // A running or suspended worker is kept; any other is replaced, and its destructor stops the
    // old thread.
    if (backgroundWorker_) {
        const int32_t state = backgroundWorker_->GetState();
        if (state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED)
            return;
    }
    backgroundWorker_ = std::make_unique<TBackgroundWorker>(*this);
    backgroundWorker_->Create(TBackgroundWorker::kStack);
}

void TInstance::CheckBackgroundWorker()
{
    if (!backgroundWorker_)
        return;
    const int32_t state = backgroundWorker_->GetState();
    if (backgroundWorker_->GetThreadHandle() && (state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED))
        return;
    // A worker without a thread handle, or in any other state, is dropped and its schedule made
    // again.
    backgroundWorker_.reset();
    ScheduleBackgroundWorker();
}

XProcessStats* TInstance::GetCpuProbe() { return Host->GetCpuProbe(); }

void TInstance::WakeBackgroundWorker()
{
    if (!backgroundWorker_) {
        ScheduleBackgroundWorker();
        return;
    }
    const int32_t state = backgroundWorker_->GetState();
    // A worker that ended gets no wake; it waits for CheckBackgroundWorker to replace it.
    if (backgroundWorker_->GetThreadHandle() && (state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED))
        backgroundWorker_->GetWakeEvent().Set();
}
