#pragma once
// XSOAP: a SOAP 1.1 message over XXML; the envelope prefix is taken from the root element.
#include <cstdint>
#include <string>

#include "generic/xml/xmlwrapper.h"

class XSOAP : private XXML {
public:
    explicit XSOAP(const std::string& text = std::string(), bool copy = true);
    ~XSOAP() override;

    xstring GetPrefix() const;
    // prefix:Envelope\prefix:Body\ .
    xstring GetBodyPath() const;
    bool IsFault() const;
    xstring GetFaultCode() const;
    xstring GetFaultString() const;
    // Replaces the content by a fault answer with the prefix "s".
    void SetFault(uint32_t code, const char* text);

    // Makes the call element current (its first child when the call element has a prefix).
    bool SelectMethod();
    bool SelectChild(const char* name);
    xstring GetCurrentName() const;
    // Text of the current node's first child element named name (exact; null: any).
    xstring GetCurrentAttr(const char* name) const;
    // Styles of Str: the whole document, or the call element only; the other print styles
    // give the whole document with a message.
    enum : int32_t { STR_DOCUMENT = 0, STR_CALL = 1 };
    xstring Str(int32_t style);

private:
    xstring GetFaultPath() const;
};
