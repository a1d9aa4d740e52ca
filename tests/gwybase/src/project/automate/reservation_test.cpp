/*
 * Tests the plain record types of the automate. It covers TReservationData defaults, copying and
 * assignment, which leave State out, and its flag copying. It also covers TExtension::Set,
 * TWakeupCall::Clear, the defaults of TPostedItem and TCallPricing, and how AddColumn pads and
 * cuts. Filled sets every reservation field to a value that differs from its default.
 * ExpectSameData compares everything except State, so the copy tests can check State on its own.
 */
#include "project/automate/reservation.h"

#include <gtest/gtest.h>

#include <vector>

#include "project/automate/addcolumn.h"
#include "project/automate/callpricing.h"
#include "project/automate/extension.h"
#include "project/automate/posteditem.h"
#include "project/automate/wakeupcall.h"

namespace {

// State is set as well, so a copy that shows State -1 proves State was not taken over.
TReservationData Filled()
{
    TReservationData data("<Flags><RN>42</RN><AD>Mr</AD></Flags>");
    data.ResNo = 42;
    data.Client = 3;
    data.State = 5;
    data.Sequence = 2;
    data.RoomName = "101";
    data.DisplayName = "Smith";
    data.CheckedIn = true;
    data.Master = true;
    data.WakeTries = 1;
    data.WakeNumber = 9;
    data.WakeUpTime = xtime(int64_t{123456789});
    data.Caller = 7;
    return data;
}

// State is left out on purpose; the callers check it on its own.
void ExpectSameData(const TReservationData& a, const TReservationData& b)
{
    EXPECT_EQ(a.ResNo, b.ResNo);
    EXPECT_EQ(a.Client, b.Client);
    EXPECT_EQ(a.Sequence, b.Sequence);
    EXPECT_EQ(a.RoomName, b.RoomName);
    EXPECT_EQ(a.DisplayName, b.DisplayName);
    EXPECT_EQ(a.CheckedIn, b.CheckedIn);
    EXPECT_EQ(a.Master, b.Master);
    EXPECT_EQ(a.WakeTries, b.WakeTries);
    EXPECT_EQ(a.WakeNumber, b.WakeNumber);
    EXPECT_EQ(a.WakeUpTime.value, b.WakeUpTime.value);
    EXPECT_EQ(a.Caller, b.Caller);
    EXPECT_EQ(a.Flags.ToString(), b.Flags.ToString());
}

TEST(TReservationDataRecord, Defaults)
{
    const TReservationData data;
    EXPECT_EQ(data.ResNo, 0u);
    EXPECT_EQ(data.Client, 0);
    EXPECT_EQ(data.State, -1);
    EXPECT_EQ(data.Sequence, 0);
    EXPECT_EQ(data.RoomName, "");
    EXPECT_EQ(data.DisplayName, "");
    EXPECT_FALSE(data.CheckedIn);
    EXPECT_FALSE(data.Master);
    EXPECT_EQ(data.WakeTries, 0);
    EXPECT_EQ(data.WakeNumber, 0);
    EXPECT_FALSE(data.WakeUpTime.IsValid());
    EXPECT_EQ(data.Caller, 0);
    EXPECT_EQ(data.Flags.ToString(), "");
    // A copy of a default record gets the root Flags on its first write.
    TReservationData flags = data;
    flags.Flags.AddText("RN", "1");
    EXPECT_EQ(flags.Flags.ToString(), "<Flags><RN>1</RN></Flags>");

    // The third argument becomes Sequence, and State starts at -1 here too.
    const TReservation listed(7, 2, 3);
    EXPECT_EQ(listed.State, -1);
    EXPECT_EQ(listed.Sequence, 3);
}

TEST(TReservationDataRecord, CopyTakesEverythingButState)
{
    const TReservationData source = Filled();
    const TReservationData copy(source);
    // The copy constructor leaves State at -1 even though the source holds 5.
    EXPECT_EQ(copy.State, -1);
    ExpectSameData(copy, source);
    EXPECT_EQ(copy.Flags.GetText("AD"), "Mr");

    TReservationData target;
    target.State = 2;
    target = source;
    // Assignment keeps the target's own State, 2 here, and takes every other field.
    EXPECT_EQ(target.State, 2);
    ExpectSameData(target, source);
}

TEST(TReservationDataRecord, SelfAssignmentChangesNothing)
{
    TReservationData data = Filled();
    data.State = 5;
    TReservationData& alias = data;
    // Assigning through an alias to itself, and CopyFlags of its own Flags, must leave State and
    // the flags intact.
    data = alias;
    EXPECT_EQ(data.State, 5);
    EXPECT_EQ(data.Flags.ToString(), "<Flags><RN>42</RN><AD>Mr</AD></Flags>");
    data.CopyFlags(data.Flags);
    EXPECT_EQ(data.Flags.GetText("RN"), "42");
}

TEST(TReservationDataRecord, EmptyOrInvalidFlagsGiveAnEmptyDocument)
{
    // Whether the source flags are empty, unclosed or have a trailing fragment, the target gets an
    // empty document. Unlike an invalid TFlagsXml, it accepts a write under Flags without Clear.
    for (const char* text : {"", "<Flags><RN>1</RN>", "<Flags><RN>1</RN></Flags><x"}) {
        TReservationData target = Filled();
        const TReservationData source{xstring(text)};
        target = source;
        EXPECT_EQ(target.Flags.ToString(), "") << text;
        target.Flags.AddText("RM", "1");
        EXPECT_EQ(target.Flags.ToString(), "<Flags><RM>1</RM></Flags>") << text;
    }
}

TEST(TReservationDataRecord, CopyFlagsKeepsTheRememberedRoot)
{
    TReservationData data;
    const TFlagsXml other("<Guest><LN>Doe</LN></Guest>");
    // CopyFlags takes the other document with its root Guest for printing.
    data.CopyFlags(other);
    EXPECT_EQ(data.Flags.ToString(), "<Guest><LN>Doe</LN></Guest>");
    // reads still go under the remembered root "Flags"
    EXPECT_EQ(data.Flags.GetText("LN"), "");
}

TEST(TExtensionRecord, SetTakesGroupsBeforeSwitchAndLamp)
{
    TExtension extension;
    EXPECT_EQ(extension.Extension, "");
    EXPECT_FALSE(extension.Wakeup || extension.Switch || extension.Lamp);
    EXPECT_EQ(extension.Groups, 0);
    EXPECT_EQ(extension.CCT, 0);
    // The argument order is extension, wakeup, groups, switch, lamp and CCT: true, 12, false,
    // true, 3 land in Wakeup, Groups, Switch, Lamp and CCT.
    extension.Set("4711", true, 12, false, true, 3);
    EXPECT_EQ(extension.Extension, "4711");
    EXPECT_TRUE(extension.Wakeup);
    EXPECT_FALSE(extension.Switch);
    EXPECT_TRUE(extension.Lamp);
    EXPECT_EQ(extension.Groups, 12);
    EXPECT_EQ(extension.CCT, 3);
    TExtension copy;
    copy = extension;
    EXPECT_EQ(copy.Extension, "4711");
    EXPECT_EQ(copy.Groups, 12);
    EXPECT_TRUE(copy.Lamp);
}

TEST(TWakeupCallRecord, ClearGivesANewRecord)
{
    TWakeupCall call;
    EXPECT_FALSE(call.WakeUpTime.IsValid());
    call.Client = 1;
    call.WakeTries = 2;
    call.ResNo = 3;
    call.WakeNumber = 4;
    call.WakeUpTime = xtime(int64_t{99});
    // After Clear every field equals that of a new record, and the wake-up time is invalid again.
    call.Clear();
    const TWakeupCall fresh;
    EXPECT_EQ(call.Client, fresh.Client);
    EXPECT_EQ(call.WakeTries, fresh.WakeTries);
    EXPECT_EQ(call.ResNo, fresh.ResNo);
    EXPECT_EQ(call.WakeNumber, fresh.WakeNumber);
    EXPECT_EQ(call.WakeUpTime.value, fresh.WakeUpTime.value);
    EXPECT_FALSE(call.WakeUpTime.IsValid());
}

TEST(TPostedItemRecord, Defaults)
{
    const TPostedItem item;
    EXPECT_FALSE(item.Marked);
    // A default Total has value 0 and 0 places.
    EXPECT_EQ(item.Total.value, 0.0);
    EXPECT_EQ(item.Total.places, 0u);
    EXPECT_EQ(item.Quantity, 0);
    EXPECT_EQ(item.HalvikRef, 0);
    EXPECT_FALSE(xtime(item.TimeStamp).IsValid());
    EXPECT_EQ(item.Command, "");
}

TEST(TCallPricingRecord, Defaults)
{
    const TCallPricing pricing;
    EXPECT_TRUE(pricing.ChargeUnits.empty());
    EXPECT_TRUE(pricing.Charges.empty());
    EXPECT_EQ(pricing.DistanceZone, "");
    EXPECT_EQ(pricing.TimeZone, "");
    EXPECT_EQ(pricing.TimeUnits, 0);
    EXPECT_EQ(pricing.BaseCharge.value, 0.0);
    EXPECT_EQ(pricing.BaseCharge.places, 0u);
}

// One row: the input text, the width, the fill character, whether padding goes at the end, and the
// expected column.
struct ColumnCase {
    const char* text;
    uint32_t width;
    char fill;
    bool atEnd;
    const char* column;
};

class AddColumnTable : public testing::TestWithParam<ColumnCase> {};

// AddColumn changes text in place and appends the result after the existing entry. Shorter text is
// padded with fill, at the end or the front; longer text keeps its first width characters whatever
// atEnd says. For example, "abcdef" at width 4 gives "abcd", and width 0 gives an empty column.
TEST_P(AddColumnTable, PadsOrCutsInPlaceAndAppends)
{
    std::vector<xstring> columns{"first"};
    xstring text = GetParam().text;
    AddColumn(columns, text, GetParam().width, GetParam().fill, GetParam().atEnd);
    EXPECT_EQ(text, GetParam().column);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1], GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(Table, AddColumnTable,
                         testing::Values(ColumnCase{"abc", 5, '.', true, "abc.."},
                                         ColumnCase{"abc", 5, '0', false, "00abc"},
                                         ColumnCase{"abcdef", 4, ' ', true, "abcd"},
                                         ColumnCase{"abcdef", 4, ' ', false, "abcd"},
                                         ColumnCase{"abc", 3, ' ', false, "abc"},
                                         ColumnCase{"", 2, '-', true, "--"}, ColumnCase{"x", 0, ' ', true, ""}));

} // namespace
