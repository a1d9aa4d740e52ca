// The registered command flags.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

// Counts the entries of a comma-separated list: empty text gives 0, otherwise the commas plus one,
// so "AD,RN" gives 2.
size_t Count(const std::string& list)
{
    return list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + 1;
}

TEST_F(TDispatcherTest, SuppressedFlagsAreLeftOutOfTheFullList)
{
    // The disabled names are given in lower case and split by "|", yet GF and RN are missing
    // below, so they match regardless of case; the 90 flags of the full list less these 2 leave
    // the 88 counted.
    config->SetValue("Config", "DisabledFlags", "gf|rn");
    Dispatcher().Init();
    // An empty list registers the full list less the disabled flags.
    dispatcher->RegisterFlags("");
    const std::string list = dispatcher->GetFlagList();
    EXPECT_EQ(Count(list), 88u);
    // rfind from position 0 tests only for a prefix, so the registered list starts with these four
    // names in this order.
    EXPECT_EQ(list.rfind("#A,#B,#M,AB,", 0), 0u);
    EXPECT_FALSE(dispatcher->IsFlagRegistered("GF"));
    EXPECT_FALSE(dispatcher->IsFlagRegistered("RN"));
    EXPECT_TRUE(dispatcher->IsFlagRegistered("GP1"));
    EXPECT_FALSE(dispatcher->IsFlagRegistered(""));
}

// List is the text given to RegisterFlags; Registered and Marked are the expected comma lists,
// Marked holding the names given with a leading "+"; Warnings are the expected "configured flag"
// log lines, in order.
struct TFlagCase {
    const char* List;
    const char* Registered;
    const char* Marked;
    std::vector<std::string> Warnings;
};

class TRegisterFlagsTest : public TDispatcherTest, public testing::WithParamInterface<TFlagCase> {};

TEST_P(TRegisterFlagsTest, RegistersTheList)
{
    Dispatcher().Init();
    dispatcher->RegisterFlags(GetParam().List);
    // The registered list comes out sorted and without duplicates: "RN,AD,RN" gives "AD,RN" and a
    // warning for the second RN.
    EXPECT_EQ(dispatcher->GetFlagList(), GetParam().Registered);
    EXPECT_EQ(dispatcher->GetMarkedFlagList(), GetParam().Marked);
    EXPECT_EQ(instance.Matching("^configured flag"), GetParam().Warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TRegisterFlagsTest,
    testing::Values(TFlagCase{"AD", "AD", "", {}},
                    TFlagCase{"RN,AD,RN", "AD,RN", "", {"configured flag 'RN' already registered"}},
                    TFlagCase{"+RN,AD", "AD,RN", "RN", {}},
                    TFlagCase{
                        "XY,GS", "", "", {"configured flag 'XY' not supported", "configured flag 'GS' not supported"}},
                    // Any piece of the full list text passes, as the list is searched as
                    // text.
                    TFlagCase{"P1", "P1", "", {}},
                    // A lone "+" is no flag: nothing registered, no leading ",".
                    TFlagCase{"+,LN", "LN", "", {}}, TFlagCase{"+GP,+AD", "AD,GP", "AD,GP", {}}));

TEST_F(TDispatcherTest, MarkedFlagsGoToTheInhouseStoreAtInit)
{
    class TMarkingDispatcher : public TTestDispatcher {
    public:
        using TTestDispatcher::TTestDispatcher;
        ~TMarkingDispatcher() override { StopAutomates(); }
        // RN and LN carry a "+", so Init hands them, sorted, to the instance's marked list while
        // AD stays unmarked.
        void RegisterProjectFlags() override { RegisterFlags("+RN,AD,+LN"); }
    };
    TMarkingDispatcher marking(&instance, board);
    ASSERT_TRUE(marking.Init());
    EXPECT_EQ(instance.Marked(), (std::vector<xstring>{"LN", "RN"}));
    // LevelOf gives -1 for a line never logged, so the warning comes only from the RegisterFlag
    // call below, at level 4.
    EXPECT_EQ(instance.LevelOf("configured flag 'XY' not supported"), -1);
    marking.RegisterFlag("XY");
    EXPECT_EQ(instance.LevelOf("configured flag 'XY' not supported"), 4);
}

TEST_F(TDispatcherTest, FlagsAreOnlyRegisteredAfterInit)
{
    // Without Init the call registers nothing.
    Dispatcher().RegisterFlags("AD");
    EXPECT_EQ(dispatcher->GetFlagList(), "");
}

TEST_F(TDispatcherTest, TestFlagValues)
{
    Dispatcher().Init();
    const std::string date = dispatcher->GetTestFlagValue("WT");
    // The WT value is twelve digits: "20", six more digits, then "1200"; AR gives the same text.
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(20\d{6}1200)"))) << date;
    EXPECT_EQ(dispatcher->GetTestFlagValue("AR"), date);
    EXPECT_EQ(dispatcher->GetTestFlagValue("AD"), "Herr");
    EXPECT_EQ(dispatcher->GetTestFlagValue("RR"), "Room Rate only");
    EXPECT_EQ(dispatcher->GetTestFlagValue("PC"), "1");
    // RM has no test value, and the look-up is case-sensitive, so "ad" finds nothing.
    EXPECT_EQ(dispatcher->GetTestFlagValue("RM"), "");
    EXPECT_EQ(dispatcher->GetTestFlagValue("ad"), "");
}

TEST(CommandFlagLists, HoldNinetyAndThirtyFlags)
{
    EXPECT_EQ(Count(TDispatcher::FullFlagList()), 90u);
    EXPECT_EQ(Count(TDispatcher::SuppressibleFlagList()), 30u);
}

} // namespace
