#pragma once
// The program's version: "4.812", a point and the build string.
#include "generic/string/xstring.h"

#define GWY_VERSION "4.812"

// The build time as "%d.%H.%M" (day of month, hour, minute), as 28.09.28; "0" when the
// build time cannot be read. Computed once.
const xstring& GetBuildString();
// "4.812." followed by the build string.
xstring GetVersionText();
// The build string of a time stamp in the pattern "xxx MMM DD hh:mm:ss YYYY".
xstring BuildStringOf(const std::string& stamp);
