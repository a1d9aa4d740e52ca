// This build's dispatcher makes the posting automates on demand and hands them the road
// to the PMS: a queued POS posting order reaches the fake PMS through the real PMS link
// and is booked there once; its follow-up orders are served by the automates they name.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "project/automate3/blocked_lists.h"
#include "project/dispatcher/pms_link_adapter.h"
#include "project/dispatcher/posting_services_adapter.h"
#include "project/project_dispatcher.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_pos.h"

namespace {

// AddLogFile hands out this bit, and LogChannels collects every text whose channels include it.
constexpr uint64_t kFailedChannel = 0x400;

class TPostingInstance : public TRecordingInstance {
public:
    TPmsLink* GetPmsLink() override { return Link; }
    TPosPosting* GetPosPosting() override { return Posting.load(); }
    TSQLPOS* GetPOS() override { return POS; }
    TSQLMappings* GetMappings() override { return Mappings; }
    TSQLInhouseState* GetInhouseState() override { return Inhouse; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    // Every added log file gets the same channel bit. The test therefore checks that the only file
    // added is the failed-postings log and that nothing was written to it.
    uint64_t AddLogFile(const xstring& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        files.insert(name);
        return kFailedChannel;
    }
    void LogChannels(uint64_t channels, const xstring& text, int32_t level) override
    {
        if (channels & kFailedChannel) {
            std::lock_guard<std::mutex> lock(mutex);
            failed.push_back(text);
        }
        // Texts on that channel are collected and also logged normally, so Matching still sees
        // them.
        Log(text, level);
    }
    std::set<xstring> Files()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return files;
    }
    std::vector<xstring> Failed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failed;
    }

    TPmsLink* Link = nullptr;
    // Atomic because it is set only after the dispatcher exists and may be read from the
    // dispatcher's threads. TearDown clears it before the posting object is destroyed.
    std::atomic<TPosPosting*> Posting{nullptr};
    TSQLPOS* POS = nullptr;
    TSQLMappings* Mappings = nullptr;
    TSQLInhouseState* Inhouse = nullptr;
    TSQLGeneric* Generic = nullptr;

private:
    std::mutex mutex;
    std::set<xstring> files;
    std::vector<xstring> failed;
};

class DispatcherPostingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // TearDown restores the scale to 1.
        platform::SetTimeScale(0.01);
        peer = std::make_unique<TPmsPeer>();
        ASSERT_TRUE(peer->Running());
        db.Generic->RegisterClient(1, "Hotel");
        db.Config->SetValue("System", "StationNumber", "11");
        db.Config->SetValue("ComServer", "IP", "127.0.0.1");
        db.Config->SetValue("ComServer", "Port", std::to_string(peer->Port()));
        // With this setting on, the posting makes an accounting-amount follow-up, which the first
        // test counts at the peer.
        db.Config->SetValue("PosPosting", "AdjustAccountingAmount", "1");
        pos = std::make_unique<TSQLPOS>(db.Master.get());
        mappings = std::make_unique<TSQLMappings>(db.Master.get());

        halvikHost.Config = db.Config.get();
        halvikHost.Scheduler = &scheduler;
        halvikHost.LogPath = db.Folder.Path() + "/";
        link = std::make_unique<THalvikCommunication>(halvikHost);
        adapter = std::make_unique<TPmsLinkAdapter>(*link);

        instance.Config = db.Config.get();
        instance.Master = db.Master.get();
        instance.Scheduler = &scheduler;
        instance.Link = adapter.get();
        instance.POS = pos.get();
        instance.Mappings = mappings.get();
        instance.Inhouse = db.Inhouse.get();
        instance.Generic = db.Generic.get();
        dispatcher = std::make_unique<TProjectDispatcher>(&instance);
        halvikHost.Dispatcher = dispatcher.get();
        ASSERT_TRUE(dispatcher->Init());

        // The posting object queues its follow-ups on the dispatcher's queue.
        postingHost.Config = db.Config.get();
        postingHost.Master = db.Master.get();
        postingHost.Inhouse = db.Inhouse.get();
        postingHost.Generic = db.Generic.get();
        // The posting object's follow-ups go to the dispatcher's queue, so automates the
        // dispatcher makes serve them.
        postingHost.Messages = dispatcher->GetMessages();
        posting = std::make_unique<TPosPosting>(postingHost);
        posting->Activate(false);
        instance.Posting = posting.get();

        ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
        link->Login();
        ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); })) << halvikHost.AllLines();
        // The queue is started last, once the link is logged in, so the first order can send at
        // once.
        dispatcher->GetMessages()->GetRunningEvent().Set();
        dispatcher->GetMessages()->GetChangedEvent().Set();
    }

    void TearDown() override
    {
        // Forwarding stops first. The automates are removed from the link before the dispatcher
        // goes. The dispatcher is destroyed before the posting object, and the instance stops
        // pointing at the posting object before it is freed.
        halvikHost.Dispatcher = nullptr;
        if (link)
            for (int32_t number : {11, 12, 33, 34, 35})
                link->RemoveAutomate(number, 1);
        dispatcher.reset();
        instance.Posting = nullptr;
        posting.reset();
        scheduler.RemoveTask("_gwy_*");
        link.reset();
        peer.reset();
        platform::SetTimeScale(1);
    }

    int Rows(const std::string& where)
    {
        // The where text is pasted into the query as given, for example "MessageID=1".
        return std::stoi(db.Value("SELECT count(*) FROM 'Messages' WHERE " + where + ";"));
    }

    std::map<std::string, int> Bookings()
    {
        std::map<std::string, int> bookings;
        // The peer answers with a map from each booking's id to the number of times it was booked.
        const Json::Value answer = peer->Command(TPmsPeer::Message("bookings"))["bookings"];
        for (const std::string& tan : answer.getMemberNames())
            bookings[tan] = answer[tan].asInt();
        return bookings;
    }

    TPostingDatabase db;
    TScheduler scheduler{nullptr};
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<TSQLPOS> pos;
    std::unique_ptr<TSQLMappings> mappings;
    TRecordingHalvikHost halvikHost;
    std::unique_ptr<THalvikCommunication> link;
    std::unique_ptr<TPmsLinkAdapter> adapter;
    TPostingInstance instance;
    TFakePostingHost postingHost;
    std::unique_ptr<TPosPosting> posting;
    std::unique_ptr<TProjectDispatcher> dispatcher;
};

TEST_F(DispatcherPostingsTest, QueuedPosPostingIsMadeOnDemandAndBookedOnce)
{
    // Appends a POS posting order of kind KindPos for automate 33 of client 1. Its flags carry the
    // posting's values, and the returned ref must be positive.
    const int32_t ref = dispatcher->GetMessages()->Append(
        TPosPosting::KindPos, 33, 1, 1, 3, "<Flags><PG>7</PG><TX>1</TX><WP>10,00</WP><PR>77</PR><IN>1234</IN></Flags>",
        "", 0, 0, 0);
    ASSERT_GT(ref, 0);

    // The order and its follow-ups (accounting amount, package) all finish and leave the queue.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Three stored and three deleted lines: the order plus its two follow-ups, accounting
            // amount and package. No row with a time stamp may remain.
            return instance.Matching("^database: ref: [0-9]+ stored").size() == 3 &&
                   instance.Matching("^database: ref: [0-9]+ deleted by automate").size() == 3 &&
                   Rows("TimeStamp NOT NULL") == 0;
        },
        20000))
        << halvikHost.AllLines() << testing::PrintToString(instance.Matching("."));

    const std::map<std::string, int> bookings = Bookings();
    ASSERT_EQ(bookings.size(), 1u) << testing::PrintToString(bookings);
    // One booking, booked exactly once, so no step posted twice.
    EXPECT_EQ(bookings.begin()->second, 1) << bookings.begin()->first;
    EXPECT_EQ(peer->Count("PostCharge"), 1);
    EXPECT_EQ(peer->Count("AdjustAccountingAmount"), 1);
    EXPECT_EQ(peer->Count("SummarizeToPackage"), 1);
    EXPECT_EQ(Rows("MessageID=1"), 0) << "no interface error";
    EXPECT_TRUE(instance.Failed().empty()) << testing::PrintToString(instance.Failed());
    EXPECT_EQ(instance.Files(), (std::set<xstring>{xstring(TPostingServicesAdapter::kLogFolder) +
                                                   TPostingServicesAdapter::kFailedPostingsLog}));
    // Automates 33, 35 and 12 are each made on demand once, not once per order.
    for (const std::string number : {"33", "35", "12"})
        EXPECT_EQ(instance.Matching("^automate: " + number + "\\.1 load on demand").size(), 1u) << number;
}

// The dispatcher's blocked lists are the ones the posting automates see.
TEST_F(DispatcherPostingsTest, PostingAutomatesShareTheDispatchersBlockedLists)
{
    // Blocking works both ways: entries set through the dispatcher show in the posting services
    // and the reverse. KIND_ALL clears both kinds. The station text is the station number from the
    // settings.
    TPostingServices& services = dispatcher->GetPostingServices();
    dispatcher->Block(TBlockedLists::KIND_PAYMENT, 42);
    EXPECT_TRUE(services.GetBlockedLists().IsBlocked(TBlockedLists::KIND_PAYMENT, 42));
    services.GetBlockedLists().Block(TBlockedLists::KIND_ARTICLE, 7);
    EXPECT_TRUE(dispatcher->IsBlocked(TBlockedLists::KIND_ARTICLE, 7));
    dispatcher->ClearBlocked(TBlockedLists::KIND_ALL);
    EXPECT_FALSE(services.GetBlockedLists().IsBlocked(TBlockedLists::KIND_PAYMENT, 42));
    EXPECT_FALSE(services.GetBlockedLists().IsBlocked(TBlockedLists::KIND_ARTICLE, 7));
    EXPECT_EQ(services.GetStationText(), "11");
    EXPECT_EQ(services.GetPosPosting(), posting.get());
}

} // namespace
