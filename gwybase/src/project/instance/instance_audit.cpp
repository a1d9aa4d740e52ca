// The audit of automates stuck in one state.
#include "project/instance/instance_audit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"

namespace {

// An automate that the link-up automate may sit in for good.
constexpr int32_t kLinkUpAutomate = 8;
constexpr const char* kLinkUpState = "wait for link-up";

// True when the automate has been in its current state for too long.
bool IsStuck(TAutomate& automate)
{
    if (automate.GetThreadHandle() && automate.GetState() == XThread::STATE_ABORTED)
        return false;
    if (automate.IsIdle(true))
        return false;
    const uint64_t entered = automate.GetStateStart();
    if (entered == 0 || platform::GetTickCount64() - entered < platform::ScaledMs(kAuditStuckMs))
        return false;
    // The name without the automate's lock: a busy automate must not block the audit.
    return !(automate.GetAutomateNumber() == kLinkUpAutomate && automate.GetStateNameNow() == kLinkUpState);
}

} // namespace

void AuditAutomates(TDispatcher& dispatcher, TLog& log)
{
    bool fetched = false;
    std::vector<std::pair<int32_t, int32_t>> waiting;
    for (const auto& key : dispatcher.GetAutomateKeys()) {
        // Plain copies: clang 14 does not capture structured bindings in a lambda.
        const int32_t number = key.first;
        const int32_t automateClass = key.second;
        if (number < kAuditFirstAutomate || number > kAuditLastAutomate)
            continue;
        dispatcher.WithAutomate(number, automateClass, [&](TAutomate& automate) {
            if (!IsStuck(automate))
                return;
            if (!fetched) {
                dispatcher.GetServerIdAutomates(waiting);
                fetched = true;
            }
            const std::string name = "audit: suspect automate " + std::to_string(number) + "." +
                std::to_string(automateClass) + " detected";
            if (std::find(waiting.begin(), waiting.end(), std::make_pair(number, automateClass)) != waiting.end()) {
                log.Log(xstring(name + " (still registered)"), 7, LOG_MAIN_CHANNEL);
                return;
            }
            log.Log(xstring(name + " (notify automate)"), 1, LOG_MAIN_CHANNEL);
            automate.GetWakeEvent().Set();
        });
    }
}
