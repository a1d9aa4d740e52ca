#pragma once
// What the request automates need of the instance beyond the dispatcher's view of it. The
// instance's dispatcher host (TInstanceDispatcherHost) implements it too; a dispatcher
// instance without it (a test double) sends no GUI event and an empty trivial name.
#include <cstdint>

#include "generic/string/xstring.h"

class TDispatcherInstance;

class TAutomateInstance {
public:
    virtual ~TAutomateInstance() = default;
    // TInstance::TriggerGuiEvent: an event for the web interface when it runs.
    virtual void TriggerGuiEvent(int32_t code, const xstring& data) = 0;
    // The trivial name that the log-in sends.
    virtual xstring GetTrivialName() = 0;

    // The instance's own implementation; null when it has none.
    static TAutomateInstance* Of(TDispatcherInstance& instance);
};
