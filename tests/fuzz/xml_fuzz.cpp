// Fuzz target for XXML::Parse: any bytes must leave a usable document, and the text of a
// valid document must parse again (a decoded "&#0;" cuts the text short, so not then).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "generic/xml/xmlwrapper.h"
#include "generic/xml/xsoap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    XXML xml(text, true);
    const std::string printed = xml.GetText(0);
    if (!printed.empty() && printed.find('\0') == std::string::npos) {
        const XXML again(printed, true);
        if (again.GetText(0).empty())
            std::abort();
    }
    const xstring root = xml.GetRootName();
    xml.GetNodeNames(root, "|");
    xml.Get(root, "a");
    if (xml.Select("\\", nullptr))
        xml.ExistTag("a");
    xml.SetTag(root, "a", "b");
    xml.GetText(2);

    XSOAP soap(text, true);
    soap.IsFault();
    soap.GetFaultCode();
    if (soap.SelectMethod()) {
        soap.GetCurrentName();
        soap.GetCurrentAttr(nullptr);
    }
    return 0;
}
