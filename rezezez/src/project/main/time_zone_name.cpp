/*
 * Checks the value of a time-zone option in two ways: a hand-written scan of the POSIX TZ rule
 * grammar, and otherwise a lookup of a named file in the zone database folder. The Read helpers
 * share one cursor, at, which each moves past what it consumed. Each returns false at the first
 * mismatch, and the callers then give up, so the cursor after a failure is never used.
 * IsKnownTimeZone tries the rule first and touches the file system only after IsPlainName has
 * turned away, by its text, any name that could leave the folder.
 */
#include "project/main/time_zone_name.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Reads at least least and at most most digits.
bool ReadDigits(std::string_view text, size_t& at, size_t least, size_t most)
{
    size_t count = 0;
    while (at < text.size() && IsDigit(text[at]) && count < most) {
        ++at;
        ++count;
    }
    return count >= least;
}

// An abbreviation: three letters or more, or "<" three or more of letters, digits, "+", "-" ">".
bool ReadName(std::string_view text, size_t& at)
{
    const size_t begin = at;
    if (at < text.size() && text[at] == '<') {
        ++at;
        while (at < text.size() && (IsLetter(text[at]) || IsDigit(text[at]) || text[at] == '+' || text[at] == '-'))
            ++at;
        // The length check counts the "<" itself, so "<+03>" passes with four characters before
        // ">", while "<ab>" fails.
        if (at >= text.size() || text[at] != '>' || at - begin < 4)
            return false;
        ++at;
        return true;
    }
    while (at < text.size() && IsLetter(text[at]))
        ++at;
    return at - begin >= 3;
}

// [+-]hh[:mm[:ss]]
bool ReadOffset(std::string_view text, size_t& at)
{
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // Takes one to three hour digits, then up to two ":" groups of exactly two digits: "-5",
    // "+05:30" and "1:00:00" pass, "5:3" does not.
    if (!ReadDigits(text, at, 1, 3))
        return false;
    for (int part = 0; part < 2 && at < text.size() && text[at] == ':'; ++part) {
        ++at;
        if (!ReadDigits(text, at, 2, 2))
            return false;
    }
    return true;
}

// Jn, n or Mm.w.d, then [/time]
bool ReadDate(std::string_view text, size_t& at)
{
    bool read = false;
    if (at < text.size() && text[at] == 'J') {
        ++at;
        read = ReadDigits(text, at, 1, 3);
    } else if (at < text.size() && text[at] == 'M') {
        ++at;
        // Reads month, week and day: "M10.5.0" gives 10, 5 and 0.
        read = ReadDigits(text, at, 1, 2) && at < text.size() && text[at++] == '.' && ReadDigits(text, at, 1, 1) &&
               at < text.size() && text[at++] == '.' && ReadDigits(text, at, 1, 1);
    } else {
        read = ReadDigits(text, at, 1, 3);
    }
    if (read && at < text.size() && text[at] == '/') {
        ++at;
        read = ReadOffset(text, at);
    }
    return read;
}

// std offset [dst [offset] [,start,end]]
bool IsPosixRule(std::string_view zone)
{
    size_t at = 0;
    // "UTC" alone fails here because the offset is mandatory, so it is looked up as a zone file
    // instead.
    if (!ReadName(zone, at) || !ReadOffset(zone, at))
        return false;
    if (at == zone.size())
        return true;
    if (!ReadName(zone, at))
        return false;
    // The daylight offset is optional and is read only when something other than the "," of the
    // dates follows. Example "CET-1CEST,M3.5.0,M10.5.0/3": CET, then -1, then CEST; the "," then
    // leads to both dates and the end.
    if (at < zone.size() && zone[at] != ',' && !ReadOffset(zone, at))
        return false;
    if (at < zone.size()) {
        if (zone[at++] != ',' || !ReadDate(zone, at) || at >= zone.size() || zone[at++] != ',' || !ReadDate(zone, at))
            return false;
    }
    return at == zone.size();
}

// Parts of letters, digits, "_", "+", "-" and inner dots, split by "/"; none is "." or "..".
bool IsPlainName(std::string_view name)
{
    size_t begin = 0;
    // Uses <= so that an empty name, or one with a trailing "/", yields an empty part and is
    // refused.
    while (begin <= name.size()) {
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string_view part = name.substr(begin, end - begin);
        // A leading dot rules out ".", ".." and hidden names alike.
        if (part.empty() || part.front() == '.')
            return false;
        for (const char c : part)
            if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '+' && c != '-' && c != '.')
                return false;
        begin = end + 1;
    }
    return true;
}

bool IsZoneFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes fails the read and counts as no zone file.
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

} // namespace

std::string TimeZoneFolder()
{
    const char* folder = std::getenv("TZDIR");
    // An empty TZDIR is treated as unset.
    return folder && *folder ? folder : "/usr/share/zoneinfo";
}

bool IsKnownTimeZone(const std::string& zone, const std::string& folder)
{
    if (IsPosixRule(zone))
        return true;
    const std::string name = zone.starts_with(':') ? zone.substr(1) : zone;
    if (!IsPlainName(name))
        return false;
    std::error_code error;
    // Both paths are made canonical so that links are followed before the containment test; a
    // missing folder or file sets error and yields false.
    const fs::path root = fs::canonical(folder, error);
    if (error)
        return false;
    const fs::path file = fs::canonical(root / name, error);
    if (error || !fs::is_regular_file(file, error))
        return false;
    const fs::path inside = file.lexically_relative(root);
    // A file reached through a link outside the folder gives a relative path that starts with
    // "..", or an empty one when no relative path exists; both are refused.
    return !inside.empty() && *inside.begin() != ".." && IsZoneFile(file);
}
