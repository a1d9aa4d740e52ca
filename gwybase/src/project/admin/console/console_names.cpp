/*
 * Turns device type numbers and processor-time tick counts into the texts shown in the console
 * listings.
 */
#include "project/admin/console/console_names.h"

#include "generic/date/xtime.h"

namespace console_names {

xstring DeviceTypeName(int32_t type)
{
    static const char* const Names[] = {"unknown",       "file handler",        "serial device",
                                        "socket client", "socket server",       "socket client swarm",
                                        "socket server swarm"};
    // Out-of-range types fall back to "unknown".
    return type >= 0 && type <= 6 ? Names[type] : "unknown";
}

xstring ProcessorTime(uint64_t ticks)
{
    const xtime duration(xtime::FILETIME{ticks});
    // The ticks are read as a point in time: day of year minus one gives whole days. For example
    // 25 hours reads "1d 01:00:00...".
    const int days = duration.Format("%j").ToNumber<int>() - 1;
    return std::to_string(days) + "d " + duration.Format("%H:%M:%S.%s.%u");
}

} // namespace console_names
