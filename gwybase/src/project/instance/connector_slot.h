#pragma once
// The instance's connector client under one owner and one lock. A reader takes the client as
// a shared pointer and uses it after the lock: a client that is replaced or retired lives
// until its last reader lets go. A retired client is stopped at once and kept, with its
// tasks, until FreeRetired (the remote devices made before keep plain pointers to it).
#include <memory>
#include <mutex>
#include <vector>

class TConnectorTasks;
class TRATClient;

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
    void Install(std::unique_ptr<TLink> link);
    // Takes the current client out, stops its link, detaches its tasks (their names go to the
    // next client) and keeps it until FreeRetired. Nothing without one.
    void Retire();
    // Lets the retired clients go; each is freed when its last reader lets go.
    void FreeRetired();
    // The end: every client, stopped before, lets go of its tasks and goes with its last reader.
    void Clear();

private:
    static std::shared_ptr<TRATClient> ClientOf(const std::shared_ptr<TLink>& link);

    // Leaf lock: nothing is called while it is held.
    mutable std::mutex mutex_;
    std::shared_ptr<TLink> current_;
    std::vector<std::shared_ptr<TLink>> retired_;
};
