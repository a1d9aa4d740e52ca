#pragma once
// Thin layer over PCRE2 (8-bit, bytes): compile with flags, match, match positions.
#include <cstddef>
#include <memory>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace platform {

class TRegex {
public:
    // Flag bits of the callers; others are ignored.
    static constexpr int IgnoreCase = 8;

    // Compiles the pattern; a pattern that does not compile matches nothing.
    TRegex(std::string_view pattern, int flags);
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;
    ~TRegex();

    bool IsValid() const { return code_ != nullptr; }
    // Searches the text from offset on; on a match gives the start and end of the whole match.
    // A match that runs into the engine's limits counts as no match.
    bool Find(std::string_view text, size_t offset, size_t& start, size_t& end) const;
    // True when the pattern matches anywhere in the text.
    bool Search(std::string_view text) const;

private:
    struct CodeFree {
        void operator()(pcre2_real_code_8* code) const;
    };
    struct ContextFree {
        void operator()(pcre2_real_match_context_8* context) const;
    };
    std::unique_ptr<pcre2_real_code_8, CodeFree> code_;
    std::unique_ptr<pcre2_real_match_context_8, ContextFree> context_;
};

} // namespace platform
