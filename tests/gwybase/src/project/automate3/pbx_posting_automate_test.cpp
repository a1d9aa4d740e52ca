// The PBX posting automate against the fake PMS: charge sources, call elements and texts of
// the charge request, the occupation enquiry's answers and faults, and refused TAAs.
#include "gwybase/src/project/automate3/pbx_posting_fixture.h"

namespace {

// Builds the JSON array of reservation numbers that the fake PMS returns as an extension's
// occupants.
Json::Value List(std::initializer_list<int> values)
{
    Json::Value list(Json::arrayValue);
    for (const int value : values)
        list.append(value);
    return list;
}

} // namespace

TEST_F(TPbxPostingTest, UnitsAskTanFindTheExtensionsGuestAndSendQuantityOnly)
{
    // Extension 201 is linked with room name 101, the room the PostedItems row shows at the end.
    ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Extensions' VALUES (1,'101','201',0,0,0,0,3);"), 0);
    SetOccupants(List({4711}));
    MakePbx();
    // Without a TN flag a TAN is asked first, which gives 1001. QU 5 sends units only, with no
    // Amount. TM 143000 becomes PBXTime 14:30 and DR 60 becomes 00:01:00. GWYInfo repeats the
    // flags in their order.
    const int32_t ref = InsertOrder("<Flags><ID>7</ID><QU>5</QU><DT>20260110</DT><TM>143000</TM>"
                                    "<DN>0891234</DN><DR>60</DR><LN>2</LN><EX>201</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << halvikHost.AllLines();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"GetNewTAN", "ExtensionOccupation", "PostCharge"}));
    // The enquiry names only the extension, not the room.
    EXPECT_EQ(Body(IndexOf("ExtensionOccupation")),
              Envelope("<ExtensionOccupation><GRXHotel>1</GRXHotel><Extension>201</Extension></ExtensionOccupation>"));
    EXPECT_EQ(Charge(), Envelope("<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>4711</ResNo>"
                                 "<TAA>310</TAA><TAN>1001</TAN><PBXDate>20260110</PBXDate><PBXTime>14:30</PBXTime>"
                                 "<PBXDialedNumber>0891234</PBXDialedNumber><PBXExt>201</PBXExt><PBXCCT>3</PBXCCT>"
                                 "<PBXCallDuration>00:01:00</PBXCallDuration><PBXLine>2</PBXLine>"
                                 "<Quantity>5</Quantity><Text>0891234 from 201</Text>"
                                 "<GWYInfo>ID=7;QU=5;DT=20260110;TM=143000;DN=0891234;DR=60;LN=2;EX=201"
                                 "</GWYInfo></PostCharge>"));
    // The booked call is kept with the guest's room: the units and no total.
    EXPECT_EQ(db.Value("SELECT RoomName||'/'||ResNo||'/'||HalvikRef||'/'||Total||'/'||Quantity FROM 'PostedItems';"),
              "101/4711/5001/0/5");
}

TEST_F(TPbxPostingTest, ChargeRequestsFollowTheCallAndTheSettings)
{
    // Each case sets the automate's settings and the occupants answer (with Fail passed along),
    // inserts one order with the given reservation and expects the request text inside its
    // envelope.
    struct TCase {
        const char* Name;
        std::map<std::string, std::string> Settings;
        const char* Flags;
        int32_t ResNo;
        Json::Value Occupants;
        int Fail;
        const char* Request;
    };
    // First case: WP 2,00 with reservation 4711 times the guest factor 1,5 gives Amount 3,00, and
    // TOTAL=3,00 is added to GWYInfo. RM 101 gives PBXExtDescr R101, and "$EX$RM" gives "101"
    // because EX is empty. Second case: reservation 0 and no occupant, so the admin factor 2 gives
    // 4,00.
    const TCase cases[] = {
        {"the amount sent times the guest factor",
         {{"TemplateMainText", "$DN from $EX$RM"}, {"GuestFactor", "1,5"}, {"AdminFactor", "3"}},
         "<Flags><TN>500</TN><ID>7</ID><WP>2,00</WP><DT>20260110</DT><TM>143000</TM><DN>0891234</DN><RM>101</RM>"
         "</Flags>",
         4711, List({}), 0,
         "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>4711</ResNo><TAA>310</TAA><TAN>500</TAN>"
         "<PBXDate>20260110</PBXDate><PBXTime>14:30</PBXTime><PBXDialedNumber>0891234</PBXDialedNumber>"
         "<PBXExtDescr>R101</PBXExtDescr><Amount>3,00</Amount><Quantity>1</Quantity><Text>0891234 from 101</Text>"
         "<GWYInfo>ID=7;WP=2,00;DT=20260110;TM=143000;DN=0891234;RM=101;TOTAL=3,00</GWYInfo></PostCharge>"},
        {"no occupant: the house pays with the admin factor",
         {{"TemplateMainText", "$DN from $EX$RM"}, {"GuestFactor", "1,5"}, {"AdminFactor", "2"}},
         "<Flags><TN>501</TN><ID>7</ID><WP>2,00</WP><DT>20260110</DT><TM>143000</TM><DN>0891234</DN><RM>102</RM>"
         "</Flags>",
         0, List({}), 0,
         "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>0</ResNo><TAA>310</TAA><TAN>501</TAN>"
         "<PBXDate>20260110</PBXDate><PBXTime>14:30</PBXTime><PBXDialedNumber>0891234</PBXDialedNumber>"
         "<PBXExtDescr>R102</PBXExtDescr><Amount>4,00</Amount><Quantity>1</Quantity><Text>0891234 from 102</Text>"
         "<GWYInfo>ID=7;WP=2,00;DT=20260110;TM=143000;DN=0891234;RM=102;TOTAL=4,00</GWYInfo></PostCharge>"},
        {"five digits suppressed of a three-digit number",
         {{"SuppressDigits", "5"}},
         "<Flags><TN>502</TN><ID>7</ID><QU>1</QU><DT>20260110</DT><TM>143000</TM><DN>123</DN><EX>201</EX></Flags>",
         0, List({4711}), 0,
         "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>4711</ResNo><TAA>310</TAA><TAN>502</TAN>"
         "<PBXDate>20260110</PBXDate><PBXTime>14:30</PBXTime><PBXDialedNumber>1XX</PBXDialedNumber>"
         "<PBXExt>201</PBXExt><Quantity>1</Quantity><Text>1XX from 201</Text>"
         "<GWYInfo>ID=7;QU=1;DT=20260110;TM=143000;DN=123;EX=201</GWYInfo></PostCharge>"},
        {"duration, no number, and the occupation's note",
         {{"TemplateMainText", "Call $DN"}, {"TemplateAdditionalText", "$DU ($DR s) on line $LN"}},
         "<Flags><TN>503</TN><ID>7</ID><QU>2</QU><DT>20260110</DT><TM>143000</TM><DR>125</DR><LN>4</LN>"
         "<EX>201</EX></Flags>",
         0, List({4711}), 1,
         "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>4711</ResNo><TAA>310</TAA><TAN>503</TAN>"
         "<PBXDate>20260110</PBXDate><PBXTime>14:30</PBXTime><PBXDialedNumber>unavailable</PBXDialedNumber>"
         "<PBXExt>201</PBXExt><PBXCallDuration>00:02:05</PBXCallDuration><PBXLine>4</PBXLine><Quantity>2</Quantity>"
         "<Text>Call </Text><AddText>Extension 201: 00:02:05 (125 s) on line 4</AddText>"
         "<GWYInfo>ID=7;QU=2;DT=20260110;TM=143000;DR=125;LN=4;EX=201</GWYInfo></PostCharge>"},
        {"the calculated amount with its zones, the dialled number as dialled",
         {{"FirstPrecedence", "2"}, {"TemplateAdditionalText", "$DZ/$TZ"}},
         "<Flags><TN>504</TN><ID>7</ID><QU>9</QU><DT>20250106</DT><TM>070000</TM><DN>+491711234</DN><DR>600</DR>"
         "<EX>201</EX></Flags>",
         0, List({}), 0,
         "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>0</ResNo><TAA>310</TAA><TAN>504</TAN>"
         "<PBXDate>20250106</PBXDate><PBXTime>07:00</PBXTime><PBXDialedNumber>+491711234</PBXDialedNumber>"
         "<PBXExt>201</PBXExt><PBXCallDuration>00:10:00</PBXCallDuration><Amount>20,00</Amount>"
         "<Quantity>1</Quantity><Text>+491711234 from 201</Text><AddText>Mobile/Day</AddText>"
         "<GWYInfo>ID=7;QU=9;DT=20250106;TM=070000;DN=+491711234;DR=600;EX=201;TOTAL=20,00</GWYInfo>"
         "</PostCharge>"},
    };
    // One automate serves all cases; the settings are changed between orders, and each order is
    // charged with the settings in force when it runs.
    MakePbx();
    int index = 0;
    // Third case: five suppressed digits of "123" give "1XX" in the number and the text, while
    // GWYInfo keeps DN=123. Fourth case: without DN the number is "unavailable" and $DN is empty,
    // so the text is "Call "; $DU is DR 125 as 00:02:05. Fifth case: FirstPrecedence 2 lets the
    // calculator price the call at 20,00 with zones Mobile/Day, QU 9 is not sent and the number is
    // not masked.
    for (const TCase& c : cases) {
        Settings(c.Settings);
        SetOccupants(c.Occupants, c.Fail);
        const int32_t ref = InsertOrder(c.Flags, c.ResNo);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << c.Name << "\n" << halvikHost.AllLines();
        // Picks the index-th charge request sent, so the cases must run in order.
        EXPECT_EQ(Charge(index++), Envelope(c.Request)) << c.Name;
    }
    EXPECT_EQ(InterfaceErrors(), 0);
    // The guest's booking is kept with the amount charged.
    EXPECT_EQ(db.Value("SELECT Total||'/'||Quantity FROM 'PostedItems' WHERE RoomName='101';"), "3,00/1");
}

TEST_F(TPbxPostingTest, CallsWithoutChargeOrCalculatorAreRemovedWithTheirLine)
{
    MakePbx();
    // Default precedences never calculate, whatever the tariff would give.
    const int32_t ref = InsertOrder("<Flags><ID>7</ID><QU>0</QU><DN>01711234</DN><DR>600</DR><EX>201</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); }));
    EXPECT_EQ(automateHost.LevelOf("automate: 31.1 pbx posting with no charges ref: " + std::to_string(ref) +
                                   " deleted"),
              6);
    EXPECT_EQ(peer->Count("PostCharge") + peer->Count("GetNewTAN"), 0);
    EXPECT_EQ(InterfaceErrors(), 0);

    // Without a calculator no call can be priced: the order leaves with its line.
    services.Calculator = nullptr;
    const int32_t unpriced = InsertOrder("<Flags><ID>7</ID><QU>4</QU><EX>201</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(unpriced); }));
    EXPECT_EQ(services.FailedLines("PBX posting failed finally because there is no call-charge calculator. "
                                   "ID=7;QU=4;EX=201"),
              1u);
    EXPECT_EQ(InterfaceErrors(), 1);
    EXPECT_EQ(peer->Count("PostCharge") + peer->Count("GetNewTAN"), 0);
}

TEST_F(TPbxPostingTest, FaultToTheOccupationEnquiryEndsTheOrderWithItsLine)
{
    SetOccupants(List({4711}));
    // The enquiry's fault code and text go into the failed line and into one message row, with no
    // emergency raised.
    peer->SetMode("ExtensionOccupation", "fault:2000:unknown extension");
    MakePbx();
    const int32_t failed = InsertOrder("<Flags><TN>600</TN><ID>7</ID><QU>3</QU><EX>299</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(failed); })) << halvikHost.AllLines();
    EXPECT_EQ(services.FailedLines("PBX posting failed finally because the occupation enquiry failed with errorcode: "
                                   "2000 - unknown extension. ID=7;QU=3;EX=299"),
              1u);
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%occupation enquiry failed with errorcode: 2000%'"), 1);
    EXPECT_EQ(peer->Count("PostCharge"), 0);
    EXPECT_TRUE(automateHost.Emergencies().empty());

    // The automate goes on with the next call.
    peer->SetMode("ExtensionOccupation", "ok");
    const int32_t next = InsertOrder("<Flags><TN>601</TN><ID>7</ID><QU>3</QU><EX>201</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(next); })) << halvikHost.AllLines();
    EXPECT_EQ(peer->Count("PostCharge"), 1);
    EXPECT_NE(Charge().find("<ResNo>4711</ResNo>"), std::string::npos) << Charge();
}

// An answer of another call is unusable: the order is kept and asked again until the PMS
// answers; a fault, the PMS's refusal, ends the order with its line.
TEST_F(TPbxPostingTest, AnswersOfAnotherCallAreAskedAgainAndFaultsEndTheOrderWithItsLine)
{
    // Shorter limits make the repeated enquiries come quickly enough for two unusable lines.
    ShortenTimeLimits();
    SetOccupants(List({4711}));
    MakePbx();
    // The fake PMS answers with the root WrongRoot; two logged lines show the enquiry was asked
    // again, and the order stays open.
    peer->SetMode("ExtensionOccupation", "wrongroot");
    const int32_t wrong = InsertOrder("<Flags><TN>610</TN><ID>7</ID><QU>3</QU><EX>201</EX></Flags>");
    const std::string unusable = "unusable answer 'WrongRoot' to 'ExtensionOccupation'";
    ASSERT_TRUE(Drive([&] { return automateHost.LinesWith(unusable).size() >= 2; })) << halvikHost.AllLines();
    EXPECT_FALSE(IsFinished(wrong));
    peer->SetMode("ExtensionOccupation", "ok");
    ASSERT_TRUE(Drive([&] { return IsFinished(wrong); })) << halvikHost.AllLines();
    EXPECT_EQ(peer->Count("PostCharge"), 1);
    // The retried order leaves no failed line.
    EXPECT_EQ(services.FailedLines("failed"), 0u);

    // A fault to the charge ends the order, and its line names the reservation and the fault.
    peer->SetMode("PostCharge", "fault:2100:folio closed");
    const int32_t refused = InsertOrder("<Flags><TN>611</TN><ID>7</ID><QU>3</QU><EX>201</EX></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(refused); })) << halvikHost.AllLines();
    EXPECT_EQ(services.FailedLines("PBX posting failed finally (resno: 4711) with errorcode: 2100 - folio closed"), 1u);
    EXPECT_EQ(InterfaceErrors(), 1);
}

TEST_F(TPbxPostingTest, RefusedTaaBlocksPbxPostingsUntilLifted)
{
    // A charge fault, the message it must store once, and whether the PBX-units kind of TAA is
    // blocked as well.
    struct TCase {
        const char* Fault;
        const char* Error;
        bool UnitsBlocked;
    };
    const TCase cases[] = {
        {"fault:2003:no such TAA",
         "The TAA 310 assigned for a PBX posting with call ID: 7 does not exist. Please assign another TAA or create "
         "it as soon as possible because ALL further PBX postings are blocked until this problem has been solved.",
         false},
        {"fault:2005:no price",
         "The TAA 310 assigned for a PBX posting with call ID: 7 needs a nonzero price. Please assign another TAA or "
         "assign a price for it as soon as possible because ALL further PBX postings are blocked until this problem "
         "has been solved.",
         true},
    };
    ShortenTimeLimits();
    SetOccupants(List({4711}));
    MakePbx();
    int tan = 700;
    // The automate and the test share these block lists, so the test can watch and clear blocks.
    TBlockedLists& blocked = services.Blocked;
    for (const TCase& c : cases) {
        peer->SetMode("PostCharge", c.Fault);
        const int charges = peer->Count("PostCharge");
        const int32_t ref =
            InsertOrder("<Flags><TN>" + std::to_string(tan++) + "</TN><ID>7</ID><QU>3</QU><EX>201</EX></Flags>");
        // Refused once, then every start waits for the block. A charge whose answer came too
        // late was asked again before the refusal.
        ASSERT_TRUE(Drive([&] {
            // Both TAA kPhoneTaa and TAA 0 must be blocked before the order waits.
            return blocked.IsBlocked(TBlockedLists::KIND_TAA, kPhoneTaa) &&
                   blocked.IsBlocked(TBlockedLists::KIND_TAA, 0);
        })) << c.Fault;
        const int refused = peer->Count("PostCharge");
        // At least one charge was refused, and more than one if an answer came too late and the
        // charge was asked again.
        EXPECT_GT(refused, charges) << c.Fault;
        const size_t delays = automateHost.LinesWith("'delay'").size();
        // Three more delays with no new charge request show the order waiting on the block, not
        // retrying the charge.
        ASSERT_TRUE(Drive([&] { return automateHost.LinesWith("'delay'").size() >= delays + 3; })) << c.Fault;
        EXPECT_FALSE(IsFinished(ref)) << c.Fault;
        EXPECT_EQ(peer->Count("PostCharge"), refused) << c.Fault;
        EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%" + std::string(c.Error) + "%'"), 1) << c.Fault;
        EXPECT_TRUE(blocked.IsBlocked(TBlockedLists::KIND_TAA, kPhoneTaa)) << c.Fault;
        EXPECT_TRUE(blocked.IsBlocked(TBlockedLists::KIND_TAA, 0)) << c.Fault;
        // Only the no-price fault blocks the PBX-units kind too.
        EXPECT_EQ(blocked.IsBlocked(TBlockedLists::KIND_PBX_TAA, kPhoneTaa), c.UnitsBlocked) << c.Fault;
        EXPECT_EQ(blocked.IsBlocked(TBlockedLists::KIND_PBX_TAA, 0), c.UnitsBlocked) << c.Fault;

        // Lifted: the same order is charged with its TAN.
        peer->SetMode("PostCharge", "ok");
        // Clearing every kind lets the waiting order be charged with its own TAN.
        blocked.ClearBlocked(TBlockedLists::KIND_ALL);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << c.Fault;
        EXPECT_GT(peer->Count("PostCharge"), refused) << c.Fault;
    }
}
