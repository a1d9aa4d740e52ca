#pragma once
// Linux form of the service control manager: what the service host asks of it. Two
// implementations: the systemd one (unit files, systemctl, sd_notify, signals as
// controls) and a recording fake for tests. Results are the Win32 codes below.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Service states.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Control codes.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Result codes.
constexpr uint32_t SERVICE_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t SERVICE_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t SERVICE_ERROR_INVALID_NAME = 123;
constexpr uint32_t SERVICE_ERROR_ALREADY_RUNNING = 1056;
constexpr uint32_t SERVICE_ERROR_DOES_NOT_EXIST = 1060;
constexpr uint32_t SERVICE_ERROR_NOT_ACTIVE = 1062;
constexpr uint32_t SERVICE_ERROR_EXISTS = 1073;

// What an install registers.
struct TServiceUnit {
    std::string ServiceName;
    std::string DisplayName;
    std::string Description;
    std::string ProgramPath; // started without arguments
    uint32_t StartType = 2;  // 2 automatic, 3 on demand
    uint32_t RestartDelay = 15;
};

// The reported status record.
struct TServiceStatus {
    uint32_t ServiceType = 0x30;
    uint32_t CurrentState = 0;
    uint32_t ControlsAccepted = 0;
    uint32_t ExitCode = 0;
    uint32_t CheckPoint = 0;
    uint32_t WaitHint = 0;
};

class TServiceManager {
public:
    virtual ~TServiceManager() = default;

    // Manager side; 0 or a result code.
    virtual bool Exists(const std::string& name) = 0;
    virtual uint32_t Create(const TServiceUnit& unit) = 0;
    virtual uint32_t Remove(const std::string& name) = 0;
    // Starts the service; a non-empty text is handed to that one start as its argument.
    virtual uint32_t Start(const std::string& name, const std::string& argument) = 0;
    virtual uint32_t Control(const std::string& name, uint32_t control) = 0;
    virtual uint32_t QueryState(const std::string& name, uint32_t& state) = 0;

    // Service side. True when the service manager started this process.
    virtual bool IsServiceRun() = 0;
    // The arguments of this start, service name first; only the name when the start
    // carried none. A second call gives only the name.
    virtual std::vector<std::string> TakeStartArguments(const std::string& name) = 0;
    virtual void SetStatus(const std::string& name, const TServiceStatus& status) = 0;
    // Blocks until a control arrives and returns its code, or returns 0 once Wake was called.
    virtual uint32_t WaitControl() = 0;
    virtual void Wake() = 0;
};

} // namespace platform
