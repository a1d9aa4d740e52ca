// The guest invoice enquiry against the fake PMS and the invoice lines it stores.
#include <gtest/gtest.h>

#include "guest_pms_fixture.h"
#include "project/automate/invoiceline.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Invoice enquiries go to automate 15 and are checked by reading the stored lines back with SQL.
class TGuestInvoiceTest : public TGuestPmsTest {
protected:
    void SetUp() override
    {
        TGuestPmsTest::SetUp();
        // The full answer limit: a loaded machine may answer later than the shortened one,
        // and an enquiry cut that way is sent again.
        platform::SetTimeScale(1);
    }
    // Queues message 18 for automate 15 and waits until no order for that automate remains.
    void Enquire(const std::string& command, int32_t resNo = 4711)
    {
        Queue(18, 15, command, resNo);
        ASSERT_TRUE(WaitUntilNoOrder(15)) << AllLines();
    }
    // The automate reads its settings when made: the next order makes a new one.
    void Unload()
    {
        // It is removed only when one is loaded, so the next order builds a new one that reads the
        // changed setting.
        if (TAutomate* const automate = dispatcher->GetAutomate(15, 1))
            dispatcher->RemoveAutomate(automate);
    }
    // The stored lines of client 1 and reservation 4711 in insertion order. Their fields are
    // joined by '/' and the lines by '|'.
    std::string Lines()
    {
        return db.Value("SELECT group_concat(Type||'/'||MainGroup||'/'||Payment||'/'||Date||'/'||Text||'/'||Amount||'/'||"
                        "Currency, '|') FROM (SELECT * FROM 'Guests.Invoice' WHERE Client=1 AND ResNo=4711 "
                        "ORDER BY rowid);");
    }
};

// A GuestInvoice setting of 3 is sent as an Invoice element, while 7, -1 and empty leave it out.
// Each round unloads the automate so the new setting is read.
TEST_F(TGuestInvoiceTest, TheInvoiceNumberIsSentOnlyWhenOneToSix)
{
    Answer("PayTVInvoice", {"<PayTVInvoiceResult/>"});
    const std::pair<const char*, const char*> cases[] = {
        {"3", "<PayTVInvoice><ResNo>4711</ResNo><Invoice>3</Invoice></PayTVInvoice>"},
        {"7", "<PayTVInvoice><ResNo>4711</ResNo></PayTVInvoice>"},
        {"-1", "<PayTVInvoice><ResNo>4711</ResNo></PayTVInvoice>"},
        {"", "<PayTVInvoice><ResNo>4711</ResNo></PayTVInvoice>"},
    };
    for (const auto& [setting, request] : cases) {
        SCOPED_TRACE(setting);
        db.Config->SetValue("Config", "GuestInvoice", setting);
        Unload();
        Enquire("<Flags><NT>1</NT></Flags>");
        ASSERT_FALSE(Sent("PayTVInvoice").empty());
        EXPECT_EQ(Sent("PayTVInvoice").back(), request);
    }
    // Reservation 0 sends no request, so the count stays at the four from the loop.
    Enquire("<Flags><NT>1</NT></Flags>", 0);
    EXPECT_EQ(Sent("PayTVInvoice").size(), 4u);
}

TEST_F(TGuestInvoiceTest, LinesOfTheAnswerReplaceTheStoredOnesWithoutZeroAmounts)
{
    TInvoiceLine old;
    old.Client = 1;
    old.ResNo = 4711;
    old.Date = xtime(true);
    old.Text = "old";
    db.Inhouse->AddInvoiceLine(old);
    // The old line is replaced, and the zero-amount line is dropped. "12.50" is stored as "12,50",
    // "-3,5" stays as it is, and date 20261210 becomes "2026.12.10 00:00". Group fills MainGroup.
    Answer("PayTVInvoice",
           {"<PayTVInvoiceResult>"
            "<InvoiceData><Amount>12.50</Amount><Date>20261210</Date><Payment>0</Payment><Type>2</Type>"
            "<Text>Movie</Text><Curr>EUR</Curr><Group>4</Group></InvoiceData>"
            "<InvoiceData><Amount>0</Amount><Date>20261211</Date><Text>Free</Text></InvoiceData>"
            "<InvoiceData><Amount>-3,5</Amount><Date>20261211</Date><Payment>1</Payment><Type>1</Type>"
            "<Text>Paid</Text><Curr>EUR</Curr><Group>0</Group></InvoiceData>"
            "</PayTVInvoiceResult>"});
    Enquire("<Flags><NT>1</NT></Flags>");
    EXPECT_EQ(Lines(), "2/4/0/2026.12.10 00:00/Movie/12,50/EUR|1/0/1/2026.12.11 00:00/Paid/-3,5/EUR");
    // With NT set, no bill preview order (message 31) is queued for either automate.
    EXPECT_FALSE(Has(Orders(), 31, 1));
    EXPECT_FALSE(Has(Orders(), 31, 99));

    Answer("PayTVInvoice", {"<PayTVInvoiceResult/>"});
    Enquire("<Flags><NT>1</NT></Flags>");
    // An empty answer removes every stored line.
    EXPECT_EQ(Lines(), "");
}

TEST_F(TGuestInvoiceTest, WithoutNtABillPreviewIsQueuedAndParked)
{
    Answer("PayTVInvoice", {"<PayTVInvoiceResult/>"});
    Enquire("<Flags/>");
    // Automate 1 does not take a bill preview: the order is parked for automate 99.
    EXPECT_TRUE(WaitForOrders([](const auto& rows) { return Has(rows, 31, 99); })) << AllLines();
}

TEST_F(TGuestInvoiceTest, AFaultWithACodeEndsTheOrderAndAWrongAnswerIsRepeated)
{
    Answer("PayTVInvoice", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>closed</faultstring>"
                            "</SOAP-ENV:Fault>"});
    Enquire("<Flags><NT>1</NT></Flags>");
    // A fault that carries a code ends the order after one request.
    EXPECT_EQ(Sent("PayTVInvoice").size(), 1u);

    Answer("PayTVInvoice", {"<Unexpected/>", "<PayTVInvoiceResult/>"});
    Enquire("<Flags><NT>1</NT></Flags>");
    // The unexpected body is not accepted, so the request is sent again and the second body ends
    // it: three requests in all.
    EXPECT_EQ(Sent("PayTVInvoice").size(), 3u);
}

} // namespace
