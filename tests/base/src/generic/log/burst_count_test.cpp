// Log lines that outside clients repeat: once per burst and client, with the count of the
// events written when the window ends and at the stop.
#include <gtest/gtest.h>

#include "base/src/generic/log/burst_lines.h"
#include "base/src/generic/socket/socket_test_support.h"
#include "generic/log/burst_count.h"
#include "platform/time_scale.h"

namespace {

using burst_lines::EventsOnRecord;

class BurstCountTest : public testing::Test {
protected:
    // The scale is reset before and after each test, so a test that runs the clock at 0.001 leaves
    // no scaled clock behind.
    void SetUp() override { platform::SetTimeScale(1); }
    void TearDown() override { platform::SetTimeScale(1); }
    TBurstCount::TWriter Writer()
    {
        // Each line is recorded as "<code> <line>", so expected lines begin with the code passed
        // to Add.
        return [this](int code, const std::string& line) { lines_.Add(std::to_string(code) + " " + line); };
    }
    sockettest::TRecorder lines_;
};

struct TBurstCase {
    // Pairs of kind and client; the fourth argument of Add is built from both.
    const char* Name;
    // Events as kind and client; each event's text is "<kind> from <client>".
    std::vector<std::pair<std::string, std::string>> Events;
    // Lines written before the stop, then those the stop writes.
    std::vector<std::string> AtOnce;
    std::vector<std::string> AtStop;
};

TEST_F(BurstCountTest, EachClientAndKindHasABurstOfItsOwnWhoseCountTheStopWrites)
{
    const std::vector<TBurstCase> cases = {
        {"one event per client",
         {{"rejected", "127.0.0.80"}, {"rejected", "127.0.0.81"}, {"rejected", "127.0.0.82"}},
         {"7 rejected from 127.0.0.80", "7 rejected from 127.0.0.81", "7 rejected from 127.0.0.82"},
         {}},
        {"one client repeats",
         {{"rejected", "127.0.0.80"}, {"rejected", "127.0.0.80"}, {"rejected", "127.0.0.80"}},
         {"7 rejected from 127.0.0.80"},
         {"7 rejected from 127.0.0.80 (2 more in this burst)"}},
        {"a flood does not hide another client",
         {{"rejected", "127.0.0.80"},
          {"rejected", "127.0.0.80"},
          {"rejected", "127.0.0.81"},
          {"rejected", "127.0.0.80"}},
         {"7 rejected from 127.0.0.80", "7 rejected from 127.0.0.81"},
         {"7 rejected from 127.0.0.80 (2 more in this burst)"}},
        {"kinds apart",
         {{"rejected", "127.0.0.80"}, {"delayed", "127.0.0.80"}, {"delayed", "127.0.0.80"}},
         {"7 rejected from 127.0.0.80", "7 delayed from 127.0.0.80"},
         {"7 delayed from 127.0.0.80 (1 more in this burst)"}},
        {"account names apart",
         {{"rejected", "127.0.0.80 bob"}, {"rejected", "127.0.0.80 eve"}, {"rejected", "127.0.0.80 bob"}},
         {"7 rejected from 127.0.0.80 bob", "7 rejected from 127.0.0.80 eve"},
         {"7 rejected from 127.0.0.80 bob (1 more in this burst)"}},
    };
    for (const TBurstCase& test : cases) {
        sockettest::TRecorder lines;
        // A fresh TBurstCount and recorder per case keep the bursts of one case out of the next.
        TBurstCount bursts([&](int code, const std::string& line) { lines.Add(std::to_string(code) + " " + line); });
        for (const auto& [kind, client] : test.Events)
            bursts.Add(kind, 7, client, kind + " from " + client);
        // Before the stop, only the first event of each kind and client is written, in the order
        // the events came.
        EXPECT_EQ(lines.Events(), test.AtOnce) << test.Name;
        bursts.Stop();
        std::vector<std::string> all = test.AtOnce;
        all.insert(all.end(), test.AtStop.begin(), test.AtStop.end());
        EXPECT_EQ(lines.Events(), all) << test.Name;
        // A plain line counts one and a count line counts its N: the repeating client gives 1 + 2
        // = 3.
        EXPECT_EQ(EventsOnRecord(lines.Events()), test.Events.size()) << test.Name;
    }
}

TEST_F(BurstCountTest, TheClockWritesTheCountWhenTheWindowEndsWithNoLaterEvent)
{
    // With the clock scaled to 0.001, a window ends soon in real time, so the clock writes counts
    // during the test.
    platform::SetTimeScale(0.001);
    TBurstCount bursts(Writer());
    // Events until the last of them leaves one uncounted: on a loaded machine a window may end
    // between two events, and the second then starts a burst of its own, written at once.
    uint64_t events = 0;
    std::vector<std::string> seen;
    // Rounds of three events go on until the lines written so far account for fewer events than
    // were added, so some wait in an open burst; at most 100 rounds.
    for (int round = 0; round < 100 && EventsOnRecord(seen) == events; ++round) {
        for (int i = 0; i < 3; ++i)
            bursts.Add("rejected", 4, "127.0.0.80", "rejected from 127.0.0.80");
        events += 3;
        seen = lines_.Events();
    }
    ASSERT_LT(EventsOnRecord(seen), events) << testing::PrintToString(seen);
    // No event comes after the last one: only the clock writes the rest.
    ASSERT_TRUE(lines_.WaitFor([&] { return EventsOnRecord(lines_.Events()) == events; }))
        << testing::PrintToString(lines_.Events());
    const std::vector<std::string> lines = lines_.Events();
    EXPECT_EQ(lines.front(), "4 rejected from 127.0.0.80");
    EXPECT_TRUE(burst_lines::IsCount(lines.back())) << lines.back();
    // rfind at position 0 checks that the last line begins with the count prefix of this kind and
    // client.
    EXPECT_EQ(lines.back().rfind("4 rejected from 127.0.0.80 (", 0), 0u) << lines.back();
    bursts.Stop();
    // Stop adds no line, because the clock already wrote the count.
    EXPECT_EQ(lines_.Events().size(), lines.size());
}

TEST_F(BurstCountTest, AFloodOverManyWindowsIsOneLinePerWindowAndEveryEventOnRecord)
{
    platform::SetTimeScale(0.001);
    TBurstCount bursts(Writer());
    uint64_t events = 0;
    // Until the clock wrote three counts while the flood went on.
    const auto counts = [&] {
        const auto lines = lines_.Events();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return burst_lines::IsCount(line); });
    };
    while (counts() < 3) {
        bursts.Add("rejected", 4, "127.0.0.80", "rejected from 127.0.0.80");
        ++events;
    }
    bursts.Stop();
    EXPECT_EQ(EventsOnRecord(lines_.Events()), events);
    // There are fewer lines than events: the repeats in each window were folded into count lines.
    EXPECT_LT(lines_.Events().size(), events);
}

TEST_F(BurstCountTest, PastTheBoundTheOtherClientsShareOneBurstThatSaysSo)
{
    TBurstCount bursts(Writer());
    const size_t clients = TBurstCount::MaxClients + 10;
    for (int round = 0; round < 2; ++round)
        for (size_t client = 0; client < clients; ++client)
            bursts.Add("refused", 4, "10.0." + std::to_string(client / 250) + "." + std::to_string(client % 250),
                       "refused");
    std::vector<std::string> lines = lines_.Events();
    // The first round writes one line for each of the MaxClients clients plus one for the first
    // client past the bound; everything else is only counted.
    ASSERT_EQ(lines.size(), TBurstCount::MaxClients + 1);
    EXPECT_EQ(lines.back(), "4 refused (counted with other addresses in one burst: more than " +
                                std::to_string(TBurstCount::MaxClients) + " in bursts)");
    bursts.Stop();
    lines = lines_.Events();
    // 19 is the shared burst's 20 events, 10 clients in 2 rounds, minus the one written at once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "4 refused (19 more in this burst of other addresses)"), 1);
    EXPECT_EQ(EventsOnRecord(lines), 2 * clients);
}

TEST_F(BurstCountTest, AfterTheStopANewBurstStartsAndTheNextStopWritesItsCount)
{
    TBurstCount bursts(Writer());
    bursts.Add("destroy", 6, "127.0.0.80", "destroy");
    bursts.Add("destroy", 6, "127.0.0.80", "destroy");
    bursts.Stop();
    bursts.Add("destroy", 6, "127.0.0.80", "destroy");
    bursts.Add("destroy", 6, "127.0.0.80", "destroy");
    bursts.Add("destroy", 6, "127.0.0.80", "destroy");
    bursts.Stop();
    // After the first Stop, the next event starts a new burst and is written at once.
    EXPECT_EQ(lines_.Events(), (std::vector<std::string>{"6 destroy", "6 destroy (1 more in this burst)", "6 destroy",
                                                         "6 destroy (2 more in this burst)"}));
}

} // namespace
