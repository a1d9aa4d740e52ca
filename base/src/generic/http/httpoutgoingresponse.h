#pragma once
// THttpOutgoingResponse: an HTTP/1.1 response, complete when its constructor returns.
#include "generic/http/httpoutgoing.h"

class XXML;

class THttpOutgoingResponse : public HttpOutgoing {
public:
    // Empty; the target of a later copy assignment.
    THttpOutgoingResponse() = default;
    // Compact JSON body.
    THttpOutgoingResponse(const Json::Value& json, int32_t status);
    // XML body in the given text style; none for a null document.
    THttpOutgoingResponse(const XXML* xml, int32_t style, int32_t status);
    // Text body; "Content-Type" only when type is not empty.
    THttpOutgoingResponse(int32_t status, const std::string& text, const std::string& type,
                          int32_t encoding);
    // length bytes of data as body.
    THttpOutgoingResponse(int32_t status, const void* data, uint32_t length, const std::string& type,
                          int32_t encoding);
    THttpOutgoingResponse(const THttpOutgoingResponse&) = default;
    THttpOutgoingResponse& operator=(const THttpOutgoingResponse&) = default;
    ~THttpOutgoingResponse() override;

    void SetStandardHeaders() override;
    void AddHeader(const std::string& name, const std::string& value);
    // "Content-Range" of a partial answer (first and last byte, both included) and "Accept-Ranges".
    void SetContentRange(int64_t first, int64_t last, int64_t total);
    // "Content-Range" of a 416 answer, "bytes */" total, and "Accept-Ranges".
    void SetUnsatisfiedRange(int64_t total);

private:
    void Finish(int32_t status);
    void SetContent(const std::string& type, int32_t encoding);
};
