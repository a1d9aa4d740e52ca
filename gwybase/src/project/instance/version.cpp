/*
 * Parses the compiler's build date and time into the build string once, and appends it to the
 * version number.
 */
#include "project/instance/version.h"

#include "generic/date/xtime.h"

xstring BuildStringOf(const std::string& stamp)
{
    const xtime built(stamp, "xxx MMM DD hh:mm:ss YYYY");
    return built.IsValid() ? built.Format("%d.") + built.Format("%H.%M") : xstring("0");
}

const xstring& GetBuildString()
{
    // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss"; the weekday is not read.
    static const xstring build = BuildStringOf(std::string("xxx ") + std::string(__DATE__).substr(0, 6) + " " +
                                               __TIME__ + " " + std::string(__DATE__).substr(7, 4));
    // A local static is built on the first call, even when first calls race, and the same object
    // is returned after that.
    return build;
}

xstring GetVersionText() { return xstring(GWY_VERSION ".") + GetBuildString(); }
