/*
 * Keeps one process-wide time factor, read once from GWY_TIME_SCALE on first use and replaceable
 * by SetTimeScale, and multiplies millisecond durations by it.
 */
#include "platform/time_scale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/timing.h"

namespace platform {
namespace {

double FromEnvironment() {
    const char* text = std::getenv("GWY_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text after the number, zero, negative and non-finite values all mean 1.
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return 1.0;
    return value;
}

std::atomic<double>& Factor() {
    static std::atomic<double> factor{FromEnvironment()};
    return factor;
}

} // namespace

double TimeScale() { return Factor().load(std::memory_order_relaxed); }

void SetTimeScale(double factor) {
    Factor().store(factor > 0 && std::isfinite(factor) ? factor : 1.0, std::memory_order_relaxed);
}

uint32_t ScaledMs(uint32_t milliseconds) {
    if (milliseconds == 0 || milliseconds == INFINITE) return milliseconds;
    // E.g. 30000 at factor 0.01 gives 300, while 10 gives 0.1, which rounds to 0 and is raised to
    // 1 below.
    const double scaled = std::round(milliseconds * TimeScale());
    if (scaled < 1) return 1;
    // A finite wait never turns into INFINITE.
    if (scaled >= static_cast<double>(INFINITE)) return INFINITE - 1;
    return static_cast<uint32_t>(scaled);
}

} // namespace platform
