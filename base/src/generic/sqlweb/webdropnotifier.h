#pragma once
// TWebDropNotifier: tells the handler of the web server about ended WebSocket connections on
// a thread of its own. The socket library reports an ended connection with its connection lock
// held; a handler that waits for its own lock there could wait for a thread that is writing
// to the server, which needs that connection lock. A report the handler could not take yet
// (its own lock stayed busy) is delivered again after RetryMs.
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
    static constexpr uint32_t RetryMs = 50;

    // deliver returns false when the report has to be delivered again later.
    explicit TWebDropNotifier(std::function<bool(const TWebConnection&)> deliver);
    ~TWebDropNotifier() override;

    // Queues a report; any thread, never waits for the delivery.
    void Add(const TWebConnection& connection);
    // Ends the thread; reports not yet delivered are dropped.
    void Stop();

protected:
    void Execute() override;

private:
    // Delivers each report; those not taken stay in reports, oldest first.
    void DeliverAll(std::vector<TWebConnection>& reports);

    const std::function<bool(const TWebConnection&)> Deliver;
    std::mutex PendingMutex;
    std::vector<TWebConnection> Pending;
    platform::TEvent Wake;
};
