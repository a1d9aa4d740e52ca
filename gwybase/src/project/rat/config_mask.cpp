/*
 * Masks secrets in configuration XML in one pass over its tags. Each tag is copied through, and
 * when an opening tag's name contains a secret word, the text up to the next closing tag of that
 * name becomes "***". Everything else, including a tail without a complete tag, is copied
 * unchanged.
 */
#include "project/rat/config_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

bool IsSecretName(std::string name)
{
    // The name is lowercased and matched as a substring, so "DBPassword" and "KeyboardLayout" are
    // both treated as secret.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array<const char*, 6> words = {"password", "passwd", "pwd", "secret", "key", "token"};
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return name.find(word) != std::string::npos; });
}

} // namespace

xstring MaskConfigSecrets(const xstring& xml)
{
    xstring out;
    size_t position = 0;
    while (position < xml.size()) {
        const size_t open = xml.find('<', position);
        if (open == std::string::npos) {
            out.append(xml, position, std::string::npos);
            break;
        }
        const size_t close = xml.find('>', open);
        if (close == std::string::npos) {
            out.append(xml, position, std::string::npos);
            break;
        }
        out.append(xml, position, close + 1 - position);
        position = close + 1;
        const std::string tag = xml.substr(open + 1, close - open - 1);
        // Closing tags, declarations, comments and self-closing tags have no text to mask.
        if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!' || tag.back() == '/')
            continue;
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (!IsSecretName(name))
            continue;
        // The search starts after the opening tag. Without a closing tag, the text is left as it
        // is.
        const size_t end = xml.find("</" + name, position);
        if (end == std::string::npos)
            continue;
        out += "***";
        // The scan resumes at the closing tag, so the next pass copies it. Child elements inside
        // are replaced along with the text.
        position = end;
    }
    return out;
}
