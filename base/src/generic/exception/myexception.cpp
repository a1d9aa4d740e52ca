/*
 * Builds the exception text: each constructor stores its parts and calls Compose once, which joins
 * the message with whichever of file, line and function are set into detail_. what() returns the
 * bare message, while Detail() and ExceptionDetail give the full text.
 */
#include "generic/exception/myexception.h"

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
    detail_ = message_;
    if (!file_.empty())
        detail_ += " File: " + file_;
    if (line_ != 0)
        detail_ += " Line: " + std::to_string(line_);
    if (!function_.empty())
        detail_ += " Function: " + function_;
}

const char* TMyException::what() const noexcept { return message_.c_str(); }

std::string ExceptionDetail(const std::exception& error)
{
    // Any other exception type gives only its what().
    if (const auto* own = dynamic_cast<const TMyException*>(&error))
        return own->Detail();
    return error.what();
}
