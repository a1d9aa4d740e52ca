/*
 * Builds number-rewrite rules from a query result and applies them to a dialled number. CutLength
 * decides whether a rule applies and how many leading characters it removes. Winner picks the rule
 * for one pass. RunPasses repeats cut-and-prefix passes until no rule matches, the number is
 * empty, or the pass bound is hit. The two ApplyCallFilters overloads differ only in where each
 * pass gets its rules: a fixed list, or a per-pass candidate query.
 */
#include "project/callcalculation/call_filters.h"

#include <algorithm>
#include <cstdint>

#include "generic/sqlite/sql_result.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

// Characters a rule removes from the front of the number, or -1 when it does not apply.
int64_t CutLength(const TCallFilter& filter, const std::string& number)
{
    const std::string& prefix = filter.DialledNumber;
    if (prefix.empty() || prefix.size() > number.size() || number.compare(0, prefix.size(), prefix) != 0)
        return -1;
    // Example: prefix "00" with DeleteChars 1 on "0049..." gives a cut of 3. With DeleteChars -5
    // the sum is -3, which is clamped to 0 below.
    const int64_t cut = static_cast<int64_t>(prefix.size()) + filter.DeleteChars;
    // A cut longer than the number means the rule does not apply, even though its prefix matched.
    if (cut > static_cast<int64_t>(number.size()))
        return -1;
    // A negative DeleteChars may undo the prefix, never more.
    return std::max<int64_t>(cut, 0);
}

// One pass: the winning rule, or null.
const TCallFilter* Winner(const std::vector<TCallFilter>& filters, const std::string& number)
{
    const TCallFilter* winner = nullptr;
    // The strict > keeps the earlier of two rules whose prefixes have the same length.
    for (const TCallFilter& filter : filters)
        if (CutLength(filter, number) >= 0 &&
            (!winner || filter.DialledNumber.size() > winner->DialledNumber.size()))
            winner = &filter;
    return winner;
}

int ColumnIndex(const SQLite::TSQLResult& rows, const char* name)
{
    const std::vector<std::string>& names = rows.ColumnNames();
    const auto found = std::find(names.begin(), names.end(), name);
    // The result is the column's position in a row, or -1 when the query has no such column.
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

} // namespace

std::vector<TCallFilter> CallFiltersOf(const SQLite::TSQLResult& rows)
{
    std::vector<TCallFilter> filters;
    const int dialled = ColumnIndex(rows, "DialledNumber");
    const int deleteChars = ColumnIndex(rows, "DeleteChars");
    const int replaceWith = ColumnIndex(rows, "ReplaceWith");
    // Without the DialledNumber column there are no rules. A missing DeleteChars or ReplaceWith
    // column leaves 0 or an empty string.
    if (dialled < 0)
        return filters;
    filters.reserve(rows.Rows().size());
    for (const SQLite::TSQLResult::TRow& row : rows.Rows()) {
        TCallFilter& filter = filters.emplace_back();
        filter.DialledNumber = row[dialled];
        if (deleteChars >= 0)
            filter.DeleteChars = SQLSchema::Number(row[deleteChars].c_str());
        if (replaceWith >= 0)
            filter.ReplaceWith = row[replaceWith];
    }
    return filters;
}

namespace {

// The pass loop; winner gives the rule that wins a pass, or null.
template <typename TWinner>
TCallFilterPasses RunPasses(TWinner&& winnerOf, const std::function<uint64_t()>& ruleCount, std::string& number)
{
    TCallFilterPasses result;
    // Before the third pass the bound cannot be reached: a second pass follows a match.
    uint64_t maxPasses = UINT64_MAX;
    bool matched = true;
    // An empty number ends the passes, as does a pass that finds no rule.
    while (matched && !number.empty()) {
        // ruleCount is asked at most once, and only when a third pass is due. Example: with 2
        // rules the bound is 3, so a fourth pass sets Bounded instead of running.
        if (result.Passes >= 2 && maxPasses == UINT64_MAX)
            maxPasses = ruleCount() + 1;
        if (result.Passes >= maxPasses) {
            result.Bounded = true;
            break;
        }
        ++result.Passes;
        const TCallFilter* winner = winnerOf(number);
        matched = winner != nullptr;
        // A failing pass is still counted in Passes. It clears LastPrefix so the result shows that
        // no rule won.
        if (!winner) {
            result.LastPrefix.clear();
            continue;
        }
        // The cut is computed again on the current number. It is never negative here, because
        // Winner only returns rules for which CutLength is at least 0.
        number.erase(0, static_cast<size_t>(CutLength(*winner, number)));
        number.insert(0, winner->ReplaceWith);
        result.LastPrefix = winner->DialledNumber;
    }
    return result;
}

} // namespace

TCallFilterPasses ApplyCallFilters(const std::vector<TCallFilter>& filters, std::string& number)
{
    return RunPasses([&](const std::string& current) { return Winner(filters, current); },
                     [&] { return static_cast<uint64_t>(filters.size()); }, number);
}

TCallFilterPasses ApplyCallFilters(const TCallFilterCandidates& candidates, const std::function<uint64_t()>& ruleCount,
                                   std::string& number)
{
    // rules lives outside the lambda because Winner returns a pointer into it. That pointer must
    // stay valid while RunPasses rewrites the number, until the next pass replaces the vector.
    std::vector<TCallFilter> rules;
    return RunPasses(
        [&](const std::string& current) {
            rules = candidates(current);
            return Winner(rules, current);
        },
        ruleCount, number);
}
