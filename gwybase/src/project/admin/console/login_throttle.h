#pragma once
// Log-in attempts per peer address: after FreeFailures failed attempts each further attempt
// waits for a delay that doubles with every failure, up to LongestDelayMs. A success clears
// the address. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>

#include "generic/string/xstring.h"

class TLoginThrottle {
public:
    static constexpr uint32_t FreeFailures = 5;
    static constexpr uint32_t FirstDelayMs = 1000;
    static constexpr uint32_t LongestDelayMs = 300000;
    // Most addresses remembered; the one failed longest ago goes first.
    static constexpr size_t MaxAddresses = 1024;

    // Milliseconds the address must still wait before a log-in is checked; 0: go ahead.
    uint32_t Remaining(const xstring& address);
    // Counts a failure; the delay (scaled) it imposes, 0 while below the free failures.
    uint32_t Failed(const xstring& address);
    void Succeeded(const xstring& address);
    // Failures counted for the address.
    uint32_t Failures(const xstring& address) const;

private:
    struct TEntry {
        uint32_t Failures = 0;
        uint64_t LastFailure = 0;
        uint64_t NotBefore = 0;
    };

    void DropOldest();

    mutable std::mutex Mutex;
    std::map<xstring, TEntry> Entries;
};
