#include "project/gui/gui/gui_answer.h"

#include <json/reader.h>

#include <cstring>
#include <memory>

#include "generic/http/httpincoming.h"

namespace {

// Nesting levels of a request body; the web pages send a few.
constexpr int kMaxJsonDepth = 256;

const char* NoteOf(uint32_t code)
{
    switch (code) {
    case 100: return "Invalid session.";
    case 101: return "Invalid data.";
    case 102: return "Invalid resource.";
    case 103: return "Interface busy.";
    case 104: return "Not supported.";
    case 105: return "Internal error.";
    case 106: return "Xmpp not connected.";
    case 107: return "Long running task.";
    case 1003: return "Database operation failed.";
    case 1004: return "Database operation not routed.";
    case 1005: return "Database pre-processor failed.";
    default: return nullptr;
    }
}

} // namespace

bool ParseJson(const std::string& text, Json::Value& value, std::string* bounds)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // The reader recurses per level on the connection's thread: a bound far inside its stack.
    builder["stackLimit"] = kMaxJsonDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return false;
    } catch (const Json::Exception& failure) {
        // The reader throws when the nesting passes its stack limit.
        if (bounds)
            *bounds = failure.what();
        return false;
    }
    value = std::move(parsed);
    return true;
}

namespace {

// Bodies may carry session ids and digests: the line gives only their size.
void ReportParseFailure(const std::string& text, std::string* failure)
{
    if (failure)
        *failure = "GetJson json parser failed -> " + std::to_string(text.size()) + " bytes";
}

} // namespace

void SetAnswer(Json::Value& answer, int32_t code, bool success)
{
    if (!answer.isObject())
        answer = Json::Value(Json::objectValue);
    const uint32_t number = uint32_t(code);
    answer["success"] = success;
    answer["event"] = Json::UInt(number);
    if (const char* note = NoteOf(number)) {
        answer["note"] = note;
        return;
    }
    if (number >= 1000 && number <= 1002) {
        if (number == 1000)
            answer["success"] = true;
        answer["data"] = Json::Value(Json::arrayValue);
        answer["total"] = 0;
        return;
    }
    // A code without a text: the answer itself says so.
    answer["event"] = -1;
    answer["note"] = "Unspecified error.";
}

bool GetJson(const THttpIncoming* request, Json::Value& value, std::string* failure)
{
    if (!request)
        return false;
    const xstring body = request->GetBody(false);
    const std::string text(body.c_str(), strnlen(body.c_str(), body.size()));
    std::string bounds;
    if (ParseJson(text, value, &bounds))
        return true;
    if (!bounds.empty())
        throw TGUIBadRequest("JSON body nested too deep");
    ReportParseFailure(text, failure);
    return false;
}

bool GetJson(xstring& text, Json::Value& value, std::string* failure)
{
    text.Replace("'", "\"");
    if (ParseJson(text, value))
        return true;
    ReportParseFailure(text, failure);
    return false;
}
