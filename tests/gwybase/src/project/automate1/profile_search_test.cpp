// The profile search against the fake PMS, seen through a device automate's operations.
#include <gtest/gtest.h>

#include "generic/date/xtime.h"
#include "guest_pms_fixture.h"
#include "platform/time_scale.h"
#include "project/automate1/profile_search_automate.h"

namespace {

// Shared by the fixture and every automate its maker creates, so what the searches report stays
// readable after each automate is destroyed; the callbacks and the test's getters all take Mutex,
// so an append and a read never overlap.
struct TSearchLog {
    std::mutex Mutex;
    std::vector<std::string> Errors;
    // One entry per OnSearchResult call, including empty ones: the first test's two searches
    // answered with an empty result give two entries.
    std::vector<std::vector<TSearchProfilesAutomate::TProfile>> Results;
};

class TRecordingSearch : public TSearchProfilesAutomate {
public:
    TRecordingSearch(TDispatcher& dispatcher, std::shared_ptr<TSearchLog> log)
        : TSearchProfilesAutomate(dispatcher), Recorded(std::move(log))
    {
    }
    // Stops the automate, waiting without limit, while this derived object still exists, so the
    // overridden callbacks are not reached during destruction.
    ~TRecordingSearch() override { Stop(platform::INFINITE); }

protected:
    void OnSearchError(int32_t code, const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(Recorded->Mutex);
        // A fault with code 1002 and text "no such profile" is recorded as "1002 no such profile".
        Recorded->Errors.push_back(std::to_string(code) + " " + text);
    }
    void OnSearchResult(const std::vector<TProfile>& profiles) override
    {
        std::lock_guard<std::mutex> lock(Recorded->Mutex);
        Recorded->Results.push_back(profiles);
    }

private:
    std::shared_ptr<TSearchLog> Recorded;
};

class TProfileSearchTest : public TGuestPmsTest {
protected:
    void SetUp() override
    {
        TGuestPmsTest::SetUp();
        // The search's 30 s answer limit at full scale: a loaded machine may take longer than
        // the shortened limit to answer. The test that waits it out shortens it again.
        platform::SetTimeScale(1);
        // The lambda copies the shared pointer, so each automate made for number 27 writes into
        // this fixture's log; Recorded is set at construction, before SetUp, so the copy is never
        // empty.
        dispatcher->Makers[27] = [log = Recorded](TDispatcher& d, int32_t, int32_t) {
            return std::make_unique<TRecordingSearch>(d, log);
        };
    }
    // Blocks until no order for automate 27 is left; a failed ASSERT here returns only from
    // Search, and the test goes on.
    void Search(const std::string& command)
    {
        Queue(14, 27, command);
        ASSERT_TRUE(WaitUntilNoOrder(27)) << AllLines();
    }
    // Returns a copy taken under the lock, so callers compare without holding the mutex.
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lock(Recorded->Mutex);
        return Recorded->Errors;
    }
    std::vector<std::vector<TSearchProfilesAutomate::TProfile>> Results()
    {
        std::lock_guard<std::mutex> lock(Recorded->Mutex);
        return Recorded->Results;
    }
    // Stamp(-31) gives a time 31 seconds ago, past the 30 s answer limit, so that search is
    // dropped unsent; Stamp(-5) is still within it and is sent.
    static std::string Stamp(int64_t secondsFromNow)
    {
        return std::to_string(xtime::Now() + secondsFromNow * xtime::OneSecond);
    }

    std::shared_ptr<TSearchLog> Recorded = std::make_shared<TSearchLog>();
};

TEST_F(TProfileSearchTest, SearchesByLastNameOrProfileNumber)
{
    Answer("SearchProfiles", {"<SearchProfilesResult/>"});
    Search("<Flags><LN>Meier</LN></Flags>");
    // A TS of 0 does not stop the request: both searches reach the PMS.
    Search("<Flags><KN>77</KN><TS>0</TS></Flags>");
    EXPECT_EQ(Sent("SearchProfiles"),
              (std::vector<std::string>{"<SearchProfiles><LastName>Meier</LastName></SearchProfiles>",
                                        "<SearchProfiles><ProfileNo>77</ProfileNo></SearchProfiles>"}));
    EXPECT_EQ(Results().size(), 2u);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(TProfileSearchTest, OnlyNumberedProfilesAreHandedOnWithTheCreditInTwoPlaces)
{
    Answer("SearchProfiles", {"<SearchProfilesResult>"
                              "<Profile><ProfileNo>5</ProfileNo><Name>Meier</Name><GuestCredit>12.5</GuestCredit>"
                              "<Name>Second</Name><Room/></Profile>"
                              "<Profile><Name>Nobody</Name><ProfileNo/></Profile>"
                              "</SearchProfilesResult>"});
    Search("<Flags><LN>Meier</LN></Flags>");
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    // Only the profile with ProfileNo 5 is handed on: the repeated Name keeps its first value,
    // GuestCredit 12.5 becomes "12.50", the empty Room stays as an empty value, and the profile
    // with an empty ProfileNo is dropped.
    const TSearchProfilesAutomate::TProfile expected{
        {"GuestCredit", "12.50"}, {"Name", "Meier"}, {"ProfileNo", "5"}, {"Room", ""}};
    EXPECT_EQ(results[0], std::vector<TSearchProfilesAutomate::TProfile>{expected});
}

TEST_F(TProfileSearchTest, EveryFailureIsToldOnceAndNeverRetried)
{
    Search("<Flags><LN>Old</LN><TS>" + Stamp(-31) + "</TS></Flags>");
    EXPECT_TRUE(Sent("SearchProfiles").empty());

    Answer("SearchProfiles", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no such profile</faultstring>"
                              "</SOAP-ENV:Fault>"});
    Search("<Flags><LN>Fault</LN><TS>" + Stamp(-5) + "</TS></Flags>");
    EXPECT_EQ(Sent("SearchProfiles").size(), 1u);

    peer->SetMode("SearchProfiles", "silent");
    // A smaller scale shortens the answer limit, so the silent search gives up quickly; the scale
    // is set back right after.
    platform::SetTimeScale(0.01);
    Search("<Flags><LN>Silent</LN></Flags>");
    platform::SetTimeScale(1);
    // The search has given up; the PMS, on a loaded machine, may read the request later.
    EXPECT_TRUE(WaitFor([&] { return Sent("SearchProfiles").size() >= 2; }));

    peer->Command(TPmsPeer::Message("refuse"));
    Search("<Flags><LN>Away</LN></Flags>");
    // One error per failure, in order: the stale stamp, the SOAP fault, the silent PMS and the
    // refusal.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"1 request timeout", "1002 no such profile",
                                                  "1 halvik request timeout", "1 halvik unavailable"}));
    EXPECT_TRUE(Results().empty());
    // Once each: neither the silent nor the refused search was asked again.
    EXPECT_EQ(Sent("SearchProfiles").size(), 2u);
}

// Versions are compared as integers: 19.99 is older than 19.520.
TEST_F(TProfileSearchTest, AnOlderPmsIsNotAsked)
{
    for (const char* version : {"19.99", "19.519", "18.900"}) {
        db.Config->SetValue("System", "HalvikVersion", version);
        Search("<Flags><LN>Meier</LN></Flags>");
    }
    EXPECT_TRUE(Sent("SearchProfiles").empty());
    // An older PMS is skipped quietly: no error is reported either.
    EXPECT_TRUE(Errors().empty());
    // Major 20 is above 19, so 20.1 passes whatever its minor.
    db.Config->SetValue("System", "HalvikVersion", "20.1");
    Answer("SearchProfiles", {"<SearchProfilesResult/>"});
    Search("<Flags><LN>Meier</LN></Flags>");
    EXPECT_EQ(Sent("SearchProfiles").size(), 1u);
}

} // namespace
