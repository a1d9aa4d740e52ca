// The POS posting automate against the fake PMS: TANs kept in the order, the charge
// request's amounts, the choice among occupants, blocked codes and follow-up orders.
#include "gwybase/src/project/automate3/posting_automate_fixture.h"

namespace {

// Tells whether part occurs anywhere in text; an empty part always counts as found, since find
// returns 0 for it.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(TPostingAutomateTest, ReceiptLinesAskForTansKeepThemAndEndInOnePackage)
{
    // Written and followed by Activate(false) before the automate is made, so the setting is in
    // effect for both orders below.
    db.Config->SetValue("PosPosting", "AdjustAccountingAmount", "1");
    world->posting->Activate(false);
    Make<TPosPostingAutomate>(33, 1);
    // The first order carries neither GR nor TN, so the automate has to ask the PMS for both
    // before it can charge.
    const int32_t first = Order(33, "<Flags><PG>7</PG><TX>1</TX><WP>10,00</WP><PR>77</PR><IN>1234</IN></Flags>");
    // The row as stored at its last change, read on the thread that changed it.
    std::string stored;
    // The log hook runs on the queue's thread while the test thread reads stored afterwards, so
    // the assignment is guarded; the database read itself stays outside the lock.
    std::mutex storedMutex;
    world->queueHost.OnLog = [&](int32_t, const xstring& text) {
        // Only flag changes of the first order trigger a read, and each later change overwrites
        // stored, so it ends up holding the row after the last change.
        if (text == "database: ref: " + std::to_string(first) + " changed command flags") {
            const std::string row = db.Value("SELECT Command FROM 'Messages' WHERE Ref=" + std::to_string(first) + ";");
            std::lock_guard<std::mutex> lock(storedMutex);
            stored = row;
        }
    };
    // Queued only after the hook is installed, so no flags change of the first order can slip past
    // it.
    const int32_t second = Order(33, "<Flags><PG>8</PG><TX>1</TX><WP>4,50</WP><PR>77</PR><IN>1234</IN></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(first) && IsFinished(second); })) << halvikHost.AllLines();

    // Five requests in this order: GR and TN for the first line, its charge, then only a TN for
    // the second line and its charge, so the two lines were handled one after the other.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"GetNewTAN", "GetNewTAN", "PostCharge", "GetNewTAN", "PostCharge"}));
    // The first TAN is the receipt's (GR), the second the line's (TN); the second line
    // inherits GR and asks only for its own TN.
    const std::string charge1 = Body(IndexOf("PostCharge", 0));
    const std::string charge2 = Body(IndexOf("PostCharge", 1));
    EXPECT_TRUE(Has(charge1, "<TAN>1002</TAN>")) << charge1;
    EXPECT_TRUE(Has(charge1, "<Receipt>1001</Receipt>")) << charge1;
    EXPECT_TRUE(Has(charge2, "<TAN>1003</TAN>")) << charge2;
    EXPECT_TRUE(Has(charge2, "<Receipt>1001</Receipt>")) << charge2;
    // A line without a reservation is charged with ResNo -1, and with no AM or QU the whole WP
    // goes out as the amount with quantity 1.
    EXPECT_TRUE(Has(charge1, "<ResNo>-1</ResNo><Amount>10,00</Amount><Quantity>1</Quantity>")) << charge1;
    // The additional text is built from the order's IN and PG values.
    EXPECT_TRUE(Has(charge1, "<AddText>IN 1234, PG 7</AddText>")) << charge1;
    // The row got each TAN before the charge went out.
    const std::string changed = "database: ref: " + std::to_string(first) + " changed command flags";
    EXPECT_TRUE(world->queueHost.HasLine(6, changed));
    // The captured row already holds both TANs, 1001 as GR and 1002 as TN.
    EXPECT_TRUE(Has(stored, "<GR>1001</GR><TN>1002</TN>")) << stored;
    // One follow-up row of each kind for the receipt, not one per line.
    EXPECT_EQ(Rows("MessageID=24"), 1);
    EXPECT_EQ(Rows("MessageID=25"), 1);
    // The follow-ups carry the receipt TAN 1001 as PR, not the 77 the orders were given.
    EXPECT_EQ(db.Value("SELECT Command FROM 'Messages' WHERE MessageID=25;"), "<Flags><PR>1001</PR></Flags>");
    EXPECT_TRUE(Has(db.Value("SELECT Command FROM 'Messages' WHERE MessageID=24;"), "<PR>1001</PR>"));
    // The first follow-up goes to automate 35, class 1, queue client 3.
    EXPECT_EQ(db.Value("SELECT Automate||'.'||AutomateClass||'.'||QueueClient FROM 'Messages' WHERE MessageID=24;"),
              "35.1.3");
}

// Orders that already hold both TANs go straight to the charge.
TEST_F(TPostingAutomateTest, AmountAndQuantityComeFromUnitPriceOnlyWhenTheyMakeTheTotal)
{
    struct TCase {
        const char* Params;
        const char* Expected;
    };
    // AM and QU replace WP only when their product equals it: 5,00 x 2 = 10,00 is kept; 5,00 x 3 =
    // 15,00 falls back to 10,00 x 1; an empty AM falls back too; 5,00 x -2 = -10,00 matches a
    // negative WP and keeps the negative quantity.
    const TCase cases[] = {
        {"<WP>10,00</WP><AM>5,00</AM><QU>2</QU>", "<Amount>5,00</Amount><Quantity>2</Quantity>"},
        {"<WP>10,00</WP><AM>5,00</AM><QU>3</QU>", "<Amount>10,00</Amount><Quantity>1</Quantity>"},
        {"<WP>10,00</WP><AM></AM><QU>2</QU>", "<Amount>10,00</Amount><Quantity>1</Quantity>"},
        {"<WP>-10,00</WP><AM>5,00</AM><QU>-2</QU>", "<Amount>5,00</Amount><Quantity>-2</Quantity>"},
    };
    Make<TPosPostingAutomate>(33, 1);
    int index = 0;
    for (const TCase& c : cases) {
        // Each case gets its own TN (2000, 2001, ...) so no charge looks like a repeat of an
        // earlier one, and GR 900 is already present.
        const int32_t ref = Order(33, std::string("<Flags><GR>900</GR><TN>") + std::to_string(2000 + index) +
                                          "</TN><PG>7</PG>" + c.Params + "</Flags>",
                                  0, 10 + index);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << c.Params;
        // Each order is driven to its end before the next is inserted, so the index-th charge
        // belongs to this case.
        const std::string body = Body(IndexOf("PostCharge", index));
        EXPECT_TRUE(Has(body, c.Expected)) << c.Params << "\n" << body;
        // These fields are the same in every charge, whatever the amounts.
        EXPECT_TRUE(Has(body, "<GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ExtRegister>0</ExtRegister>")) << body;
        // The parameter text never carries the TANs.
        EXPECT_FALSE(Has(body, "TN=")) << body;
        ++index;
    }
    // Counted over all four cases together.
    EXPECT_EQ(peer->Count("GetNewTAN"), 0);
}

// A guest line: the reservation is not valid, so the room's occupants are asked for.
TEST_F(TPostingAutomateTest, GuestChargePicksAmongOccupants)
{
    struct TCase {
        int32_t ResNo;
        bool ShortestStay;
        const char* Charged;
    };
    // A ResNo among the occupants (4712) is charged to itself either way; with ResNo 0 the first
    // occupant 4711 is taken, or 4713 with shortest stay; 9999 is no occupant and falls to 4711.
    const TCase cases[] = {{4712, false, "4712"}, {4712, true, "4712"}, {0, false, "4711"},
                           {9999, false, "4711"}, {0, true, "4713"}};
    Json::Value answers;
    answers["occupants"].append(4711);
    answers["occupants"].append(4712);
    answers["occupants"].append(4713);
    // State 0 makes every reservation check answer "not valid", so each case goes on to the room's
    // occupants.
    answers["state"] = 0;
    SetPosting(answers);
    Make<TPosPostingAutomate>(34, 1);
    int index = 0;
    for (const TCase& c : cases) {
        // Changed per case without a new Activate call; the differing expected results show it is
        // read for each order.
        db.Config->SetValue("Config", "ChargeShortestStay", c.ShortestStay ? "1" : "0");
        const int32_t ref = Order(34,
                                  "<Flags><GR>900</GR><TN>" + std::to_string(3000 + index) +
                                      "</TN><PG>7</PG><WP>2,00</WP><RM>101</RM></Flags>",
                                  c.ResNo, 20 + index);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << index;
        const std::string body = Body(IndexOf("PostCharge", index));
        EXPECT_TRUE(Has(body, std::string("<ResNo>") + c.Charged + "</ResNo>")) << index << "\n" << body;
        ++index;
    }
    // The occupation request names the room from the order's RM.
    EXPECT_TRUE(Has(Body(IndexOf("RoomOccupation")), "<GRXHotel>1</GRXHotel><Room>101</Room>"));
    // Message 9999 was charged to 4711: the posted item, the failpost line, one report.
    EXPECT_EQ(services.FailedLines("Posting possibly assigned incorrect"), 1u);
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%possibly reached the wrong guest%original reservation: 9999%'"), 1);
    // Cases 3 and 4 (ResNo 0 and 9999) both land on 4711, which gives two of the five posted
    // items.
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'PostedItems' WHERE ResNo=4711 AND RoomName='101';"), "2");
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'PostedItems';"), "5");
}

TEST_F(TPostingAutomateTest, RefusedTaaBlocksOnceAndWaitsUntilCleared)
{
    ShortenTimeLimits();
    // Every charge request gets this fault until the mode is set back to "ok".
    peer->SetMode("PostCharge", "fault:2003:unknown TAA");
    Make<TPosPostingAutomate>(33, 1);
    const int32_t ref = Order(33, "<Flags><GR>900</GR><TN>4000</TN><TA>1234</TA><WP>3,00</WP></Flags>");
    // The automate blocks the refused TAA and then every TAA (0), one after the other.
    ASSERT_TRUE(Drive([&] {
        return services.Blocked.IsBlocked(TBlockedLists::KIND_TAA, 1234) &&
               services.Blocked.IsBlocked(TBlockedLists::KIND_TAA, 0);
    }));
    // Both blocks together raise a single interface error.
    EXPECT_EQ(InterfaceErrors(), 1);
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%The TAA 1234 assigned for a direct TAA POS posting, SF 0 does "
                   "not exist.%'"),
              1);
    // Blocked: the order waits in 30 s steps (scaled) without asking the PMS again. A charge
    // whose answer came too late was asked again before the refusal.
    const int refused = peer->Count("PostCharge");
    EXPECT_GE(refused, 1);
    // Taken now, so the wait below looks for three new delay lines rather than counting older
    // ones.
    const size_t delays = automateHost.LinesWith("'delay'").size();
    ASSERT_TRUE(WaitFor([&] { return automateHost.LinesWith("'delay'").size() >= delays + 3; }));
    // No charge went out during those three delays.
    EXPECT_EQ(peer->Count("PostCharge"), refused);
    EXPECT_FALSE(IsFinished(ref));
    peer->SetMode("PostCharge", "ok");
    // Clearing the blocks and restoring the PMS are both needed: with the blocks kept, the order
    // would keep delaying.
    services.Blocked.ClearBlocked(TBlockedLists::KIND_ALL);
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); }));
    EXPECT_GT(peer->Count("PostCharge"), refused);
    // Clearing and the final booking add no second interface error.
    EXPECT_EQ(InterfaceErrors(), 1);
}

TEST_F(TPostingAutomateTest, MissingPasserbyAccountIsReportedOnceAndRetried)
{
    ShortenTimeLimits();
    // Unlike a refused TAA, this fault blocks nothing: the charge is simply asked again.
    peer->SetMode("PostCharge", "fault:2006:no passer-by account");
    Make<TPosPostingAutomate>(33, 1);
    const int32_t ref = Order(33, "<Flags><GR>900</GR><TN>4100</TN><PG>1</PG><WP>3,00</WP></Flags>");
    // At least three refused charges, yet the check below finds a single message line, so the
    // report is not repeated on each retry.
    ASSERT_TRUE(Drive([&] { return peer->Count("PostCharge") >= 3; }));
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%No passerby bill could be created%'"), 1);
    peer->SetMode("PostCharge", "ok");
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); }));
    EXPECT_EQ(InterfaceErrors(), 1);
}

TEST_F(TPostingAutomateTest, DebtorReservationIsCreatedPassedOnAndCheckedOut)
{
    Json::Value answers;
    // The fake answers reservation creation with 777.
    answers["debtor"] = 777;
    SetPosting(answers);
    Make<TPosPostingAutomate>(33, 1);
    // a1 and a2 share PF 1 and b has PF 2, so two reservations are expected, not three.
    const int32_t a1 = Order(33, "<Flags><GR>900</GR><TN>5000</TN><PF>1</PF><PG>1</PG><WP>3,00</WP></Flags>");
    const int32_t a2 = Order(33, "<Flags><GR>900</GR><TN>5001</TN><PF>1</PF><PG>1</PG><WP>4,00</WP></Flags>");
    const int32_t b = Order(33, "<Flags><GR>900</GR><TN>5002</TN><PF>2</PF><PG>1</PG><WP>5,00</WP></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(a1) && IsFinished(a2) && IsFinished(b); })) << halvikHost.AllLines();
    // A's second line took over A's reservation; B got one of its own.
    EXPECT_EQ(peer->Count("gwy_PostingReservation_Create"), 2);
    // The second charge is a2's, booked on the reservation a1 created.
    EXPECT_TRUE(Has(Body(IndexOf("PostCharge", 1)), "<ResNo>777</ResNo>"));
    EXPECT_EQ(Rows("MessageID=26"), 2);
    // The earliest follow-up carries the created reservation and is addressed to automate 11,
    // class 1.
    EXPECT_EQ(db.Value("SELECT ResNo||'.'||Automate||'.'||AutomateClass FROM 'Messages' WHERE MessageID=26 ORDER BY "
                       "Ref LIMIT 1;"),
              "777.11.1");
}

// Every way a line ends unbooked leaves its failpost line and an interface error.
TEST_F(TPostingAutomateTest, UnbookedLinesAreNeverDroppedSilently)
{
    struct TCase {
        const char* Action;
        const char* Mode;
        int32_t Automate;
        const char* Params;
        const char* Failed;
    };
    const TCase cases[] = {
        {"GetNewTAN", "fault:1:no TAN", 33, "<PG>1</PG><WP>1,00</WP>", "unexpected answer 'Fault'"},
        {"RoomOccupation", "fault:5:down", 34, "<GR>1</GR><TN>6002</TN><PG>1</PG><WP>1,00</WP><RM>7</RM>",
         "no reservation was found"},
        {"PostCharge", "fault:2005:price", 33, "<GR>1</GR><TN>6003</TN><PG>1</PG><WP>1,00</WP>",
         "Posting failed finally with errorcode: 2005 - price"},
    };
    // Both automates run, since the RoomOccupation case needs a guest automate (34).
    Make<TPosPostingAutomate>(33, 1);
    Make<TPosPostingAutomate>(34, 1);
    Json::Value answers;
    answers["state"] = 0;
    // State 0 makes reservation 55 invalid, so the guest case reaches the failing occupation
    // enquiry.
    SetPosting(answers);
    int index = 0;
    for (const TCase& c : cases) {
        peer->SetMode(c.Action, c.Mode);
        // Taken before the order, so a matching line left by an earlier case is not counted again.
        const size_t before = services.FailedLines(c.Failed);
        const int32_t ref = Order(c.Automate, std::string("<Flags>") + c.Params + "</Flags>", c.Automate == 34 ? 55 : 0,
                                  40 + index);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << index;
        EXPECT_EQ(services.FailedLines(c.Failed), before + 1) << index;
        // Each case adds exactly one interface error on top of the earlier cases' errors.
        EXPECT_EQ(InterfaceErrors(), index + 1) << index;
        // Restored so the next case's order does not meet this fault.
        peer->SetMode(c.Action, "ok");
        ++index;
    }
    // The lines without a text of their own carry the order's parameters.
    EXPECT_EQ(services.FailedLines("WP=1,00"), 2u);
}

// An answer of another call, or a reservation enquiry answered about another reservation, is
// unusable: one line, the order is kept and asked again, and booked once the PMS answers.
TEST_F(TPostingAutomateTest, AnUnusableAnswerKeepsTheSaleUntilItIsBooked)
{
    struct TCase {
        const char* Action;
        const char* Body;
        int32_t Automate;
        const char* Params;
        const char* Line;
    };
    const TCase cases[] = {
        {"ValidResNo", "<WrongRoot><Result>0</Result></WrongRoot>", 34, "<GR>1</GR><TN>6101</TN><PG>1</PG><WP>1,00</WP>",
         "unusable answer 'WrongRoot' to 'ValidResNo'"},
        {"ValidResNo", "<ValidResNo><ResNo>56</ResNo><State>1</State></ValidResNo>", 34,
         "<GR>1</GR><TN>6102</TN><PG>1</PG><WP>1,00</WP>",
         "unusable answer 'ValidResNo' to 'ValidResNo' about reservation 56 instead of 55"},
        {"PostCharge", "<WrongRoot><Result>0</Result></WrongRoot>", 33, "<GR>1</GR><TN>6103</TN><PG>1</PG><WP>1,00</WP>",
         "unusable answer 'WrongRoot' to 'PostCharge'"},
        {"PostCharge", "<PostPaymentResult><Ref>9</Ref></PostPaymentResult>", 33,
         "<GR>1</GR><TN>6104</TN><PG>1</PG><WP>1,00</WP>", "unusable answer 'PostPaymentResult' to 'PostCharge'"},
    };
    ShortenTimeLimits();
    Make<TPosPostingAutomate>(33, 1);
    Make<TPosPostingAutomate>(34, 1);
    int index = 0;
    for (const TCase& c : cases) {
        Json::Value script = TPmsPeer::Message("answer");
        script["action"] = c.Action;
        // The unusable body stays in place until cleared below, so the retries keep getting it.
        script["bodies"].append(c.Body);
        peer->Command(script);
        const int32_t ref = Order(c.Automate, std::string("<Flags>") + c.Params + "</Flags>", c.Automate == 34 ? 55 : 0,
                                  60 + index);
        // Asked again under the back-off while the PMS answers so.
        ASSERT_TRUE(Drive([&] { return automateHost.LinesWith(c.Line).size() >= 2; })) << index;
        EXPECT_FALSE(IsFinished(ref)) << index;
        // An empty list hands the action back to the fake's normal answers, so the next retry can
        // book.
        script["bodies"] = Json::Value(Json::arrayValue);
        peer->Command(script);
        ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << index;
        // The TAN is the case's TN, 6101 + index; a count of 1 shows the retries booked the sale
        // only once.
        const std::string tan = std::to_string(6101 + index);
        EXPECT_EQ(peer->Command(TPmsPeer::Message("bookings"))["bookings"].get(tan, 0).asInt(), 1) << index;
        ++index;
    }
    // Unusable answers end in retries, never in failpost lines or interface errors.
    EXPECT_EQ(services.FailedLines("failed"), 0u);
    EXPECT_EQ(InterfaceErrors(), 0);
}

TEST_F(TPostingAutomateTest, FindReservationStopsAtTheFirstOccupantThatIsNoNumber)
{
    struct TCase {
        const char* Answer;
        bool ShortestStay;
        uint32_t Expected;
    };
    const TCase cases[] = {
        {"<RoomOccupation><ResNo>4711</ResNo><ResNo>abc</ResNo><ResNo>4713</ResNo></RoomOccupation>", true, 4711},
        {"<RoomOccupation><ResNo>0</ResNo><ResNo>4712</ResNo></RoomOccupation>", false, 0},
        {"<ExtensionOccupation><Fail>1</Fail></ExtensionOccupation>", false, 0},
        {"<ExtensionOccupation><ResNo> 12</ResNo><ResNo>13</ResNo></ExtensionOccupation>", true, 13},
    };
    // Built directly rather than through Make, so FindReservation is called on the test thread
    // with hand-made answers.
    TPosPostingAutomate automate(automateHost, services, 34, 1);
    for (const TCase& c : cases) {
        // Without shortest stay the first entry wins, which is why the leading 0 in the second
        // case gives 0 although 4712 follows; with Fail 1 and no ResNo the result is 0 as well.
        db.Config->SetValue("Config", "ChargeShortestStay", c.ShortestStay ? "1" : "0");
        const XXML answer(c.Answer);
        EXPECT_EQ(automate.FindReservation(&answer), c.Expected) << c.Answer;
    }
    const XXML other("<ValidResNo><State>1</State></ValidResNo>");
    // An answer with any other root throws, while a missing answer gives 0.
    EXPECT_THROW(automate.FindReservation(&other), TMyException);
    EXPECT_EQ(automate.FindReservation(nullptr), 0u);
}

TEST_F(TPostingAutomateTest, ZeroLineIsDeletedAfterItsFollowUpsWithoutAskingThePms)
{
    Make<TPosPostingAutomate>(33, 1);
    // WP 0,00 makes this a zero line; OD and IN go into the follow-up's text.
    const int32_t ref = Order(33, "<Flags><PG>7</PG><WP>0,00</WP><PR>91</PR><IN>12</IN><OD>Bar</OD></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); }));
    EXPECT_TRUE(automateHost.WaitForLine("POS posting with zero charge ref: " + std::to_string(ref) + " deleted"));
    // Not even a TAN was requested for the zero line.
    EXPECT_EQ(Actions().size(), 0u);
    // The follow-up's PT text is made from OD "Bar" and IN 12, with PR 91 kept as given.
    EXPECT_EQ(db.Value("SELECT Command FROM 'Messages' WHERE MessageID=24;"),
              "<Flags><PR>91</PR><PT>Bar lt. Beleg Nr.: 12</PT></Flags>");
}

// Registers come from outlets by default; without "OL" the outlet is the user "UN".
TEST_F(TPostingAutomateTest, RefusedCashRegisterOfAGuestPaymentBlocksOnce)
{
    peer->SetMode("PostPayment", "fault:2008:no register");
    Make<TPosPostingAutomate>(34, 1);
    // No OL is given, so the register is derived from UN 6; the text checked below names OL 6.
    const int32_t ref = Order(34, "<Flags><GR>1</GR><TN>8000</TN><PM>3</PM><UN>6</UN><WP>5,00</WP></Flags>", 4711);
    // The refused register is blocked first, then every register (0).
    ASSERT_TRUE(Drive([&] {
        // The refused register 99 is blocked first, then 0, which stands for every register.
        return services.Blocked.IsBlocked(TBlockedLists::KIND_REGISTER, 99) &&
               services.Blocked.IsBlocked(TBlockedLists::KIND_REGISTER, 0);
    }));
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%The Cash Register 99 assigned for a POS guest posting with OL 6 does "
                   "not exist. Please assign another Cash Register or create it as soon as possible because ALL "
                   "further POS guest postings are blocked until this problem has been solved.%'"),
              1)
        << db.Value("SELECT group_concat(Command) FROM 'Messages' WHERE MessageID=1;");
    // The order stays open as long as registers are blocked.
    EXPECT_FALSE(IsFinished(ref));
}
