#pragma once
// One log for the whole test run that keeps every line as "level mask text". Its writer
// starts once (starting and stopping a log per test costs seconds); each test clears it.
#include <mutex>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/log/log.h"

class TCapturedLog : public TLog {
public:
    // The process-wide log, never destroyed (its writer runs until the process ends).
    static TCapturedLog& Get()
    {
        static TCapturedLog* log = new TCapturedLog();
        return *log;
    }

    // Forgets the lines logged so far: a marker that empties the list when it comes through.
    void Clear() { Log(xstring(kClearMarker), 9, kMarkerMask); }

    // The lines once a marker logged now has come through, so every earlier line has too.
    std::vector<std::string> Lines()
    {
        uint64_t number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = ++markers_;
        }
        const std::string text = kMarker + std::to_string(number);
        Log(xstring(text), 9, kMarkerMask);
        WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& line : seenMarkers_)
                if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
                    return true;
            return false;
        }, 10000);
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& text)
    {
        std::vector<std::string> found;
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

protected:
    void OnEntry(const TLogEntry& entry) override
    {
        std::string line = std::to_string(entry.Level) + " " + std::to_string(entry.Mask) + " " + entry.Text;
        std::lock_guard<std::mutex> lock(mutex_);
        if (entry.Text == kClearMarker)
            lines_.clear();
        else if (entry.Text.rfind(kMarker, 0) == 0)
            seenMarkers_.push_back(std::move(line));
        else
            lines_.push_back(std::move(line));
    }

private:
    static constexpr const char* kMarker = "captured log marker ";
    static constexpr const char* kClearMarker = "captured log clear";
    static constexpr uint64_t kMarkerMask = uint64_t(1) << 63;

    TCapturedLog() : TLog(100000)
    {
        ConsoleEcho = false;
        Start(false, false);
        SetHooks(true);
    }

    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> seenMarkers_;
    uint64_t markers_ = 0;
};
