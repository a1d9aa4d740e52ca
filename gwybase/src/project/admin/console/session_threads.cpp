/*
 * Runs posted work on one thread per session, in the order it was posted, with each session's
 * queued bytes capped by QueueLimit. Post starts a session's thread when none runs. That thread
 * drains the queue, then moves its own std::thread into Ended and removes its queue, and later
 * Post and Stop calls join it. Stop refuses new work, discards what is queued and waits until no
 * thread is left, except the calling one when Stop runs on a session thread.
 */
#include "project/admin/console/session_threads.h"

#include <system_error>

namespace {

// The object whose session work runs on this thread; null on other threads.
thread_local const TSessionThreads* RunningFor = nullptr;

} // namespace

TSessionThreads::TSessionThreads(size_t queueLimit) : QueueLimit(queueLimit) {}

TSessionThreads::~TSessionThreads() { Stop(); }

TSessionThreads::TPosted TSessionThreads::Post(const void* session, size_t bytes, TWork work)
{
    JoinEnded();
    std::lock_guard<std::mutex> lock(Lock);
    if (Stopped)
        return TPosted::Refused;
    TQueue& queue = Queues[session];
    // Refused work is not queued; e.g. with a limit of 100 and 80 bytes queued, a post of 30 is
    // refused. Only the first refusal since the queue last emptied reports FirstRefused, so the
    // caller notes the limit once. Work larger than the limit is never accepted. When no thread
    // runs, the queue entry that the lookup just created is removed again.
    if (queue.Bytes + bytes > QueueLimit) {
        const bool first = !queue.Refusing;
        queue.Refusing = true;
        if (!queue.Thread.joinable())
            Queues.erase(session);
        return first ? TPosted::FirstRefused : TPosted::Refused;
    }
    if (!queue.Thread.joinable()) {
        try {
            queue.Thread = std::thread(&TSessionThreads::Run, this, session);
        } catch (const std::system_error&) {
            // No thread to be had: the work is refused like work beyond the bound.
            Queues.erase(session);
            return TPosted::Refused;
        }
    }
    queue.Work.emplace_back(bytes, std::move(work));
    queue.Bytes += bytes;
    return TPosted::Queued;
}

void TSessionThreads::Run(const void* session)
{
    // This marks the current thread as a session thread of this object, so that Stop can tell it
    // must not wait for itself.
    RunningFor = this;
    for (;;) {
        TWork work;
        {
            std::lock_guard<std::mutex> lock(Lock);
            TQueue& queue = Queues[session];
            if (queue.Work.empty()) {
                // A thread cannot join itself, so it hands its std::thread to Ended for a later
                // JoinEnded. Because this happens under the lock, a Post that comes after it finds
                // no queue and starts a new thread.
                Ended.push_back(std::move(queue.Thread));
                Queues.erase(session);
                Idle.notify_all();
                return;
            }
            queue.Bytes -= queue.Work.front().first;
            work = std::move(queue.Work.front().second);
            queue.Work.pop_front();
            if (queue.Work.empty())
                queue.Refusing = false;
        }
        // Work runs without the lock, so it can itself call Post, which takes the lock.
        work();
    }
}

void TSessionThreads::JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(Lock);
        ended.swap(Ended);
    }
    for (std::thread& thread : ended)
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
}

void TSessionThreads::Stop()
{
    std::vector<TWork> dropped;
    {
        std::unique_lock<std::mutex> lock(Lock);
        Stopped = true;
        for (auto& [session, queue] : Queues) {
            for (auto& entry : queue.Work)
                dropped.push_back(std::move(entry.second));
            queue.Work.clear();
            queue.Bytes = 0;
        }
    }
    // Dropped work may hold the last reference of a session: freed without the lock.
    dropped.clear();
    {
        const size_t own = RunningFor == this ? 1 : 0;
        std::unique_lock<std::mutex> lock(Lock);
        // Each running thread erases its queue once it finds no work, so the count falls to zero.
        // When Stop runs on a session thread, that thread's own queue stays, so the count only
        // falls to one.
        Idle.wait(lock, [&] { return Queues.size() <= own; });
    }
    JoinEnded();
}
