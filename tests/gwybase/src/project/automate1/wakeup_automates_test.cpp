// The wake-up enquiry and the wake-up calls sent to the PMS, against the fake PMS.
#include "reservation_pms_fixture.h"

#include "project/automate/flagsxml.h"
#include "project/automate/wakeupcall.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

constexpr char kFault[] = "<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>";

class TWakeupAutomatesTest : public TRequestPmsTest {
protected:
    void SetUp() override
    {
        TRequestPmsTest::SetUp();
        Hold(3);
        Hold(9);
        Hold(20);
        ASSERT_TRUE(CheckIn(4711, "101"));
        Run();
    }

    // The time the PMS reports for a call that many seconds from now, to the minute.
    static xtime Minute(int64_t seconds)
    {
        xtime parsed;
        parsed.Parse(xtime(true, seconds).Format("%Y%m%d%H:%M"), "YYYYMMDDhh:mm");
        return parsed;
    }
    static std::string WakeupCall(const xtime& time, const std::string& number = "31")
    {
        return "<WakeupCall><WakeupNo>" + number + "</WakeupNo><Date> " + time.Format("%Y%m%d") +
               " </Date><Time> " + time.Format("%H:%M") + " </Time><Tries>2</Tries></WakeupCall>";
    }
    // One enquiry answered with the body; true once it finished.
    bool Enquire(const std::string& body, int32_t resNo = 4711)
    {
        Answer("WakeupCall", {body});
        Queue(16, 7, "<Flags><UA>0</UA><RM>101</RM></Flags>", resNo);
        return WaitUntilGone(16, 7);
    }
    TWakeupCall Stored()
    {
        TWakeupCall call;
        db.Inhouse->GetReservationWakeup(1, 4711, call);
        return call;
    }
    void StoreGuestCall(const xtime& time, int32_t number)
    {
        TWakeupCall call;
        call.Client = 1;
        call.ResNo = 4711;
        call.WakeNumber = number;
        call.WakeUpTime = time;
        db.Inhouse->SetWakeup(call);
    }
};

TEST_F(TWakeupAutomatesTest, EnquiryStoresARecentCallAndRefusesOneInThePast)
{
    // A call up to five minutes old is stored with its number and tries.
    const xtime recent = Minute(-180);
    ASSERT_TRUE(Enquire(WakeupCall(recent)));
    EXPECT_EQ(Requests("WakeupCall").back(), "<WakeupCall><ResNo>4711</ResNo></WakeupCall>");
    TWakeupCall stored = Stored();
    EXPECT_EQ(stored.WakeUpTime, recent);
    EXPECT_EQ(stored.WakeNumber, 31);
    EXPECT_EQ(stored.WakeTries, 2);

    // Ten minutes old and unlike the stored one: refused and cleared.
    const xtime old = Minute(-600);
    ASSERT_TRUE(Enquire(WakeupCall(old, "32")));
    EXPECT_FALSE(Stored().WakeUpTime.IsValid());
    std::vector<TOrderRow> refusals = OrdersOf(8, 20);
    ASSERT_EQ(refusals.size(), 1u);
    const TFlagsXml refusal(refusals[0].Command);
    EXPECT_EQ(refusal.GetText("RM"), "101");
    EXPECT_EQ(refusal.GetText("WN"), "32");
    EXPECT_EQ(refusal.GetText("CP"), "1");
    EXPECT_EQ(refusal.GetText("SC"), "1");
    EXPECT_EQ(refusal.GetText("TR"), "0");
    EXPECT_TRUE(testing::Matches(testing::MatchesRegex(
        "Wakeup call entered in the past \\(at [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}\\)"))(
        std::string(refusal.GetText("NT"))))
        << refusal.GetText("NT");
    EXPECT_EQ(refusals[0].ResNo, 4711);

    // The same time within a minute of the stored call is kept.
    xtime near = old;
    near.AddSeconds(30);
    StoreGuestCall(near, 32);
    ASSERT_TRUE(Enquire(WakeupCall(old, "32")));
    EXPECT_EQ(Stored().WakeUpTime, old);
    EXPECT_EQ(OrdersOf(8, 20).size(), 1u);

    // An unreadable time is refused as well.
    ASSERT_TRUE(Enquire("<WakeupCall><WakeupNo>33</WakeupNo><Date>2026</Date><Time>x</Time></WakeupCall>"));
    refusals = OrdersOf(8, 20);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(TFlagsXml(refusals[1].Command).GetText("NT").find("Wakeup call with invalid timestamp (at "), 0u);
    EXPECT_FALSE(Stored().WakeUpTime.IsValid());
}

TEST_F(TWakeupAutomatesTest, EnquiryWithoutCallOrWithAFaultCompletesTheAnnouncement)
{
    const xtime soon = Minute(3600);
    StoreGuestCall(soon, 31);
    // A fault is not asked again and leaves the stored call.
    ASSERT_TRUE(Enquire(kFault));
    EXPECT_EQ(Requests("WakeupCall").size(), 1u);
    EXPECT_EQ(Stored().WakeUpTime, soon);
    // Number 0: no call.
    ASSERT_TRUE(Enquire("<WakeupCall><WakeupNo>0</WakeupNo></WakeupCall>"));
    EXPECT_FALSE(Stored().WakeUpTime.IsValid());
    // Each completed with the switch and the guest message enquiry.
    ASSERT_TRUE(WaitUntilGone(28, 1));
    EXPECT_EQ(instance.Matching("stored 'authorization switch' resno: 4711").size(), 2u);
    EXPECT_EQ(OrdersOf(17, 9).size(), 2u);

    // Without reservation nothing is asked and no guest message enquiry is queued.
    ASSERT_TRUE(Enquire(WakeupCall(soon), 0));
    EXPECT_EQ(Requests("WakeupCall").size(), 2u);
    ASSERT_TRUE(WaitUntilGone(28, 1));
    EXPECT_EQ(instance.Matching("stored 'authorization switch' resno: 0").size(), 1u);
    EXPECT_EQ(OrdersOf(17, 9).size(), 2u);
}

TEST_F(TWakeupAutomatesTest, ReplaceSendsTheAddOnlyAfterTheChangeSucceededAndKeepsTheStep)
{
    dispatcher->Makers.erase(20);
    const xtime time = Minute(7200);
    StoreGuestCall(time, 0);
    TWakeupCall room;
    room.Client = 1;
    room.WakeUpTime = time;
    db.WakeupCalls->SetWakeupCall(1, "101", room);
    db.WakeupCalls->SetPerformed(1, "101");
    const size_t announcements = OrdersOf(13, 3).size();

    // The full answer limit: a loaded machine may answer the change later than the shortened
    // one, and a change cut that way is sent again.
    platform::SetTimeScale(1);
    Answer("WakeupChange", {kFault, "<WakeupChangeResult/>"});
    Answer("WakeupAdd", {"<WakeupAdd><WakeupNo>77</WakeupNo></WakeupAdd>"});
    // The adds go unanswered until the order has been looked at between the steps.
    peer->SetMode("WakeupAdd", "close");
    const int32_t ref = Queue(9, 20, "<Flags><TS>" + std::to_string(time.value) + "</TS><WN>55</WN><TR>2</TR>"
                                     "<NT>moved</NT></Flags>");
    // Between the two requests the order holds the finished step.
    ASSERT_TRUE(WaitForRequests("WakeupAdd", 1));
    EXPECT_NE(db.Value("SELECT Command FROM 'Messages' WHERE Ref=" + std::to_string(ref) + ";").find("<WD>1</WD>"),
              std::string::npos);
    peer->SetMode("WakeupAdd", "ok");
    ASSERT_TRUE(WaitUntilGone(9, 20));

    const std::string change = "<WakeupChange><WakeupNo>55</WakeupNo><Completed>1</Completed><Note>moved</Note>"
                               "<Tries>2</Tries><Success>1</Success></WakeupChange>";
    EXPECT_EQ(Requests("WakeupChange"), (std::vector<std::string>{change, change}));
    // The add, sent again after the unanswered ones, came only after the change succeeded.
    const std::string add = "<WakeupAdd><ResNo>4711</ResNo><Date>" + time.Format("%Y%m%d") + "</Date><Time>" +
                            time.Format("%H:%M") +
                            "</Time><Completed>0</Completed><Note>moved</Note><Tries>0</Tries><Success>0</Success>"
                            "</WakeupAdd>";
    const std::vector<std::string> adds = Requests("WakeupAdd");
    ASSERT_GE(adds.size(), 2u);
    for (const std::string& sent : adds)
        EXPECT_EQ(sent, add);
    std::vector<std::string> expected{"WakeupChange", "WakeupChange"};
    expected.resize(2 + adds.size(), "WakeupAdd");
    EXPECT_EQ(peer->Actions(), expected);

    // The PMS's number went to the stored calls that lacked one.
    bool performed = false;
    TWakeupCall stored;
    ASSERT_TRUE(db.WakeupCalls->GetWakeupCall(1, "101", performed, stored));
    EXPECT_EQ(stored.WakeNumber, 77);
    EXPECT_TRUE(performed);
    EXPECT_EQ(Stored().WakeNumber, 77);
    // The guest is announced again.
    EXPECT_EQ(OrdersOf(13, 3).size(), announcements + 1);
}

TEST_F(TWakeupAutomatesTest, AddAndChangeRequests)
{
    dispatcher->Makers.erase(20);
    const xtime time = Minute(7200);
    const std::string stamp = std::to_string(time.value);
    // Stored calls that have a number, or another time, keep theirs.
    StoreGuestCall(time, 5);
    TWakeupCall room;
    room.Client = 1;
    room.WakeUpTime = time;
    room.WakeUpTime.AddSeconds(60);
    db.WakeupCalls->SetWakeupCall(1, "101", room);
    Answer("WakeupAdd", {"<WakeupAddResult/>", "<WakeupAdd><WakeupNo>78</WakeupNo></WakeupAdd>"});
    Answer("WakeupChange", {"<WakeupChange/>"});
    Queue(7, 20, "<Flags><TS>" + stamp + "</TS><TR>3</TR><NT>early</NT><CP>0</CP><SC>1</SC></Flags>");
    Queue(7, 20, "<Flags><TS>" + stamp + "</TS></Flags>", 0);
    Queue(7, 20, "<Flags><TR>3</TR></Flags>");
    Queue(8, 20, "<Flags><WN>0</WN></Flags>");
    Queue(8, 20, "<Flags><WN>31</WN><CP>1</CP><TR>2</TR></Flags>");
    Queue(9, 20, "<Flags><TS>" + stamp + "</TS></Flags>");
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 7, 20) + CountOf(rows, 8, 20) +
                                                               CountOf(rows, 9, 20) == 0; }));
    const std::string add = "<WakeupAdd><ResNo>4711</ResNo><Date>" + time.Format("%Y%m%d") + "</Date><Time>" +
                            time.Format("%H:%M") +
                            "</Time><Tries>3</Tries><Note>early</Note><Completed>0</Completed><Success>1</Success>"
                            "</WakeupAdd>";
    // Sent again after an answer of another kind.
    EXPECT_EQ(Requests("WakeupAdd"), (std::vector<std::string>{add, add}));
    EXPECT_EQ(Requests("WakeupChange"),
              std::vector<std::string>{"<WakeupChange><WakeupNo>31</WakeupNo><Completed>1</Completed><Note/>"
                                       "<Tries>2</Tries><Success>0</Success></WakeupChange>"});
    EXPECT_EQ(Stored().WakeNumber, 5);
    bool performed = false;
    TWakeupCall stored;
    ASSERT_TRUE(db.WakeupCalls->GetWakeupCall(1, "101", performed, stored));
    EXPECT_EQ(stored.WakeNumber, 0);
}

} // namespace
