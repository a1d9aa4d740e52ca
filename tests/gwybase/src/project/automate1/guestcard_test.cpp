// Guest card changes for the processing station and guest key reports, against the fake PMS.
#include <gtest/gtest.h>

#include "guest_pms_fixture.h"
#include "platform/time_scale.h"

namespace {

constexpr const char* kCard = "<Flags><RM>101</RM><GC>GC-12345678</GC><UA>0</UA><IK>1</IK></Flags>";

class TGuestcardTest : public TGuestPmsTest {
protected:
    TGuestcardTest() { StationNumber = "5"; }

    // Each call counts all matching log lines recorded so far, so the tests compare against a
    // count taken before the delivery and not against zero.
    size_t LocalChanges() { return instance.Recorded.LinesWith("guestcard change successful").size(); }
    void Deliver(const std::string& command)
    {
        // The order is queued for 10 and the helper then waits until no order is left for 10 and
        // also none for 1, so any follow-up work is done before counts are read. An ASSERT here
        // only returns from this helper, and the test goes on.
        Queue(2, 10, command);
        ASSERT_TRUE(WaitUntilNoOrder(10)) << AllLines();
        ASSERT_TRUE(WaitUntilNoOrder(1)) << AllLines();
    }
    // No line shows a card or chip id in full.
    void ExpectMasked(const std::string& id)
    {
        // The id must be at least 4 characters long: for a shorter id, size() - 4 wraps around and
        // substr throws std::out_of_range.
        const std::string lines = EveryLine();
        EXPECT_EQ(lines.find(id), std::string::npos) << lines;
        // For example, "GC-12345678" must not appear anywhere, but its tail "5678" must, which
        // shows the id was logged in masked form rather than left out.
        EXPECT_NE(lines.find(id.substr(id.size() - 4)), std::string::npos) << lines;
    }
};

class TGuestcardOtherStationTest : public TGuestcardTest {
protected:
    // As station 3, a ProcessingStation of "5" names another station, so the change is sent there
    // instead of being made locally.
    TGuestcardOtherStationTest() { StationNumber = "3"; }
    static std::string DispatchCall(const std::string& tan, const std::string& parameters)
    {
        // This is the exact expected text. RemoteID is the processing station 5, SendingStation
        // and StationID are this station 3, and the caller's parameters follow TAN, StationID and
        // GRXHotel inside Parameters.
        return "<DispatchSOAPCall><Function>ChangeGuestcard</Function><RemoteID>5</RemoteID><SendingStation>3"
               "</SendingStation><TargetHotel>1</TargetHotel><Parameters><TAN>" +
               tan + "</TAN><StationID>3</StationID><GRXHotel>1</GRXHotel>" + parameters +
               "</Parameters></DispatchSOAPCall>";
    }
};

TEST_F(TGuestcardTest, ThisOrNoProcessingStationChangesTheCardLocally)
{
    // The tests treat an empty value, "0" and this station's own number "5" alike: each one makes
    // the change locally.
    for (const char* station : {"", "0", "5"}) {
        SCOPED_TRACE(station);
        db.Config->SetValue("Config", "ProcessingStation", station);
        const size_t before = LocalChanges();
        Deliver(kCard);
        // Only the first delivery counts: the second order carries FO 1 instead of IK 1, and the
        // count stays at before + 1.
        EXPECT_EQ(LocalChanges(), before + 1);
        Deliver("<Flags><RM>101</RM><GC>GC-12345678</GC><UA>0</UA><FO>1</FO></Flags>");
        EXPECT_EQ(LocalChanges(), before + 1);
    }
    // Across all three settings, the only call that reached the peer was the log-in, so nothing
    // was dispatched.
    EXPECT_EQ(peer->Count(), 1) << "only the log-in";
    ExpectMasked("GC-12345678");
}

TEST_F(TGuestcardOtherStationTest, AnotherStationGetsTheChangeUnderATanAndTheResultEndsTheWait)
{
    // This scales the platform's times by 0.1 for this test.
    platform::SetTimeScale(0.1);
    db.Config->SetValue("Config", "ProcessingStation", "5");
    peer->SetMode("DispatchSOAPCall", "ok");
    const int32_t ref = Queue(2, 10, kCard);
    TAutomate* automate = nullptr;
    // The result may only be delivered once automate 10.1 is waiting for it. A result sent earlier
    // would have no pending state to end.
    ASSERT_TRUE(WaitFor([&] {
        automate = dispatcher->GetAutomate(10, 1);
        return automate && automate->GetStateNameNow() == "ChangeGuestcardResult pending";
    }, 10000)) << AllLines();
    // The TAN is stored with the queued row before the dispatch call.
    EXPECT_EQ(Key(Orders().front().Command, "TN"), "1001");
    // A Result of 0 under the same TAN 1001 ends the wait, and the card is then also changed
    // locally; LocalChanges becomes 1.
    EXPECT_TRUE(Dispatch("ChangeGuestcardResult", "<TAN>1001</TAN><Result>0</Result>"));
    ASSERT_TRUE(WaitUntilNoOrder(10)) << AllLines();
    ASSERT_TRUE(WaitUntilNoOrder(1)) << AllLines();
    EXPECT_EQ(LocalChanges(), 1u);
    // There is no cleanup line for this order's ref, so the order ended through the result and not
    // through the cleanup path.
    EXPECT_EQ(instance.Recorded.LinesWith("ref: " + std::to_string(ref) + " (cleanup)").size(), 0u);
    // Exactly one GetNewTAN was sent, with an empty body, and it supplied the 1001 used below.
    EXPECT_EQ(Sent("GetNewTAN"), std::vector<std::string>{"<GetNewTAN> </GetNewTAN>"});
    EXPECT_EQ(Sent("DispatchSOAPCall"),
              std::vector<std::string>{DispatchCall("1001", "<Room>101</Room><ResNo>4711</ResNo><Guestcard>GC-12345678"
                                                            "</Guestcard><Check>1</Check><InvalidateKeys>1"
                                                            "</InvalidateKeys>")});
    ExpectMasked("GC-12345678");
}

TEST_F(TGuestcardOtherStationTest, AKnownTanIsUsedAtOnceAndNoResultStillChangesTheCardLocally)
{
    db.Config->SetValue("Config", "ProcessingStation", "5");
    // The TN of 77 in the order is used directly as the TAN. UA 1 shows up below as Check 0, with
    // no InvalidateKeys element.
    Deliver("<Flags><RM>102</RM><GC>GC-87654321</GC><UA>1</UA><TN>77</TN></Flags>");
    EXPECT_TRUE(Sent("GetNewTAN").empty());
    EXPECT_EQ(Sent("DispatchSOAPCall"),
              std::vector<std::string>{DispatchCall("77", "<Room>102</Room><ResNo>4711</ResNo><Guestcard>GC-87654321"
                                                          "</Guestcard><Check>0</Check>")});
    EXPECT_EQ(LocalChanges(), 1u);
    // With no result, the automate ends through cleanup exactly once, yet the local change was
    // still made.
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 10.1 change to 'idle state' (cleanup)").size(), 1u);
}

// A PMS that answers without a usable TAN is asked again after the order's back-off, never in
// a tight loop; the order is kept.
TEST_F(TGuestcardOtherStationTest, NoUsableTanIsAskedAgainWithBackOff)
{
    db.Config->SetValue("Config", "ProcessingStation", "5");
    // Two unusable answers, an empty TAN and a fault, come before a usable TAN of 2002.
    Answer("GetNewTAN", {"<GetNewTAN><TAN/></GetNewTAN>", "<SOAP-ENV:Fault><faultcode>1002</faultcode>"
                         "<faultstring>no</faultstring></SOAP-ENV:Fault>",
                         "<GetNewTAN><TAN>2002</TAN></GetNewTAN>"});
    Deliver(kCard);
    // There are three requests with back-offs of 1000 ms and then 2000 ms, so the delay doubles
    // after each unusable answer.
    EXPECT_EQ(Sent("GetNewTAN").size(), 3u);
    EXPECT_EQ(instance.Recorded.LinesWith("in 1000ms").size(), 1u) << AllLines();
    EXPECT_EQ(instance.Recorded.LinesWith("in 2000ms").size(), 1u) << AllLines();
    ASSERT_EQ(Sent("DispatchSOAPCall").size(), 1u);
    EXPECT_NE(Sent("DispatchSOAPCall").front().find("<TAN>2002</TAN>"), std::string::npos);

    // A TAN of "x" cannot be used.
    Answer("GetNewTAN", {"<GetNewTAN><TAN>x</TAN></GetNewTAN>"});
    Queue(2, 10, kCard);
    // The back-offs are 1000, 2000, 4000 and 8000 ms. Reaching the 8000 ms line takes at most
    // about five more requests, which is the bound checked next.
    ASSERT_TRUE(instance.Recorded.WaitForLine("in 8000ms")) << AllLines();
    EXPECT_LE(Sent("GetNewTAN").size(), 3u + 5u);
    // After the failed TAN requests, the order is still queued for 10.
    EXPECT_TRUE(Has(Orders(), 2, 10));
}

class TGuestKeyTest : public TGuestPmsTest {
protected:
    void SetUp() override
    {
        TGuestPmsTest::SetUp();
        // The full answer limit: a loaded machine may answer later than the shortened one,
        // and a report cut that way is sent again.
        platform::SetTimeScale(1);
    }
    // The report is queued on 38 for 29, and the helper waits only until 29 has no order left. A
    // resNo of 0 means no reservation.
    void Report(const std::string& command, int32_t resNo = 4711)
    {
        Queue(38, 29, command, resNo);
        ASSERT_TRUE(WaitUntilNoOrder(29)) << AllLines();
    }
};

TEST_F(TGuestKeyTest, KeysAreReportedWithTheExpiryToTheMinute)
{
    // UA 1 produces only the RemoveGuestKeys call.
    Report("<Flags><UA>1</UA><RM>101</RM></Flags>");
    // 20261214113045 loses its seconds and becomes 202612141130. MK 1 becomes Mobile 1, CC 0
    // becomes ExpireOldKeys 1, and the chip id is passed through.
    Report("<Flags><UA>0</UA><RM>101</RM><DP>20261214113045</DP><MK>1</MK><CC>0</CC><CI>CHIP-987654</CI></Flags>");
    // A date alone becomes 202612150000. CC 1 becomes ExpireOldKeys 0, and an empty CI is sent as
    // an empty ChipID element.
    Report("<Flags><RM>102</RM><DP>20261215</DP><CC>1</CC><CI/></Flags>");
    // 202612 becomes 202612010000, with the first day and midnight filled in. When CC is absent,
    // ExpireOldKeys 1 is sent, and when CI is absent, no ChipID element is sent.
    Report("<Flags><RM>101</RM><DP>202612</DP></Flags>");
    EXPECT_EQ(Sent("RemoveGuestKeys"), std::vector<std::string>{"<RemoveGuestKeys><ResNo>4711</ResNo></RemoveGuestKeys>"});
    EXPECT_EQ(Sent("UpdateGuestKeys"),
              (std::vector<std::string>{
                  "<UpdateGuestKeys><ResNo>4711</ResNo><RoomNo>101</RoomNo><Expiry>202612141130</Expiry><Mobile>1"
                  "</Mobile><ExpireOldKeys>1</ExpireOldKeys><ChipID>CHIP-987654</ChipID></UpdateGuestKeys>",
                  "<UpdateGuestKeys><ResNo>4711</ResNo><RoomNo>102</RoomNo><Expiry>202612150000</Expiry><Mobile>0"
                  "</Mobile><ExpireOldKeys>0</ExpireOldKeys><ChipID/></UpdateGuestKeys>",
                  "<UpdateGuestKeys><ResNo>4711</ResNo><RoomNo>101</RoomNo><Expiry>202612010000</Expiry><Mobile>0"
                  "</Mobile><ExpireOldKeys>1</ExpireOldKeys></UpdateGuestKeys>"}));
    const std::string lines = EveryLine();
    // No part of the chip id appears in any log line, not even a prefix.
    EXPECT_EQ(lines.find("CHIP-98"), std::string::npos) << lines;
}

TEST_F(TGuestKeyTest, NothingIsSentWithoutRoomExpiryReservationOrANewEnoughPms)
{
    Report("<Flags><RM>101</RM><DP/></Flags>");
    Report("<Flags><RM></RM><DP>20261214113045</DP></Flags>");
    Report("<Flags><UA>1</UA></Flags>", 0);
    // None of these versions gets a report, while "19.1000" below does. The parts are therefore
    // compared as numbers, where 1000 > 99, and not as a decimal fraction.
    for (const char* version : {"19.547", "19.99", "18.999"}) {
        db.Config->SetValue("System", "HalvikVersion", version);
        Report("<Flags><UA>1</UA></Flags>");
    }
    EXPECT_TRUE(Sent("UpdateGuestKeys").empty());
    EXPECT_TRUE(Sent("RemoveGuestKeys").empty());
    db.Config->SetValue("System", "HalvikVersion", "19.1000");
    Report("<Flags><UA>1</UA></Flags>");
    EXPECT_EQ(Sent("RemoveGuestKeys").size(), 1u);
}

TEST_F(TGuestKeyTest, AWrongAnswerDropsTheReportWithoutRetry)
{
    Answer("RemoveGuestKeys", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring>"
                               "</SOAP-ENV:Fault>"});
    Report("<Flags><UA>1</UA></Flags>");
    // After the fault there is one request and no second attempt.
    EXPECT_EQ(Sent("RemoveGuestKeys").size(), 1u);
    const std::string idle = "automate: 29.1 change to 'idle state' (cleanup)";
    ASSERT_TRUE(instance.Recorded.WaitForLine(idle)) << AllLines();
    // The order is dropped through cleanup exactly once.
    EXPECT_EQ(instance.Recorded.LinesWith(idle).size(), 1u);
}

} // namespace
