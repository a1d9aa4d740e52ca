#pragma once
// The one exception type of the system. Its text (what) is the message alone, for operators;
// the place it was thrown goes to debug lines only.
#include <exception>
#include <string>

class TMyException : public std::exception {
public:
    TMyException(const std::string& message, const char* file, int line, const std::string& function);
    explicit TMyException(const std::string& message);
    ~TMyException() override;

    const char* what() const noexcept override;
    // The message with the file, line and function it was thrown at.
    const std::string& Detail() const { return detail_; }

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
    std::string detail_;
};

// Detail() of a TMyException, what() of any other exception.
std::string ExceptionDetail(const std::exception& error);

// Throws TMyException with the condition's text when the condition does not hold.
#define XCHECK(condition)                                                                \
    do {                                                                                 \
        if (!(condition))                                                                \
            throw TMyException(#condition, __FILE__, __LINE__, __func__);                \
    } while (0)

// Throws TMyException with the given text, file, line and function.
#define XTHROW(text) throw TMyException((text), __FILE__, __LINE__, __func__)
