/*
 * Builds HTTP/1.1 requests. Each constructor first sets the body (JSON, XML, raw text or none). It
 * then calls Finish, which adds Content-Length, Date, Connection, Host and the request line.
 * Headers that depend on the type come last. The body has to come before Finish, because
 * Content-Length is read from the body length at that point.
 */
#include "generic/http/httpoutgoingrequest.h"

#include "generic/http/httpmethod.h"
#include "generic/xml/xmlwrapper.h"

THttpOutgoingRequest::THttpOutgoingRequest(int32_t method, const std::string& path,
                                           const std::string& host, uint32_t port)
{
    Finish(method, path, host, port);
}

THttpOutgoingRequest::THttpOutgoingRequest(const std::string& path, const std::string& host,
                                           uint32_t port)
{
    Finish(HTTP_GET, path, host, port);
}

THttpOutgoingRequest::THttpOutgoingRequest(const Json::Value& json, int32_t method,
                                           const std::string& path, const std::string& host,
                                           uint32_t port)
{
    // A null JSON value gives empty text and so no body; Content-Length is then "0", yet
    // Content-Type is still set.
    const std::string text = JsonText(json);
    Assign(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    Finish(method, path, host, port);
    SetHeader("Content-Type", JsonContentType);
}

THttpOutgoingRequest::THttpOutgoingRequest(const XXML* xml, int32_t method, const std::string& path,
                                           const std::string& host, uint32_t port)
{
    // This constructor always writes the document in style 3; the overload below takes the style
    // as an argument.
    AssignXml(xml, 3);
    Finish(method, path, host, port);
    SetHeader("Content-Type", XmlContentType);
}

THttpOutgoingRequest::THttpOutgoingRequest(const XXML* xml, int32_t method, const std::string& path,
                                           const std::string& host, uint32_t port,
                                           const std::string& action, int32_t style)
{
    AssignXml(xml, style);
    Finish(method, path, host, port);
    SetHeader("Content-Type", XmlContentType);
    // The value is quoted, and an empty action falls back to the path: path "/ctl" gives
    // "\"/ctl\"".
    SetHeader("SOAPAction", "\"" + (action.empty() ? path : action) + "\"");
}

THttpOutgoingRequest::THttpOutgoingRequest(const char* text, uint32_t length, int32_t method,
                                           const std::string& path, const std::string& host,
                                           uint32_t port, const std::string& type, int32_t encoding)
    : HttpOutgoing(text, length)
{
    Finish(method, path, host, port);
    SetHeader("Content-Type", type);
    SetContentEncoding(encoding);
}

THttpOutgoingRequest::~THttpOutgoingRequest() = default;

void THttpOutgoingRequest::SetStandardHeaders()
{
    SetCommonHeaders();
}

// Standard headers, host and request line, in that order, after the body is set.
void THttpOutgoingRequest::Finish(int32_t method, const std::string& path, const std::string& host,
                                  uint32_t port)
{
    SetStandardHeaders();
    SetHost(host, port);
    // The path is used as given, and the version is appended to it: GET with "/x" gives "GET /x
    // HTTP/1.1".
    SetRequestLine(method, path + " HTTP/1.1");
}
