#pragma once
// Low-priority thread that samples the machine's CPU load and compresses the log archive
// when the machine is quiet.
#include <cstdint>
#include <deque>

#include "generic/thread/thread.h"
#include "platform/event.h"

class TInstance;

// The quiet level: the mean of the lowest ten samples over a window that grows hour by
// hour up to five hours.
class TQuietLevel {
public:
    static constexpr int32_t kWindowHours = 5;

    // One sample; the interval in seconds gives the samples of one hour.
    void Add(int16_t load, uint32_t interval);
    // -1 until the first hour is complete.
    int16_t Level() const { return level_; }

private:
    std::deque<int16_t> samples_;
    int32_t hours_ = 1;
    int16_t level_ = -1;
};

class TBackgroundWorker : public XThread {
public:
    static constexpr uint32_t kStack = 1u << 20;
    // Loads at or above this are never quiet enough to compress.
    static constexpr int16_t kBusyLoad = 80;

    explicit TBackgroundWorker(TInstance& owner);
    ~TBackgroundWorker() override;

    // Reads "System"/"ProbeInterval" (15..60 s) and "System"/"MaxCpuLoad" (10..80 %) and
    // resets the wake event.
    void ReadSettings(uint32_t& interval, int16_t& maxLoad);
    static void BoundSettings(uint32_t& interval, int16_t& maxLoad);
    platform::TEvent& GetWakeEvent() { return wake_; }

protected:
    void Execute() override;
    void OnTerminated() override;

private:
    TInstance& owner_;
    platform::TEvent wake_;
};
