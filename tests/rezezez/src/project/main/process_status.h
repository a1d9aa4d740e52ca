#pragma once
// Figures of a running program read from its /proc status, found by its working folder.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace process_status {

// The id of the process whose working folder is folder; 0 when there is none.
inline pid_t ProcessIn(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(folder, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "cwd", gone) == wanted)
            return pid_t(std::stoi(name));
    }
    return 0;
}

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 without it.
inline long StatusKiB(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// Starts the peak (VmHWM) again from what is resident now; false when the system does not
// allow it.
inline bool ResetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    return StatusKiB(pid, "VmHWM") <= StatusKiB(pid, "VmRSS") + 1024;
}

} // namespace process_status
