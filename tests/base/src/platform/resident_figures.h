#pragma once
// Whether the resident figures of this build (VmRSS and VmHWM of /proc/<pid>/status) can tell
// what a piece of code costs. ThreadSanitizer maps shadow memory for every byte a process
// touches, several times its size, and that counts in them: a test that judges memory by
// them skips there and says why.
#if defined(__SANITIZE_THREAD__)
inline constexpr const char* kResidentFiguresCannotJudge =
    "ThreadSanitizer's shadow memory counts in the resident figures of this build";
#else
inline constexpr const char* kResidentFiguresCannotJudge = nullptr;
#endif
