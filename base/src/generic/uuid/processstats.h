#pragma once
// Memory counters of the own process and CPU load of the process and of the machine,
// sampled at most every 250 ms.
#include <atomic>
#include <cstddef>
#include <cstdint>

// Memory counters of the own process, in bytes (fields named as the console shows them).
struct TProcessMemoryCounters {
    uint32_t cb;
    uint32_t PageFaultCount;
    size_t PeakWorkingSetSize;         // VmHWM
    size_t WorkingSetSize;             // VmRSS
    size_t QuotaPeakPagedPoolUsage;    // no Linux counterpart: 0
    size_t QuotaPagedPoolUsage;        // no Linux counterpart: 0
    size_t QuotaPeakNonPagedPoolUsage; // no Linux counterpart: 0
    size_t QuotaNonPagedPoolUsage;     // no Linux counterpart: 0
    size_t PagefileUsage;              // VmData: private committed memory
    size_t PeakPagefileUsage;          // VmPeak
};

class XProcessStats {
public:
    // Takes the first samples; lasts about half a second.
    XProcessStats();

    // Share of the whole machine's CPU time used by this process, in percent (-1 until measured).
    // kernel and user get the process times in 100-ns units when a sample is taken or due.
    int16_t GetProcessCpuLoad(uint64_t& kernel, uint64_t& user);
    // Busy share of the whole machine's CPU time, in percent.
    int16_t GetSystemCpuLoad();
    // Zero when the counters cannot be read.
    void GetMemoryInfo(TProcessMemoryCounters& counters) const;

    // The loads of the last samples, without sampling.
    int16_t StoredProcessLoad() const { return processLoad_; }
    int16_t StoredSystemLoad() const { return systemLoad_; }

private:
    bool SampleDue() const;
    void WaitUntilSampleDue() const;

    uint64_t previousSystemKernel_ = 0;
    uint64_t previousSystemUser_ = 0;
    uint64_t previousProcessKernel_ = 0;
    uint64_t previousProcessUser_ = 0;
    std::atomic<int16_t> processLoad_{-1};
    std::atomic<int16_t> systemLoad_{-1};
    std::atomic<uint64_t> lastSample_{0};
    std::atomic<uint32_t> busy_{0};

public:
    uint32_t processors = 0;
};
