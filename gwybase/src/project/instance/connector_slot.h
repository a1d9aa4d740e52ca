#pragma once
// The instance's connector client under one owner and one lock. Every user reaches the client
// through the slot and holds it while it works: a reader takes it as a shared pointer and uses
// it after the lock, a remote device keeps the one it was made on, a task of the client holds
// it while its body runs. A client that is replaced is stopped at once and lives until its
// last holder lets go.
//
// Where the last reference drops: on the thread that retires or clears the client, a reader's
// or a device's thread (GUI, console, dispatcher), or the scheduler thread at the end of a
// task. Never on the client's own socket threads, whose join from there would leave them
// running: the slot lets a client go only once it is stopped (Retire stops it, Clear comes
// after the instance's StopConnector), Stop joins those threads, and a stopped client starts
// none again (its connect task sees it stopped, and only the current client is scheduled to
// connect). ~TRATClient removes its tasks through its tasks object, which is detached by then.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TConnectorTasks;
class TRATClient;

// Run on the scheduler thread with a task's name before the body of each connector task; a
// test holds a task there. Empty: nothing.
using TConnectorTaskHook = std::function<void(const std::string& name)>;

class TConnectorSlot {
public:
    // A client with the tasks it schedules through; the client goes first.
    struct TLink {
        ~TLink();
        std::unique_ptr<TConnectorTasks> Tasks;
        std::unique_ptr<TRATClient> Client;
    };

    TConnectorSlot() = default;
    TConnectorSlot(const TConnectorSlot&) = delete;
    TConnectorSlot& operator=(const TConnectorSlot&) = delete;
    ~TConnectorSlot();

    // The current client; null when there is none.
    std::shared_ptr<TRATClient> Get() const;
    // Publishes a client made in full; the slot holds none.
    void Install(std::shared_ptr<TLink> link);
    // Takes the current client out, stops its link, detaches its tasks (their names go to the
    // next client) and lets it go. Nothing without one.
    void Retire();
    // The end: the client, stopped before, lets go of its tasks and goes with its last holder.
    void Clear();

    // For the tasks of clients made from now on.
    void SetTaskHook(TConnectorTaskHook hook);
    TConnectorTaskHook TaskHook() const;

private:
    static std::shared_ptr<TRATClient> ClientOf(const std::shared_ptr<TLink>& link);

    // Leaf lock: nothing is called while it is held.
    mutable std::mutex mutex_;
    std::shared_ptr<TLink> current_;
    TConnectorTaskHook hook_;
};
