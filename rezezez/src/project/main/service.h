#pragma once
// This build's service side: the service function, the control handlers and the
// installation key with the service's start arguments.
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "platform/registry.h"

// The service function: runs the interface with the start's arguments (service name
// first); returns the process's exit code (0, -4 when the stop came before the start).
int RunService(const std::vector<std::string>& arguments);

void OnServiceStop();
void OnServicePause();
void OnServiceContinue();

// "SOFTWARE\halvik\gwy\" + the name-based UUID of the program's path, opened or made.
platform::TRegistryKey OpenInstallationKey();
void StoreStartArguments(const xtokens& arguments);
// Empty when the key or its value is missing.
xtokens LoadStartArguments();
void DeleteInstallationKey();

// Longest wait of a stop control for the interface to finish (scaled).
constexpr uint32_t kServiceStopWaitMs = 60000;
// Longest wait of a pause control for the deactivation to end (scaled).
constexpr uint32_t kServicePauseWaitMs = 60000;
