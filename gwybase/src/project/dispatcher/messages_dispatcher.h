#pragma once
// TMessagesDispatcher: the one consumer of the message queue. While the queue
// runs it offers each pending queue head to its automate, created on demand by
// the dispatcher.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generic/thread/thread.h"

class TDispatcher;
class TMessages;

class TMessagesDispatcher : public XThread {
public:
    TMessagesDispatcher(TMessages& messages, TDispatcher& dispatcher);
    ~TMessagesDispatcher() override;

    // Rounds that walked the queue; for tests and the benchmark.
    uint64_t GetRounds() const { return Rounds; }

protected:
    void Execute() override;
    void OnException(const std::string& text) override;
    void OnFatalError(int signal, const std::string& text) override;

private:
    // Blocks until the queue runs and has changed; false when the thread is to
    // end.
    bool WaitForWork();
    struct TRoundResult {
        // Orders handed to an automate.
        size_t Placed = 0;
        // Offered orders that stayed pending (no automate, or it was busy).
        size_t LeftPending = 0;
    };
    // One walk over the in-memory queue under the queue lock.
    TRoundResult Round();
    // Queue entries of the deferred lanes move to the front, first recorded
    // first.
    void PromoteDeferred();

    TMessages& Messages;
    TDispatcher& Dispatcher;
    // Lanes of class-0 orders whose automate was busy in the last round.
    std::vector<int32_t> Deferred;
    // The last round placed no order while orders stayed pending.
    bool PreviousFruitless = false;
    std::string ExceptionText;
    std::atomic<uint64_t> Rounds{0};
};
