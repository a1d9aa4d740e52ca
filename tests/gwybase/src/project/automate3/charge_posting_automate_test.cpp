// The simple and article posting automates, the payment request and the follow-up
// automates against the fake PMS.
#include "gwybase/src/project/automate3/posting_automate_fixture.h"
#include "project/automate3/charge_posting_automate.h"

namespace {

// Substring test, so that a request body can be matched on its fragment without the envelope
// around it.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(TPostingAutomateTest, SimplePostingAsksTanThenReservationAndCharges)
{
    // Device 0 gets TAA 321, which the charge request then carries as <TAA>321</TAA>.
    db.Connection().Exec("UPDATE 'Mappings.Device' SET TAA=321 WHERE Device=0;");
    Make<TSimplePostingAutomate>(32, 1);
    // The order carries reservation 4711, so the automate asks for a TAN, validates the
    // reservation and then charges; WP and PI become Amount and Invoice, and the flags are
    // repeated in GWYInfo.
    const int32_t ref = Queue().Append(20, 32, 1, 1, 0, "<Flags><WP>7,50</WP><PI>3</PI></Flags>", "", 4711, 0, 0);
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << halvikHost.AllLines();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"GetNewTAN", "ValidResNo", "PostCharge"}));
    const std::string body = Body(IndexOf("PostCharge"));
    EXPECT_TRUE(Has(body, "<PostCharge><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ResNo>4711</ResNo>"
                          "<ExtRegister>0</ExtRegister><Quantity>1</Quantity><TAA>321</TAA><TAN>1001</TAN>"
                          "<Amount>7,50</Amount><Invoice>3</Invoice><GWYInfo>WP=7,50;PI=3</GWYInfo></PostCharge>"))
        << body;
}

TEST_F(TPostingAutomateTest, SimplePostingWithoutOccupantFailsWithItsLine)
{
    // State 0 makes the fake PMS find no occupant, so the order with reservation 0 and room 101
    // fails after the room enquiry.
    Json::Value answers;
    answers["state"] = 0;
    SetPosting(answers);
    Make<TSimplePostingAutomate>(32, 1);
    const int32_t ref =
        Queue().Append(20, 32, 1, 1, 0, "<Flags><TN>77</TN><WP>7,50</WP><RM>101</RM></Flags>", "", 0, 0, 0);
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); }));
    EXPECT_TRUE(Has(Body(IndexOf("RoomOccupation")), "<Room>101</Room>"));
    // The failed line ends with the order's flags, except TN, which is left out of them as it is
    // left out of GWYInfo.
    EXPECT_EQ(services.FailedLines("Simple posting failed finally because no reservation was found to charge it. "
                                   "WP=7,50;RM=101"),
              1u);
    // One interface error is counted and no charge request is sent.
    EXPECT_EQ(InterfaceErrors(), 1);
    EXPECT_EQ(peer->Count("PostCharge"), 0);
}

TEST_F(TPostingAutomateTest, ArticlePostingChargesPriceTimesQuantity)
{
    // Article 12 of device 5 costs 2,50 with TAA 44. The order's OL 5 and QU 3 become ExtRegister
    // 5 and Quantity 3, while Amount stays the unit price 2,50; TN 88 becomes the TAN and the
    // description becomes AddText.
    db.Connection().Exec(
        "INSERT INTO 'Pos.Articles' (Device,Article,Charge,TAA,Description) VALUES (5,12,'2,50',44,'Water');");
    Json::Value answers;
    answers["state"] = 1;
    SetPosting(answers);
    Make<TArticlePostingAutomate>(36, 1);
    const int32_t ref = Queue().Append(21, 36, 1, 1, 0, "<Flags><TN>88</TN><AN>12</AN><OL>5</OL><QU>3</QU></Flags>",
                                       "", 4711, 0, 0);
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << halvikHost.AllLines();
    const std::string body = Body(IndexOf("PostCharge"));
    EXPECT_TRUE(Has(body, "<ResNo>4711</ResNo><ExtRegister>5</ExtRegister><Quantity>3</Quantity><Amount>2,50</Amount>"
                          "<TAA>44</TAA><TAN>88</TAN><AddText>Water</AddText>"))
        << body;
    // An article without a row: reported once, the order waits.
    ShortenTimeLimits();
    const int32_t missing =
        Queue().Append(21, 36, 1, 1, 1, "<Flags><TN>89</TN><AN>13</AN><OL>5</OL></Flags>", "", 4711, 0, 0);
    // After three delays the order for article 13 is still unfinished, and its message row with
    // MessageID 1 has been written only once, not once per retry.
    ASSERT_TRUE(Drive([&] { return automateHost.LinesWith("'delay'").size() >= 3; }));
    EXPECT_FALSE(IsFinished(missing));
    EXPECT_EQ(Rows("MessageID=1 AND Command LIKE '%from device 5 with article number 13 no article%'"), 1);
}

// The default mappings give register 99 and payment 999.
TEST_F(TPostingAutomateTest, PaymentOfADebtorCarriesMappedPaymentAndDebtorText)
{
    // Payment 4 is mapped to 'Account'. The expected request has register 99 and MOP 999, and it
    // takes its texts from IN, PM and OD: "IN 55, PM 4" and "Bar lt. Beleg Nr.: 55".
    db.Connection().Exec("INSERT INTO 'Pos.Payments' (Payment,Description,PaymentType) VALUES (4,'Account',4);");
    Make<TPosPostingAutomate>(33, 1);
    const int32_t ref = Order(33, "<Flags><GR>900</GR><TN>7000</TN><PM>4</PM><WP>12,50</WP><IN>55</IN>"
                                  "<OD>Bar</OD></Flags>");
    ASSERT_TRUE(Drive([&] { return IsFinished(ref); })) << halvikHost.AllLines();
    const std::string body = Body(IndexOf("PostPayment"));
    EXPECT_TRUE(Has(body, "<PostPayment><GRXHotel>1</GRXHotel><GWYIdent>11</GWYIdent><ExtRegister>0</ExtRegister>"
                          "<Register>99</Register><MOP>999</MOP><Quantity>1</Quantity><TAN>7000</TAN><ResNo>-1</ResNo>"
                          "<Amount>12,50</Amount><Receipt>900</Receipt><AddText>IN 55, PM 4</AddText>"
                          "<ARText>Bar lt. Beleg Nr.: 55</ARText>"))
        << body;
}

TEST_F(TPostingAutomateTest, FollowUpAutomatesSendTheirRequestAndEndTheOrder)
{
    // With AdjustAccountingAmount on, the adjusting automate sends its request for receipt 1001.
    db.Config->SetValue("PosPosting", "AdjustAccountingAmount", "1");
    world->posting->Activate(false);
    Make<TCheckoutReservationAutomate>();
    Make<TAccountingAmountAdjustingAutomate>();
    Make<TPackageCreationAutomate>();
    // The package request is answered with a fault; the order still ends and no interface error is
    // counted, as the last check shows.
    peer->SetMode("SummarizeToPackage", "fault:1:refused");
    // The checkout order's reservation 777 becomes the request's ResNo, and PR 1001 becomes the
    // Receipt of the other two requests.
    const int32_t checkout = Queue().Append(26, 11, 1, 1, 0, "", "", 777, 0, 0);
    const int32_t adjust = Queue().Append(25, 12, 1, 1, 0, "<Flags><PR>1001</PR></Flags>", "", 0, 0, 0);
    const int32_t package =
        Queue().Append(24, 35, 1, 1, 0, "<Flags><PR>1001</PR><PT>Bar lt. Beleg Nr.: 55</PT></Flags>", "", 0, 0, 0);
    ASSERT_TRUE(Drive([&] { return IsFinished(checkout) && IsFinished(adjust) && IsFinished(package); }));
    EXPECT_TRUE(Has(Body(IndexOf("gwy_PostingReservation_CO")), "<gwy_PostingReservation_CO><ResNo>777</ResNo>"));
    EXPECT_TRUE(Has(Body(IndexOf("AdjustAccountingAmount")), "<AdjustAccountingAmount><Receipt>1001</Receipt>"));
    EXPECT_TRUE(Has(Body(IndexOf("SummarizeToPackage")),
                    "<SummarizeToPackage><Receipt>1001</Receipt><Text>Bar lt. Beleg Nr.: 55</Text>"));
    EXPECT_EQ(InterfaceErrors(), 0);
}
