// Orders of what is settled at the POS: cash, debtors, payment exchange, the payment
// filter; and the simple and article posting creators.
#include "gwybase/src/project/postings/invoice_cases.h"
#include "project/automate/flagsxml.h"

namespace {

// A debtor's payment; in the expected commands the debtor shows as PF, and its lines form a
// transfer of their own.
TPosInvoicePayment DebtorPayment(uint32_t payment, const char* amount, uint32_t debtor)
{
    TPosInvoicePayment line = Payment(payment, amount);
    line.Debtor = debtor;
    return line;
}

TPosInvoiceItem TextItem(uint32_t productGroup, const char* total, const char* text)
{
    TPosInvoiceItem item = Item(productGroup, total);
    item.Text = text;
    return item;
}

// Master data that gives payment 1 type 1; the filter case shows that a payment with type 0 is
// dropped, while a payment with no row is still posted.
const std::string CashIsType1 = "INSERT INTO 'Pos.Payments' VALUES (1,1,'Cash');";

std::vector<TInvoiceCase> NonTransferCases()
{
    std::vector<TInvoiceCase> cases;
    TPosInvoice bar = Invoice("N1");
    bar.PostingText = "Bar";
    // The item with its own text keeps it as PT, and the item without text takes the invoice's
    // PostingText "Bar". SQ numbers the orders 1 to 3 within transfer PR 1, and the payment line
    // is written negated as -10,00.
    cases.push_back({"PaidInCashEveryLineAndThePaymentUnderOneTransfer",
                     bar,
                     {TextItem(1, "6,00", "Wine"), Item(2, "4,00")},
                     {},
                     {Payment(1, "10,00")},
                     false,
                     {{22, 0, "<Flags><OL>3</OL><IN>N1</IN><PR>1</PR><PG>1</PG><WP>6,00</WP><PT>Wine</PT><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N1</IN><PR>1</PR><PG>2</PG><WP>4,00</WP><PT>Bar</PT><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N1</IN><PR>1</PR><WP>-10,00</WP><PM>1</PM><SQ>3</SQ></Flags>"}},
                     {CashIsType1}});
    // Each item is split by payment share. The debtor's 7,00 of 10,00 gives 6,00×0,7 = 4,20 and
    // 4,00×0,7 = 2,80, and the cash 3,00 gives 1,80 and 1,20. Each share is its own transfer (PR 1
    // and PR 2), and SQ restarts at 1 in each.
    cases.push_back({"DebtorGetsItsShareUnderItsOwnTransfer",
                     Invoice("N2"),
                     {Item(1, "6,00"), Item(2, "4,00")},
                     {},
                     {DebtorPayment(9, "7,00", 12), Payment(1, "3,00")},
                     false,
                     {{22, 0, "<Flags><PF>12</PF><OL>3</OL><IN>N2</IN><PR>1</PR><PG>1</PG><WP>4,20</WP><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><PF>12</PF><OL>3</OL><IN>N2</IN><PR>1</PR><PG>2</PG><WP>2,80</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><PF>12</PF><OL>3</OL><IN>N2</IN><PR>1</PR><WP>-7,00</WP><PM>9</PM><SQ>3</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N2</IN><PR>2</PR><PG>1</PG><WP>1,80</WP><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N2</IN><PR>2</PR><PG>2</PG><WP>1,20</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N2</IN><PR>2</PR><WP>-3,00</WP><PM>1</PM><SQ>3</SQ></Flags>"}},
                     {CashIsType1}});
    // With no items, a room payment of 5,00 cancelled by cash -5,00 becomes a payment exchange
    // marked PX. It yields a message 23 order for room 101, a message 22 counter line of -5,00,
    // and the cash line with its sign turned to 5,00.
    cases.push_back({"RoomPaymentCancelledInCashIsAPaymentExchange",
                     Invoice("N3"),
                     {},
                     {},
                     {Payment(0, "5,00", "101"), Payment(1, "-5,00")},
                     false,
                     {{23, 0, "<Flags><OL>3</OL><IN>N3</IN><PR>1</PR><PX>1</PX><WP>5,00</WP><RM>101</RM><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N3</IN><PR>1</PR><PX>1</PX><WP>-5,00</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N3</IN><PR>1</PR><WP>5,00</WP><PM>1</PM><SQ>3</SQ></Flags>"}},
                     {CashIsType1}});
    // Payment 2 is of type 0 and not posted; the 0,00 line goes; payment 5 is unknown and
    // posted, so the item is prorated to it.
    cases.push_back({"PaymentFilterDropsTypeZeroAndZeroAmountsButKeepsUnknownPayments",
                     Invoice("N4"),
                     {Item(1, "3,00")},
                     {},
                     {Payment(2, "1,00"), Payment(1, "0,00"), Payment(5, "2,00")},
                     false,
                     {{22, 0, "<Flags><OL>3</OL><IN>N4</IN><PR>1</PR><PG>1</PG><WP>2,00</WP><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N4</IN><PR>1</PR><WP>-2,00</WP><PM>5</PM><SQ>2</SQ></Flags>"}},
                     {"INSERT INTO 'Pos.Payments' VALUES (2,0,'House');", CashIsType1}});
    // The debtor's payments cancel out, so its group drops the lines and the gratuity of
    // its copy; the rest still posts the gratuity.
    TPosInvoice tipped = Invoice("N5");
    tipped.Gratuity = Amount("1,00");
    // The debtor's 5,00 and -5,00 leave only its two payment lines under PR 1. The cash 11,00
    // carries the 10,00 item plus the 1,00 gratuity (GT) under PR 2 and ends with its payment line
    // of -11,00.
    cases.push_back({"GroupThatCancelsOutLeavesTheGratuityToTheRest",
                     tipped,
                     {Item(1, "10,00")},
                     {},
                     {DebtorPayment(9, "5,00", 12), DebtorPayment(9, "-5,00", 12), Payment(1, "11,00")},
                     false,
                     {{22, 0, "<Flags><PF>12</PF><OL>3</OL><IN>N5</IN><PR>1</PR><WP>-5,00</WP><PM>9</PM><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><PF>12</PF><OL>3</OL><IN>N5</IN><PR>1</PR><WP>5,00</WP><PM>9</PM><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N5</IN><PR>2</PR><PG>1</PG><WP>10,00</WP><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N5</IN><PR>2</PR><GT>1</GT><WP>1,00</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>N5</IN><PR>2</PR><WP>-11,00</WP><PM>1</PM><SQ>3</SQ></Flags>"}},
                     {CashIsType1}});
    return cases;
}

} // namespace

// Each case becomes one instance of the parameterised test, named by CaseName under the
// SettledAtThePos prefix.
INSTANTIATE_TEST_SUITE_P(SettledAtThePos, TInvoiceOrdersTest, testing::ValuesIn(NonTransferCases()), CaseName);

// With no payments left, the creator empties the item list, returns 0 and leaves nothing pending.
TEST_F(TPostingTest, RevenueWithoutPaymentsLeftPostsNothingForTheRest)
{
    TPosInvoice invoice = Invoice("N6");
    TPosInvoiceItems items{Item(1, "4,00")};
    TPosInvoiceExtras extras;
    TPosInvoicePayments payments;
    EXPECT_EQ(Posting().CreateNonTransfers(&invoice, items, extras, payments), 0);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(Posting().PendingCount(), 0u);
}

// Each simple posting is a message 20 order for automate 32 on queue client 0. Passing true writes
// the room as EX instead of RM, and a total of 0,00 makes no order and returns 0, so only two
// orders are stored.
TEST_F(TPostingTest, SimplePostingCarriesTheInvoiceAndItsTotal)
{
    TPosInvoice invoice = Invoice("S1");
    invoice.RoomName = "101";
    invoice.PostingText = "Room service";
    invoice.Total = Amount("12,50");
    EXPECT_NE(Posting().CreateSimplePosting(&invoice, false), 0);
    invoice.RoomName = "2201";
    EXPECT_NE(Posting().CreateSimplePosting(&invoice, true), 0);
    invoice.Total = Amount("0,00");
    EXPECT_EQ(Posting().CreateSimplePosting(&invoice, true), 0);
    ASSERT_TRUE(Posting().CommitTransaction());
    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].MessageID, 20);
    EXPECT_EQ(orders[0].Automate, 32);
    EXPECT_EQ(orders[0].QueueClient, 0);
    EXPECT_EQ(orders[0].Command,
              "<Flags><RM>101</RM><OL>3</OL><IN>S1</IN><PT>Room service</PT><WP>12,50</WP></Flags>");
    EXPECT_EQ(orders[1].Command,
              "<Flags><EX>2201</EX><OL>3</OL><IN>S1</IN><PT>Room service</PT><WP>12,50</WP></Flags>");
}

// The record fields after the first land as RM, AN, OL, the ResNo column and QU, in that order.
// Orders are message 21 for automate 36, and OL 0 and QU -1 are still written.
TEST_F(TPostingTest, ArticlePostingsWriteEveryKeyAlsoWhenZero)
{
    Posting().CreateArticlePostings({{1, "101", 5, 3, 77, 2}, {1, "102", 6, 0, 0, -1}}, false);
    ASSERT_TRUE(Posting().CommitTransaction());
    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].MessageID, 21);
    EXPECT_EQ(orders[0].Automate, 36);
    EXPECT_EQ(orders[0].ResNo, 77);
    EXPECT_EQ(orders[0].Command, "<Flags><RM>101</RM><OL>3</OL><AN>5</AN><QU>2</QU></Flags>");
    EXPECT_EQ(orders[1].Command, "<Flags><RM>102</RM><OL>0</OL><AN>6</AN><QU>-1</QU></Flags>");
}
