#pragma once
// The one thread that serves every communication handler: it waits on the handlers' received
// and outgoing events and pumps each handler that has work, round-robin.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "generic/thread/thread.h"
#include "platform/event.h"

class TCommunicationHandler;

// What the thread needs of the dispatcher that owns it.
class TCommunicationHandlerSource {
public:
    virtual ~TCommunicationHandlerSource() = default;
    // The current handlers, read under the dispatcher's handler-list lock. A handler the
    // dispatcher drops stays alive while a returned list still holds it.
    virtual std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() = 0;
    // The instance's emergency shutdown. Called under the thread registry's lock: hand it to
    // another thread and return.
    virtual void EmergencyShutdown(const xstring& text) = 0;
};

class TCommunicationHandlerCommunicate : public XThread {
public:
    static constexpr uint32_t kStackSize = 1024 * 1024;
    // Pause between two passes while handlers are busy.
    static constexpr uint32_t kPassPauseMs = 1;

    explicit TCommunicationHandlerCommunicate(TCommunicationHandlerSource& dispatcher);
    ~TCommunicationHandlerCommunicate() override;

    bool Start() { return Create(kStackSize); }
    // The handler list changed: the thread reads it again without a restart.
    void Refresh() { reload_.Set(); }
    // A refresh asked for has not been taken by the thread yet.
    bool IsRefreshPending() { return reload_.IsSet(); }
    // Asks the thread to end and waits; false when it did not end in time.
    bool Stop(uint32_t milliseconds) { return Terminate(milliseconds, &reload_); }

protected:
    void Execute() override;
    void OnException(const std::string& text) override { failure_ = text; }
    void OnFatalError(int signal, const std::string& text) override;

private:
    using THandlers = std::vector<std::shared_ptr<TCommunicationHandler>>;

    void WaitLoop(const THandlers& handlers);
    // Milliseconds until the earliest wake tick of a handler; INFINITE for none.
    static uint32_t NextWake(const THandlers& handlers);

    TCommunicationHandlerSource& dispatcher_;
    platform::TEvent reload_{false};
    std::string failure_;
};
