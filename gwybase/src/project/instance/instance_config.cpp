// Configuration flags, folders, version and identity of the instance.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "generic/filesystem/filesystem.h"
#include "project/instance/instance.h"
#include "project/instance/version.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

// Without reload, the cached flags are returned under the lock. With reload, every field is
// rebuilt from the defaults and the config store, then cached and returned.
TConfigFlags TInstance::ReadConfig(bool reload)
{
    scope_lock lock(*this);
    if (!reload)
        return flags_;
    TConfigFlags flags;
    flags.MovesAllowed = DefaultMovesAllowed;
    flags.ReportChanges = DefaultReportChanges;
    flags.ExtensionBased = DefaultExtensionBased;
    flags.TemplateGuestName = "$AD $LN";
    // Without a config store, only the defaults and the "$AD $LN" template apply. An empty
    // ForeCast setting keeps the flag's default value.
    if (TSQLInterfaceConfig* config = configStore_.get()) {
        config->ReadBool("Config", "MovesAllowed", flags.MovesAllowed, DefaultMovesAllowed);
        config->ReadBool("Config", "ReportChanges", flags.ReportChanges, DefaultReportChanges);
        config->ReadBool("Config", "ExtensionBased", flags.ExtensionBased, DefaultExtensionBased);
        config->ReadBool("FunctionServer", "InhouseInquiry", flags.InhouseInquiry, false);
        config->ReadBool("Config", "SendCodingSuccess", flags.SendCodingSuccess, false);
        config->GetString("Config", "TemplateGuestName", flags.TemplateGuestName, "$AD $LN");
        config->GetString("Config", "AccessPoints", flags.AccessPoints, "");
        xstring foreCast;
        config->GetString("Config", "ForeCast", foreCast, "");
        if (!foreCast.empty())
            flags.ForeCast = ReadNumber(foreCast);
    }
    // AccessPoints is stored upper-cased, so "ab1" becomes "AB1".
    std::transform(flags.AccessPoints.begin(), flags.AccessPoints.end(), flags.AccessPoints.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    flags_ = flags;
    return flags_;
}

// Parses like atoi but never overflows. It skips leading characters with the listed codes, takes
// one sign, reads digits up to the first non-digit, and clamps the result to int32. Examples: "
// -12x" gives -12, "abc" gives 0, "99999999999" gives INT32_MAX, and its negative gives INT32_MIN.
int32_t TInstance::ReadNumber(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == 8 || text[at] == 9 || text[at] == 10 || text[at] == 11 ||
                                text[at] == 13 || text[at] == 32))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        // Capping at INT32_MAX+1 stops the int64 from overflowing on long input and still lets
        // "-2147483648" come out as INT32_MIN.
        if (value > INT32_MAX)
            value = int64_t{INT32_MAX} + 1;
    }
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

namespace {

xstring FolderOf(const char* path)
{
    xstring folder = path ? path : "";
    return XFileSystem().NormalizePath(folder);
}

// Returns the first variable that has a non-empty value; empty variables count as unset.
const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

} // namespace

xstring TInstance::GetTempPath()
{
    // The system's temporary folder is TMPDIR on Linux, then the environment as elsewhere.
    const char* folder = FirstSet({"TMPDIR", "TEMP", "TMP"});
    return FolderOf(folder ? folder : "/tmp");
}

// With neither variable set, an empty path is normalized.
xstring TInstance::GetHomePath() { return FolderOf(FirstSet({"HOME", "USERPROFILE"})); }

const xstring& TInstance::GetBuildString() { return ::GetBuildString(); }

bool TInstance::IsHalvikVersionAtLeast(int32_t major, int32_t minor) const
{
    return IsHalvikVersionAtLeast(configStore_.get(), major, minor);
}

bool TInstance::IsHalvikVersionAtLeast(TSQLConfig* config, int32_t major, int32_t minor)
{
    if (!config)
        return false;
    const xstring version = config->GetHalvikVersion();
    // ReadNumber stops at the point, so "5.12" gives major 5 and minor 12, and a version with no
    // point gives minor 0. Stored 5.12 checked against 5.10 is true; checked against 6.0 it is
    // false.
    const size_t point = version.find('.');
    const int32_t storedMajor = ReadNumber(version);
    const int32_t storedMinor = point == std::string::npos ? 0 : ReadNumber(version.substr(point + 1));
    return storedMajor > major || (storedMajor == major && storedMinor >= minor);
}

xstring TInstance::GetPid() { return xstring(std::to_string(::getpid())); }

// -1 means there is no generic store.
int32_t TInstance::GetErrorCount() const { return genericStore_ ? genericStore_->GetErrorCount() : -1; }

// Lower-cases the caller's string in place before the lookup, so the argument is changed. Only
// lower-case entries in CheckedTables can match.
bool TInstance::IsCheckedTable(std::string& table) const
{
    if (!CheckedTables)
        return false;
    std::transform(table.begin(), table.end(), table.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return CheckedTables->count(table) != 0;
}

bool TInstance::IsFunctionServer() const
{
    return configStore_ && configStore_->GetBool("Debug", "FunctionServer", false);
}

void TInstance::OnFileError(const xstring& path) { OnLogFileError(path); }

// Recreates the log folder when it is missing; the path argument is not used.
void TInstance::OnLogFileError(const xstring& /*path*/)
{
    const xstring folder = GetLogPath();
    if (!XFileSystem().DirectoryExists(folder))
        XFileSystem().CreateDirectory(folder);
}
