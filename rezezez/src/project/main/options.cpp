/*
 * Validates the blank-split command line before the program acts on it. Tokens are plain flags,
 * the version query, an option with a joined value (-#n, --tz:ZONE) or --f with a folder. The
 * folder may span several tokens when it is quoted, and SkipFolderTokens and FolderAt find that
 * span and strip its quotes. CommandLineFault runs the checks in a fixed order (missing value,
 * unknown option, repeated option, unknown zone) and returns the first message, so each later
 * check may assume the earlier ones passed.
 */
#include "project/main/options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "project/main/time_zone_name.h"

namespace {

// Flags are compared as whole tokens; joined-value options and the folder are matched elsewhere.
constexpr std::array<std::string_view, 9> kOptionFlags{"-c", "-i", "-u", "-m", "--stop", "--clear", "--reset", "--fs",
                                                 "--build-web"};
// The entry takes every token that begins with it for the version query.
constexpr std::string_view kVersionOption = "--version";
// Options whose value follows in the same token.
constexpr std::array<std::string_view, 2> kValuedOptions{"-#", "--tz:"};
// Unlike the valued options, --f takes its folder from the following token or tokens.
constexpr std::string_view kFolderOption = "--f";
constexpr std::string_view kZoneOption = "--tz:";

// A token that begins with "-" is an option, never the value of one.
bool IsValue(std::string_view token) { return !token.empty() && token.front() != '-'; }

// The valued option the token begins with; "" when none.
std::string_view ValuedOption(std::string_view token)
{
    // The first matching head wins; neither head is a prefix of the other, so their order does not
    // matter.
    const auto found = std::find_if(kValuedOptions.begin(), kValuedOptions.end(),
                                    [&](std::string_view head) { return token.starts_with(head); });
    return found == kValuedOptions.end() ? std::string_view() : *found;
}

bool IsProgramOption(const std::string& token)
{
    if (std::find(kOptionFlags.begin(), kOptionFlags.end(), token) != kOptionFlags.end() ||
        token.starts_with(kVersionOption))
        return true;
    const std::string_view head = ValuedOption(token);
    // A valued option counts only with a non-option value: -#3 does, while -# and -#-x do not.
    return !head.empty() && IsValue(std::string_view(token).substr(head.size()));
}

// The index past the folder that begins at index: one token, or up to the one that closes
// its quote; index itself when no folder begins there.
size_t SkipFolderTokens(const std::vector<xstring>& tokens, size_t index)
{
    // An option token or an empty token starts no folder.
    if (index >= tokens.size() || !IsValue(tokens[index]))
        return index;
    const char quote = tokens[index].front();
    if (quote != '\'' && quote != '"')
        return index + 1;
    // A single token quoted at both ends, such as "a", ends the span there; a lone quote character
    // does not.
    if (tokens[index].size() > 1 && tokens[index].back() == quote)
        return index + 1;
    // With --f "my data", the tokens are "my and data", so the span ends after data. Without a
    // closing quote, the folder runs to the end of the line.
    for (size_t next = index + 1; next < tokens.size(); ++next)
        if (!tokens[next].empty() && tokens[next].back() == quote)
            return next + 1;
    return tokens.size();
}

// The folder that begins at index with its quotes taken off; "" when none begins there.
std::string FolderAt(const std::vector<xstring>& tokens, size_t index)
{
    std::string folder;
    for (size_t next = index, end = SkipFolderTokens(tokens, index); next < end; ++next)
        folder += (next > index ? " " : "") + tokens[next];
    const char quote = folder.empty() ? '\0' : folder.front();
    // Strips the leading quote and a matching trailing one, so "" gives an empty folder and an
    // unclosed quote keeps the rest.
    if (quote == '\'' || quote == '"') {
        folder.erase(0, 1);
        if (!folder.empty() && folder.back() == quote)
            folder.pop_back();
    }
    return folder;
}

// The option a program option token stands for: the token, or the head of a valued or the
// version option.
std::string_view OptionName(std::string_view token)
{
    // Any token starting with --version names the version query, so two such tokens count as a
    // repeat.
    if (token.starts_with(kVersionOption))
        return kVersionOption;
    const std::string_view head = ValuedOption(token);
    return head.empty() ? token : head;
}

} // namespace

std::string UnknownOption(const xtokens& commandLine)
{
    const std::vector<xstring>& tokens = commandLine.tokens;
    for (size_t index = 0; index < tokens.size();) {
        const xstring& token = tokens[index];
        // The folder's tokens are skipped whole and never taken for options; a missing folder
        // leaves the index on the next token.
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

std::string OptionWithoutValue(const xtokens& commandLine)
{
    const std::vector<xstring>& tokens = commandLine.tokens;
    for (size_t index = 0; index < tokens.size(); ++index) {
        const xstring& token = tokens[index];
        if (token == kFolderOption) {
            // --f followed by nothing, by an option or by an empty quote pair has no value.
            if (FolderAt(tokens, index + 1).empty())
                return token;
            // Minus one because the loop's increment steps past the folder's last token.
            index = SkipFolderTokens(tokens, index + 1) - 1;
            continue;
        }
        const std::string_view head = ValuedOption(token);
        // -# or --tz: with nothing after them, or followed directly by -, report only the bare
        // head.
        if (!head.empty() && !IsValue(std::string_view(token).substr(head.size())))
            return std::string(head);
    }
    return std::string();
}

std::string RepeatedOption(const xtokens& commandLine)
{
    const std::vector<xstring>& tokens = commandLine.tokens;
    std::vector<std::string_view> seen;
    for (size_t index = 0; index < tokens.size();) {
        const std::string_view token = tokens[index];
        const bool folder = token == kFolderOption;
        // Valued options are compared by their head, so --tz:A and --tz:B are a repeat, while a
        // folder's tokens are skipped and never compared.
        const std::string_view name = folder ? kFolderOption : OptionName(token);
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return std::string(name);
        seen.push_back(name);
        index = folder ? SkipFolderTokens(tokens, index + 1) : index + 1;
    }
    return std::string();
}

std::string EmptyArgument(const std::vector<std::string>& arguments)
{
    for (size_t index = 0; index < arguments.size(); ++index)
        if (arguments[index].find_first_not_of(' ') == std::string::npos)
            return "argument " + std::to_string(index + 1) + " is empty";
    return std::string();
}

std::string UnknownTimeZone(const xtokens& commandLine, const std::string& folder)
{
    for (const xstring& token : commandLine.tokens) {
        if (!token.starts_with(kZoneOption))
            continue;
        const std::string zone = token.substr(kZoneOption.size());
        // Only the first --tz: is checked, since a second one was already refused by
        // RepeatedOption.
        return IsKnownTimeZone(zone, folder) ? std::string() : zone;
    }
    return std::string();
}

std::string CommandLineFault(const xtokens& commandLine)
{
    // The order matters: UnknownOption would report -# without a value as an unknown token, so the
    // missing-value check runs first to give the clearer message.
    if (const std::string option = OptionWithoutValue(commandLine); !option.empty())
        return "option '" + option + "' needs a value";
    if (const std::string unknown = UnknownOption(commandLine); !unknown.empty())
        return "unknown option '" + unknown + "'";
    if (const std::string repeated = RepeatedOption(commandLine); !repeated.empty())
        return "option '" + repeated + "' given twice";
    // TimeZoneFolder is called only once all the earlier checks have passed.
    if (const std::string zone = UnknownTimeZone(commandLine, TimeZoneFolder()); !zone.empty())
        return "unknown time zone '" + zone + "'";
    return std::string();
}

std::string UsageText(const std::string& program)
{
    // Continuation lines are indented 7 blanks, the width of "usage: ".
    const std::string indent(7, ' ');
    return "usage: " + program + " --version\n" + indent + program +
           " -c [--f folder] [--tz:ZONE] [--stop] [--clear] [--reset] [--fs]\n" + indent + program +
           " -i [-#n | -m] [options of -c for the service]\n" + indent + program + " -u [-#n | -m]\n" + indent +
           program + " --build-web\n";
}
