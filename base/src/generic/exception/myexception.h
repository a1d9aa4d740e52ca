#pragma once
// The one exception type of the system. Making one writes its text to standard error.
#include <exception>
#include <string>

class TMyException : public std::exception {
public:
    TMyException(const std::string& message, const char* file, int line, const std::string& function);
    explicit TMyException(const std::string& message);
    ~TMyException() override;

    const char* what() const noexcept override;

    const std::string& Message() const { return message_; }
    const std::string& File() const { return file_; }
    const std::string& Function() const { return function_; }
    int Line() const { return line_; }

private:
    void Compose();

    std::string message_;
    std::string file_;
    std::string function_;
    int line_ = 0;
    std::string text_;
};

// Throws TMyException with the condition's text when the condition does not hold.
#define XCHECK(condition)                                                                \
    do {                                                                                 \
        if (!(condition))                                                                \
            throw TMyException(#condition, __FILE__, __LINE__, __func__);                \
    } while (0)

// Throws TMyException with the given text, file, line and function.
#define XTHROW(text) throw TMyException((text), __FILE__, __LINE__, __func__)
