#pragma once
// What automates need of their dispatcher, for automates that only take device packets:
// no queue, no log, commands taken and dropped.
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"

class TQuietAutomateHost : public TAutomateHost {
public:
    void Log(const xstring& /*text*/, int32_t /*level*/) override {}
    TMessages* GetMessages() override { return nullptr; }
    THoldEvent& GetHoldEvent() override { return hold_; }
    bool TriggerFunction(int32_t /*code*/, int32_t /*parameter*/) override { return true; }
    void EmergencyShutdown(const xstring& /*text*/) override {}
    int32_t GetFirstClient() override { return 0; }

private:
    THoldEvent hold_;
};
