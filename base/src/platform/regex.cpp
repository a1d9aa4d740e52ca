#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace platform {

namespace {

// Patterns and texts may come from the web: bound the work of one match.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

// Patterns of the system write POSIX classes bare ("[:ascii:]*\\.log$"); PCRE2 takes them
// only inside a bracket class, so a bare one is wrapped in brackets and compiled again.
constexpr int kMaxClassRewrites = 16;

bool WrapBareClass(std::string& pattern, size_t at)
{
    const size_t close = pattern.find(":]", at + 2);
    if (pattern.compare(at, 2, "[:") != 0 || close == std::string::npos)
        return false;
    pattern.insert(close + 2, 1, ']');
    pattern.insert(at, 1, '[');
    return true;
}

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

} // namespace

void TRegex::CodeFree::operator()(pcre2_code* code) const
{
    pcre2_code_free(code);
}

void TRegex::ContextFree::operator()(pcre2_match_context* context) const
{
    pcre2_match_context_free(context);
}

TRegex::TRegex(std::string_view pattern, int flags)
{
    const uint32_t options = (flags & IgnoreCase) ? PCRE2_CASELESS : 0;
    std::string text(pattern);
    for (int attempt = 0; attempt <= kMaxClassRewrites; ++attempt) {
        int error = 0;
        PCRE2_SIZE errorOffset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error,
                                  &errorOffset, nullptr));
        if (code_ || error != PCRE2_ERROR_POSIX_CLASS_NOT_IN_CLASS || !WrapBareClass(text, errorOffset))
            break;
    }
    if (!code_)
        return;
    context_.reset(pcre2_match_context_create(nullptr));
    if (!context_) {
        code_.reset();
        return;
    }
    pcre2_set_match_limit(context_.get(), kMatchLimit);
    pcre2_set_depth_limit(context_.get(), kDepthLimit);
}

TRegex::~TRegex() = default;

bool TRegex::Find(std::string_view text, size_t offset, size_t& start, size_t& end) const
{
    if (!code_ || offset > text.size())
        return false;
    const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!data)
        return false;
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               offset, 0, data.get(), context_.get());
    if (rc < 0)
        return false;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    start = vector[0];
    end = vector[1];
    // \K in a lookahead can give an end before the start; treat it as an empty match.
    if (end < start)
        end = start;
    return true;
}

bool TRegex::Search(std::string_view text) const
{
    size_t start = 0;
    size_t end = 0;
    return Find(text, 0, start, end);
}

} // namespace platform
