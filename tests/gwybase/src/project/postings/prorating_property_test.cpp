// Over many random invoices the orders of every invoice add up to its total exactly, to
// the last decimal written, whatever the rounding of the single lines.
#include <cstdlib>
#include <map>
#include <random>

#include "gwybase/src/project/postings/posting_fixture.h"
#include "project/automate/flagsxml.h"

namespace {

// Amounts are compared as integers of thousandths.
int64_t Thousandths(const std::string& text)
{
    // Parses amounts with a decimal comma: "12,5" becomes digits 125 with 1 place, then ×100 gives
    // 12500, and "-7,00" gives -7000. Text with more than three places is not scaled down.
    std::string digits = text;
    const size_t comma = digits.find(',');
    size_t places = 0;
    if (comma != std::string::npos) {
        places = digits.size() - comma - 1;
        digits.erase(comma, 1);
    }
    int64_t value = std::stoll(digits);
    for (; places < 3; ++places)
        value *= 10;
    return value;
}

// The fixed seed draws the same invoices on every run, so a failing round can be repeated.
class TRandomInvoices {
public:
    explicit TRandomInvoices(uint32_t seed) : random(seed) {}

    // 0,01 to 99,99 with 2 places, sometimes whole numbers or 1 place.
    TDecimal PositiveAmount()
    {
        // In 8 of 10 draws the cents keep 2 places, so 1234 gives 12,34. Otherwise the value has 1
        // place from cents/10+1, so 1234 gives 124, which reads as 12,4; the +1 keeps the value
        // above zero.
        const int64_t cents = std::uniform_int_distribution<int64_t>(1, 9999)(random);
        const int places = std::uniform_int_distribution<int>(0, 9)(random) < 8 ? 2 : 1;
        TDecimal amount;
        amount.Parse(std::to_string(places == 2 ? cents : cents / 10 + 1), places);
        return amount;
    }

    int Count(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool Chance(int percent) { return Count(1, 100) <= percent; }

    // Payments are left to the caller. Each invoice gets outlet 3, a check of 1 to 100000, 1 to 6
    // items in groups 1 to 30, up to two extras, a gratuity in 30% of draws and expenses in 20%.
    void Fill(TPosInvoice& invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras)
    {
        invoice.Outlet = 3;
        invoice.Check = static_cast<uint32_t>(Count(1, 100000));
        if (Chance(30))
            invoice.Gratuity = PositiveAmount();
        if (Chance(20))
            invoice.Expenses = PositiveAmount();
        for (int i = Count(1, 6); i > 0; --i) {
            TPosInvoiceItem item;
            item.ProductGroup = static_cast<uint32_t>(Count(1, 30));
            item.Total = PositiveAmount();
            items.push_back(item);
        }
        for (int i = Count(0, 2); i > 0; --i) {
            TPosInvoiceExtra extra;
            extra.Gratuity = Chance(50);
            extra.Amount = PositiveAmount();
            extras.push_back(extra);
        }
    }

    std::mt19937 random;
};

} // namespace

// Keeps the highest Ref seen so far, so each round checks only the orders its own invoice stored.
class TProratingPropertyTest : public TPostingTest {
protected:
    // The orders stored since the last call.
    std::vector<TStoredOrder> NewOrders()
    {
        // Only rows with Ref above lastRef come back; when there are none, lastRef stays where it
        // was.
        std::vector<TStoredOrder> orders = Orders(lastRef);
        if (!orders.empty())
            lastRef = orders.back().Ref;
        return orders;
    }

    int64_t lastRef = 0;
};

TEST_F(TProratingPropertyTest, OrdersOfEveryInvoiceSumToItsTotal)
{
    TRandomInvoices generate(20181228);
    int transfersChecked = 0;
    int settledChecked = 0;
    // About 30% of the 400 rounds take the transfer branch and the rest are settled at the POS;
    // the counters checked at the end confirm that both branches ran often enough.
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        TPosInvoice invoice;
        TPosInvoiceItems items;
        TPosInvoiceExtras extras;
        generate.Fill(invoice, items, extras);

        if (generate.Chance(30)) {
            // The till's own transfer: the guest's orders add up to the invoice total.
            invoice.RoomName = "10" + std::to_string(generate.Count(1, 9));
            invoice.Total = generate.PositiveAmount();
            ASSERT_NE(Posting().CreateTransfer(&invoice, items, extras, false), 0);
            ASSERT_TRUE(Posting().CommitTransaction());
            int64_t sum = 0;
            // Only KindGuest orders make up the guest's side of the transfer; other orders of the
            // same commit are not summed.
            for (const TStoredOrder& stored : NewOrders())
                if (stored.MessageID == TPosPosting::KindGuest)
                    sum += Thousandths(TFlagsXml(stored.Command).GetText("WP"));
            EXPECT_EQ(sum, Thousandths(invoice.Total.ToString(true)));
            ++transfersChecked;
            continue;
        }

        // Settled at the POS: rooms, debtors and cash (no Pos.Payments row, so all posted).
        TPosInvoicePayments payments;
        // There are at most two rooms, R0 and R1, each taking one payment. Each room's guest
        // orders must add up to exactly that payment.
        std::map<std::string, int64_t> roomShares;
        int64_t paid = 0;
        int64_t paidAtThePos = 0;
        for (int i = generate.Count(1, 4); i > 0; --i) {
            TPosInvoicePayment payment;
            payment.Payment = static_cast<uint32_t>(generate.Count(1, 9));
            payment.Amount = generate.PositiveAmount();
            const int64_t amount = Thousandths(payment.Amount.ToString(true));
            const int kind = generate.Count(0, 2);
            // Kind 0 is a room payment unless two rooms already exist, and kind 1 is a debtor
            // numbered 1 to 3. Debtor and plain payments both count as paid at the POS.
            if (kind == 0 && roomShares.size() < 2) {
                payment.RoomName = "R" + std::to_string(roomShares.size());
                roomShares[payment.RoomName] = amount;
            } else {
                if (kind == 1)
                    payment.Debtor = static_cast<uint32_t>(generate.Count(1, 3));
                paidAtThePos += amount;
            }
            paid += amount;
            payments.push_back(payment);
        }
        ASSERT_NE(Posting().CreatePostings(&invoice, items, extras, payments), 0);
        ASSERT_TRUE(Posting().CommitTransaction());

        int64_t revenue = 0;
        int64_t paymentOrders = 0;
        std::map<std::string, int64_t> guestSums;
        // Among POS and guest orders, those carrying PM are payment lines and all others are
        // revenue.
        for (const TStoredOrder& stored : NewOrders()) {
            const int32_t kind = stored.MessageID;
            if (kind != TPosPosting::KindPos && kind != TPosPosting::KindGuest)
                continue;
            const TFlagsXml order(stored.Command);
            const int64_t amount = Thousandths(order.GetText("WP"));
            if (!order.GetText("PM").empty()) {
                paymentOrders += amount;
                continue;
            }
            revenue += amount;
            if (kind == TPosPosting::KindGuest)
                guestSums[order.GetText("RM")] += amount;
        }
        // Revenue must equal everything paid. Payment lines must equal minus what was paid at the
        // POS, since room payments add no PM line. Each room's guest orders must equal its share.
        EXPECT_EQ(revenue, paid);
        EXPECT_EQ(paymentOrders, -paidAtThePos);
        EXPECT_EQ(guestSums, roomShares);
        ++settledChecked;
    }
    // These thresholds hold for the fixed seed and fail if a change to the draws starves either
    // branch.
    EXPECT_GT(transfersChecked, 50);
    EXPECT_GT(settledChecked, 200);
}
