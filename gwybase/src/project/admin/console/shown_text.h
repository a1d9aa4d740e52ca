#pragma once
// Stored texts on the operator's terminal: control characters shown, never obeyed.
#include "generic/string/xstring.h"

// Control characters (C0, DEL and the two-byte UTF-8 forms of C1) written as "\xNN"; with
// keepLineBreaks, CR, LF and TAB stay (the line structure of a printed document).
xstring ShowControls(const xstring& text, bool keepLineBreaks = false);
