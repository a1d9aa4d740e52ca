#pragma once
// The instance as the console and the call-charge calculator see it.
#include "project/admin/console/console_host.h"
#include "project/callcalculation/callcalculation_host.h"

class TInstance;

class TInstanceHost : public TConsoleHost, public TCallCalculationHost {
public:
    explicit TInstanceHost(TInstance& instance) : instance_(instance) {}

    void Log(const xstring& text, int32_t level) override;
    int32_t GetInstanceNumber() const override;
    bool TryInstanceLock() override;
    bool HasDeviceHandler(int32_t device) override;
    bool SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length) override;
    TSQLConfig* GetConfig() override;
    TSQLBase* GetMasterConnection() override;

private:
    TInstance& instance_;
};
