#pragma once
// TWebDropNotifier: tells the handler of the web server about ended WebSocket connections on
// a thread of its own. The socket library reports an ended connection with its connection lock
// held; a handler that waits for its own lock there could wait for a thread that is writing
// to the server, which needs that connection lock. A report the handler could not take yet
// (its own lock stayed busy) is delivered again after RetryMs; one that has waited longer than
// the handler's own bounded wait for its lock (SetPatience) is told once to the late hook, so
// that a lock that stays busy shows.
#include <atomic>
#include <cstdint>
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

    // deliver returns false when the report has to be delivered again later; late gets a
    // report that waited longer than the patience, with the time it waited so far.
    TWebDropNotifier(std::function<bool(const TWebConnection&)> deliver,
                     std::function<void(const TWebConnection&, uint64_t waitedMs)> late);
    ~TWebDropNotifier() override;

    // Queues a report; any thread, never waits for the delivery.
    void Add(const TWebConnection& connection);
    // Ends the thread; reports not yet delivered are dropped.
    void Stop();
    // How long a report may wait before it is told late (scaled); 0: never told. Any thread.
    void SetPatience(uint32_t milliseconds) { PatienceMs = milliseconds; }

protected:
    void Execute() override;

private:
    struct TReport {
        TWebConnection Connection;
        uint64_t Since = 0; // tick of the first try
        bool ToldLate = false;
    };
    // Delivers each report; those not taken stay in reports, oldest first.
    void DeliverAll(std::vector<TReport>& reports);
    // Tells a report not taken that has waited past the patience, once.
    void CheckLate(TReport& report, uint64_t now);

    const std::function<bool(const TWebConnection&)> Deliver;
    const std::function<void(const TWebConnection&, uint64_t)> Late;
    std::atomic<uint32_t> PatienceMs{0};
    std::mutex PendingMutex;
    std::vector<TWebConnection> Pending;
    platform::TEvent Wake;
};
