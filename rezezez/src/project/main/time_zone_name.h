#pragma once
// The zone of the "--tz:" option: a zone of the time-zone database or a rule in the POSIX TZ
// form ("CET-1CEST,M3.5.0,M10.5.0/3", "UTC-5"). Anything else would run in UTC unnoticed.
#include <string>

// The folder of the time-zone database: TZDIR when set, else /usr/share/zoneinfo.
std::string TimeZoneFolder();
// True when zone is a POSIX rule, or (with or without a leading ':') names a zone file inside
// folder: a relative name of plain parts, never "." or "..", that stays inside folder when its
// links are followed, and whose file begins with "TZif".
bool IsKnownTimeZone(const std::string& zone, const std::string& folder);
