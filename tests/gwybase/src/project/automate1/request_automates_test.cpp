// The dispatcher automate, the interface error automate and the end of the announcement
// chain, run by the real dispatcher thread on a full database.
#include <gtest/gtest.h>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "project/automate1/pms_automate.h"
#include "project/dispatcher/messages.h"

namespace {

// The last step of the chain as the wake-up enquiry ends it.
class TChainEndAutomate : public TPmsAutomate {
public:
    using TPmsAutomate::TPmsAutomate;

protected:
    // Registers message 16, the kind the tests queue for automate 7.
    void Init() override { MessageIDs.push_back(16); }
    void HandleBufferedMessage() override
    {
        ChangeState(STATE_BUSY, kInfinite, false);
        // Its follow-ups are what the last test counts: orders 28 for automate 1 and orders 17 for
        // automate 9.
        CompleteGuestAnnouncement();
    }
};

class TRequestAutomateTest : public TDispatcherStateTest {
protected:
    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        dispatcher->Makers[7] = MakerOf<TChainEndAutomate>();
    }
    // Append's result of 0 is taken as failure; the resNo defaults to 4711.
    void Queue(int32_t messageId, int32_t automate, const std::string& command, int32_t resNo = 4711)
    {
        ASSERT_NE(dispatcher->GetMessages()->Append(messageId, automate, 1, 1, 0, command, "", resNo, 0, 0), 0);
    }
    // Queued orders are processed once this event is set, and it stays set: the second half of the
    // interface error test queues without calling Run again.
    void Run() { dispatcher->GetMessages()->GetRunningEvent().Set(); }
    // Re-reads the whole order queue on each poll until the condition holds or WaitFor gives up.
    bool WaitForOrders(const std::function<bool(const std::vector<TOrderRow>&)>& condition)
    {
        return WaitFor([&] { return condition(Orders()); });
    }
    static bool Has(const std::vector<TOrderRow>& rows, int32_t messageId, int32_t automate)
    {
        for (const TOrderRow& row : rows)
            if (row.MessageID == messageId && row.Automate == automate)
                return true;
        return false;
    }
};

TEST_F(TRequestAutomateTest, DispatcherAutomateRecordsEachActionAndFinishes)
{
    struct TCase {
        int32_t MessageID;
        const char* Command;
        const char* Line;
    };
    const TCase cases[] = {
        {28, "<Flags><UA>1</UA></Flags>", "automate: 1.1 check-out performed: <Flags><UA>1</UA></Flags> "
                                          "authorization switch successful"},
        {28, "<Flags><RM>101</RM></Flags>", "automate: 1.1 check-in performed: <Flags><RM>101</RM></Flags> "
                                            "authorization switch successful"},
        {28, "<Flags><UA>2</UA></Flags>", "data change performed: <Flags><UA>2</UA></Flags> authorization switch"},
        {32, "<Flags><UA>3</UA></Flags>", "key invalidation performed: <Flags><UA>3</UA></Flags> guestcard change "
                                          "successful"},
        {32, "<Flags><UA>0</UA></Flags>", "key validation performed: <Flags><UA>0</UA></Flags> guestcard change"},
    };
    // All five are queued before Run, so they are in the queue together when processing starts.
    for (const TCase& c : cases)
        Queue(c.MessageID, 1, c.Command);
    Run();
    // An empty queue means every case finished; on failure the number of orders left is printed.
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return rows.empty(); })) << Orders().size();
    for (const TCase& c : cases) {
        EXPECT_EQ(instance.Recorded.LinesWith(c.Line).size(), 1u) << c.Line;
        // Each action line is logged at level 6.
        EXPECT_EQ(instance.Recorded.LevelOf(instance.Recorded.LinesWith(c.Line).front()), 6);
    }
    EXPECT_EQ(instance.Recorded.CommandCount(11114), 2u);
}

TEST_F(TRequestAutomateTest, InterfaceErrorIsStoredAndSentUnlessSuppressed)
{
    // Suppressed: the error is still stored (with an empty message, since the command has no EM),
    // but nothing goes to the PMS.
    db.Config->SetValue("Debug", "SuppressErrMessage", "1");
    Queue(1, 5, "<Flags/>", 0);
    Run();
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return rows.empty(); }));
    EXPECT_EQ(db.Value("SELECT Level||'|'||Message FROM 'Interface.Error';"), "GwyError|");
    EXPECT_TRUE(link.Pms.Requests().empty());

    db.Config->SetValue("Debug", "SuppressErrMessage", "0");
    // The escaped EM text is stored unescaped and escaped again inside the InterfaceError request.
    Queue(1, 5, "<Flags><EM>printer &lt;3&gt; offline</EM></Flags>", 0);
    // Waits for the request itself, since the order may leave the queue before the link sends it.
    ASSERT_TRUE(WaitFor([&] { return !link.Pms.Requests().empty(); }));
    EXPECT_EQ(db.Value("SELECT Level||'|'||Message FROM 'Interface.Error' ORDER BY _ROWID_ DESC LIMIT 1;"),
              "GwyError|printer <3> offline");
    const std::string sent = link.Pms.Requests().front();
    EXPECT_NE(sent.find("<InterfaceError><GRXHotel>1</GRXHotel><StationID>11</StationID><TrivialName/>"
                        "<Message>printer &lt;3&gt; offline</Message></InterfaceError>"),
              std::string::npos)
        << sent;
    // Exactly one request: the suppressed first error was not sent later either.
    EXPECT_EQ(link.Pms.Requests().size(), 1u);
}

TEST_F(TRequestAutomateTest, ChainEndQueuesTheSwitchAndTheMessageEnquiryByAction)
{
    struct TCase {
        const char* Command;
        int32_t ResNo;
        bool Switch;
        bool Enquiry;
        const char* Logged;  // the switch's parameters as automate 1 records them
    };
    // UA 2 gives only the enquiry; UA 0 with resNo 4712 gives both, and the logged switch
    // parameters lose the CG element; UA 1 gives only the switch; UA 0 with resNo 0 gives only the
    // switch.
    const TCase cases[] = {
        {"<Flags><UA>2</UA><RM>101</RM></Flags>", 4711, false, true, ""},
        {"<Flags><UA>0</UA><RM>101</RM><CG>RM</CG></Flags>", 4712, true, true, "<Flags><UA>0</UA><RM>101</RM></Flags>"},
        {"<Flags><UA>1</UA><RM>101</RM></Flags>", 4713, true, false, "<Flags><UA>1</UA><RM>101</RM></Flags>"},
        {"<Flags><UA>0</UA><RM>102</RM></Flags>", 0, true, false, "<Flags><UA>0</UA><RM>102</RM></Flags>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        // The log accumulates over the cases, so each case compares against the count taken just
        // before it.
        const size_t before = instance.Recorded.LinesWith("authorization switch successful").size();
        // Counted relative to the count before the case, because earlier cases' orders 17 for
        // automate 9 may still be in the queue.
        const auto enquiries = [&] {
            size_t count = 0;
            for (const TOrderRow& row : Orders())
                count += row.MessageID == 17 && row.Automate == 9 ? 1 : 0;
            return count;
        };
        const size_t enquiriesBefore = enquiries();
        Queue(16, 7, c.Command, c.ResNo);
        Run();
        // Waits until both the chain-end order and any switch order it queued for automate 1 have
        // left the queue.
        ASSERT_TRUE(WaitForOrders([](const auto& rows) { return !Has(rows, 16, 7) && !Has(rows, 28, 1); }));
        if (c.Switch) {
            // Waited for rather than read at once, so the count below sees the line.
            EXPECT_TRUE(instance.Recorded.WaitForLine(std::string(c.Logged) + " authorization switch successful"))
                << testing::PrintToString(instance.Recorded.LinesWith("authorization"));
        }
        EXPECT_EQ(instance.Recorded.LinesWith("authorization switch successful").size(), before + (c.Switch ? 1 : 0));
        EXPECT_EQ(enquiries(), enquiriesBefore + (c.Enquiry ? 1 : 0));
    }
}

} // namespace
