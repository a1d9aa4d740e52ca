// Device packets: the base handler and the packet rules of TAutomateEx.
#include "gwybase/src/project/automate/automate_fixture.h"

namespace {

class TRuleAutomate : public TScriptedAutomate<TAutomateEx> {
public:
    using TScriptedAutomate::TScriptedAutomate;
    using TAutomateEx::AddPacketRule;
    // The thread calls virtual hooks: it ends before this object goes.
    ~TRuleAutomate() override { Stop(platform::INFINITE); }
};

std::unique_ptr<TParameters> Values(const std::string& value)
{
    return std::make_unique<TParameters>(std::vector<xstring>{value});
}


class TAutomatePacketTest : public TAutomateTest {
protected:
    using TRules = std::function<void(TRuleAutomate&)>;

    // A rule automate whose Init adds the rules; each rule notes the packet's name and value.
    TRuleAutomate& MakeRules(const TRules& rules)
    {
        ruleAutomate = std::make_unique<TRuleAutomate>(automateHost, std::vector<int32_t>{kAccepted});
        ruleAutomate->OnInit = [rules](TScriptedAutomate<TAutomateEx>& self) {
            rules(static_cast<TRuleAutomate&>(self));
        };
        EXPECT_TRUE(ruleAutomate->Start());
        return *ruleAutomate;
    }

    static TAutomateEx::TPacketHandler Noting(TRuleAutomate& self, const std::string& tag)
    {
        return [&self, tag](TPacketData& packet) {
            const std::string value = packet.Parameters && packet.Parameters->Count() ? (*packet.Parameters->Values)[0] : "";
            self.Note(tag + " " + packet.Name + " " + value);
        };
    }

    void TearDown() override
    {
        ruleAutomate.reset();
        TAutomateTest::TearDown();
    }

    std::unique_ptr<TRuleAutomate> ruleAutomate;
};

// The base handler throws the packets away and finishes the order in hand.
TEST_F(TAutomatePacketTest, BaseHandlerDropsPacketsAndFinishesTheOrder)
{
    Make();
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    {
        scope_lock lock(*automate); // both arrive before the thread can look
        automate->AddPacket("status", Values("1"), 0x00010002);
        automate->AddPacket("status", Values("2"), 0x00010002);
    }
    ASSERT_TRUE(automateHost.WaitForLine("change to"));
    EXPECT_FALSE(IsOpen(ref));
    EXPECT_EQ(automate->CountOf("packets"), 1u);
    EXPECT_EQ(automateHost.LinesWith("change to"), std::vector<std::string>{Line("change to 'idle state'")});
}

// Three packets at once: the first has no rule (logged, dropped), the second runs its
// rule, the third waits for the next round.
TEST_F(TAutomatePacketTest, ThreePacketsOverSuccessiveRounds)
{
    TRuleAutomate& a = MakeRules([](TRuleAutomate& self) {
        self.AddPacketRule("B", Noting(self, "rule"), "");
        self.AddPacketRule("C", Noting(self, "rule"), "");
    });
    {
        scope_lock lock(a); // the three arrive before the thread can look
        a.AddPacket("A", Values("1"), 1);
        a.AddPacket("B", Values("2"), 1);
        a.AddPacket("C", Values("3"), 1);
    }
    ASSERT_TRUE(a.WaitForEntry("rule C 3"));
    EXPECT_EQ(a.Journal(), (std::vector<std::string>{"packets", "rule B 2", "packets", "rule C 3"}));
    EXPECT_EQ(automateHost.LevelOf(Line("no packet rule for 'A' at state 'idle state' defined")), 4);
}

struct TRuleCase {
    const char* State;  // state to enter before the packet arrives
    const char* Packet;
    const char* Expected;  // journal entry, or "" for none
};

class TAutomateRuleTest : public TAutomatePacketTest, public testing::WithParamInterface<TRuleCase> {};

// Two rules for one name, the first only in "wait answer": the state picks the rule; the
// names compare with case.
TEST_P(TAutomateRuleTest, StateAndNameChooseTheRule)
{
    const TRuleCase& c = GetParam();
    TRuleAutomate& a = MakeRules([](TRuleAutomate& self) {
        self.AddPacketRule("key", Noting(self, "own"), "wait answer");
        self.AddPacketRule("key", Noting(self, "any"), "");
    });
    a.OnUser = [&c](TScriptedAutomate<TAutomateEx>& self) { self.ChangeState(c.State, TAutomate::kInfinite); };
    a.GetUserEvent().Set();
    ASSERT_TRUE(a.WaitForEntry("user"));
    a.AddPacket(c.Packet, Values("v"), 1);
    ASSERT_TRUE(a.WaitForEntry("packets"));
    a.GetUserEvent().Set();
    ASSERT_TRUE(a.WaitForEntry("user", 2));
    const std::vector<std::string> journal = a.Journal();
    ASSERT_EQ(journal.size(), std::string(c.Expected).empty() ? 3u : 4u);
    if (journal.size() == 4) {
        EXPECT_EQ(journal[2], c.Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, TAutomateRuleTest,
                         testing::Values(TRuleCase{"wait answer", "key", "own key v"},
                                         TRuleCase{"delay", "key", "any key v"},
                                         TRuleCase{"wait answer", "KEY", ""}));

// Woken without packets, the rule handler ends the work with the cleanup reason.
TEST_F(TAutomatePacketTest, NoPacketEndsTheWorkWithCleanup)
{
    TRuleAutomate& a = MakeRules([](TRuleAutomate&) {});
    a.Event(TAutomate::EVENT_PACKET).Set();
    ASSERT_TRUE(automateHost.WaitForLine("change to 'idle state' (cleanup)"));
}

TEST_F(TAutomatePacketTest, RuleForUnknownStateThrows)
{
    MakeRules([](TRuleAutomate& self) {
        try {
            self.AddPacketRule("x", [](TPacketData&) {}, "no such state");
        } catch (const TMyException& error) {
            self.Note(error.Message());
        }
    });
    EXPECT_EQ(ruleAutomate->Journal(),
              std::vector<std::string>{"AddPacketRule -> add rule for unknown state 'no such state'"});
}

} // namespace
