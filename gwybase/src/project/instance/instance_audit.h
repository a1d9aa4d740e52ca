#pragma once
// The audit of automates stuck in one state.
#include <cstdint>

class TDispatcher;
class TLog;

// An automate in one state longer than this is suspect (scaled by the time hook).
inline constexpr uint32_t kAuditStuckMs = 3660000;
// Automate numbers the audit looks at.
inline constexpr int32_t kAuditFirstAutomate = 2;
inline constexpr int32_t kAuditLastAutomate = 79;

// Logs every suspect automate; one that does not wait for a PMS server id gets its
// trigger event, which ends its current work as a time-out.
void AuditAutomates(TDispatcher& dispatcher, TLog& log);
