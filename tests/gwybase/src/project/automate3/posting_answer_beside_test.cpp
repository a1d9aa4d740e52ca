// The PMS answers a posting while the automate's thread is held off by its lock, with a
// wake-up set beside the answer or after the wait of its state timed out: the POS posting
// automate and the guest charge automate take the answer and book the sale once.
#include "gwybase/src/project/automate3/posting_automate_fixture.h"
#include "generic/xml/xsoap.h"
#include "project/automate3/charge_posting_automate.h"

namespace {

struct TBesideCase {
    const char* Name;
    int32_t Automate;
    bool TimedOut;
};

// 33 posts a till's line, 34 a till's line to a guest, 32 a charge to a guest.
const TBesideCase kCases[] = {
    {"PosPostingWakeUp", 33, false},   {"PosPostingTimeOut", 33, true},   {"PosGuestPostingWakeUp", 34, false},
    {"PosGuestPostingTimeOut", 34, true}, {"GuestChargeWakeUp", 32, false}, {"GuestChargeTimeOut", 32, true},
};

// Names the case in a failure's message.
void PrintTo(const TBesideCase& test, std::ostream* out)
{
    *out << test.Name;
}

constexpr char kTan[] = "4001";

class TAnswerBesideTest : public TPostingAutomateTest, public testing::WithParamInterface<TBesideCase> {
protected:
    TAutomate& MakeAutomate(int32_t number)
    {
        if (number == 32)
            return Make<TSimplePostingAutomate>(32, 1);
        return Make<TPosPostingAutomate>(number, 1);
    }
    int32_t Sale(int32_t number)
    {
        if (number != 32)
            return Order(number, std::string("<Flags><GR>900</GR><TN>") + kTan + "</TN><PG>7</PG><WP>10,00</WP></Flags>",
                         number == 34 ? 4711 : 0);
        return Queue().Append(20, 32, 1, 1, 0, std::string("<Flags><TN>") + kTan + "</TN><WP>7,50</WP></Flags>", "",
                              4711, 0, 0);
    }
};

TEST_P(TAnswerBesideTest, TheAwaitedAnswerIsTakenBeforeAWakeUpOrTimeOutAndTheSaleBooked)
{
    const TBesideCase& test = GetParam();
    // Played out: the answer time-out of the posting state (and of the link), long enough
    // for the test to see the wait begin.
    if (test.TimedOut)
        platform::SetTimeScale(0.03);
    TAutomate& automate = MakeAutomate(test.Automate);
    // The PMS books the charge and leaves the answer to the test.
    Json::Value silent = TPmsPeer::Message("mode");
    silent["action"] = "PostCharge";
    silent["mode"] = "book:silent";
    peer->Command(silent);
    const int32_t ref = Sale(test.Automate);
    ASSERT_TRUE(Drive([&] {
        return automate.GetStateNameNow() == "Posting enquiry sent" && peer->Count("PostCharge") == 1 &&
               automate.GetUserEvent().WaitAnyWaiters() == 1;
    })) << halvikHost.AllLines();

    XSOAP answer("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                 "<PostChargeResult><Ref>5001</Ref></PostChargeResult></soapenv:Body></soapenv:Envelope>");
    {
        scope_lock lock(automate);
        ASSERT_EQ(automate.GetStateNameNow(), "Posting enquiry sent");
        if (test.TimedOut)
            ASSERT_TRUE(WaitFor([&] { return automate.GetUserEvent().WaitAnyWaiters() == 0; }));
        else
            automate.GetWakeEvent().Set();
        automate.ReceiveAnswer(&answer, automate.GetAwaitedRequest());
    }
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << halvikHost.AllLines();
    EXPECT_EQ(services.FailedLines("failed"), 0u);
    EXPECT_EQ(InterfaceErrors(), 0);
    EXPECT_TRUE(automateHost.LinesWith("retry ref").empty());
    EXPECT_EQ(peer->Count("PostCharge"), 1);
    EXPECT_EQ(peer->Command(TPmsPeer::Message("bookings"))["bookings"].get(kTan, 0).asInt(), 1);
    EXPECT_EQ(automate.GetState(), XThread::STATE_RUNNING);
}

INSTANTIATE_TEST_SUITE_P(Automates, TAnswerBesideTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TBesideCase>& info) { return info.param.Name; });

} // namespace
