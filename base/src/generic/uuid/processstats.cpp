/*
 * Measures CPU load and memory use of the running process from /proc and getrusage. Machine and
 * process times are converted into 100-ns units, and each load method compares them with the
 * previous sample and caches the result. A new sample is taken only when more than 250 ms have
 * passed. Both load methods share lastSample_ and the busy_ counter, so on one object only one of
 * them samples at a time. The constructor takes a first sample of each so that later calls have a
 * baseline.
 */
#include "generic/uuid/processstats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/interlocked.h"
#include "platform/timing.h"

namespace {

constexpr uint64_t kSampleInterval = 250;    // ms
constexpr uint64_t kHundredNsPerSecond = 10000000;

// Previous machine times of the machine load, shared by the whole process.
uint64_t gPreviousIdle = 0;
// These are shared by every XProcessStats, so each object's system load measures from whichever
// object sampled last.
uint64_t gPreviousKernel = 0;
uint64_t gPreviousUser = 0;

// Machine times since boot in 100-ns units, summed over all processors; kernel includes idle.
bool GetSystemTimes(uint64_t& idle, uint64_t& kernel, uint64_t& user)
{
    std::ifstream stat("/proc/stat");
    std::string label;
    uint64_t userTicks = 0, nice = 0, system = 0, idleTicks = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(stat >> label >> userTicks >> nice >> system >> idleTicks >> iowait >> irq >> softirq) || label != "cpu")
        return false;
    // When steal is absent the read fails and steal keeps its 0.
    stat >> steal; // missing on old kernels
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return false;
    // With 100 ticks per second, one tick is 100,000 units of 100 ns.
    const uint64_t factor = kHundredNsPerSecond / static_cast<uint64_t>(ticksPerSecond);
    idle = (idleTicks + iowait) * factor;
    // Idle is counted in kernel too, so GetSystemCpuLoad subtracts it from the total again.
    kernel = (system + irq + softirq + steal) * factor + idle;
    user = (userTicks + nice) * factor;
    return true;
}

uint64_t ToHundredNs(const timeval& time)
{
    // For example, 1 s and 500 µs give 10,000,000 + 5,000 = 10,005,000.
    return static_cast<uint64_t>(time.tv_sec) * kHundredNsPerSecond + static_cast<uint64_t>(time.tv_usec) * 10;
}

// Kernel and user time of the own process (all threads) in 100-ns units.
bool GetProcessTimes(uint64_t& kernel, uint64_t& user)
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return false;
    kernel = ToHundredNs(usage.ru_stime);
    user = ToHundredNs(usage.ru_utime);
    return true;
}

// Releases the busy guard when a load call leaves.
class TBusyGuard {
public:
    explicit TBusyGuard(std::atomic<uint32_t>& counter)
        : counter_(counter), alone_(platform::InterlockedIncrement(counter) == 1)
    {
    }
    ~TBusyGuard() { platform::InterlockedDecrement(counter_); }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

    bool Alone() const { return alone_; }

private:
    std::atomic<uint32_t>& counter_;
    const bool alone_;
};

} // namespace

XProcessStats::XProcessStats()
{
    uint64_t kernel = 0, user = 0;
    GetProcessCpuLoad(kernel, user);
    WaitUntilSampleDue();
    GetSystemCpuLoad();
    WaitUntilSampleDue();
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    processors = count > 0 ? static_cast<uint32_t>(count) : 1;
}

bool XProcessStats::SampleDue() const
{
    return platform::GetTickCount64() - lastSample_ > kSampleInterval;
}

void XProcessStats::WaitUntilSampleDue() const
{
    // Waits at most four 80 ms pauses, about 320 ms, which is enough to pass the 250 ms interval
    // since the last sample.
    for (int pause = 0; pause < 4 && !SampleDue(); ++pause)
        platform::Sleep(80);
}

int16_t XProcessStats::GetProcessCpuLoad(uint64_t& kernel, uint64_t& user)
{
    TBusyGuard guard(busy_);
    // A concurrent load call on this object gets the cached load and leaves kernel and user
    // untouched.
    if (!guard.Alone())
        return processLoad_;
    if (!SampleDue()) {
        kernel = previousProcessKernel_;
        user = previousProcessUser_;
        return processLoad_;
    }

    uint64_t idle = 0, systemKernel = 0, systemUser = 0, processKernel = 0, processUser = 0;
    if (!GetSystemTimes(idle, systemKernel, systemUser) || !GetProcessTimes(processKernel, processUser))
        return processLoad_;

    // With lastSample_ at 0 there is no previous sample, so only the baseline is stored.
    if (lastSample_ != 0) {
        const uint64_t systemDelta = (systemKernel - previousSystemKernel_) + (systemUser - previousSystemUser_);
        if (systemDelta != 0) {
            const uint64_t processDelta =
                (processKernel - previousProcessKernel_) + (processUser - previousProcessUser_);
            // Compares process time with the whole machine's time over all processors: 200 units
            // of process time against 1,000 of machine time give 20.
            processLoad_ = static_cast<int16_t>(100.0 * static_cast<double>(processDelta) /
                                                static_cast<double>(systemDelta));
        }
    }
    previousSystemKernel_ = systemKernel;
    previousSystemUser_ = systemUser;
    previousProcessKernel_ = processKernel;
    previousProcessUser_ = processUser;
    kernel = processKernel;
    user = processUser;
    lastSample_ = platform::GetTickCount64();
    return processLoad_;
}

int16_t XProcessStats::GetSystemCpuLoad()
{
    TBusyGuard guard(busy_);
    if (!guard.Alone() || !SampleDue())
        return systemLoad_;

    uint64_t idle = 0, kernel = 0, user = 0;
    if (GetSystemTimes(idle, kernel, user)) {
        // The differences are unsigned. While the shared previous times are still 0, with no
        // sample yet in the process, the first result is the load since boot.
        const uint64_t total = (kernel + user) - (gPreviousKernel + gPreviousUser);
        // For example, a total of 1,000 with an idle delta of 750 gives busy 250 and a load of 25.
        const uint64_t busy = total - (idle - gPreviousIdle);
        if (total != 0)
            systemLoad_ = static_cast<int16_t>(busy * 100 / total);
        gPreviousIdle = idle;
        gPreviousKernel = kernel;
        gPreviousUser = user;
    }
    // lastSample_ is set even when the read failed, so the next attempt waits another 250 ms.
    lastSample_ = platform::GetTickCount64();
    return systemLoad_;
}

void XProcessStats::GetMemoryInfo(TProcessMemoryCounters& counters) const
{
    // The counters are zeroed first, and cb stays 0 when the status file cannot be opened.
    std::memset(&counters, 0, sizeof(counters));
    std::ifstream status("/proc/self/status");
    if (!status)
        return;
    counters.cb = sizeof(counters);
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        size_t kilobytes = 0;
        if (!(fields >> key >> kilobytes))
            continue;
        // The values are in kB, so a VmRSS of 2048 gives 2,097,152 bytes.
        const size_t bytes = kilobytes * 1024;
        if (key == "VmHWM:")
            counters.PeakWorkingSetSize = bytes;
        else if (key == "VmRSS:")
            counters.WorkingSetSize = bytes;
        else if (key == "VmData:")
            counters.PagefileUsage = bytes;
        else if (key == "VmPeak:")
            counters.PeakPagefileUsage = bytes;
    }
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        counters.PageFaultCount = static_cast<uint32_t>(usage.ru_minflt + usage.ru_majflt);
}
