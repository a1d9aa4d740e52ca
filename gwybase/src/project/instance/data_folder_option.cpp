/*
 * Finds the stand-alone "--f" token in a command line and the extent of its value, quoted or up to
 * the next space. It can rewrite a relative value in place as an absolute, normalized path, quoted
 * when it holds a space.
 */
#include "project/instance/data_folder_option.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Where the value of the "--f" token begins; npos without the token.
size_t OptionEnd(const std::string& text)
{
    constexpr std::string_view option = "--f";
    // Each miss resumes one character on: in "a --fs --f d" the hit at 2 fails on the 's', the hit
    // at 7 passes, and the value starts at 10.
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' '))
            return end;
    }
    return std::string::npos;
}

} // namespace

std::optional<TDataFolderOption> FindDataFolderOption(const std::string& text)
{
    const size_t optionEnd = OptionEnd(text);
    if (optionEnd == std::string::npos)
        return std::nullopt;
    TDataFolderOption option;
    option.Begin = text.find_first_not_of(' ', optionEnd);
    if (option.Begin == std::string::npos) {
        // Nothing after the token gives an empty value at the line's end.
        option.Begin = option.End = text.size();
        return option;
    }
    if (IsQuote(text[option.Begin])) {
        // Either quote closes the value.
        const size_t close = text.find_first_of("\"'", option.Begin + 1);
        // An unclosed quote takes the rest of the line as the folder.
        option.Folder = text.substr(option.Begin + 1, close == std::string::npos ? std::string::npos
                                                                                 : close - option.Begin - 1);
        option.End = close == std::string::npos ? text.size() : close + 1;
    } else {
        // Unquoted, the value runs up to the next space or the end of the line.
        option.End = std::min(text.find(' ', option.Begin), text.size());
        option.Folder = text.substr(option.Begin, option.End - option.Begin);
    }
    return option;
}

std::string WithAbsoluteDataFolder(const std::string& text)
{
    const std::optional<TDataFolderOption> option = FindDataFolderOption(text);
    if (!option || option->Folder.empty() || option->Folder.front() == '/')
        return text;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error)
        return text;
    std::string folder = (current / option->Folder).lexically_normal().string();
    // Trailing slashes go, but a lone '/' stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.find_first_of("\"'") != std::string::npos)
        return text;
    const std::string value = folder.find(' ') == std::string::npos ? folder : "\"" + folder + "\"";
    // The old value, its quotes included, is replaced: --f 'my data' run in /srv becomes --f
    // "/srv/my data".
    return text.substr(0, option->Begin) + value + text.substr(option->End);
}
