#pragma once
// TWebWorkers: a few threads that serve the web server's requests which may wait (the
// database, the handler's lock), so that the thread serving the sockets never does. The queue
// is bounded, in all and per connection; a connection's work runs in the order it was posted,
// one piece at a time, so its answers go out in the order of its requests.
//
// Lock: the queue lock is a leaf, held for one queue operation; no work runs while it is held.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "generic/sqlweb/webconnection.h"

class TWebWorkers {
public:
    using TWork = std::function<void()>;

    static constexpr size_t DefaultThreads = 4;
    // Work waiting to start, in all and of one connection.
    static constexpr size_t DefaultQueueLimit = 64;
    static constexpr size_t DefaultConnectionLimit = 8;

    // Started.
    explicit TWebWorkers(size_t threads = DefaultThreads, size_t queueLimit = DefaultQueueLimit,
                         size_t connectionLimit = DefaultConnectionLimit);
    // Stop.
    ~TWebWorkers();
    TWebWorkers(const TWebWorkers&) = delete;
    TWebWorkers& operator=(const TWebWorkers&) = delete;

    // Queues work of the connection; false when stopped or a bound is reached (nothing queued).
    bool Post(const TWebConnection& connection, TWork work);
    // True while work of the connection waits or runs.
    bool Pending(const TWebConnection& connection) const;
    // The connection whose work the calling thread runs; invalid on any other thread.
    TWebConnection Serving() const;
    // Refuses new work, drops the work that has not started and waits for the work that runs.
    void Stop();
    // Takes work again after a Stop; nothing while started.
    void Start();

private:
    struct TQueue {
        std::deque<TWork> Work;
        bool Running = false;
    };

    void Run();
    // Next connection with work that no thread runs; queue lock held. False when none.
    bool TakeNext(TWebConnection& connection, TWork& work);
    void Finish(const TWebConnection& connection);

    const size_t ThreadCount;
    const size_t QueueLimit;
    const size_t ConnectionLimit;
    mutable std::mutex Lock;
    std::condition_variable Ready;
    // Connections whose work waits and none of it runs, in the order they became so.
    std::deque<TWebConnection> Turns;
    std::map<std::pair<int, uint64_t>, TQueue> Queues;
    std::map<std::thread::id, TWebConnection> Running;
    size_t Waiting = 0;
    bool Stopping = false;
    std::vector<std::thread> Threads;
};
