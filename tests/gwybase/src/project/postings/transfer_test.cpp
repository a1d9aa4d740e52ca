// Orders of invoices with room payments and of invoices the till transferred to a room,
// checked as the exact rows the queue stores.
#include <functional>

#include "gwybase/src/project/postings/invoice_cases.h"

namespace {

// Each case lists the exact rows the queue should hold: message ID, reservation number and the
// flags XML, in storage order. Cases built with Transferred go through CreateTransfer; the others
// go through CreatePostings with their payments.
std::vector<TInvoiceCase> TransferCases()
{
    std::vector<TInvoiceCase> cases;
    // The room pays 6,00 of 10,00, so each line splits 60/40. Room rows: 6,00 gives 3,60 and 4,00
    // gives 2,40, summing to the room payment. Cash rows: 2,40 and 1,60, then one payment row of
    // -4,00.
    cases.push_back({"RoomAndCashShareEveryLine",
                     Invoice("A1"),
                     {Item(1, "6,00"), Item(2, "4,00")},
                     {},
                     {Payment(0, "6,00", "101"), Payment(1, "4,00")},
                     false,
                     {{23, 0, "<Flags><RM>101</RM><OL>3</OL><IN>A1</IN><PR>1</PR><PG>1</PG><WP>3,60</WP><SQ>1</SQ></Flags>"},
                      {23, 0, "<Flags><RM>101</RM><OL>3</OL><IN>A1</IN><PR>1</PR><PG>2</PG><WP>2,40</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>A1</IN><PR>2</PR><PG>1</PG><WP>2,40</WP><SQ>1</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>A1</IN><PR>2</PR><PG>2</PG><WP>1,60</WP><SQ>2</SQ></Flags>"},
                      {22, 0, "<Flags><OL>3</OL><IN>A1</IN><PR>2</PR><WP>-4,00</WP><PM>1</PM><SQ>3</SQ></Flags>"}}});
    // Each share is 3,33 × 10,00 / 9,99 = 3,3333, which rounds to 3,33. The last line takes 10,00
    // − 6,66 = 3,34. A message row with ID 1 names both totals.
    cases.push_back({"LastOfThreeTakesTheRemainderAndOneMessageNamesTheDiscrepancy",
                     Invoice("B7"),
                     {Item(5, "3,33"), Item(5, "3,33"), Item(5, "3,33")},
                     {},
                     {Payment(0, "10,00", "202")},
                     false,
                     {{23, 0, "<Flags><RM>202</RM><OL>3</OL><IN>B7</IN><PR>1</PR><PG>5</PG><WP>3,33</WP><SQ>1</SQ></Flags>"},
                      {23, 0, "<Flags><RM>202</RM><OL>3</OL><IN>B7</IN><PR>1</PR><PG>5</PG><WP>3,33</WP><SQ>2</SQ></Flags>"},
                      {23, 0, "<Flags><RM>202</RM><OL>3</OL><IN>B7</IN><PR>1</PR><PG>5</PG><WP>3,34</WP><SQ>3</SQ></Flags>"},
                      {1, 0,
                       "<Flags><EM>An invoice mirror with discrepancy between payments total (10,00) and sum of invoice "
                       "items (9,99) was taken over by prorating the items. Invoice: B7</EM></Flags>"}}});
    // The lines sum to 0,00 against a total of 5,00. The expected rows are 15,00 and −10,00, which
    // still add up to 5,00 because the last row takes the remainder.
    cases.push_back({"ZeroLineSumStillSumsToTheTotal",
                     Transferred("303", 0, "5,00", 12),
                     {Item(1, "3,00"), Item(1, "-3,00")},
                     {},
                     {},
                     true,
                     {{23, 0, "<Flags><RM>303</RM><OL>3</OL><CK>12</CK><PR>1</PR><PG>1</PG><WP>15,00</WP><SQ>1</SQ></Flags>"},
                      {23, 0, "<Flags><RM>303</RM><OL>3</OL><CK>12</CK><PR>1</PR><PG>1</PG><WP>-10,00</WP><SQ>2</SQ></Flags>"},
                      {1, 0,
                       "<Flags><EM>An invoice mirror with discrepancy between total (5,00) and sum of invoice items "
                       "(0,00) was taken over by prorating the items. Check: 12</EM></Flags>"}}});
    // The payment equals the item sum and goes to reservation 4711 with no room. The rows keep
    // each item's unit price (AM) and quantity (QU), and no discrepancy message is stored.
    cases.push_back({"WholeInvoiceToOneGuestKeepsUnitPricesAndQuantities",
                     Invoice("C3"),
                     {Item(1, "6,00", "2,00", 3), Item(2, "4,00", "4,00", 1)},
                     {},
                     {Payment(0, "10,00", "", 4711)},
                     false,
                     {{23, 4711,
                       "<Flags><RN>4711</RN><OL>3</OL><IN>C3</IN><PR>1</PR><PG>1</PG><AM>2,00</AM><QU>3</QU>"
                       "<WP>6,00</WP><SQ>1</SQ></Flags>"},
                      {23, 4711,
                       "<Flags><RN>4711</RN><OL>3</OL><IN>C3</IN><PR>1</PR><PG>2</PG><AM>4,00</AM><QU>1</QU>"
                       "<WP>4,00</WP><SQ>2</SQ></Flags>"}}});
    // 22,66 * 63,30 / 90,64 is 15,825 exactly: the half goes up, the last line takes the rest.
    cases.push_back({"ExactHalfCentOfAShareRoundsAwayFromZero",
                     Transferred("404", 0, "63,30", 14),
                     {Item(1, "22,66"), Item(2, "67,98")},
                     {},
                     {},
                     true,
                     {{23, 0, "<Flags><RM>404</RM><OL>3</OL><CK>14</CK><PR>1</PR><PG>1</PG><WP>15,83</WP><SQ>1</SQ></Flags>"},
                      {23, 0, "<Flags><RM>404</RM><OL>3</OL><CK>14</CK><PR>1</PR><PG>2</PG><WP>47,47</WP><SQ>2</SQ></Flags>"},
                      {1, 0,
                       "<Flags><EM>An invoice mirror with discrepancy between total (63,30) and sum of invoice items "
                       "(90,64) was taken over by prorating the items. Check: 14</EM></Flags>"}}});
    // This case has reservation 5, no room and no check, so the message row ends without an
    // "Invoice:" or "Check:" part.
    TPosInvoice tipped = Transferred("", 5, "11,00", 0);
    // Items 9,00 plus gratuity 1,00 make 10,00 against 11,00. The item share is 9,00 × 1,1 = 9,90,
    // and the gratuity row, stored last, takes 11,00 − 9,90 = 1,10.
    tipped.Gratuity = Amount("1,00");
    cases.push_back({"GratuityIsTheLastOrderAndTakesTheRemainder",
                     tipped,
                     {Item(1, "9,00")},
                     {},
                     {},
                     true,
                     {{23, 5, "<Flags><RN>5</RN><OL>3</OL><PR>1</PR><PG>1</PG><WP>9,90</WP><SQ>1</SQ></Flags>"},
                      {23, 5, "<Flags><RN>5</RN><OL>3</OL><PR>1</PR><GT>1</GT><WP>1,10</WP><SQ>2</SQ></Flags>"},
                      {1, 0,
                       "<Flags><EM>An invoice mirror with discrepancy between total (11,00) and sum of invoice items "
                       "(10,00) was taken over by prorating the items.</EM></Flags>"}}});
    return cases;
}

} // namespace

TEST_P(TInvoiceOrdersTest, StoresExactlyTheseOrders)
{
    // The case is copied because the call takes the invoice by pointer and empties the item and
    // extra containers. GetParam() still holds the originals for the comparisons below.
    TInvoiceCase c = GetParam();
    // Setup statements must succeed before anything posts, or the rows below would be meaningless.
    for (const std::string& statement : c.Setup)
        ASSERT_EQ(db.Connection().Exec(statement), SQLite::kOk) << statement;
    if (c.Transfer)
        EXPECT_NE(Posting().CreateTransfer(&c.Invoice, c.Items, c.Extras, false), 0);
    else
        EXPECT_NE(Posting().CreatePostings(&c.Invoice, c.Items, c.Extras, c.Payments), 0);
    // A call that posted has taken its items and extras out of the caller's containers.
    EXPECT_TRUE(c.Items.empty());
    EXPECT_TRUE(c.Extras.empty());
    // The caller's invoice keeps its amounts for whatever posts after this call.
    EXPECT_EQ(c.Invoice.Gratuity.value, GetParam().Invoice.Gratuity.value);
    EXPECT_EQ(c.Invoice.Expenses.value, GetParam().Invoice.Expenses.value);
    // The queue rows are read only after the commit.
    ASSERT_TRUE(Posting().CommitTransaction());

    const std::vector<TStoredOrder> orders = Orders();
    // Asserting the size first keeps the indexed loop below within both vectors.
    ASSERT_EQ(orders.size(), c.Expected.size());
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(orders[i].MessageID, c.Expected[i].MessageID);
        EXPECT_EQ(orders[i].ResNo, c.Expected[i].ResNo);
        EXPECT_EQ(orders[i].Command, c.Expected[i].Command);
        // Every row here goes to client 1.
        EXPECT_EQ(orders[i].Client, 1);
        // Discrepancy messages (ID 1) go to automate 5 with class 1, while postings (22) and room
        // postings (23) go to 33 and 34 with class 0. Any other message ID makes at() throw, and
        // the test fails.
        const int32_t automate = std::map<int32_t, int32_t>{{1, 5}, {22, 33}, {23, 34}}.at(orders[i].MessageID);
        EXPECT_EQ(orders[i].Automate, automate);
        EXPECT_EQ(orders[i].AutomateClass, orders[i].MessageID == 1 ? 1 : 0);
    }
}

// CaseName gives each instance its case's name.
INSTANTIATE_TEST_SUITE_P(Transfers, TInvoiceOrdersTest, testing::ValuesIn(TransferCases()), CaseName);

// The orders of one transfer share its lane; the next transfer takes the next lane.
TEST_F(TPostingTest, OrdersOfATransferShareOneLane)
{
    // Two transfers are posted in one transaction: two orders for the first and one for the
    // second.
    TPosInvoice first = Transferred("101", 0, "1,00", 0);
    TPosInvoiceItems items{Item(1, "0,50"), Item(1, "0,50")};
    TPosInvoiceExtras extras;
    Posting().CreateTransfer(&first, items, extras, false);
    TPosInvoice second = Transferred("102", 0, "2,00", 0);
    items = {Item(1, "2,00")};
    Posting().CreateTransfer(&second, items, extras, false);
    ASSERT_TRUE(Posting().CommitTransaction());
    // The lanes are collected in the order the rows come back from Orders().
    std::vector<int32_t> lanes;
    for (const TStoredOrder& order : Orders())
        lanes.push_back(order.QueueClient);
    // Four lanes until the load balancer sets eight: transfer 1 -> entry 2 -> lane 3.
    EXPECT_EQ(lanes, (std::vector<int32_t>{3, 3, 4}));
}

TEST_F(TPostingTest, TransferWithoutRoomOrReservationPostsNothing)
{
    // An empty room together with reservation 0 leaves the transfer nowhere to go.
    TPosInvoice invoice = Transferred("", 0, "5,00", 0);
    TPosInvoiceItems items{Item(1, "5,00")};
    TPosInvoiceExtras extras;
    // A return of 0 means nothing was posted.
    EXPECT_EQ(Posting().CreateTransfer(&invoice, items, extras, false), 0);
    // Unlike a posted call, the items stay with the caller.
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(Posting().PendingCount(), 0u);
    // The transfer number in the config store was never written, so no number was used up.
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "");
}

// Without any client the transfer is skipped silently.
TEST_F(TPostingTest, TransferWithoutClientPostsNothing)
{
    // Client 1 is disabled, so no client is left for room 101.
    db.Generic->SetClientDisabled(1, true);
    TPosInvoice invoice = Transferred("101", 0, "5,00", 0);
    TPosInvoiceItems items{Item(1, "5,00")};
    TPosInvoiceExtras extras;
    EXPECT_EQ(Posting().CreateTransfer(&invoice, items, extras, false), 0);
    EXPECT_EQ(Posting().PendingCount(), 0u);
}

// The client comes from the in-house store before the outlet and the first client.
TEST_F(TPostingTest, TransferFindsTheClientOfTheRoom)
{
    // Room B12 belongs to a second client registered here, so the order must not fall back to
    // client 1.
    db.Generic->RegisterClient(2, "Annex");
    db.Connection().Exec("INSERT INTO 'Rooms' (Client,RoomName) VALUES (2,'B12');");
    TPosInvoice invoice = Transferred("B12", 0, "5,00", 0);
    TPosInvoiceItems items{Item(1, "5,00")};
    TPosInvoiceExtras extras;
    // A nonzero return shows the transfer was posted.
    EXPECT_NE(Posting().CreateTransfer(&invoice, items, extras, false), 0);
    ASSERT_TRUE(Posting().CommitTransaction());
    // Asserting the count first lets the next line index element 0.
    ASSERT_EQ(Orders().size(), 1u);
    EXPECT_EQ(Orders()[0].Client, 2);
}
