/*
 * Checks how the in-house store merges a guest's flags XML with an update: which codes count as
 * changed, how the stored flags are rewritten, when the display name is rebuilt from the template,
 * and how AR and DP reach their columns. Each test seeds reservation 10 of client 1 through Start,
 * applies updates with Update, and uses Row to check that the store's view matches the table.
 * Every case runs once with the cache off and once with it on.
 */
#include <gtest/gtest.h>

#include <string>

#include "gwybase/src/project/sqlite/inhouse_fixture.h"

namespace {

// Each case runs with the caches off and on.
class TSQLInhouseFlagsTest : public TInhouseFixture, public testing::WithParamInterface<bool> {
protected:
    // Inserts the guest with the display name "old" and sets the template before the cache setting
    // is applied, so the name shows whether a rebuild happened.
    void Start(const std::string& flags, const std::string& pattern = "$NA $FN")
    {
        AddGuest({.ResNo = 10, .Flags = flags, .DisplayName = "old"});
        store.SetGuestNameTemplate(pattern);
        store.EnableCache(GetParam());
    }

    xstring Update(const std::string& flags)
    {
        TFlagsXml update(flags);
        // Returns the changed codes joined by '|' in update order, or "" when nothing changed.
        return store.UpdateGuestFlags(1, 10, update);
    }

    // The stored flags, display name, arrival and departure, from the row; the store
    // must hand back the same flags and name.
    std::string Row()
    {
        TFlagsXml flags;
        xstring name;
        EXPECT_TRUE(store.GetGuestFlags(1, 10, flags));
        EXPECT_TRUE(store.GetDisplayName(1, 10, name));
        EXPECT_EQ(flags.ToString(), TFlagsXml(Guest(10, "Flags")).ToString());
        EXPECT_EQ(name, Guest(10, "DisplayName"));
        return Guest(10, "Flags || '|' || DisplayName || '|' || ifnull(Arrival,'-') || '|' || ifnull(Departure,'-')");
    }
};

} // namespace

TEST_P(TSQLInhouseFlagsTest, EqualFlagsChangeNothing)
{
    // BC 0, CD 0 and an empty ND are not reported when they are equal.
    const std::string flags = "<Flags><NA>Smith</NA><BC>0</BC><CD>0</CD><ND></ND></Flags>";
    Start(flags);
    EXPECT_EQ(Update(flags), "");
    // Sending a subset of the stored codes changes nothing either; absent codes are not treated as
    // removed.
    EXPECT_EQ(Update("<Flags><NA>Smith</NA></Flags>"), "");
    EXPECT_EQ(Row(), flags + "|old|-|-");
}

TEST_P(TSQLInhouseFlagsTest, ChangedCodeOfTheTemplateRebuildsTheName)
{
    Start("<Flags><NA>Smith</NA><FN>John</FN><XY>1</XY></Flags>");
    // NA is used by "$NA $FN", so the name becomes "Jones John". FN is equal and is not reported.
    EXPECT_EQ(Update("<Flags><NA>Jones</NA><FN>John</FN></Flags>"), "NA");
    // A changed code is taken out and appended after the untouched ones, so NA moves behind XY.
    EXPECT_EQ(Row(), "<Flags><FN>John</FN><XY>1</XY><NA>Jones</NA></Flags>|Jones John|-|-");
    // A code the template does not use leaves the name.
    EXPECT_EQ(Update("<Flags><XY>2</XY></Flags>"), "XY");
    EXPECT_EQ(Row(), "<Flags><FN>John</FN><NA>Jones</NA><XY>2</XY></Flags>|Jones John|-|-");
    // Two template codes change: one rebuild with both.
    EXPECT_EQ(Update("<Flags><FN>Ann</FN><NA>O'Neil</NA></Flags>"), "FN|NA");
    // The quote is escaped in the XML but kept literal in the display name.
    EXPECT_EQ(Row(), "<Flags><XY>2</XY><FN>Ann</FN><NA>O&apos;Neil</NA></Flags>|O'Neil Ann|-|-");
}

TEST_P(TSQLInhouseFlagsTest, ArrivalAndDepartureColumns)
{
    Start("<Flags><AR>20260101</AR></Flags>");
    // AR and DP are written to Arrival and Departure as integers, as well as into the flags.
    EXPECT_EQ(Update("<Flags><AR>20261212</AR><DP>20261215</DP></Flags>"), "AR|DP");
    EXPECT_EQ(Row(), "<Flags><AR>20261212</AR><DP>20261215</DP></Flags>|old|20261212|20261215");
    EXPECT_EQ(Guest(10, "typeof(Arrival)"), "integer");
    // A changed AR with an empty text writes the flags only.
    EXPECT_EQ(Update("<Flags><AR></AR></Flags>"), "AR");
    // An empty AR is written as <AR/> and moved to the end, while Arrival keeps 20261212.
    EXPECT_EQ(Row(), "<Flags><DP>20261215</DP><AR/></Flags>|old|20261212|20261215");
}

TEST_P(TSQLInhouseFlagsTest, ArrivalTextIsNoSql)
{
    Start("");
    // The text is bound as one value, so it lands verbatim in Arrival and leaves Departure and
    // DisplayName untouched.
    EXPECT_EQ(Update("<Flags><AR>1,Departure=7,DisplayName='x'</AR></Flags>"), "AR");
    EXPECT_EQ(Guest(10, "ifnull(Departure,'-') || '|' || DisplayName"), "-|old");
    EXPECT_EQ(Guest(10, "Arrival"), "1,Departure=7,DisplayName='x'");
}

TEST_P(TSQLInhouseFlagsTest, CodesChangedWhenEqual)
{
    struct TCase {
        const char* stored;
        const char* update;
        const char* changed;
    };
    // Each case is stored flags, update and the codes reported. BC 1, any CD and any ND are
    // reported even when equal, but BC 0 is not. An empty ND or XY that was absent before is not
    // reported, while an empty BC is.
    const TCase cases[] = {
        {"<Flags><BC>1</BC></Flags>", "<Flags><BC>1</BC></Flags>", "BC"},
        {"<Flags><BC>0</BC></Flags>", "<Flags><BC>0</BC></Flags>", ""},
        {"<Flags><CD>x</CD></Flags>", "<Flags><CD>x</CD></Flags>", "CD"},
        {"<Flags><ND>20260101</ND></Flags>", "<Flags><ND>20260101</ND></Flags>", "ND"},
        {"<Flags/>", "<Flags><ND/></Flags>", ""},
        {"<Flags/>", "<Flags><XY/></Flags>", ""},
        {"<Flags/>", "<Flags><BC/></Flags>", "BC"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.update);
        // Each case starts from one fresh guest row.
        Exec("DELETE FROM 'Guests';");
        Start(c.stored);
        EXPECT_EQ(Update(c.update), c.changed);
    }
    // An empty BC absent before is added with its empty text.
    EXPECT_EQ(Guest(10, "Flags"), "<Flags><BC/></Flags>");
}

TEST_P(TSQLInhouseFlagsTest, ListsComparedAndReplacedWhole)
{
    Start("<Flags><GF><GF>a</GF><GF>b</GF></GF><NA>x</NA></Flags>", "$GF");
    // Lists compare element by element, so the same order counts as unchanged. A reordered GF and
    // a new RF are both reported; GF is replaced whole and RF is appended.
    EXPECT_EQ(Update("<Flags><GF><GF>a</GF><GF>b</GF></GF></Flags>"), "");
    EXPECT_EQ(Update("<Flags><GF><GF>b</GF><GF>a</GF></GF><RF><RF>r</RF></RF></Flags>"), "GF|RF");
    EXPECT_EQ(Row(), "<Flags><NA>x</NA><GF><GF>b</GF><GF>a</GF></GF><RF><RF>r</RF></RF></Flags>|old|-|-");
}

TEST_P(TSQLInhouseFlagsTest, StoredOnlyCodesStayAndUnknownReservationsGiveNothing)
{
    Start("<Flags><NA>Smith</NA><KE>1</KE></Flags>");
    // KE is absent from the update and stays in the row. With no FN the template gives just
    // "Brown".
    EXPECT_EQ(Update("<Flags><NA>Brown</NA></Flags>"), "NA");
    EXPECT_EQ(Row(), "<Flags><KE>1</KE><NA>Brown</NA></Flags>|Brown|-|-");
    TFlagsXml update("<Flags><NA>Other</NA></Flags>");
    // Unknown reservation 11, client 0, reservation 0 and a fourth argument of true all return ""
    // and leave the name alone.
    EXPECT_EQ(store.UpdateGuestFlags(1, 11, update), "");
    EXPECT_EQ(store.UpdateGuestFlags(0, 10, update), "");
    EXPECT_EQ(store.UpdateGuestFlags(1, 0, update), "");
    EXPECT_EQ(store.UpdateGuestFlags(1, 10, update, true), "");
    EXPECT_EQ(Guest(10, "DisplayName"), "Brown");
}

TEST_P(TSQLInhouseFlagsTest, DisplayNamesRebuiltForEveryReservation)
{
    // Starts with an empty template. Guest 11 is departed and guest 0 has reservation number 0.
    Start("<Flags><NA>It's</NA></Flags>", "");
    AddGuest({.ResNo = 11, .CheckOut = 1, .Flags = "<Flags><NA>Gone</NA></Flags>", .DisplayName = "x"});
    AddGuest({.ResNo = 0, .Flags = "<Flags><NA>Zero</NA></Flags>", .DisplayName = "zero"});
    // Called again so the cache setting applies after the two extra guests exist.
    store.EnableCache(GetParam());
    // An empty template does nothing.
    store.UpdateDisplayNames();
    EXPECT_EQ(Guest(10, "DisplayName"), "old");
    store.SetGuestNameTemplate("$NA ($RN)");
    // $RN expands to the reservation number. Departed guest 11 is rebuilt too, but reservation 0
    // is not.
    store.UpdateDisplayNames();
    EXPECT_EQ(Row(), "<Flags><NA>It's</NA></Flags>|It's (10)|-|-");
    EXPECT_EQ(Guest(11, "DisplayName"), "Gone (11)");
    EXPECT_EQ(Guest(0, "DisplayName"), "zero");
}

// Only a marked flag keeps the value it had before its change, in the row and in the change.
TEST_P(TSQLInhouseFlagsTest, MarkedFlagsKeepTheirPreviousValue)
{
    Start("<Flags><NA>Smith</NA><FN>John</FN></Flags>");
    store.SetMarkedFlags({"NA"});
    TFlagsXml update("<Flags><NA>Jones</NA><FN>Jim</FN></Flags>");
    // Both codes changed and are reported in update order.
    EXPECT_EQ(store.UpdateGuestFlags(1, 10, update), "NA|FN");
    const std::string row = Row();
    EXPECT_NE(row.find("<PREVIOUS_NA>Smith</PREVIOUS_NA>"), std::string::npos) << row;
    EXPECT_EQ(row.find("PREVIOUS_FN"), std::string::npos) << row;
    // The previous value is also written into the update object passed in.
    EXPECT_NE(update.ToString().find("<PREVIOUS_NA>Smith</PREVIOUS_NA>"), std::string::npos) << update.ToString();

    // With no marked codes, no PREVIOUS_ element is added.
    store.SetMarkedFlags({});
    TFlagsXml again("<Flags><NA>Brown</NA></Flags>");
    EXPECT_EQ(store.UpdateGuestFlags(1, 10, again), "NA");
    EXPECT_EQ(again.ToString().find("PREVIOUS_"), std::string::npos) << again.ToString();
}

INSTANTIATE_TEST_SUITE_P(CacheOffOn, TSQLInhouseFlagsTest, testing::Bool());

TEST(TSQLInhouseFlagsNeutralTest, NoConnection)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // Built with a null second argument: updates return "", while the template setting is still
    // kept.
    TSQLInhouseState store(&master, nullptr);
    store.SetGuestNameTemplate("$NA");
    TFlagsXml update("<Flags><NA>x</NA></Flags>");
    EXPECT_EQ(store.UpdateGuestFlags(1, 1, update), "");
    store.UpdateDisplayNames();
    EXPECT_EQ(store.GetGuestNameTemplate(), "$NA");
}
