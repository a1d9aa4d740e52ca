#pragma once
// The standard members of every JSON answer of the web API, and JSON read from a request.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "generic/string/xstring.h"

class THttpIncoming;

namespace gui_answer {
constexpr int32_t InvalidSession = 100;
constexpr int32_t InvalidData = 101;
constexpr int32_t InvalidResource = 102;
constexpr int32_t InterfaceBusy = 103;
constexpr int32_t NotSupported = 104;
constexpr int32_t InternalError = 105;
constexpr int32_t XmppNotConnected = 106;
constexpr int32_t LongRunningTask = 107;
constexpr int32_t DataRead = 1000;
constexpr int32_t DataNone = 1001;
constexpr int32_t DataRefused = 1002;
constexpr int32_t DatabaseFailed = 1003;
constexpr int32_t DatabaseNotRouted = 1004;
constexpr int32_t PreProcessorFailed = 1005;
} // namespace gui_answer

// A request the GUI refuses as a whole: answered 400 with the reason as the note.
class TGUIBadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a text with the reader's default features, comments not collected; false, value
// untouched, on failure. A text beyond the reader's bounds (nesting) fails too, with the
// reader's reason in bounds when given.
bool ParseJson(const std::string& text, Json::Value& value, std::string* bounds = nullptr);
// Writes "success", "event" and the members of the code; other members stay.
void SetAnswer(Json::Value& answer, int32_t code, bool success);
// The request body (up to its first NUL) as JSON; false, value untouched, without a request.
// A body beyond the reader's bounds throws TGUIBadRequest. A body that does not parse puts a
// debug line into failure when given (its size only: bodies may carry secrets).
bool GetJson(const THttpIncoming* request, Json::Value& value, std::string* failure = nullptr);
// A text with "'" turned into '"' (in place) as JSON.
bool GetJson(xstring& text, Json::Value& value, std::string* failure = nullptr);
