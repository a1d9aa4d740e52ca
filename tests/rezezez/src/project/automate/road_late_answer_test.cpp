// The POS road with the built program against a PMS that answers a share of the TAN,
// reservation and charge requests around or a little after the program's answer time-out,
// some after it booked the charge: every sale is still booked once, to the cent, on its folio.
#include <iostream>
#include <set>

#include "rezezez/src/project/automate/road_fixture.h"

namespace road_test {
namespace {

// The answer time-out is 1.2 s at this scale; the late answers are shares of it.
constexpr double kScale = 0.01;
const std::string kShortTimeScale = FixedTimeScale(kScale);
constexpr double kAnswerTimeoutMs = 120000 * kScale;
// Invoices transferred to a room (two guest charges each) and settled ones (a charge and its payment).
constexpr int kTransferred = 12;
constexpr int kSettled = 2;
// Every seventh request of the delayed actions is answered late.
constexpr int kLateEvery = 7;

std::string Amount(int cents)
{
    const std::string fraction = std::to_string(100 + std::abs(cents) % 100).substr(1);
    return (cents < 0 ? "-" : "") + std::to_string(std::abs(cents) / 100) + "," + fraction;
}

// A sales file and the booking each of its lines must give: "Action amount" -> folio
// ("" for a sale without guest).
struct TSales {
    std::string Text;
    std::map<std::string, std::string> Folios;
};

TSales MakeSales()
{
    TSales sales;
    for (int invoice = 1; invoice <= kTransferred; ++invoice) {
        const int first = 1000 + 37 * invoice;
        const int second = 2000 + 53 * invoice;
        const std::string folio = std::to_string(55 + invoice % 4);
        sales.Text += "9200,211,T" + std::to_string(invoice) + ";101," + folio + ";112," + Amount(first + second) +
                      "\n9201,102,1;11," + Amount(first) + "\n9201,102,2;11," + Amount(second) + "\n";
        sales.Folios["PostCharge " + Amount(first)] = folio;
        sales.Folios["PostCharge " + Amount(second)] = folio;
    }
    for (int invoice = 1; invoice <= kSettled; ++invoice) {
        const int cents = 500 + 71 * invoice;
        sales.Text += "9300,211,S" + std::to_string(invoice) + "\n9301,102,1;11," + Amount(cents) +
                      "\n9302,101,1;111," + Amount(cents) + "\n";
        sales.Folios["PostCharge " + Amount(cents)] = "";
        sales.Folios["PostPayment " + Amount(-cents)] = "";
    }
    return sales;
}

// The delays of the late answers, as shares of the answer time-out.
struct TLateness {
    const char* Name;
    double Low;
    double High;
};

// Answers that meet the time-out (some just before it, some just after), and answers after it.
const TLateness kLateness[] = {{"AroundTheTimeOut", 0.95, 1.1}, {"AfterTheTimeOut", 1.3, 1.6}};

// Names the case in a failure's message.
void PrintTo(const TLateness& lateness, std::ostream* out)
{
    *out << lateness.Name;
}

class RoadLateAnswerTest : public RoadFixture, public testing::WithParamInterface<TLateness> {
protected:
    // Requests of the delayed actions answered late so far.
    int Delayed() { return pms_.Command(TPmsPeer::Message("delayed"))["delayed"].asInt(); }

    static std::string ActionOf(const std::string& request)
    {
        return request.find("<PostCharge>") != std::string::npos ? "PostCharge" : "PostPayment";
    }
    // The charge and payment requests the PMS received.
    std::vector<std::string> PostingRequests()
    {
        std::vector<std::string> requests;
        const int count = pms_.Count();
        for (int index = 0; index < count; ++index) {
            std::string request = pms_.Request(index);
            if (request.find("<PostCharge>") != std::string::npos || request.find("<PostPayment>") != std::string::npos)
                requests.push_back(std::move(request));
        }
        return requests;
    }
};

TEST_P(RoadLateAnswerTest, EverySaleIsBookedOnceOnItsFolioThoughAnswersComeLate)
{
    const TLateness& lateness = GetParam();
    timeScale_ = kShortTimeScale;
    const TSales sales = MakeSales();
    Prepare();
    Json::Value late = TPmsPeer::Message("late");
    for (const char* action : {"GetNewTAN", "ValidResNo", "PostCharge"})
        late["actions"].append(action);
    late["every"] = kLateEvery;
    late["ms"].append(lateness.Low * kAnswerTimeoutMs);
    late["ms"].append(lateness.High * kAnswerTimeoutMs);
    ASSERT_TRUE(pms_.Command(late)["ok"].asBool());
    WriteRemote("HOTEL.EXP", sales.Text);
    Start();
    const size_t orders = sales.Folios.size();
    // Each order ends once, booked or failed; the PMS then holds what was booked.
    ASSERT_TRUE(WaitFor([&] { return SalesFileDone() && OrdersFinished(orders); }, 3 * kTestPatienceMs))
        << "orders finished: " << LogCount("deleted by automate: 33.") + LogCount("deleted by automate: 34.") << Log();
    const int delayed = Delayed();
    // Each sale under one TAN only, with its amount and on its folio (repeats of a TAN are
    // the PMS's duplicates).
    std::map<std::string, std::set<std::string>> tans;
    std::map<std::string, std::string> booked;
    for (const std::string& request : PostingRequests()) {
        const std::string sale = ActionOf(request) + " " + Element(request, "Amount");
        tans[sale].insert(Element(request, "TAN"));
        const bool guest = !sales.Folios.count(sale) || !sales.Folios.at(sale).empty();
        const std::string folio = guest ? Element(request, "ResNo") : "";
        EXPECT_TRUE(booked.emplace(sale, folio).first->second == folio) << sale << " on two folios";
    }
    EXPECT_EQ(booked, sales.Folios) << "delayed answers: " << delayed;
    for (const auto& [sale, numbers] : tans)
        EXPECT_EQ(1u, numbers.size()) << sale << " booked under " << numbers.size() << " TANs";
    EXPECT_EQ(0u, LogCount("unexpected answer")) << Log();
    EXPECT_EQ(0u, LogCount("failed finally")) << Log();
    for (const std::string& folder : {Data() + "/logs", Data(), Work()})
        EXPECT_EQ("", FailedPostings(folder)) << folder;
    // The race ran: answers came late, before and after the bookings, and their requests timed out.
    EXPECT_GE(delayed, 4);
    EXPECT_GE(LogCount("change to 'idle state' (timeout)"), 1u);
    Stop();
    EXPECT_EQ("0", Sql("SELECT count(*) FROM 'Messages' WHERE Automate IN (33,34);"));
    std::cout << "[ figures ] " << lateness.Name << ": sales booked " << booked.size() << " of " << orders << ", delayed answers " << delayed
              << ", failed postings " << LogCount("failed finally") << ", time-outs "
              << LogCount("change to 'idle state' (timeout)") << ", requests left "
              << LogCount("left, connection closed") << ", answers dropped "
              << LogCount("dropped the answer of an earlier request") << ", ends ignored "
              << LogCount("ignored the end of an earlier request") << ", wake-ups ignored "
              << LogCount("ignored a wake-up") << ", answers taken before a wake-up or time-out beside them "
              << LogCount("took the answer before the") << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Delays, RoadLateAnswerTest, testing::ValuesIn(kLateness),
                         [](const testing::TestParamInfo<TLateness>& info) { return info.param.Name; });

} // namespace
} // namespace road_test
