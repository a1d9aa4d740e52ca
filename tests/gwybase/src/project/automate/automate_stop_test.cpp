// The stop bound: once an automate is told to stop, no state it enters waits longer than the
// bound, whatever answer arrives after the stop, and its order ends as kept.
#include <regex>

#include "gwybase/src/project/automate/automate_fixture.h"

#include "generic/xml/xsoap.h"

namespace {

constexpr int32_t kDay = 86400000;

std::string StopCaseEnvelope(const std::string& body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
           "</soapenv:Body></soapenv:Envelope>";
}

// An answer that reaches the automate after the stop, and the long wait it would start.
struct TLateAnswer {
    const char* Name;
    std::string Document;
};

const TLateAnswer kLateAnswers[] = {
    // Its handler moves on to a state of a day.
    {"ResultMovesToALongState", StopCaseEnvelope("<Ok/>")},
    // The PMS is busy: the state is entered again for 50 s to 340 s.
    {"BusyFaultRestartsTheState",
     StopCaseEnvelope("<soapenv:Fault><faultcode>99999</faultcode><faultstring>busy</faultstring></soapenv:Fault>")},
};

void PrintTo(const TLateAnswer& answer, std::ostream* out)
{
    *out << answer.Name;
}

// The time-out of every state change among the lines; -1 for INFINITE.
std::vector<int64_t> StateTimeouts(const std::vector<std::string>& lines)
{
    static const std::regex timeout(" - timeout: (INFINITE|(\\d+)ms)");
    std::vector<int64_t> found;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, timeout))
            found.push_back(match[2].matched ? std::stoll(match[2].str()) : -1);
    }
    return found;
}

class TAutomateStopBoundTest : public TAutomateTest, public testing::WithParamInterface<TLateAnswer> {};

TEST_P(TAutomateStopBoundTest, AnswerAfterTheStopMovesNoStatePastTheBoundAndTheOrderIsKept)
{
    // Unscaled: the answer comes well within the 2 s of the bound on a loaded machine, and the
    // states it starts last far longer than any wait of the test.
    platform::SetTimeScale(1);
    Make([](TTestAutomate& a) {
        a.AnswerTimeout = kDay;
        a.OnInit = [](TTestAutomate& self) { self.AddState("next step"); };
        a.OnAnswer = [](TTestAutomate& self) { self.ChangeState("next step", kDay); };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    // The state the handler enters before the stop: its line comes after the entry.
    ASSERT_TRUE(automateHost.WaitForLine("change state to 'wait answer'"));
    const size_t before = automateHost.LinesWith("change state to").size();
    // Told to stop without waiting; the thread takes the stop before the answer comes.
    EXPECT_FALSE(automate->Stop(0));
    ASSERT_TRUE(WaitFor([&] { return automate->GetStateTimeout() <= TAutomate::kStopStateTimeout; }));
    XSOAP answer(GetParam().Document);
    automate->ReceivePacket(&answer);
    ASSERT_TRUE(WaitFor([&] { return automateHost.LinesWith("change state to").size() > before; }));

    const std::vector<std::string> changes = automateHost.LinesWith("change state to");
    const std::vector<int64_t> timeouts =
        StateTimeouts(std::vector<std::string>(changes.begin() + static_cast<std::ptrdiff_t>(before), changes.end()));
    ASSERT_FALSE(timeouts.empty());
    for (const int64_t timeout : timeouts) {
        EXPECT_GE(timeout, 0);
        EXPECT_LE(timeout, TAutomate::kStopStateTimeout);
    }
    // It ends with the stop bound, the order still its own and open for the next start.
    EXPECT_TRUE(automate->GetStoppedEvent().Wait(kTestPatienceMs));
    EXPECT_EQ(automate->GetMessageRef(), ref);
    EXPECT_TRUE(IsOpen(ref));
    EXPECT_TRUE(automateHost.Emergencies().empty());
}

INSTANTIATE_TEST_SUITE_P(LateAnswers, TAutomateStopBoundTest, testing::ValuesIn(kLateAnswers),
                         [](const testing::TestParamInfo<TLateAnswer>& info) { return info.param.Name; });

} // namespace
