// The check-in status, guest detail, guest detail change and reservation check-in automates
// against the fake PMS.
#include "reservation_pms_fixture.h"

#include "project/automate/flagsxml.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Reuses the request fixture; CheckedIn holds automate 3 before checking in, so the check-in's own
// status order never runs.
class TReservationAutomatesTest : public TRequestPmsTest {
protected:
    // A guest in house whose own check-in status order stays in the queue.
    void CheckedIn(uint32_t resNo, const std::string& room)
    {
        // Must come before CheckIn, or the check-in's status order could already be taken by a
        // real automate.
        Hold(3);
        ASSERT_TRUE(CheckIn(resNo, room));
    }
};

TEST_F(TReservationAutomatesTest, CheckInStatusSkipsTheQuestionOrGoesOnByTheAnswer)
{
    // Follow-up orders for automate 4 stay queued, so the test can read them.
    Hold(4);
    struct TCase {
        const char* Command;
        int32_t ResNo;
    };
    const TCase skipped[] = {
        {"<Flags><UA>1</UA><RM>101</RM></Flags>", 4711},
        {"<Flags><UA>0</UA><RM>102</RM></Flags>", 0},
        {"<Flags><UA>0</UA><PC>1</PC></Flags>", 4712},
    };
    // A check-out, a resNo of 0 and a command with PC each skip the question and go on unchanged:
    // same command, flags and resNo.
    for (const TCase& c : skipped)
        Queue(13, 3, c.Command, c.ResNo, "<Flags><LN>Smith</LN></Flags>");
    Run();
    ASSERT_TRUE(WaitUntilGone(13, 3));
    const std::vector<TOrderRow> followUps = OrdersOf(14, 4);
    ASSERT_EQ(followUps.size(), 3u);
    for (size_t i = 0; i < followUps.size(); ++i) {
        EXPECT_EQ(followUps[i].Command, skipped[i].Command);
        EXPECT_EQ(followUps[i].Flags, "<Flags><LN>Smith</LN></Flags>");
        EXPECT_EQ(followUps[i].ResNo, skipped[i].ResNo);
    }
    // None of the three skipped cases asked the PMS.
    EXPECT_TRUE(Requests("ValidResNo").empty());

    // A valid reservation goes on to the guest details.
    Queue(13, 3, "<Flags><UA>0</UA></Flags>", -1);
    // Four follow-ups: the three skipped orders plus this one.
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 14, 4) == 4 && CountOf(rows, 13, 3) == 0; }));
    // The resNo -1, queued as a 32-bit signed value, reaches the PMS as its unsigned form
    // 4294967295.
    EXPECT_EQ(Requests("ValidResNo"), std::vector<std::string>{"<ValidResNo><ResNo>4294967295</ResNo></ValidResNo>"});
}

TEST_F(TReservationAutomatesTest, AnInvalidReservationIsCheckedOutAndAFaultAsksAgain)
{
    Hold(4);
    CheckedIn(4711, "101");
    CheckedIn(4712, "102");
    // The answers come in turn: a fault, State 0, then a document without State, which stays for
    // any later question.
    Answer("ValidResNo", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>",
                          "<ValidResNo><State>0</State></ValidResNo>", "<ValidResNo/>"});
    // Erasing the hold lets the two held check-in status orders run.
    dispatcher->Makers.erase(3);
    Run();
    ASSERT_TRUE(WaitForOrders([&](const auto&) { return !db.Inhouse->IsInHouse(1, 4711) && !db.Inhouse->IsInHouse(1, 4712); }))
        << Requests("ValidResNo").size();
    // Asked three times: the fault, State 0 and no State; the check-outs' own orders end at
    // the guest details without asking.
    EXPECT_TRUE(WaitUntilGone(13, 3));
    EXPECT_EQ(Requests("ValidResNo").size(), 3u);
    // The check-outs, made with the order's caller, queued their own orders, which went on
    // to the guest details.
    const std::vector<TOrderRow> details = OrdersOf(14, 4);
    ASSERT_EQ(details.size(), 2u);
    for (const TOrderRow& row : details) {
        // Each check-out's order carries PS 5 and UA 1.
        EXPECT_NE(row.Command.find("<PS>5</PS>"), std::string::npos) << row.Command;
        EXPECT_NE(row.Command.find("<UA>1</UA>"), std::string::npos) << row.Command;
    }
}

TEST_F(TReservationAutomatesTest, GuestInquiryAsksForTheRegisteredFlagsAndMapsTheAnswer)
{
    CheckedIn(4711, "101");
    Hold(6);
    dispatcher->RegisterFlags("AD,LN,GF,RM");
    // The registered list comes back sorted, and the request lists the flags in that sorted order.
    ASSERT_EQ(dispatcher->GetFlagList(), "AD,GF,LN,RM");
    Answer("GuestInquiry", {"<GuestInquiry><ResNo>4711</ResNo><GF>VIP\\,NOSMOKE</GF><RM>12</RM><Room>101</Room>"
                            "<LN>Smith</LN></GuestInquiry>",
                            "<GuestInquiry><ResNo>4711</ResNo><GF>VIP,NOSMOKE</GF><Room>102</Room></GuestInquiry>",
                            "<GuestInquiry><ResNo>4711</ResNo><GF></GF><Room>103</Room></GuestInquiry>",
                            "<GuestInquiry><ResNo>4711</ResNo><Room>104</Room></GuestInquiry>"});
    Queue(14, 4, "<Flags><UA>0</UA><RM>101</RM></Flags>");
    Run();
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 15, 6) == 1; }));
    EXPECT_EQ(Requests("GuestInquiry"),
              std::vector<std::string>{"<GuestInquiry><ResNo>4711</ResNo><Flag>AD</Flag><Flag>GF</Flag>"
                                       "<Flag>LN</Flag><Flag>RM</Flag></GuestInquiry>"});
    TOrderRow next = OrdersOf(15, 6).front();
    // The answer's RM 12 becomes NG, its Room 101 becomes RM, the backslash-escaped comma splits
    // GF into two values, and the flags come out in sorted order.
    EXPECT_EQ(next.Flags, "<Flags><GF><GF>VIP</GF><GF>NOSMOKE</GF></GF><LN>Smith</LN><NG>12</NG><RM>101</RM></Flags>");
    EXPECT_NE(next.Command.find("<CG>"), std::string::npos) << next.Command;
    TFlagsXml stored;
    // The inquiry's answer is also stored for the guest.
    ASSERT_TRUE(db.Inhouse->GetGuestFlags(1, 4711, stored));
    EXPECT_EQ(stored.GetText("NG"), "12");
    EXPECT_EQ(stored.GetText("LN"), "Smith");

    // A plain comma does not split.
    Queue(14, 4, "<Flags><UA>2</UA></Flags>");
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 15, 6) == 2; }));
    // Each new order for automate 4 takes the next answer in turn.
    next = OrdersOf(15, 6).back();
    EXPECT_EQ(next.Flags, "<Flags><GF><GF>VIP,NOSMOKE</GF></GF><RM>102</RM></Flags>");
    // An empty GF stays one empty flag; a room alone is a document too.
    Queue(14, 4, "<Flags><UA>2</UA></Flags>");
    Queue(14, 4, "<Flags><UA>2</UA></Flags>");
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 15, 6) == 4; }));
    const std::vector<TOrderRow> last = OrdersOf(15, 6);
    EXPECT_EQ(last[2].Flags, "<Flags><GF/><RM>103</RM></Flags>");
    EXPECT_EQ(last[3].Flags, "<Flags><RM>104</RM></Flags>");
}

TEST_F(TReservationAutomatesTest, GuestInquiryOfAnotherReservationEndsOnlyWithTheNote)
{
    Hold(6);
    // The first answer names reservation 99 instead of 4711 and is asked again; the second, with
    // the note, ends the order with no follow-up.
    Answer("GuestInquiry", {"<GuestInquiry><ResNo>99</ResNo></GuestInquiry>",
                            "<GuestInquiry><ResNo>99</ResNo><Note>ResNo_NotExist</Note></GuestInquiry>"});
    Queue(14, 4, "<Flags><UA>0</UA></Flags>");
    Run();
    ASSERT_TRUE(WaitUntilGone(14, 4));
    EXPECT_EQ(Requests("GuestInquiry").size(), 2u);
    EXPECT_EQ(CountOf(Orders(), 15, 6), 0u);
}

TEST_F(TReservationAutomatesTest, WithoutQuestionTheFlagsComeFromTheOrderTheStoreOrTheSamples)
{
    CheckedIn(4711, "101");
    Hold(6);
    dispatcher->RegisterFlags("AD,LN,GF");
    TFlagsXml guest;
    guest.AddText("LN", "Stored");
    db.Inhouse->UpdateGuestFlags(1, 4711, guest);
    // The order's own flags travel on unchanged.
    Queue(14, 4, "<Flags><UA>0</UA></Flags>", 4711, "<Flags><LN>Own</LN></Flags>");
    // A check-out takes the stored flags.
    Queue(14, 4, "<Flags><UA>1</UA></Flags>", 4711);
    // Nothing stored: the sample values of the registered flags with one.
    Queue(14, 4, "<Flags><UA>1</UA></Flags>", 4799);
    Run();
    ASSERT_TRUE(WaitUntilGone(14, 4));
    EXPECT_TRUE(Requests("GuestInquiry").empty());
    const std::vector<TOrderRow> next = OrdersOf(15, 6);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0].Flags, "<Flags><LN>Own</LN></Flags>");
    TFlagsXml stored;
    ASSERT_TRUE(db.Inhouse->GetGuestFlags(1, 4711, stored));
    // A check-out gets the whole stored document.
    EXPECT_EQ(next[1].Flags, stored.ToString());
    EXPECT_NE(next[1].Flags.find("<LN>Stored</LN>"), std::string::npos) << next[1].Flags;
    // GF is registered but has no sample value, so it is left out.
    EXPECT_EQ(next[2].Flags, "<Flags><AD>Herr</AD><LN>Test</LN></Flags>");
}

TEST_F(TReservationAutomatesTest, GuestDetailChangeSendsTheParametersWithoutTheOwnReservation)
{
    Answer("GuestFlagsModify", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>",
                                "<GuestFlagsModify/>"});
    // RN equal to the order's own resNo (4711) is dropped and the empty FN is sent as one blank;
    // RN 4712 differs and is kept; the third order, with resNo 0, sends nothing.
    Queue(4, 14, "<Flags><RN>4711</RN><LN>Smith</LN><FN></FN></Flags>");
    Queue(4, 14, "<Flags><RN>4712</RN><LN>Smith</LN></Flags>");
    Queue(4, 14, "<Flags><LN>Smith</LN></Flags>", 0);
    Run();
    ASSERT_TRUE(WaitUntilGone(4, 14));
    // The first is sent again after the fault.
    EXPECT_EQ(Requests("GuestFlagsModify"),
              (std::vector<std::string>{
                  "<GuestFlagsModify><ResNo>4711</ResNo><LN>Smith</LN><FN> </FN></GuestFlagsModify>",
                  "<GuestFlagsModify><ResNo>4711</ResNo><LN>Smith</LN><FN> </FN></GuestFlagsModify>",
                  "<GuestFlagsModify><ResNo>4711</ResNo><RN>4712</RN><LN>Smith</LN></GuestFlagsModify>"}));
}

TEST_F(TReservationAutomatesTest, ReservationCheckInOnlyFromVersion19702AndOnlyForGuestsNotInHouse)
{
    CheckedIn(4711, "101");
    // 19.701 is below 19.702: no request is sent and no resno line is logged.
    db.Config->SetValue("System", "HalvikVersion", "19.701");
    Queue(39, 13, "<Flags/>", 4712);
    Run();
    ASSERT_TRUE(WaitUntilGone(39, 13));
    EXPECT_TRUE(Requests("ReservationCheckin").empty());
    EXPECT_TRUE(instance.Matching("automate: 13\\.1 resno:").empty());

    db.Config->SetValue("System", "HalvikVersion", "19.702");
    Answer("ReservationCheckin",
           {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>refused</faultstring></SOAP-ENV:Fault>"});
    Queue(39, 13, "<Flags/>", 4711);
    Queue(39, 13, "<Flags/>", 4712);
    ASSERT_TRUE(WaitUntilGone(39, 13));
    // 4711 is already in house, so it is only logged, at level 7, and never sent.
    EXPECT_EQ(instance.Matching("^automate: 13\\.1 resno: 4711 already checked in$").size(), 1u);
    EXPECT_EQ(instance.LevelOf("automate: 13.1 resno: 4711 already checked in"), 7);
    // The refusal ends the order: asked once.
    EXPECT_EQ(Requests("ReservationCheckin"),
              std::vector<std::string>{"<ReservationCheckin><ResNo>4712</ResNo></ReservationCheckin>"});
}

// The automate's gate is the instance's: a version text passes the one exactly when it passes
// the other, leading blanks, a sign and numbers beyond 32 bits included.
TEST_F(TReservationAutomatesTest, ReservationCheckInGatesOnTheStoredVersionAsTheInstanceReadsIt)
{
    struct TCase {
        const char* Stored;
        bool Sent;
    };
    const TCase cases[] = {
        {" \t19.702", true}, {"+19.702", true}, {"19. 702", true}, {" 19.701", false},
        // Read as 32-bit numbers that wrap, these were 0 and a negative major.
        {"4294967296.0", true}, {"2147483648.0", true}, {"-19.702", false},
    };
    Answer("ReservationCheckin", {"<ReservationCheckin/>"});
    uint32_t resNo = 4800;
    std::vector<std::string> expected;
    // Each case uses a new resNo, so the expected requests grow by one exactly where the case
    // passes the gate.
    for (const TCase& c : cases) {
        db.Config->SetValue("System", "HalvikVersion", c.Stored);
        // The instance's gate and the automate's outcome must agree case by case.
        EXPECT_EQ(TInstance::IsHalvikVersionAtLeast(db.Config.get(), 19, 702), c.Sent) << c.Stored;
        Queue(39, 13, "<Flags/>", ++resNo);
        if (c.Sent)
            expected.push_back("<ReservationCheckin><ResNo>" + std::to_string(resNo) + "</ResNo></ReservationCheckin>");
        Run();
        ASSERT_TRUE(WaitUntilGone(39, 13)) << c.Stored;
        EXPECT_EQ(Requests("ReservationCheckin"), expected) << c.Stored;
    }
}

TEST(PmsVersionTest, MajorAndMinorCompareAsWholeNumbers)
{
    TSchemaDatabase db;
    struct TCase {
        const char* Stored;
        int32_t Major;
        int32_t Minor;
        bool AtLeast;
    };
    // An empty version text fails even the lowest bar checked here; a null config fails even 0.0.
    const TCase cases[] = {
        {"19.99", 19, 548, false}, {"19.548", 19, 548, true}, {"19.701", 19, 702, false},
        {"19.702", 19, 702, true}, {"20.0", 19, 702, true},   {"19.9", 19, 10, false},
        {"19.10", 19, 10, true},   {"18.900", 19, 10, false}, {"", 19, 10, false},
    };
    for (const TCase& c : cases) {
        db.Config->SetValue("System", "HalvikVersion", c.Stored);
        EXPECT_EQ(TInstance::IsHalvikVersionAtLeast(db.Config.get(), c.Major, c.Minor), c.AtLeast) << c.Stored;
    }
    EXPECT_FALSE(TInstance::IsHalvikVersionAtLeast(nullptr, 0, 0));
}

} // namespace
