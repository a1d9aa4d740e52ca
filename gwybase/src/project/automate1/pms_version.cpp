/*
 * Splits the stored PMS version at its first point and compares major, then minor, as numbers: a
 * stored 19.548 meets a wanted 19.520, while 19.99 does not.
 */
#include "project/automate1/pms_version.h"

#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_config.h"

bool IsPmsVersionAtLeast(TSQLConfig* config, int32_t major, int32_t minor)
{
    if (!config)
        return false;
    const xstring version = config->GetHalvikVersion();
    const size_t point = version.find('.');
    const int32_t storedMajor = TInstance::ReadNumber(version);
    // A version without a point counts as minor 0, so "20" meets a wanted 19.999.
    const int32_t storedMinor = point == std::string::npos ? 0 : TInstance::ReadNumber(version.substr(point + 1));
    return storedMajor > major || (storedMajor == major && storedMinor >= minor);
}
