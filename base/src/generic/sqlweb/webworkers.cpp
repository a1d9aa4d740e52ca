#include "generic/sqlweb/webworkers.h"

#include <utility>

namespace {

std::pair<int, uint64_t> WorkKey(const TWebConnection& connection)
{
    return {connection.Socket, connection.Generation};
}

} // namespace

TWebWorkers::TWebWorkers(size_t threads, size_t queueLimit, size_t connectionLimit)
    : ThreadCount(threads), QueueLimit(queueLimit), ConnectionLimit(connectionLimit)
{
    Stopping = true;
    Start();
}

void TWebWorkers::Start()
{
    std::lock_guard<std::mutex> lock(Lock);
    if (!Stopping)
        return;
    Stopping = false;
    while (Threads.size() < ThreadCount)
        Threads.emplace_back([this] { Run(); });
}

TWebWorkers::~TWebWorkers() { Stop(); }

bool TWebWorkers::Post(const TWebConnection& connection, TWork work)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Stopping || Waiting >= QueueLimit)
            return false;
        TQueue& queue = Queues[WorkKey(connection)];
        if (queue.Work.size() >= ConnectionLimit)
            return false;
        if (queue.Work.empty() && !queue.Running)
            Turns.push_back(connection);
        queue.Work.push_back(std::move(work));
        ++Waiting;
    }
    Ready.notify_one();
    return true;
}

bool TWebWorkers::Pending(const TWebConnection& connection) const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Queues.count(WorkKey(connection)) != 0;
}

TWebConnection TWebWorkers::Serving() const
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = Running.find(std::this_thread::get_id());
    return found == Running.end() ? TWebConnection{} : found->second;
}

bool TWebWorkers::TakeNext(TWebConnection& connection, TWork& work)
{
    if (Turns.empty())
        return false;
    connection = Turns.front();
    Turns.pop_front();
    TQueue& queue = Queues[WorkKey(connection)];
    work = std::move(queue.Work.front());
    queue.Work.pop_front();
    queue.Running = true;
    --Waiting;
    Running[std::this_thread::get_id()] = connection;
    return true;
}

void TWebWorkers::Finish(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(Lock);
    Running.erase(std::this_thread::get_id());
    const auto found = Queues.find(WorkKey(connection));
    if (found == Queues.end())
        return;
    found->second.Running = false;
    if (found->second.Work.empty()) {
        Queues.erase(found);
        return;
    }
    // The connection's next piece waits for its turn behind the others.
    Turns.push_back(connection);
    Ready.notify_one();
}

void TWebWorkers::Run()
{
    for (;;) {
        TWebConnection connection;
        TWork work;
        {
            std::unique_lock<std::mutex> lock(Lock);
            Ready.wait(lock, [this] { return Stopping || !Turns.empty(); });
            if (Stopping || !TakeNext(connection, work))
                return;
        }
        work();
        // Destroyed before the turn is given back: what it holds goes with it.
        work = nullptr;
        Finish(connection);
    }
}

void TWebWorkers::Stop()
{
    std::vector<std::thread> threads;
    // Destroyed outside the queue lock: what a work holds may take other locks when it goes.
    std::vector<TWork> dropped;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Stopping = true;
        Turns.clear();
        // Work not started goes; a running connection's entry stays until its work ends.
        for (auto entry = Queues.begin(); entry != Queues.end();) {
            for (TWork& work : entry->second.Work)
                dropped.push_back(std::move(work));
            entry->second.Work.clear();
            entry = entry->second.Running ? std::next(entry) : Queues.erase(entry);
        }
        Waiting = 0;
        // A work that stops the server from one of these threads keeps its own thread: it is
        // joined by the next Stop from another thread.
        for (auto thread = Threads.begin(); thread != Threads.end();) {
            if (thread->get_id() == std::this_thread::get_id()) {
                ++thread;
                continue;
            }
            threads.push_back(std::move(*thread));
            thread = Threads.erase(thread);
        }
    }
    Ready.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}
