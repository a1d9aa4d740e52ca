#pragma once
// What the lines of a burst stand for: a line of its own is one event, a count line
// "<text> (N more in this burst...)" stands for N.
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace burst_lines {

inline uint64_t EventsOfLine(const std::string& line)
{
    static const std::regex count(" \\((\\d+) more in this burst");
    std::smatch match;
    return std::regex_search(line, match, count) ? std::stoull(match[1]) : 1;
}

inline bool IsCount(const std::string& line) { return line.find(" more in this burst") != std::string::npos; }

inline uint64_t EventsOnRecord(const std::vector<std::string>& lines)
{
    uint64_t events = 0;
    for (const std::string& line : lines)
        events += EventsOfLine(line);
    return events;
}

// The lines of text that hold every one of the needles.
inline std::vector<std::string> LinesWith(const std::string& text, const std::vector<std::string>& needles)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        bool all = true;
        for (const std::string& needle : needles)
            all = all && line.find(needle) != std::string::npos;
        if (all)
            lines.push_back(line);
    }
    return lines;
}

// Events on record in the lines of text that hold every one of the needles.
inline uint64_t EventsIn(const std::string& text, const std::vector<std::string>& needles)
{
    return EventsOnRecord(LinesWith(text, needles));
}

// Lines of text with the needles that are no count: the first lines of bursts.
inline size_t FirstLines(const std::string& text, const std::vector<std::string>& needles)
{
    size_t first = 0;
    for (const std::string& line : LinesWith(text, needles))
        first += IsCount(line) ? 0 : 1;
    return first;
}

// Count lines of text with the needles.
inline size_t CountLines(const std::string& text, const std::vector<std::string>& needles)
{
    return LinesWith(text, needles).size() - FirstLines(text, needles);
}

} // namespace burst_lines
