/*
 * Keeps installed units, their states, last start arguments, a call log and reported statuses
 * under one mutex, so host threads and the test thread can share it. Create, Remove and Start log
 * the call first and then consume the one-shot failure set by FailNext, so a failed call still
 * shows in Calls. WaitControl blocks until SendControl queues a control or Wake is called.
 * SetServiceRun clears that wake and supplies the arguments that TakeStartArguments hands out
 * once.
 */
#include "platform/fake_service_manager.h"

namespace platform {

// Reads and clears the pending failure, so FailNext affects exactly one later call; callers
// already hold mutex_.
uint32_t TFakeServiceManager::TakeFailure()
{
    const uint32_t failure = failNext_;
    failNext_ = 0;
    return failure;
}

bool TFakeServiceManager::Exists(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.count(name) != 0;
}

uint32_t TFakeServiceManager::Create(const TServiceUnit& unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("create " + unit.ServiceName);
    // The failure is taken before the duplicate check, so a failed Create adds no unit and returns
    // the failure even for a name already present.
    if (const uint32_t failure = TakeFailure())
        return failure;
    if (units_.count(unit.ServiceName))
        return SERVICE_ERROR_EXISTS;
    units_[unit.ServiceName] = unit;
    states_[unit.ServiceName] = SERVICE_STOPPED;
    return 0;
}

uint32_t TFakeServiceManager::Remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("remove " + name);
    if (const uint32_t failure = TakeFailure())
        return failure;
    if (units_.erase(name) == 0)
        return SERVICE_ERROR_DOES_NOT_EXIST;
    // Start arguments stay recorded after removal, so LastStartArgument still answers for a
    // removed service.
    states_.erase(name);
    return 0;
}

uint32_t TFakeServiceManager::Start(const std::string& name, const std::string& argument)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("start " + name);
    if (const uint32_t failure = TakeFailure())
        return failure;
    if (!units_.count(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    // Any state but stopped, paused included, refuses a start; the host's StartInstalledService
    // then continues a paused service instead.
    if (states_[name] != SERVICE_STOPPED)
        return SERVICE_ERROR_ALREADY_RUNNING;
    states_[name] = SERVICE_RUNNING;
    startArguments_[name] = argument;
    return 0;
}

uint32_t TFakeServiceManager::Control(const std::string& name, uint32_t control)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("control " + name + " " + std::to_string(control));
    // Control never consumes FailNext's failure, so only Create, Remove and Start can be made to
    // fail.
    if (!units_.count(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    uint32_t& state = states_[name];
    if (state == SERVICE_STOPPED)
        return SERVICE_ERROR_NOT_ACTIVE;
    // Any other control is logged and returns 0 without changing the state.
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
        state = SERVICE_STOPPED;
    else if (control == SERVICE_CONTROL_PAUSE)
        state = SERVICE_PAUSED;
    else if (control == SERVICE_CONTROL_CONTINUE)
        state = SERVICE_RUNNING;
    return 0;
}

uint32_t TFakeServiceManager::QueryState(const std::string& name, uint32_t& state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!units_.count(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    state = states_[name];
    return 0;
}

bool TFakeServiceManager::IsServiceRun()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serviceRun_;
}

std::vector<std::string> TFakeServiceManager::TakeStartArguments(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The service name comes first, then the arguments given to SetServiceRun; clearing them makes
    // a second call return just the name.
    std::vector<std::string> arguments{name};
    arguments.insert(arguments.end(), runArguments_.begin(), runArguments_.end());
    runArguments_.clear();
    return arguments;
}

void TFakeServiceManager::SetStatus(const std::string& /*name*/, const TServiceStatus& status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(status);
}

uint32_t TFakeServiceManager::WaitControl()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Queued controls are handed out before a wake is honoured; once woken with an empty queue,
    // every later call returns 0 at once until SetServiceRun clears woken_.
    changed_.wait(lock, [this] { return woken_ || !controls_.empty(); });
    if (controls_.empty())
        return 0;
    const uint32_t control = controls_.front();
    controls_.pop_front();
    return control;
}

void TFakeServiceManager::Wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

void TFakeServiceManager::SetServiceRun(bool serviceRun, std::vector<std::string> startArguments)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serviceRun_ = serviceRun;
    runArguments_ = std::move(startArguments);
    // Clearing woken_ lets a new dispatcher run block in WaitControl again after an earlier run's
    // Wake.
    woken_ = false;
}

void TFakeServiceManager::SetState(const std::string& name, uint32_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Sets a state even for a name with no unit; QueryState and Control still treat such a name as
    // absent.
    states_[name] = state;
}

void TFakeServiceManager::SendControl(uint32_t control)
{
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.push_back(control);
    changed_.notify_all();
}

void TFakeServiceManager::FailNext(uint32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = result;
}

std::vector<std::string> TFakeServiceManager::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<TServiceStatus> TFakeServiceManager::Statuses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

std::vector<uint32_t> TFakeServiceManager::States() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> states;
    // Projects the recorded statuses onto their CurrentState in report order, so a test can
    // compare a sequence of states.
    for (const TServiceStatus& status : statuses_)
        states.push_back(status.CurrentState);
    return states;
}

const TServiceUnit* TFakeServiceManager::Unit(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = units_.find(name);
    return found == units_.end() ? nullptr : &found->second;
}

std::string TFakeServiceManager::LastStartArgument(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = startArguments_.find(name);
    return found == startArguments_.end() ? "" : found->second;
}

} // namespace platform
