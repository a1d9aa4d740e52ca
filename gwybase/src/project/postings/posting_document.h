#pragma once
// Writing the keys of a posting order's parameter document. Numbers are left out when 0,
// texts when empty, times when invalid; "Set" forms replace the key and move it last.
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"
#include "project/automate/flagsxml.h"

struct TPosInvoice;

namespace PostingDocument {

void AddNumber(TFlagsXml& document, const char* key, uint32_t value);
void SetNumber(TFlagsXml& document, const char* key, uint32_t value);
void AddText(TFlagsXml& document, const char* key, const xstring& text);
void SetText(TFlagsXml& document, const char* key, const xstring& text);
void AddTime(TFlagsXml& document, const char* key, const xtime& time);
// Always written, with the amount's own places and a decimal comma.
void AddAmount(TFlagsXml& document, const char* key, const TDecimal& amount);
void AddFlag(TFlagsXml& document, const char* key);
// "OL", "TL", "UN", "SF", "CK", "TR", "TB", "AR", "IN", "OD", "UD", ["PT",] "TS", "CT".
void AddInvoiceKeys(TFlagsXml& document, const TPosInvoice& invoice, bool postingText);

} // namespace PostingDocument
