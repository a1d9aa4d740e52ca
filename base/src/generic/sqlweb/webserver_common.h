#pragma once
// What the parts of TWebServer share: log levels and small readers of answers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "generic/http/httpoutgoingresponse.h"

namespace webserver {

constexpr int FailureLogLevel = 2;
constexpr int RefusalLogLevel = 4;
// A client whose request found the request queue full may ask again after this many seconds.
constexpr const char* BusyRetryAfter = "1";

inline bool HasStartLine(const THttpOutgoingResponse& answer)
{
    return !answer.GetStartLine().empty() && !answer.GetHeaderTags().empty();
}

inline bool IsSwitching(const THttpOutgoingResponse& answer)
{
    return answer.GetStartLine().rfind("HTTP/1.1 101", 0) == 0;
}

// The status of an answer's start line; 0 when it has none.
inline int32_t StatusOf(const HttpOutgoing& message)
{
    const std::string& line = message.GetStartLine();
    const size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
}

// 101 switches the protocol: the last answer of the connection's HTTP.
inline bool IsInterim(int32_t status) { return status >= 100 && status < 200 && status != 101; }

inline THttpOutgoingResponse EmptyAnswer(int32_t status)
{
    return THttpOutgoingResponse(status, std::string(), std::string(), 0);
}

// The message's bytes with the guard's headers behind the start line, unless it sets them.
std::string GuardedText(const HttpOutgoing& message);

} // namespace webserver
