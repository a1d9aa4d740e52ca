/*
 * Adapts the dispatcher to the message queue's host interface, holding only a reference to the
 * dispatcher, which must outlive the link. Configuration, scheduler and master connection are
 * fetched from the dispatcher's instance on every call, never cached. Busy-automate removal,
 * keep-running checks, loading and lookup of automates go straight to the dispatcher. The queue's
 * worker thread is made here as a messages dispatcher bound to the given messages and this
 * dispatcher, and the caller owns it.
 */
#pragma once
// What the dispatcher gives its message queue: the instance's stores and
// scheduler, the automates on demand and the dispatcher thread.
#include <memory>

#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages_dispatcher.h"
#include "project/dispatcher/messages_host.h"

class TQueueLink : public TMessagesHost {
public:
    explicit TQueueLink(TDispatcher& dispatcher) : Dispatcher(dispatcher) {}

    void Log(const xstring& text, int32_t level) override { Dispatcher.Log(text, level); }
    TSQLConfig* GetConfig() override { return Dispatcher.GetInstance().GetConfig(); }
    TScheduler* GetScheduler() override { return Dispatcher.GetInstance().GetScheduler(); }
    TSQLBase* GetMasterConnection() override { return Dispatcher.GetInstance().GetMasterConnection(); }
    const XThread* RemoveBusyAutomate(int32_t automate, int32_t automateClass) override
    {
        return Dispatcher.RemoveBusyAutomate(automate, automateClass);
    }
    bool IsKeptRunning(const XThread* automate) override { return Dispatcher.IsKeptRunning(automate); }
    void LoadAutomate(int32_t automate, int32_t automateClass, int32_t messageId) override
    {
        Dispatcher.LoadAutomate(automate, automateClass, messageId);
    }
    TAutomate* GetRegisteredAutomate(int32_t automate, int32_t automateClass) override
    {
        // The lookup takes the same automate-and-class pair that RemoveBusyAutomate and
        // LoadAutomate use.
        return Dispatcher.GetAutomate(automate, automateClass);
    }
    std::unique_ptr<XThread> CreateMessagesDispatcher(TMessages& messages) override
    {
        return std::make_unique<TMessagesDispatcher>(messages, Dispatcher);
    }

private:
    TDispatcher& Dispatcher;
};
