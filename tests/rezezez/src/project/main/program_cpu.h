#pragma once
// The CPU time a running program has used, all its threads and each one.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

// User and system CPU ticks of a stat file of /proc; 0 when unknown.
inline uint64_t StatTicks(const std::string& path)
{
    std::ifstream stat(path);
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which is in parentheses: utime and stime are the
    // 12th and 13th of them.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    uint64_t ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index)
        if (index >= 12)
            ticks += std::stoull(field);
    return ticks;
}

// The process's ticks, all its threads.
inline uint64_t CpuTicks(pid_t pid) { return StatTicks("/proc/" + std::to_string(pid) + "/stat"); }

// The ticks of each thread of the process, by thread id.
inline std::map<pid_t, uint64_t> ThreadTicks(pid_t pid)
{
    std::map<pid_t, uint64_t> ticks;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        ticks[pid_t(std::stol(entry.path().filename().string()))] = StatTicks((entry.path() / "stat").string());
    return ticks;
}

// The thread that used the most ticks since before (a map of ThreadTicks); -1 when none did.
inline pid_t BusiestThreadSince(pid_t pid, const std::map<pid_t, uint64_t>& before)
{
    pid_t busiest = -1;
    uint64_t most = 0;
    for (const auto& [thread, ticks] : ThreadTicks(pid)) {
        const auto earlier = before.find(thread);
        const uint64_t used = ticks - (earlier == before.end() ? 0 : earlier->second);
        if (used > most) {
            most = used;
            busiest = thread;
        }
    }
    return busiest;
}

// True while the thread of the process exists.
inline bool ThreadExists(pid_t pid, pid_t thread)
{
    std::error_code error;
    return std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread), error);
}
