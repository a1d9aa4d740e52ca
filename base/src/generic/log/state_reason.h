#pragma once
// Why a part does not work, kept so that a log line is written once per change and the
// web pages can show it. Any thread may set, clear and read it.
#include <mutex>
#include <string>

class TStateReason {
public:
    // True when the text differs from the one kept (the caller logs the change).
    bool Set(const std::string& text);
    // True when there was a reason.
    bool Clear() { return Set(std::string()); }
    std::string Get() const;

private:
    mutable std::mutex lock_;
    std::string text_;
};
