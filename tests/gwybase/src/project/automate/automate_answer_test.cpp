// PMS answers: fault codes, busy faults with their back-off, fault documents and
// characters that XML does not allow.
#include "gwybase/src/project/automate/automate_fixture.h"

#include "generic/xml/xsoap.h"
#include "project/automate/answer_text.h"

namespace {

std::string Envelope(const std::string& body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
           "</soapenv:Body></soapenv:Envelope>";
}

std::string Fault(const std::string& code, const std::string& text)
{
    return Envelope("<soapenv:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                    "</faultstring></soapenv:Fault>");
}

struct TCodeCase {
    const char* Text;
    int32_t Code;
};

} // namespace

TEST(AnswerTextTest, FaultCodeIsReadLikeAtoi)
{
    const TCodeCase cases[] = {
        {"99990", 99990},   {"  \t\r\n\v\b12", 12}, {"+7", 7},         {"-3x", -3},
        {"soap:Client", 0}, {"", 0},                {"\f5", 0},        {"12abc", 12},
        {"99999999999", 2147483647},                {"-99999999999", -2147483647 - 1},
    };
    for (const TCodeCase& c : cases)
        EXPECT_EQ(answer_text::ParseFaultCode(c.Text), c.Code) << c.Text;
}

// The wait runs in whole seconds from 5 to 34, times 1 (99990) up to 10 (99999).
TEST(AnswerTextTest, BusyWaitBounds)
{
    EXPECT_FALSE(answer_text::IsBusyFault(99989));
    EXPECT_FALSE(answer_text::IsBusyFault(100000));
    EXPECT_EQ(answer_text::BusyWait(99990, 0), 5000);
    EXPECT_EQ(answer_text::BusyWait(99990, 29), 34000);
    EXPECT_EQ(answer_text::BusyWait(99990, 30), 5000);
    EXPECT_EQ(answer_text::BusyWait(99999, 0), 50000);
    EXPECT_EQ(answer_text::BusyWait(99999, 0xFFFFFFFFu), (0xFFFFFFFFu % 30 * 1000 + 5000) * 10);
}

TEST(AnswerTextTest, IllegalCharactersAndTheRepair)
{
    EXPECT_FALSE(answer_text::HasIllegalCharacters("a\tb\r\nc &#1;"));
    EXPECT_TRUE(answer_text::HasIllegalCharacters(std::string("a\x01") + "b"));
    EXPECT_TRUE(answer_text::HasIllegalCharacters(std::string("a\0b", 3)));
    EXPECT_EQ(answer_text::RepairIllegalCharacters("<a>x&#1;y&#x1F;\x02</a>"), "<a>x?1;y?x1F;?</a>");
}

struct TIllegalCase {
    const char* Name;      // the element's content as the PMS sent it
    const char* Repaired;  // as the automate's handler reads it
};

class TAutomateIllegalTest : public TAutomateTest, public testing::WithParamInterface<TIllegalCase> {};

// An answer whose call element holds a control character (by reference or raw) is
// repaired and handed on; the line is logged at level 4.
TEST_P(TAutomateIllegalTest, IllegalCharactersAreLoggedAndTheAnswerGoesOn)
{
    std::string name;
    Make([&](TTestAutomate& a) {
        a.OnAnswer = [&](TTestAutomate& self) {
            name = self.Response->Get("\\Reply", "Name");
            self.ChangeToIdleState(0);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    XSOAP answer(Envelope(std::string("<Reply><Name>") + GetParam().Name + "</Name></Reply>"));
    automate->ReceivePacket(&answer);
    // The handler has read the answer once the order is finished.
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
    EXPECT_EQ(automateHost.LevelOf(Line("detected illegal characters")), 4);
    EXPECT_EQ(name, GetParam().Repaired);
}

INSTANTIATE_TEST_SUITE_P(Characters, TAutomateIllegalTest,
                         testing::Values(TIllegalCase{"A&#1;B", "A?B"}, TIllegalCase{"A&#x1F;B", "A?B"},
                                         TIllegalCase{"A\x02" "B", "A?B"}, TIllegalCase{"A&#0;B", "A?B"}));

struct TFaultCase {
    const char* Code;
    const char* Text;
};

class TAutomateFaultTest : public TAutomateTest, public testing::WithParamInterface<TFaultCase> {};

// A SOAP fault becomes a valid Fault document whatever its text holds, and reaches the
// automate's answer handler.
TEST_P(TAutomateFaultTest, FaultDocumentIsValid)
{
    std::string root, code, text;
    Make([&](TTestAutomate& a) {
        a.OnAnswer = [&](TTestAutomate& self) {
            root = self.Response->GetRootName();
            code = self.Response->Get("\\Fault", "faultcode");
            text = self.Response->Get("\\Fault", "faultstring");
            self.ChangeToIdleState(0);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    XSOAP answer(Fault(GetParam().Code, GetParam().Text));
    automate->ReceivePacket(&answer);
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
    EXPECT_EQ(root, "Fault");
    XSOAP sent(Fault(GetParam().Code, GetParam().Text));
    EXPECT_EQ(code, sent.GetFaultCode());
    EXPECT_EQ(text, sent.GetFaultString());
}

INSTANTIATE_TEST_SUITE_P(Faults, TAutomateFaultTest,
                         testing::Values(TFaultCase{"12", "a &amp; b"}, TFaultCase{"99989", "&lt;b&gt; and 'c'"},
                                         TFaultCase{"100000", "plain"}, TFaultCase{" 77", ""}));

// A textual fault code counts as 0: the answer is treated as a normal answer.
TEST_F(TAutomateTest, TextualFaultCodeIsANormalAnswer)
{
    std::string root;
    Make([&](TTestAutomate& a) {
        a.OnAnswer = [&](TTestAutomate& self) {
            root = self.Response->GetRootName();
            self.ChangeToIdleState(0);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    XSOAP answer(Fault("soapenv:Server", "x"));
    automate->ReceivePacket(&answer);
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
    EXPECT_NE(root, "Fault");
}

struct TBusyCase {
    int32_t Code;
    double Scale;
};

class TAutomateBusyTest : public TAutomateTest, public testing::WithParamInterface<TBusyCase> {};

// The busy fault keeps the state with a wait in the range the code gives, leaves the order
// and RetryCount alone, and the order is sent again after the wait.
TEST_P(TAutomateBusyTest, BusyFaultWaitsThenResends)
{
    const TBusyCase& c = GetParam();
    platform::SetTimeScale(c.Scale);
    std::atomic<int32_t> retries{-1};
    Make([&](TTestAutomate& a) {
        a.AnswerTimeout = 120000000;
        a.OnHandle = [&](TTestAutomate& self) {
            retries = self.Retries();
            self.ChangeState("wait answer", self.AnswerTimeout);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    XSOAP answer(Fault(std::to_string(c.Code), "PMS busy"));
    automate->ReceivePacket(&answer);
    EXPECT_EQ(automateHost.LevelOf(Line("halvik reported busy state (PMS busy)")), 4);
    const auto changes = automateHost.LinesWith("change state to 'wait answer'");
    ASSERT_GE(changes.size(), 2u);
    const std::string marker = " - timeout: ";
    const size_t at = changes[1].rfind(marker);
    ASSERT_NE(at, std::string::npos) << changes[1];
    ASSERT_EQ(changes[1].substr(changes[1].size() - 2), "ms");
    const int32_t wait = std::stoi(changes[1].substr(at + marker.size()));
    const int32_t multiplier = c.Code - 99989;
    EXPECT_GE(wait, 5000 * multiplier);
    EXPECT_LE(wait, 34000 * multiplier);
    EXPECT_EQ(wait % (1000 * multiplier), 0);
    ASSERT_TRUE(automate->WaitForEntry("handle", 2, 20000));
    EXPECT_EQ(automate->Journal()[1], "timeout wait answer");
    EXPECT_EQ(retries.load(), 0);
    EXPECT_TRUE(IsOpen(ref));
}

INSTANTIATE_TEST_SUITE_P(Codes, TAutomateBusyTest,
                         testing::Values(TBusyCase{99990, 0.01}, TBusyCase{99995, 0.002}, TBusyCase{99999, 0.001}));

// A busy fault without an order in hand is logged and otherwise ignored.
TEST_F(TAutomateTest, BusyFaultWithoutOrderIsIgnored)
{
    Make();
    XSOAP answer(Fault("99990", ""));
    automate->ReceivePacket(&answer);
    automate->GetUserEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("user"));
    EXPECT_EQ(automate->Journal(), std::vector<std::string>{"user"});
    EXPECT_EQ(automate->GetCurrentState(), TAutomate::STATE_IDLE);
    EXPECT_EQ(automateHost.LinesWith("busy"), std::vector<std::string>{Line("halvik reported busy state")});
    EXPECT_TRUE(automateHost.Emergencies().empty());
}
