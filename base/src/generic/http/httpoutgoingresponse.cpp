/*
 * Builds a complete HTTP/1.1 response in its constructor. The body is set first, through Assign,
 * AssignXml or the base constructor. Finish then adds the common headers and the status line. The
 * content headers follow last.
 */
#include "generic/http/httpoutgoingresponse.h"

#include "generic/xml/xmlwrapper.h"

THttpOutgoingResponse::THttpOutgoingResponse(const Json::Value& json, int32_t status)
{
    const std::string text = JsonText(json);
    Assign(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    Finish(status);
    SetHeader("Content-Type", JsonContentType);
}

THttpOutgoingResponse::THttpOutgoingResponse(const XXML* xml, int32_t style, int32_t status)
{
    AssignXml(xml, style);
    Finish(status);
    SetHeader("Content-Type", XmlContentType);
}

THttpOutgoingResponse::THttpOutgoingResponse(int32_t status, const std::string& text,
                                             const std::string& type, int32_t encoding)
    : HttpOutgoing(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()))
{
    Finish(status);
    SetContent(type, encoding);
}

THttpOutgoingResponse::THttpOutgoingResponse(int32_t status, const void* data, uint32_t length,
                                             const std::string& type, int32_t encoding)
    : HttpOutgoing(static_cast<const uint8_t*>(data), length)
{
    Finish(status);
    SetContent(type, encoding);
}

THttpOutgoingResponse::~THttpOutgoingResponse() = default;

void THttpOutgoingResponse::SetStandardHeaders()
{
    SetCommonHeaders();
}

void THttpOutgoingResponse::AddHeader(const std::string& name, const std::string& value)
{
    SetHeader(name, value, false);
}

void THttpOutgoingResponse::SetContentRange(int64_t first, int64_t last, int64_t total)
{
    // For first 0, last 499 and total 1000 this gives "bytes 0-499/1000"; both ends are included,
    // so that is 500 bytes.
    SetHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                   std::to_string(total));
    SetHeader("Accept-Ranges", "bytes");
}

void THttpOutgoingResponse::SetUnsatisfiedRange(int64_t total)
{
    SetHeader("Content-Range", "bytes */" + std::to_string(total));
    SetHeader("Accept-Ranges", "bytes");
}

// Standard headers, then the status line, after the body is set.
void THttpOutgoingResponse::Finish(int32_t status)
{
    SetStandardHeaders();
    // The status line is stored as a header named "HTTP/1.1" whose value is the status text of the
    // code.
    SetHeader("HTTP/1.1", GetStatusText(status), true);
}

void THttpOutgoingResponse::SetContent(const std::string& type, int32_t encoding)
{
    // An empty type sets no "Content-Type" at all, rather than an empty one.
    if (!type.empty())
        SetHeader("Content-Type", type);
    SetContentEncoding(encoding);
}
