// The posting object itself: numbering, lanes, the commit, settings and activation.
#include <atomic>
#include <thread>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "project/automate/flagsxml.h"

namespace {

// Stands in for the dispatcher's load balancer, which sets the lanes when it starts.
class TFakeLoadBalancer {
public:
    explicit TFakeLoadBalancer(TPostingLaneTarget& target) : target(target) {}
    void InitLoadBalancer() { target.FillLanes(TPosPosting::KindPos, 8); }

private:
    TPostingLaneTarget& target;
};

TPosInvoice RoomInvoice(const char* total)
{
    TPosInvoice invoice;
    invoice.RoomName = "101";
    invoice.Total = Amount(total);
    return invoice;
}

// A transfer of one 2,00 line to room 101 into the pending list.
void AddRoomTransfer(TPosPosting& posting)
{
    TPosInvoice invoice = RoomInvoice("2,00");
    TPosInvoiceItems items{{}};
    items[0].ProductGroup = 1;
    items[0].Total = Amount("2,00");
    TPosInvoiceExtras extras;
    posting.CreateTransfer(&invoice, items, extras, false);
}

} // namespace

TEST_F(TPostingTest, WithEightLanesTransferSevenTakesLaneOneAndEightLaneTwo)
{
    TFakeLoadBalancer(Posting()).InitLoadBalancer();
    for (const uint32_t transfer : {7u, 8u, 0u}) {
        TFlagsXml document;
        Posting().Append(TPosPosting::KindPos, 1, document, transfer, 0);
    }
    ASSERT_TRUE(Posting().CommitTransaction());
    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].QueueClient, 1);
    EXPECT_EQ(orders[1].QueueClient, 2);
    EXPECT_EQ(orders[2].QueueClient, 0);
}

TEST(TLaneTableTest, FillsLanesOnlyForThePosKinds)
{
    TLaneTable lanes;
    lanes.Fill(22, 0);
    for (uint32_t transfer = 1; transfer <= 16; ++transfer)
        EXPECT_EQ(lanes.Lane(transfer), 1);
    lanes.Fill(23, 3);
    EXPECT_EQ(lanes.Lane(1), 3);  // entry 2
    EXPECT_EQ(lanes.Lane(15), 1); // entry 0
    lanes.Fill(21, 8);
    testing::internal::CaptureStderr();
    lanes.Fill(24, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "load balancer: posting type: 24 not yet defined\n");
    EXPECT_EQ(lanes.Lane(1), 3);
    EXPECT_EQ(lanes.Lane(0), 0);
}

// Simple and article postings have no lane, no "SQ" and leave the numbering of the
// POS kinds where it was.
TEST_F(TPostingTest, SimpleAndArticleOrdersHaveNoLaneAndNoSequence)
{
    TFlagsXml first;
    Posting().Append(TPosPosting::KindPos, 1, first, 5, 0);
    TFlagsXml simple;
    simple.AddText("WP", "1,00");
    EXPECT_EQ(Posting().Append(TPosPosting::KindSimple, 1, simple, 5, 9), 2);
    TFlagsXml article;
    EXPECT_EQ(Posting().Append(TPosPosting::KindArticle, 1, article, 5, 0), 3);
    TFlagsXml second;
    Posting().Append(TPosPosting::KindPos, 1, second, 5, 0);
    TFlagsXml unknown;
    EXPECT_THROW(Posting().Append(24, 1, unknown, 5, 0), TMyException);
    ASSERT_TRUE(Posting().CommitTransaction());

    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[1].Automate, 32);
    EXPECT_EQ(orders[1].QueueClient, 0);
    EXPECT_EQ(orders[1].ResNo, 9);
    EXPECT_EQ(orders[1].Command, "<Flags><WP>1,00</WP></Flags>");
    EXPECT_EQ(orders[2].Automate, 36);
    EXPECT_EQ(orders[3].Command, "<Flags><SQ>2</SQ></Flags>");
}

// The counter is stored with the orders that carry its numbers, in their commit.
TEST_F(TPostingTest, EachTransferTakesTheNextTransferNumber)
{
    for (int transfer = 0; transfer < 3; ++transfer) {
        AddRoomTransfer(Posting());
        EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "");
    }
    ASSERT_TRUE(Posting().CommitTransaction());
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "3");
    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 3u);
    for (size_t i = 0; i < orders.size(); ++i)
        EXPECT_NE(orders[i].Command.find("<PR>" + std::to_string(i + 1) + "</PR><PG>1</PG><WP>2,00</WP><SQ>1</SQ>"),
                  std::string::npos);
}

// Two transfers of one pending list from a stored counter: the numbers they carry and the
// counter stored with them (-1 is stored as 4294967295 and counts on from 1).
TEST_F(TPostingTest, TransfersCountOnFromTheStoredCounter)
{
    struct TCase {
        const char* Stored;  // null: no row
        const char* First;
        const char* Second;
    };
    const TCase cases[] = {{nullptr, "1", "2"},
                           {"41", "42", "43"},
                           {"4294967294", "4294967295", "1"},
                           {"4294967295", "1", "2"}};
    for (const TCase& c : cases) {
        db.Connection().Exec("DELETE FROM 'Messages';");
        db.Config->Delete("~", "TransferNumber");
        if (c.Stored)
            db.Config->SetValue("~", "TransferNumber", std::string(c.Stored));
        AddRoomTransfer(Posting());
        AddRoomTransfer(Posting());
        ASSERT_TRUE(Posting().CommitTransaction());
        const std::vector<TStoredOrder> orders = Orders();
        ASSERT_EQ(orders.size(), 2u);
        const std::string stored = c.Stored ? c.Stored : "(none)";
        EXPECT_NE(orders[0].Command.find(std::string("<PR>") + c.First + "</PR>"), std::string::npos) << stored;
        EXPECT_NE(orders[1].Command.find(std::string("<PR>") + c.Second + "</PR>"), std::string::npos) << stored;
        EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"),
                  c.Second)
            << stored;
        EXPECT_EQ(db.Value("SELECT count(*) FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "1");
    }
}

// A commit that fails stores neither the orders nor the counter: the next list takes the
// same numbers again.
TEST_F(TPostingTest, AFailedCommitLeavesTheTransferCounter)
{
    db.Config->SetValue("~", "TransferNumber", std::string("41"));
    AddRoomTransfer(Posting());
    AddRoomTransfer(Posting());
    ASSERT_EQ(db.Connection().Exec("CREATE TRIGGER refuse BEFORE INSERT ON 'Messages' "
                                   "BEGIN SELECT RAISE(ABORT,'refused'); END;"),
              SQLite::kOk);
    EXPECT_FALSE(Posting().CommitTransaction());
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "41");

    db.Connection().Exec("DROP TRIGGER refuse;");
    AddRoomTransfer(Posting());
    ASSERT_TRUE(Posting().CommitTransaction());
    ASSERT_EQ(Orders().size(), 1u);
    EXPECT_NE(Orders()[0].Command.find("<PR>42</PR>"), std::string::npos) << Orders()[0].Command;
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "42");
}

// A failed commit stores nothing, empties the pending list and numbers the next
// transfer's orders from 1 again.
TEST_F(TPostingTest, FailedCommitLeavesNoRowsAndRestartsTheSequence)
{
    for (int i = 0; i < 2; ++i) {
        TFlagsXml document;
        Posting().Append(TPosPosting::KindGuest, 1, document, 4, 0);
    }
    ASSERT_EQ(db.Connection().Exec("CREATE TRIGGER refuse BEFORE INSERT ON 'Messages' WHEN NEW.ResNo=0 "
                                   "BEGIN SELECT RAISE(ABORT,'refused'); END;"),
              SQLite::kOk);
    EXPECT_FALSE(Posting().CommitTransaction());
    EXPECT_EQ(Posting().PendingCount(), 0u);
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'Messages';"), "0");
    EXPECT_EQ(world->messages->GetTypeCount(23), 0);
    EXPECT_TRUE(world->queueHost.HasLine(2, "database: message append failed - refused"));

    db.Connection().Exec("DROP TRIGGER refuse;");
    TFlagsXml document;
    Posting().Append(TPosPosting::KindGuest, 1, document, 4, 0);
    ASSERT_TRUE(Posting().CommitTransaction());
    ASSERT_EQ(Orders().size(), 1u);
    EXPECT_EQ(Orders()[0].Command, "<Flags><SQ>1</SQ></Flags>");
}

// A step inside the transaction that fails takes the orders back with it.
TEST_F(TPostingTest, CommitStepThatFailsRollsTheOrdersBack)
{
    TFlagsXml document;
    Posting().Append(TPosPosting::KindPos, 1, document, 1, 0);
    EXPECT_FALSE(Posting().CommitTransaction([] { return false; }));
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'Messages';"), "0");
    EXPECT_TRUE(world->messages->GetQueue().empty() || !world->messages->GetQueue()[0]);
}

// An activation between two invoices of a file empties the pending list; the rest of the
// file must then not be committed alone.
TEST_F(TPostingTest, ActivationThatDropsOrdersRefusesTheCommit)
{
    Posting().ClearPending();
    TPosInvoice invoice = RoomInvoice("1,00");
    TPosInvoiceItems items{{}};
    items[0].ProductGroup = 1;
    items[0].Total = Amount("1,00");
    TPosInvoiceExtras extras;
    TPosInvoiceItems more = items;
    Posting().CreateTransfer(&invoice, items, extras, false);
    Posting().Activate(true);
    Posting().CreateTransfer(&invoice, more, extras, false);
    EXPECT_FALSE(Posting().CommitTransaction());
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'Messages';"), "0");

    // The next reading of the file starts clean and commits.
    Posting().ClearPending();
    items = {TPosInvoiceItem{}};
    items[0].ProductGroup = 1;
    items[0].Total = Amount("1,00");
    Posting().CreateTransfer(&invoice, items, extras, false);
    EXPECT_TRUE(Posting().CommitTransaction());
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'Messages';"), "1");
}

TEST_F(TPostingTest, CommitWithoutQueueThrows)
{
    world->host.Messages = nullptr;
    EXPECT_THROW(Posting().CommitTransaction(), TMyException);
}

TEST_F(TPostingTest, SettingsReadWithTheirDefaultsAndNormalisation)
{
    // The stored default rows of a new configuration.
    TPosPostingSettings settings = Posting().GetSettings();
    EXPECT_TRUE(settings.CashRegistersFromOutlets);
    EXPECT_EQ(settings.Gratuities.Mode, 2);
    EXPECT_EQ(settings.Expenses.Mode, 2);

    db.Config->SetValue("PosPosting", "GratuitiesProductGroup", "0");
    db.Config->SetValue("PosPosting", "GratuitiesAsTAAAlsoInPPL3", "7");
    db.Config->SetValue("PosPosting", "ExpensesTaxReference", "12abc");
    db.Config->SetValue("PosPosting", "LocalAmount", "FALSE");
    db.Config->SetValue("PosPosting", "AdjustAccountingAmount", "yes");
    db.Config->SetValue("PosPosting", "TemplateDebterText", "");
    db.Config->Delete("PosPosting", "PosCashPayment");
    Posting().Activate(true);
    settings = Posting().GetSettings();
    EXPECT_EQ(settings.Gratuities.ProductGroup, 99u);
    EXPECT_EQ(settings.Gratuities.Mode, 0);
    EXPECT_EQ(settings.Expenses.TaxReference, 12u);
    EXPECT_FALSE(settings.LocalAmount);
    EXPECT_TRUE(settings.AdjustAccountingAmount);
    EXPECT_EQ(settings.PosCashPayment, 1u);
    EXPECT_EQ(settings.TemplateDebterText, "$OD lt. Beleg Nr.: $IN");
    EXPECT_EQ(settings.TemplatePaymentsAdditionalText, "IN $IN, PM $PM");
    EXPECT_EQ(settings.TemplateChargesAdditionalText, "IN $IN, PG $PG");
    EXPECT_EQ(settings.TemplateArticleAdditionalText, "$PT");

    uint32_t productGroup = 0;
    uint32_t tax = 0;
    int32_t mode = -1;
    bool exclude = true;
    Posting().GetExpenseGroup(productGroup, tax, mode, exclude);
    EXPECT_EQ(productGroup, 99u);
    EXPECT_EQ(tax, 12u);
    EXPECT_EQ(mode, 2);
    EXPECT_FALSE(exclude);
}

TEST_F(TPostingTest, InactiveObjectRefusesTheCreators)
{
    Posting().Deactivate();
    EXPECT_FALSE(Posting().IsActive());
    TPosInvoice invoice = RoomInvoice("1,00");
    TPosInvoiceItems items;
    TPosInvoiceExtras extras;
    TPosInvoicePayments payments;
    EXPECT_THROW(Posting().CreatePostings(&invoice, items, extras, payments), TMyException);
    EXPECT_THROW(Posting().CreateTransfer(&invoice, items, extras, false), TMyException);
    EXPECT_THROW(Posting().CreateNonTransfers(&invoice, items, extras, payments), TMyException);
    EXPECT_THROW(Posting().CreateSimplePosting(&invoice, false), TMyException);
    Posting().Activate(false);
    EXPECT_TRUE(Posting().IsActive());
}

TEST_F(TPostingTest, ActivateWithoutDatabaseThrowsAndStaysInactive)
{
    world->host.Master = nullptr;
    try {
        Posting().Activate(false);
        FAIL() << "no exception";
    } catch (const TMyException& error) {
        EXPECT_EQ(error.Message(), "Activated");
    }
    EXPECT_FALSE(Posting().IsActive());
}

// Deactivate from another thread waits for a running creator instead of freeing the POS
// store under it: every creator call either runs on a live store or throws "Activated".
TEST_F(TPostingTest, DeactivateNeverFreesTheStoreUnderACreator)
{
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread instance([&] {
        while (!stop) {
            Posting().Deactivate();
            Posting().Activate(false);
            ++switches;
        }
    });
    int made = 0;
    int refused = 0;
    // On a busy machine the switching thread may win many rounds in a row: go on until a
    // creator call got through as well (bounded, so a store that never comes back fails).
    for (int i = 0; (i < 200 || switches < 20 || made == 0) && i < 1000000; ++i) {
        TPosInvoice invoice;
        invoice.Outlet = 3;
        invoice.Total = Amount("1,00");
        TPosInvoiceItems items{{}};
        items[0].ProductGroup = 1;
        items[0].Total = Amount("1,00");
        TPosInvoiceExtras extras;
        TPosInvoicePayments payments(1);
        payments[0].Payment = 7;
        payments[0].Amount = Amount("1,00");
        try {
            made += Posting().CreatePostings(&invoice, items, extras, payments) != 0;
        } catch (const TMyException& error) {
            EXPECT_EQ(error.Message(), "Activated");
            ++refused;
        }
    }
    stop = true;
    instance.join();
    EXPECT_GT(made, 0);
    EXPECT_GE(switches, 20);
}

// The lanes may be refilled by the dispatcher while orders are appended.
TEST_F(TPostingTest, LanesRefilledWhileAppendingGiveOnlyValidLanes)
{
    std::atomic<bool> stop{false};
    std::thread balancer([&] {
        for (uint32_t count = 1; !stop; count = count % 8 + 1)
            Posting().FillLanes(TPosPosting::KindPos, count);
    });
    for (uint32_t transfer = 1; transfer <= 500; ++transfer) {
        TFlagsXml document;
        Posting().Append(TPosPosting::KindPos, 1, document, transfer, 0);
    }
    stop = true;
    balancer.join();
    ASSERT_TRUE(Posting().CommitTransaction());
    for (const TStoredOrder& order : Orders()) {
        EXPECT_GE(order.QueueClient, 1);
        EXPECT_LE(order.QueueClient, 8);
    }
}
