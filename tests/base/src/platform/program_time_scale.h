#pragma once
// The GWY_TIME_SCALE setting of a test that starts the built program. The program's own
// patience (its lock tries, the time a session without a page stays) shrinks with the scale;
// ThreadSanitizer makes the program several times slower, so that build stretches every
// program test's scale by one factor, never beyond the program's unscaled times.
#include <algorithm>
#include <sstream>
#include <string>

#if defined(__SANITIZE_THREAD__)
inline constexpr double kProgramScaleStretch = 10;
#else
inline constexpr double kProgramScaleStretch = 1;
#endif

// "GWY_TIME_SCALE=<scale>" in every build: for a test whose checks stand on the scale's
// figures (a peer's delays as shares of a time-out, one limit against another).
inline std::string FixedTimeScale(double scale)
{
    std::ostringstream setting;
    setting << "GWY_TIME_SCALE=" << scale;
    return setting.str();
}

// The scale the program runs at for a test's scale: stretched in a ThreadSanitizer build.
inline double StretchedScale(double scale) { return std::min(scale * kProgramScaleStretch, 1.0); }

// "GWY_TIME_SCALE=<scale>", stretched in a ThreadSanitizer build.
inline std::string ProgramTimeScale(double scale) { return FixedTimeScale(StretchedScale(scale)); }
