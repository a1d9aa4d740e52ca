// Every PMS answer the posting automates know, given as the awaited answer in every state
// in which a POS posting automate waits: the thread serves on, the order ends (booked or
// failed with its line) and nothing is booked twice.
#include "gwybase/src/project/automate3/posting_automate_fixture.h"
#include "generic/xml/xsoap.h"

namespace {

struct TWaitingState {
    const char* Name;
    int32_t Automate;
    // The action whose answer the state waits for.
    const char* Action;
    // The order's flags after the TANs; {} stands for the case's TAN.
    const char* Flags;
    int32_t ResNo;
};

const TWaitingState kStates[] = {
    {"TAN enquiry sent", 33, "GetNewTAN", "<PG>7</PG><WP>10,00</WP>", 0},
    {"Posting enquiry sent", 33, "PostCharge", "<GR>900</GR><TN>{}</TN><PG>7</PG><WP>10,00</WP>", 0},
    {"Reservation creation enquiry sent", 33, "gwy_PostingReservation_Create",
     "<GR>900</GR><TN>{}</TN><PG>7</PG><WP>10,00</WP><PF>55</PF>", 0},
    {"Reservation enquiry sent", 34, "ValidResNo", "<GR>900</GR><TN>{}</TN><PG>7</PG><WP>10,00</WP><RM>101</RM>",
     4711},
    {"Occupation enquiry sent", 34, "RoomOccupation", "<GR>900</GR><TN>{}</TN><PG>7</PG><WP>10,00</WP><RM>101</RM>",
     0},
};

// The answers by their root element.
const char* const kAnswers[] = {
    "<GetNewTAN><TAN>{}</TAN></GetNewTAN>",
    "<ValidResNo><State>1</State></ValidResNo>",
    "<RoomOccupation><ResNo>4711</ResNo><Fail>0</Fail></RoomOccupation>",
    "<ExtensionOccupation><ResNo>4711</ResNo><Fail>0</Fail></ExtensionOccupation>",
    "<gwy_PostingReservation_CreateResult><ResNo>4712</ResNo></gwy_PostingReservation_CreateResult>",
    "<PostChargeResult><Ref>77</Ref></PostChargeResult>",
    "<PostPaymentResult><Ref>78</Ref></PostPaymentResult>",
    "<WrongRoot><Result>0</Result></WrongRoot>",
    // Faults: busy, no reservation, unknown TAA, payment, passer-by account and register, other.
    "<SOAP-ENV:Fault><faultcode>99990</faultcode><faultstring>busy</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>2000</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>2003</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>2004</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>2006</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>2008</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
    "<SOAP-ENV:Fault><faultcode>1</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>",
};

// The answer the automate takes as the booking's result in the posting state.
bool IsResult(const std::string& answer)
{
    return answer.rfind("<PostChargeResult>", 0) == 0 || answer.rfind("<PostPaymentResult>", 0) == 0;
}

std::string WithTan(std::string text, int tan)
{
    const size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, std::to_string(tan));
}

} // namespace

TEST_F(TPostingAutomateTest, EveryAnswerInEveryWaitingStateLeavesTheAutomateServing)
{
    ShortenTimeLimits();
    SetPosting([] {
        Json::Value values;
        values["occupants"].append(4711);
        return values;
    }());
    TAutomate& guest = Make<TPosPostingAutomate>(34, 1);
    TAutomate& plain = Make<TPosPostingAutomate>(33, 1);
    int index = 0;
    for (const TWaitingState& state : kStates) {
        for (const char* answer : kAnswers) {
            ++index;
            const std::string label = std::string(state.Name) + " <- " + answer;
            const std::string body = WithTan(answer, 5000 + index);
            const Json::Value before = peer->Command(TPmsPeer::Message("bookings"))["bookings"];
            const size_t failedBefore = services.FailedLines("failed finally");
            Json::Value script = TPmsPeer::Message("answer");
            script["action"] = state.Action;
            script["bodies"].append(body);
            peer->Command(script);
            Json::Value count = TPmsPeer::Message("count");
            count["action"] = state.Action;
            const int asked = peer->Command(count)["count"].asInt();

            const int32_t ref = Order(state.Automate, "<Flags>" + WithTan(state.Flags, 3000 + index) + "</Flags>",
                                      state.ResNo, 100 + index);
            // The scripted answer goes to the first request in the state only.
            ASSERT_TRUE(Drive([&] { return peer->Command(count)["count"].asInt() > asked; })) << label;
            Json::Value normal = TPmsPeer::Message("answer");
            normal["action"] = state.Action;
            normal["bodies"] = Json::Value(Json::arrayValue);
            peer->Command(normal);
            // A refused code blocks the orders after it until the operator mends it: mended here.
            ASSERT_TRUE(Drive([&] {
                services.Blocked.ClearBlocked(TBlockedLists::KIND_ALL);
                return IsFinished(ref);
            })) << label << "\n" << halvikHost.AllLines();

            for (const TAutomate* automate : {&guest, &plain})
                EXPECT_EQ(automate->GetState(), XThread::STATE_RUNNING) << label;
            EXPECT_TRUE(automateHost.Emergencies().empty()) << label;
            // One TAN at most was booked for the order, and no earlier order's TAN was sent again.
            const Json::Value after = peer->Command(TPmsPeer::Message("bookings"))["bookings"];
            EXPECT_LE(after.size(), before.size() + 1) << label;
            for (const std::string& tan : before.getMemberNames())
                EXPECT_EQ(after[tan].asInt(), before[tan].asInt()) << label << " TAN " << tan;
            // Ended either booked or failed with its line, never silently.
            const bool booked =
                after.size() > before.size() || (std::string(state.Action) == "PostCharge" && IsResult(answer));
            const size_t failed = services.FailedLines("failed finally") - failedBefore;
            EXPECT_EQ(failed, booked ? 0u : 1u) << label;
        }
    }
    EXPECT_TRUE(automateHost.LinesWith("exception in state").empty());
    // No guest order recorded its booked item twice.
    EXPECT_EQ(db.Value("SELECT count(*) FROM (SELECT HalvikRef FROM 'PostedItems' GROUP BY Command HAVING "
                       "count(*) > 1);"),
              "0");
}

// An answer that reaches an idle automate held back by the dispatcher (as answers of earlier
// requests once did), and an order handed over meanwhile: the answer asked for nothing and is
// dropped; the order is booked, never failed. The thread serves on.
TEST_F(TPostingAutomateTest, StrayAnswerOnAHandOverLeavesTheAutomateServing)
{
    TAutomate& automate = Make<TPosPostingAutomate>(33, 1);
    automateHost.Hold.Set();
    XSOAP stray("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                "<GetNewTAN><TAN>9</TAN></GetNewTAN></soapenv:Body></soapenv:Envelope>");
    automate.ReceivePacket(&stray);
    ASSERT_TRUE(WaitFor([&] { return automateHost.Hold.Waiters() == 1; }));
    const int32_t first = Order(33, "<Flags><GR>900</GR><TN>4001</TN><PG>7</PG><WP>10,00</WP></Flags>");
    ASSERT_TRUE(Drive([&] { return automate.GetMessageRef() == first; }));
    automateHost.Hold.Reset();
    ASSERT_TRUE(WaitFor([&] { return IsFinished(first); })) << halvikHost.AllLines();
    EXPECT_EQ(peer->Command(TPmsPeer::Message("bookings"))["bookings"].get("4001", 0).asInt(), 1);
    EXPECT_EQ(services.FailedLines("failed"), 0u);
    EXPECT_EQ(automateHost.LinesWith("automate: 33.1 dropped an answer 'GetNewTAN' in state 'idle state'").size(), 1u);

    const int32_t second = Order(33, "<Flags><GR>900</GR><TN>4002</TN><PG>7</PG><WP>12,00</WP></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(second); })) << halvikHost.AllLines();
    const Json::Value bookings = peer->Command(TPmsPeer::Message("bookings"))["bookings"];
    EXPECT_EQ(bookings.get("4002", 0).asInt(), 1);
    EXPECT_TRUE(automateHost.Emergencies().empty());
    EXPECT_EQ(automate.GetState(), XThread::STATE_RUNNING);
}
