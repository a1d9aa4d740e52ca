#pragma once
// TFlagsXml: the flag document: one root element ("Flags" for documents the system makes)
// holding one child element per two-letter key.
#include <cstdint>
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "generic/xml/xmlwrapper.h"

class TFlagsXml : public XXML {
public:
    explicit TFlagsXml(const xstring& text = xstring());
    ~TFlagsXml() override;

    // An empty, valid document; the root name is kept.
    void Clear();
    // Plain XML without declaration or line breaks; empty for an empty or invalid document.
    xstring ToString() const;
    // Child names of the root joined with "|", without the "PREVIOUS_" elements.
    xstring GetKeys() const;

    // --- readers: the first element named by the key under the root ---
    xstring GetText(const std::string& key) const;
    bool GetBool(const std::string& key) const;
    int32_t GetInt(const std::string& key) const;
    uint32_t GetUnsigned(const std::string& key) const;
    int32_t GetLong(const std::string& key) const;
    int64_t GetInt64(const std::string& key) const;

    // --- writers ---
    void AddText(const std::string& key, const std::string& text);
    void AddInt(const std::string& key, int32_t number);
    void AddUnsigned(const std::string& key, uint32_t number);
    void AddInt64(const std::string& key, int64_t number);
    // Replaces the first element of the key by a new last one; nothing on an invalid document.
    void SetText(const std::string& key, const std::string& text);
    void SetInt(const std::string& key, int32_t number);

    // --- lists: the element of the key holds one element per item (named like the key by default) ---
    void AddChild(const std::string& key, const std::string& text, const std::string& name = std::string());
    bool GetList(const std::string& key, std::vector<xstring>& list) const;
    bool GetList(const std::string& key, const std::string& name, std::vector<xstring>& list) const;

    // --- the value a key had before the last stored change ---
    xstring GetPrevious(const std::string& key) const;
    void SetPrevious(const std::string& key, const std::string& value);

private:
    xstring root;
};
