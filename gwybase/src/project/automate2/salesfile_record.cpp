#include "project/automate2/salesfile_record.h"

namespace SalesFile {

xstring CleanLine(const std::string& line)
{
    xstring text;
    text.reserve(line.size());
    for (const char c : line)
        if (c != '\r' && c != '\n')
            text += c;
    text.Trim(' ');
    return text;
}

TRecord SplitRecord(const xstring& line)
{
    TRecord record;
    record.Items = line.Split(";");
    if (record.Items.empty())
        return record;
    xstring& first = record.Items.front();
    record.Type = ItemCode(first);
    const size_t last = first.rfind(',');
    if (last != std::string::npos && last > 0) {
        const size_t before = first.rfind(',', last - 1);
        if (before != std::string::npos)
            first.erase(0, before + 1);
    }
    return record;
}

uint32_t ItemCode(const xstring& item)
{
    const size_t comma = item.find(',');
    if (comma == std::string::npos)
        return 0;
    return static_cast<uint32_t>(xstring(item.substr(0, comma)).ToNumber<unsigned long>());
}

xstring ItemValue(const xstring& item)
{
    const size_t comma = item.find(',');
    if (comma == std::string::npos)
        return xstring();
    xstring value = item.substr(comma + 1);
    value.Trim('\'');
    return value;
}

uint32_t ItemNumber(const xstring& item) { return static_cast<uint32_t>(ItemValue(item).ToNumber<unsigned long>()); }

TDecimal ItemAmount(const xstring& item)
{
    TDecimal amount;
    amount.FromString(ItemValue(item));
    return amount;
}

} // namespace SalesFile
