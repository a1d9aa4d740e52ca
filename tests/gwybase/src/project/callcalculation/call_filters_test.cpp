/*
 * Checks how the call calculator rewrites a dialled number through the rows of
 * CallCalculation.Filters, each a prefix, a count of characters to delete and a replacement, and
 * which distance zone the result gets. SetFilters replaces the rows before Calculate is asked, and
 * the log lines recorded by the host show when the rewriting does not settle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/callcalculation/callcalc_fixture.h"

namespace {

class TCallFiltersTest : public TCallCalcTest {};

} // namespace

TEST_F(TCallFiltersTest, FiltersRewriteTheNumberPassAfterPass)
{
    // A rule removes its prefix plus the given count of characters after it and puts its
    // replacement in front, and the rules are then tried again on the result: in the second case
    // '0049',2,'0' turns 00491234 into 034, and '0',0,'' then leaves 34.
    const struct {
        const char* name;
        std::vector<std::string> filters;
        const char* number;
        const char* rewritten;
    } cases[] = {
        {"country and city code to the local part", {"'+',0,'00'", "'004989',0,''"}, "+49891234567", "1234567"},
        {"longest prefix first, then a shorter one", {"'0',0,''", "'0049',2,'0'"}, "00491234", "34"},
        {"earlier rule on equal length", {"'01',0,'A'", "'01',0,'B'"}, "015", "A5"},
        {"characters to delete beyond the number", {"'0',5,''"}, "0123", "0123"},
        {"deleting exactly to the end", {"'0',3,''"}, "0123", ""},
        {"an empty prefix never applies", {"'',0,'9'"}, "123", "123"},
        {"a negative count removes nothing", {"'12',-5,'X'"}, "123", "X123"},
        {"prefixes are case-sensitive", {"'a',0,'b'"}, "A1", "A1"},
        {"a rule that changes nothing is left out", {"'5',0,'5'"}, "51", "51"},
        {"the number stays when no rule matches", {"'9',0,''"}, "0123", "0123"},
    };
    for (const auto& c : cases) {
        // Calculator() makes the calculator at the first call only, so the later cases run on the
        // same object with the rows replaced beneath it.
        SetFilters(c.filters);
        EXPECT_EQ(Calculate(0, c.number, xtime(true), 60).Number, c.rewritten) << c.name;
    }
    // A table that ends its rewriting needs no bound.
    EXPECT_TRUE(host.Lines.empty());
}

// Rewriting 089 by '089',0,'' leaves an empty number, which is expected to take the configured
// DefaultDistanceZone.
TEST_F(TCallFiltersTest, EmptiedNumberTakesTheDefaultDistanceZone)
{
    Set("DefaultDistanceZone", "Elsewhere");
    SetFilters({"'089',0,''"});
    const TCallResult emptied = Calculate(0, "089", xtime(true), 60);
    EXPECT_EQ(emptied.Number, "");
    EXPECT_EQ(emptied.DistanceZone, "Elsewhere");

    // A row with an empty prefix takes every number that no longer prefix claims.
    Exec("INSERT INTO 'CallCalculation.DistanceZones' VALUES('','Rest',0);");
    EXPECT_EQ(Calculate(0, "1234", xtime(true), 60).DistanceZone, "Rest");
}

// The bound is one pass more than the rows: the two undoing rules pass 1x to 2x, 1x and 2x in 3
// passes, the growing rule makes 770 and 7770 in 2, and each still matches, so one level 4 line is
// logged.
TEST_F(TCallFiltersTest, LoopingFiltersStopAfterOnePassMoreThanRowsAndLog)
{
    const struct {
        const char* name;
        std::vector<std::string> filters;
        const char* number;
        const char* left;
        const char* line;
    } cases[] = {
        {"two rules undo each other", {"'1',0,'2'", "'2',0,'1'"}, "1x", "2x",
         "callcalculation: filters still match after 3 passes (last filter '1'), number left as rewritten so far"},
        {"one rule that grows the number", {"'7',0,'77'"}, "70", "7770",
         "callcalculation: filters still match after 2 passes (last filter '7'), number left as rewritten so far"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the single line expected is this case's own.
        host.Lines.clear();
        SetFilters(c.filters);
        const TCallResult result = Calculate(0, c.number, xtime(true), 60);
        EXPECT_EQ(result.Number, c.left) << c.name;
        ASSERT_EQ(host.Lines.size(), 1u) << c.name;
        EXPECT_EQ(host.Lines[0].first, 4) << c.name;
        EXPECT_EQ(host.Lines[0].second, c.line) << c.name;
        // The call is still priced, by the default distance zone.
        EXPECT_EQ(result.DistanceZone, "Default") << c.name;
    }
}
