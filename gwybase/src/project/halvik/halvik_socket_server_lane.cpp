/*
 * A single thread per lane takes requests from a deque under Lock and hands each to the handler in
 * arrival order. Push appends a request and wakes the thread; Stop marks the lane stopping,
 * discards what is queued and joins. The thread is started in the initializer list, so the members
 * declared before it exist when Run begins.
 */
#include "project/halvik/halvik_socket_server_lane.h"

#include <pthread.h>

#include <utility>

#include "generic/http/httpassembly.h"

THalvikRequestLane::THalvikRequestLane(const std::string& name, THandler handler)
    : Name(name), Handler(std::move(handler)), Thread([this] { Run(); })
{
}

THalvikRequestLane::~THalvikRequestLane()
{
    Stop();
}

void THalvikRequestLane::Push(THalvikRequest request)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Stopping)
            return;
        Queue.push_back(std::move(request));
    }
    Ready.notify_one();
}

void THalvikRequestLane::Stop()
{
    // The queued requests are moved out under the lock and destroyed when Stop returns, so their
    // buffers are freed without Lock held.
    std::deque<THalvikRequest> dropped;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Stopping = true;
        dropped.swap(Queue);
    }
    Ready.notify_one();
    // The join is skipped when Stop runs on the lane's own thread, for example from the handler,
    // because a thread cannot join itself.
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id())
        Thread.join();
}

void THalvikRequestLane::Run()
{
    // At most 15 characters with the end.
    pthread_setname_np(pthread_self(), Name.substr(0, 15).c_str());
    for (;;) {
        THalvikRequest request;
        {
            std::unique_lock<std::mutex> lock(Lock);
            Ready.wait(lock, [this] { return Stopping || !Queue.empty(); });
            if (Stopping)
                return;
            request = std::move(Queue.front());
            Queue.pop_front();
        }
        Handler(request);
    }
}
