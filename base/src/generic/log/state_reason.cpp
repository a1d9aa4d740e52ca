/*
 * Set compares and stores under one mutex, so of two threads setting the same new text only one
 * gets true.
 */
#include "generic/log/state_reason.h"

bool TStateReason::Set(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (text == text_)
        return false;
    text_ = text;
    return true;
}

std::string TStateReason::Get() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}
