#pragma once
// TWebDropNotifier: tells the handler of the web server about ended WebSocket connections on
// a thread of its own. The socket library reports an ended connection with its connection lock
// held; a handler that waits for its own lock there could wait for a thread that is writing
// to the server, which needs that connection lock.
#include <functional>
#include <mutex>
#include <vector>

#include "generic/sqlweb/webconnection.h"
#include "generic/thread/thread.h"
#include "platform/event.h"

class TWebDropNotifier : public XThread {
public:
    static constexpr uint32_t StackSize = 1 << 20;
    static constexpr uint32_t StopWaitMs = 1000;

    explicit TWebDropNotifier(std::function<void(const TWebConnection&)> deliver);
    ~TWebDropNotifier() override;

    // Queues a report; any thread, never waits for the delivery.
    void Add(const TWebConnection& connection);
    // Ends the thread; reports not yet delivered are dropped.
    void Stop();

protected:
    void Execute() override;

private:
    const std::function<void(const TWebConnection&)> Deliver;
    std::mutex PendingMutex;
    std::vector<TWebConnection> Pending;
    platform::TEvent Wake;
};
