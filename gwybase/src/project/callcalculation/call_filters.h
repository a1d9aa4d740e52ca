#pragma once
// Rewrite rules for dialled numbers: the longest matching prefix (the earlier rule on equal
// length) is cut with DeleteChars further characters and ReplaceWith is put in front, pass
// after pass while a rule matches.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SQLite {
class TSQLResult;
}

struct TCallFilter {
    std::string DialledNumber;
    int64_t DeleteChars = 0;
    std::string ReplaceWith;
};

// The rules of a filter query (columns DialledNumber, DeleteChars, ReplaceWith), in row order.
std::vector<TCallFilter> CallFiltersOf(const SQLite::TSQLResult& rows);

struct TCallFilterPasses {
    // Passes run, the last one included.
    uint32_t Passes = 0;
    // Rules still matched when the bound stopped the passes.
    bool Bounded = false;
    // Prefix of the rule that won the last pass; empty when none won.
    std::string LastPrefix;
};

// Rewrites the number in place. A rule set that keeps rewriting a number into one it
// matches again is stopped after one pass more than there are rules.
TCallFilterPasses ApplyCallFilters(const std::vector<TCallFilter>& filters, std::string& number);

// The same with the rules read for each pass: candidates gives, in row order, at least
// every rule whose prefix begins the number; ruleCount the number of all rules, asked only
// when a third pass is due.
using TCallFilterCandidates = std::function<std::vector<TCallFilter>(const std::string& number)>;
TCallFilterPasses ApplyCallFilters(const TCallFilterCandidates& candidates, const std::function<uint64_t()>& ruleCount,
                                   std::string& number);
