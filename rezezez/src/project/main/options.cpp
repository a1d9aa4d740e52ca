#include "project/main/options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> kOptionFlags{"-c", "-i", "-u", "-m", "--stop", "--clear", "--reset", "--fs",
                                                  "--build-web", "--version"};
// Options whose value follows in the same token.
constexpr std::array<std::string_view, 2> kValuedOptions{"-#", "--tz:"};
constexpr std::string_view kFolderOption = "--f";

bool IsProgramOption(const std::string& token)
{
    return std::find(kOptionFlags.begin(), kOptionFlags.end(), token) != kOptionFlags.end() ||
           std::any_of(kValuedOptions.begin(), kValuedOptions.end(),
                       [&](std::string_view head) { return token.size() > head.size() && token.starts_with(head); });
}

// The index past the folder that begins at index: one token, or up to the one that closes
// its quote.
size_t SkipFolderTokens(const std::vector<xstring>& tokens, size_t index)
{
    if (index >= tokens.size())
        return index;
    const char quote = tokens[index].front();
    if (quote != '\'' && quote != '"')
        return index + 1;
    if (tokens[index].size() > 1 && tokens[index].back() == quote)
        return index + 1;
    for (size_t next = index + 1; next < tokens.size(); ++next)
        if (tokens[next].back() == quote)
            return next + 1;
    return tokens.size();
}

} // namespace

std::string UnknownOption(const xtokens& commandLine)
{
    const std::vector<xstring>& tokens = commandLine.tokens;
    for (size_t index = 0; index < tokens.size();) {
        const xstring& token = tokens[index];
        if (token == kFolderOption) {
            index = SkipFolderTokens(tokens, index + 1);
            continue;
        }
        if (!IsProgramOption(token))
            return token;
        ++index;
    }
    return std::string();
}

std::string UsageText(const std::string& program)
{
    const std::string indent(7, ' ');
    return "usage: " + program + " --version\n" + indent + program +
           " -c [--f folder] [--tz:ZONE] [--stop] [--clear] [--reset] [--fs]\n" + indent + program +
           " -i [-#n | -m] [options of -c for the service]\n" + indent + program + " -u [-#n | -m]\n" + indent +
           program + " --build-web\n";
}
