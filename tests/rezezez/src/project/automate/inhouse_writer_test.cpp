// The guest-list writer end to end: orders of the dispatcher, the connector's file device,
// the written and moved file byte for byte, and the connector's refusals.
#include "rezezez/src/project/automate/inhouse_writer_fixture.h"
#include "generic/exception/myexception.h"
#include "project/automate/inhouse_automate.h"

namespace inhouse_test {
namespace {

// The only move expected: the written INHOUSE.PMS replaces HOTEL.IMP, with override and move both
// set.
const char kMove[] = "<dc><id>211</id><ref>257</ref><source>c:/tmp/INHOUSE.PMS</source>"
                     "<target>c:/tmp/HOTEL.IMP</target><override>1</override><move>1</move></dc>";
// The open command expected, writing INHOUSE.PMS in binary mode under the same ref as the move.
const char kOpen[] = "<dc><id>200</id><ref>257</ref><file>c:/tmp/INHOUSE.PMS</file><mode>wb</mode></dc>";

TEST_F(TInhouseWriterTest, BurstOfSwitchesWritesTheListOnceAndMovesItOverTheTarget)
{
    Ready();
    // An older target with other content, so that the byte check shows the move replaced it.
    std::ofstream(files.File("HOTEL.IMP"), std::ios::binary) << "old list";
    // The switches of every room, queued together.
    dispatcher->SendAuthorizationSwitches();
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));
    // The log line comes before the queue is worked off, so the test also waits until no message
    // is left.
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetMessages()->Count(0) == 0; }));

    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
    // The move leaves no source behind.
    EXPECT_FALSE(std::filesystem::exists(files.File("INHOUSE.PMS")));
    EXPECT_EQ(Commands(200), std::vector<std::string>{kOpen});
    EXPECT_EQ(Commands(211), std::vector<std::string>{kMove});
    // Exactly one command with id 202 for the same ref, naming a file number.
    ASSERT_EQ(Commands(202).size(), 1u);
    EXPECT_NE(Commands(202)[0].find("<ref>257</ref><fileno>"), std::string::npos) << Commands(202)[0];
    EXPECT_EQ(instance.Lines("written new remote file").at(0).Level, 6);
    // Two switches per room; all but the last end at their start check.
    EXPECT_EQ(instance.Lines("automate: 1.1 change to 'idle state' (cleanup)").size(), 3u);
    EXPECT_EQ(instance.Lines("automate: 1.1 change state to 'open remote file inhouse.pms'").size(), 1u);
}

TEST_F(TInhouseWriterTest, LockedTargetIsTriedAgainEveryFiveSecondsUntilTheMoveSucceeds)
{
    Ready();
    // The peer refuses the next three moves as locked.
    ASSERT_TRUE(PeerCommand("lock_moves", 3));
    Order();
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));

    const std::vector<TLine> locked = instance.Lines("create new remote file 'c:/tmp/HOTEL.IMP' failed, file is locked");
    ASSERT_EQ(locked.size(), 3u);
    // The five-second retry shrinks to half a second under the time scale set in SetUp; 2 ms are
    // allowed for tick resolution.
    const uint64_t pause = platform::ScaledMs(static_cast<uint32_t>(TInhouseFileAutomate::kLockedRetry));
    for (size_t i = 0; i < locked.size(); ++i) {
        EXPECT_EQ(locked[i].Level, 6);
        if (i > 0) {
            EXPECT_GE(locked[i].Tick - locked[i - 1].Tick, pause - 2) << i;
        }
    }
    EXPECT_GE(instance.Lines("written new remote file").at(0).Tick - locked.back().Tick, pause - 2);
    // Three refused moves and one that succeeds make four move commands, while the file is opened
    // only once.
    EXPECT_EQ(Commands(211).size(), 4u);
    EXPECT_EQ(Commands(200).size(), 1u) << "only the move is repeated";
    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
    // No retry may be caused by a time-out.
    EXPECT_TRUE(instance.Lines("no response from rBox").empty());
}

TEST_F(TInhouseWriterTest, GuestcardChangeWritesTheListToo)
{
    Ready();
    Order(32);
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetMessages()->Count(0) == 0; }));
    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
}

TEST_F(TInhouseWriterTest, RefusedOpenIsLoggedAndTheFileOpenedAgainAfterTheRequestTimeout)
{
    Ready();
    // A folder in the way: the connector cannot open the file.
    std::filesystem::create_directory(files.File("INHOUSE.PMS"));
    // The first open is held until the second is asked to be held too, so that the open
    // after the time-out waits at the connector until the folder is gone.
    ASSERT_TRUE(PeerCommand("hold", 200, "id"));
    Order();
    ASSERT_TRUE(PeerCommand("wait_held", 200, "id"));
    // The second open is held before the first is let through, so the open after the time-out
    // waits at the connector.
    ASSERT_TRUE(PeerCommand("hold", 200, "id"));
    ASSERT_TRUE(PeerCommand("release", 200, "id"));
    // The released first open fails on the folder and the writer logs error 2.
    ASSERT_TRUE(WaitForLine("automate: 1.1 open remote file failed, error: 2"));
    ASSERT_TRUE(PeerCommand("wait_held", 200, "id"));
    // The folder goes away only while the second open is held, so this open succeeds.
    std::filesystem::remove(files.File("INHOUSE.PMS"));
    ASSERT_TRUE(PeerCommand("release", 200, "id"));
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));

    // The failed open is logged at level 4, the success at level 6.
    EXPECT_EQ(instance.Lines("open remote file failed").at(0).Level, 4);
    EXPECT_EQ(Commands(200).size(), 2u);
    EXPECT_TRUE(instance.Lines("no response from rBox").empty());
    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
}

TEST_F(TInhouseWriterTest, AWriteWithoutItsReportIsNeverSentAgainOnTheSameFile)
{
    Ready();
    // The connector writes the list but never reports it written.
    ASSERT_TRUE(PeerCommand("unreported_writes", 1));
    Order();
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));

    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
    EXPECT_EQ(instance.Lines("no response from rBox on state 'write remote file inhouse.pms'").size(), 1u);
    EXPECT_EQ(instance.Lines("unconfirmed bytes, writing it again").size(), 1u);
    // After the time-out the file is opened anew, which empties it, and the list is written again
    // instead of being sent twice on the same file.
    EXPECT_EQ(Commands(200).size(), 2u) << "the file is opened anew, which empties it";
    EXPECT_EQ(Commands(202).size(), 2u) << "each file is closed";
}

TEST_F(TInhouseWriterTest, AnswersOfAnotherAutomateNeverReachTheWriter)
{
    Ready();
    // So many locked moves keep the writer retrying for the whole test.
    ASSERT_TRUE(PeerCommand("lock_moves", 1000));
    Order();
    ASSERT_TRUE(WaitForLine("failed, file is locked"));
    const auto answer = [&](const std::string& ref) {
        // A forged successful answer to the move, with only the ref chosen by the caller.
        const std::string text = "<dc><id>211</id><ref>" + ref +
                                 "</ref><err>0</err><source>c:/tmp/INHOUSE.PMS</source></dc>";
        ASSERT_TRUE(peer->Send(53, Device().Sid, {}, rat_test::TConnectorPeer::Hex(text)));
    };
    // The postings automate's answer: the writer goes on trying.
    answer("25601");
    const size_t seen = instance.Lines("failed, file is locked").size();
    // Two more locked retries after the foreign answer prove that the writer ignored it.
    ASSERT_TRUE(WaitForLine("failed, file is locked", seen + 2));
    EXPECT_TRUE(instance.Lines("written new remote file").empty());
    // A notice without sender reaches every file-exchange automate.
    answer(" 0");
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));
    // The move succeeded only by the forged answer, so the source file is still there.
    EXPECT_TRUE(std::filesystem::exists(files.File("INHOUSE.PMS"))) << "the connector never moved it";
}

TEST_F(TInhouseWriterTest, ConnectorLostDuringTheCycleStartsItAgainOnceTheDeviceRuns)
{
    Ready();
    ASSERT_TRUE(PeerCommand("lock_moves", 1000));
    Order();
    ASSERT_TRUE(WaitForLine("failed, file is locked"));
    // The moves stay locked until the link is gone, so no later try can end the cycle before.
    Json::Value close;
    close["cmd"] = "close";
    // Closing the link drops the connection while the moves are still locked.
    ASSERT_TRUE(peer->Command(close)["ok"].asBool());
    ASSERT_TRUE(WaitForLine("automate: 1.1 change state to 'wait for communicator'"));
    EXPECT_TRUE(instance.Lines("written new remote file").empty());

    // The moves are unlocked before the second link, so that the restarted cycle can finish.
    ASSERT_TRUE(PeerCommand("lock_moves", 0));
    Link(2);
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));
    // On the new link the cycle starts again from a single open.
    EXPECT_EQ(Commands(200).size(), 1u) << "the cycle starts again from the open on the new link";
    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
    // The order is used up with the restarted cycle, and no message is left.
    EXPECT_EQ(dispatcher->GetMessages()->Count(0), 0);
}

TEST_F(TInhouseWriterTest, WriterWithoutHandlerLooksForOneAgainAndWritesOnceItRuns)
{
    // The guests only: no handler is attached yet and no device runs.
    LayOut();
    Order();
    ASSERT_TRUE(WaitForLine("automate: 1.1 change state to 'wait for comhandler'"));
    // The writer looks for a handler and then waits for the communicator before anything is
    // attached.
    ASSERT_TRUE(WaitForLine("automate: 1.1 change state to 'wait for communicator'"));
    Attach();
    Link();
    ASSERT_TRUE(WaitForLine("written new remote file 'c:/tmp/HOTEL.IMP' successful after "));
    EXPECT_EQ(RemoteFile("HOTEL.IMP"), Golden("burst.imp"));
}

TEST_F(TInhouseWriterTest, ListNeedsTheInhouseStoreOnlyWhenClientsAreEnabled)
{
    LayOut();
    // GetInhouseState now returns null.
    instance.WithInhouse = false;
    TInhouseAutomate writer(*dispatcher, TInhouseAutomate::kTargetName);
    xstring list = "stale";
    // With client 1 enabled the list needs the inhouse store and throws without it.
    EXPECT_THROW(writer.BuildInhouseObject(list), TMyException);

    // With client 1 disabled the list is built without the store and holds only the line checked
    // below.
    db.Generic->SetClientDisabled(1, true);
    TInhouseAutomate withoutClients(*dispatcher, TInhouseAutomate::kTargetName);
    withoutClients.BuildInhouseObject(list);
    EXPECT_EQ(list, "9100,0,1,1;\r\n");
}

} // namespace
} // namespace inhouse_test
