#pragma once
// What the message queue needs of its owning dispatcher and of the instance.
#include <cstdint>
#include <memory>

#include "generic/string/xstring.h"

class TAutomate;
class TMessages;
class TScheduler;
class TSQLBase;
class TSQLConfig;
class XThread;

class TMessagesHost {
public:
    virtual ~TMessagesHost() = default;

    // Main log channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    virtual TSQLConfig* GetConfig() = 0;
    // Null while the instance has none.
    virtual TScheduler* GetScheduler() = 0;
    virtual TSQLBase* GetMasterConnection() = 0;

    // Removes the automate when it exists and is not idle (its thread stopped, it deleted).
    // The automate's thread when it did not stop in time: the host keeps it; null otherwise.
    virtual const XThread* RemoveBusyAutomate(int32_t automate, int32_t automateClass) = 0;
    // Whether a thread that RemoveBusyAutomate left running still runs; the host reads it only
    // while it keeps it (false once it let it go).
    virtual bool IsKeptRunning(const XThread* automate) = 0;
    // Makes the automate exist (created on demand).
    virtual void LoadAutomate(int32_t automate, int32_t automateClass, int32_t messageId) = 0;
    // The dispatcher thread that hands the queue out; not yet started. Null: none.
    virtual std::unique_ptr<XThread> CreateMessagesDispatcher(TMessages& messages) = 0;
    // The registered automate of the number and class, never one made on demand; called
    // under the queue lock. Null: none, then only the dispatcher thread hands the order out.
    virtual TAutomate* GetRegisteredAutomate(int32_t automate, int32_t automateClass) = 0;
};
