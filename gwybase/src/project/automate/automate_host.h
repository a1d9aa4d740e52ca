#pragma once
// What an automate needs of the dispatcher that made it and of the instance. The
// dispatcher implements it and outlives its automates; tests use a recording fake.
#include <cstdint>

#include "generic/string/xstring.h"

class TMessages;
class THoldEvent;

class TAutomateHost {
public:
    virtual ~TAutomateHost() = default;

    // The instance's main log channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // The message queue; null while there is none.
    virtual TMessages* GetMessages() = 0;
    // The dispatcher's hold event; it outlives every automate of the dispatcher.
    virtual THoldEvent& GetHoldEvent() = 0;
    // TInstance::TriggerFunction: a numbered instance command; true when it was taken.
    // Called without the automate lock.
    virtual bool TriggerFunction(int32_t code, int32_t parameter = 0) = 0;
    // TInstance::EmergencyShutdown. Called on the failing thread (or the fatal-signal
    // reporter) under the thread registry's lock: hand the shutdown to another thread and
    // return, since stopping threads here would wait on that lock.
    virtual void EmergencyShutdown(const xstring& text) = 0;
    // The lowest enabled client, 0 when there is none.
    virtual int32_t GetFirstClient() = 0;
};
