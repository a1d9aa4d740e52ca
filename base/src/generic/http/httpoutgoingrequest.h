#pragma once
// THttpOutgoingRequest: an HTTP/1.1 request, complete when its constructor returns.
#include "generic/http/httpoutgoing.h"

class XXML;

class THttpOutgoingRequest : public HttpOutgoing {
public:
    THttpOutgoingRequest() = default;
    // No body; an empty host gives no "Host" header.
    THttpOutgoingRequest(int32_t method, const std::string& path, const std::string& host, uint32_t port);
    // GET without body.
    THttpOutgoingRequest(const std::string& path, const std::string& host, uint32_t port);
    // Compact JSON body.
    THttpOutgoingRequest(const Json::Value& json, int32_t method, const std::string& path,
                         const std::string& host, uint32_t port);
    // XML body with its UTF-8 declaration.
    THttpOutgoingRequest(const XXML* xml, int32_t method, const std::string& path,
                         const std::string& host, uint32_t port);
    // XML body in the given text style and a "SOAPAction" header (the path when action is empty).
    THttpOutgoingRequest(const XXML* xml, int32_t method, const std::string& path,
                         const std::string& host, uint32_t port, const std::string& action,
                         int32_t style);
    // Text body; length 0 takes the text's own length. "Content-Type" is set even when empty.
    THttpOutgoingRequest(const char* text, uint32_t length, int32_t method, const std::string& path,
                         const std::string& host, uint32_t port, const std::string& type, int32_t encoding);
    THttpOutgoingRequest(const THttpOutgoingRequest&) = default;
    THttpOutgoingRequest& operator=(const THttpOutgoingRequest&) = default;
    ~THttpOutgoingRequest() override;

    void SetStandardHeaders() override;

private:
    void Finish(int32_t method, const std::string& path, const std::string& host, uint32_t port);
};
