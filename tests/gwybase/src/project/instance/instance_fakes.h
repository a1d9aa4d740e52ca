/*
 * TFakeLink counts its Start, Stop and Login calls in atomics so a test thread can read them while
 * the instance's thread calls in. Start fails while the running count is at most FailStarts: with
 * FailStarts 2, the first two starts fail and the third succeeds. The station number is set and
 * read under a mutex. TRecordingGui keeps each trigger code it is notified of under its own mutex,
 * and Count tells how often one code came.
 */
#pragma once
// A PMS link and a web interface that record what the instance asks of them.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "project/instance/instance_parts.h"

class TFakeLink : public TIdleLink {
public:
    bool Start() override
    {
        ++Starts;
        // Starts is raised before the compare, so with FailStarts 0 the first call already sees 1
        // > 0 and succeeds.
        return Starts > FailStarts.load();
    }
    void Stop() override { ++Stops; }
    std::string GetStationNumber() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return station_;
    }
    std::vector<int32_t> GetClients() override { return Clients; }
    void Login() override { ++Logins; }
    void SetStation(const std::string& station)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        station_ = station;
    }

    // Starts up to this count fail.
    std::atomic<int> FailStarts{0};
    std::atomic<int> Starts{0};
    std::atomic<int> Stops{0};
    std::atomic<int> Logins{0};
    std::vector<int32_t> Clients{1};

private:
    std::mutex mutex_;
    std::string station_;
};

class TRecordingGui : public TIdleGui {
public:
    void Initialize() override {}
    void Shutdown() override {}
    // Only the code is kept; the second argument is ignored, so Count can only tell codes apart.
    void NotifyTrigger(uint32_t code, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(code);
    }
    std::string GetUrl() override { return ""; }
    std::string GetConsoleOwner(uint32_t) override { return ""; }
    bool CloseByNumber(int) override { return false; }
    size_t Count(uint32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count(events_.begin(), events_.end(), code));
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> events_;
};
