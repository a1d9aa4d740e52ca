#pragma once
// HttpOutgoing: an HTTP/1.1 message to send (start line, headers sorted by name, body).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "generic/string/xstring.h"

namespace Json {
class Value;
}
class XXML;

class HttpOutgoing {
public:
    HttpOutgoing();
    // Body from a text; length 0 takes the text's own length, a null text gives no body.
    HttpOutgoing(const char* text, uint32_t length);
    // Body from bytes; null data or length 0 gives no body.
    HttpOutgoing(const uint8_t* data, uint32_t length);
    HttpOutgoing(const HttpOutgoing& other);
    HttpOutgoing& operator=(const HttpOutgoing& other);
    virtual ~HttpOutgoing();

    virtual void SetStandardHeaders() = 0;

    void Assign(const char* text, uint32_t length);
    void Assign(const uint8_t* data, uint32_t length);
    // Drops the body and keeps the headers, Content-Length too: the answer to HEAD.
    void DropBody();
    // Sets a header; with startLine the start line becomes "name value" unless name is a header.
    void SetHeader(const std::string& name, const std::string& value, bool startLine = false);
    void SetHost(const std::string& host, uint32_t port);
    void SetRequestLine(int32_t method, const std::string& target);
    // 1: gzip, 2: deflate; the body must already be encoded.
    void SetContentEncoding(int32_t encoding);

    // The message as it goes on the wire.
    xstring Get() const;

    static xstring GetStatusText(int32_t code);
    static xstring GetHttpDate();

    const std::map<std::string, std::string>& GetHeaderTags() const { return HeaderTags; }
    const std::string& GetStartLine() const { return Header; }
    const char* GetBodyData() const { return Body.get(); }
    uint32_t GetBodyLength() const { return BodyLength; }

protected:
    static constexpr const char* JsonContentType = "application/json; charset=\"utf-8\"";
    static constexpr const char* XmlContentType = "text/xml; charset=\"utf-8\"";

    // Compact JSON text without a line end; empty for a null value.
    static std::string JsonText(const Json::Value& json);
    // Body := the document's text in the given style; none for a null document.
    void AssignXml(const XXML* xml, int32_t style);
    // The header fields every message carries; shared by requests and responses.
    void SetCommonHeaders();

    std::map<std::string, std::string> HeaderTags;
    std::string Header;
    std::unique_ptr<char[]> Body;
    uint32_t BodyLength = 0;

private:
    void CopyBody(const char* data, uint32_t length);
};
