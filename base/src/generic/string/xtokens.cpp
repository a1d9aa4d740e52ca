// xtokens: a text and its tokens.
#include "generic/string/xstring.h"

// Joins the non-null arguments, each followed by a space, and splits the result at spaces.
xtokens::xtokens(int argc, const char* const* argv)
{
    if (argc <= 0 || argv == nullptr)
        return;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        text += argv[i];
        text += ' ';
    }
    if (!text.empty())
        tokens = text.Split(" ");
}

// text is declared before tokens, so this->text is built first; Split then reads the member and
// not the possibly null parameter.
xtokens::xtokens(const char* text, const xstring& separator)
    : text(text == nullptr ? "" : text), tokens(this->text.Split(separator))
{
}

xtokens& xtokens::operator=(const xtokens& other)
{
    if (this != &other) {
        text = other.text;
        tokens = other.tokens;
    }
    return *this;
}

xtokens::~xtokens()
{
    tokens.clear();
    text.clear();
}

bool xtokens::Contains(const std::string& text, bool exact) const
{
    for (const xstring& token : tokens) {
        if (exact ? token == text : token.starts_with(text))
            return true;
    }
    return false;
}

// Every token that contains text anywhere is dropped and also removed from text through Replace; i
// advances only when no token was erased.
void xtokens::Remove(const std::string& text)
{
    if (text.empty())
        return;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i].find(text) != std::string::npos) {
            this->text.Replace(tokens[i].c_str(), "", 0);
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Returns the first token that contains text, with text replaced by nothing, so "port=" with the
// token "port=80" gives "80". Empty text, or no such token, gives an empty string.
xstring xtokens::GetValue(const std::string& text) const
{
    if (text.empty())
        return xstring();
    for (const xstring& token : tokens) {
        if (token.find(text) != std::string::npos) {
            xstring value(token);
            value.Replace(text.c_str(), "", 0);
            return value;
        }
    }
    return xstring();
}
