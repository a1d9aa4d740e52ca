#pragma once
// THalvikRequestLane: a thread that serves the complete requests handed to it one after the
// other, in the order they came. The own SOAP server keeps one lane for the PMS hosts and one
// for other callers, so that a call of the PMS never waits behind another caller's request.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "generic/socket/connectionhandle.h"

class THttpAssembly;

// One complete request and the connection that sent it, taken when it came: its answer goes
// to that connection only.
struct THalvikRequest {
    TConnectionHandle Connection;
    std::unique_ptr<THttpAssembly> Bytes;
};

class THalvikRequestLane {
public:
    using THandler = std::function<void(THalvikRequest&)>;

    // The handler runs on the lane's thread, named name.
    THalvikRequestLane(const std::string& name, THandler handler);
    // Stop.
    ~THalvikRequestLane();
    THalvikRequestLane(const THalvikRequestLane&) = delete;
    THalvikRequestLane& operator=(const THalvikRequestLane&) = delete;

    // Queues the request behind those handed over before; dropped once stopped.
    void Push(THalvikRequest request);
    // Ends the thread after the request in hand and drops the queued ones.
    void Stop();

private:
    void Run();

    const std::string Name;
    const THandler Handler;
    std::mutex Lock;
    std::condition_variable Ready;
    std::deque<THalvikRequest> Queue;
    bool Stopping = false;
    // Last: it starts once the members above are made.
    std::thread Thread;
};
