#include "generic/exception/myexception.h"

#include <cstdio>

TMyException::TMyException(const std::string& message, const char* file, int line,
                           const std::string& function)
    : message_(message), file_(file ? file : ""), function_(function), line_(line)
{
    Compose();
}

TMyException::TMyException(const std::string& message) : message_(message)
{
    Compose();
}

TMyException::~TMyException() = default;

void TMyException::Compose()
{
    text_ = message_;
    if (!file_.empty())
        text_ += " File: " + file_;
    if (line_ != 0)
        text_ += " Line: " + std::to_string(line_);
    if (!function_.empty())
        text_ += " Function: " + function_;
    std::fprintf(stderr, "%s\n", text_.c_str());
    std::fflush(stderr);
}

const char* TMyException::what() const noexcept { return text_.c_str(); }
