#include "project/instance/instance_host.h"

#include "generic/log/log_entry.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_interface_config.h"

void TInstanceHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

int32_t TInstanceHost::GetInstanceNumber() const { return TInstance::ReadNumber(instance_.GetInstanceNumberText()); }

bool TInstanceHost::TryInstanceLock() { return instance_.TryInstanceLock(); }

// Devices come with the dispatcher's communication handlers; until then there are none.
bool TInstanceHost::HasDeviceHandler(int32_t) { return false; }

bool TInstanceHost::SendToDevice(int32_t, uint32_t, const char*, uint32_t) { return false; }

TSQLConfig* TInstanceHost::GetConfig() { return instance_.GetConfigStore(); }

TSQLBase* TInstanceHost::GetMasterConnection() { return instance_.GetMasterDatabase(); }
