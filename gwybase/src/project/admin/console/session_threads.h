#pragma once
// TSessionThreads: runs the work of each console session on a thread of that session, in the
// order it was posted, so that a long command of one session holds neither the listener's
// worker (which greets new connections) nor any other session. A session's thread ends once
// its queue is empty; the next work starts a new one.
//
// Lock: the queue lock is a leaf, held for one queue operation; no work runs and no work is
// destroyed while it is held.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class TSessionThreads {
public:
    using TWork = std::function<void()>;

    enum class TPosted {
        Queued,
        // Refused: stopped, or the session's queue would pass its byte limit.
        Refused,
        // The first refusal since the session's queue was last empty.
        FirstRefused,
    };

    // Each session queues at most queueLimit bytes of work that has not started.
    explicit TSessionThreads(size_t queueLimit);
    // Stop.
    ~TSessionThreads();
    TSessionThreads(const TSessionThreads&) = delete;
    TSessionThreads& operator=(const TSessionThreads&) = delete;

    // Queues work of the session; bytes is what the work carries. The work keeps its session
    // alive; session only tells the queues apart.
    TPosted Post(const void* session, size_t bytes, TWork work);
    // Refuses new work, drops the work that has not started and waits without end for the
    // work that runs (all of it but the caller's own, when a session's work calls this).
    void Stop();

private:
    struct TQueue {
        std::deque<std::pair<size_t, TWork>> Work;
        size_t Bytes = 0;
        bool Refusing = false;
        std::thread Thread;
    };

    void Run(const void* session);
    // Joins the threads that have left their loop.
    void JoinEnded();

    const size_t QueueLimit;
    std::mutex Lock;
    std::condition_variable Idle;
    std::map<const void*, TQueue> Queues;
    std::vector<std::thread> Ended;
    bool Stopped = false;
};
