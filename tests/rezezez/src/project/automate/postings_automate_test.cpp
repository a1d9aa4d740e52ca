// The postings automate against the fake connector's file device: the whole fetch of a
// sales file, its edge cases and the faults it recovers from.
#include "rezezez/src/project/automate/postings_fixture.h"

namespace postings_test {
namespace {

// Another export of the tills, with other invoices.
constexpr char kOtherSales[] = "9300,211,K7\n9301,102,3;11,8,00\n9302,101,1;111,8,00\n";

// Counts how often id occurs; the tests wait on it for delete commands (210), e.g. {211, 200, 210,
// 210} holds two.
size_t CountOf(const std::vector<int>& ids, int id) { return static_cast<size_t>(std::count(ids.begin(), ids.end(), id)); }

// A test that counts the automate's commands runs where the time-out for the connector's
// answer (15 s) sits far above the time the fake connector takes on a loaded machine: an
// answer later than the time-out has the command sent again.
void CountCommands() { platform::SetTimeScale(0.25); }

TEST_F(TPostingsAutomateTest, ASalesFileOnThePosMachineIsFetchedPostedArchivedAndDeletedThere)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    Start();
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    // Monitor (230), listing (223), move (211), open (200), one read (205) and delete (210); no
    // close (202) comes between the read and the delete.
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 210}));
    const std::vector<std::string> texts = CommandTexts();
    ASSERT_EQ(texts.size(), 6u);
    // Every command carries the configured folder "c:/pos/", not the folder the peer actually
    // serves.
    EXPECT_EQ(texts[0], "<dc><id>230</id><ref>25601</ref><flg>17</flg><dir>c:/pos/</dir><regex>^hotel\\.exp$</regex>"
                        "<regopt>8</regopt></dc>");
    // One listing pattern covers both the export and the working file, with the exp, pms and imp
    // extensions.
    EXPECT_EQ(texts[1], "<dc><id>223</id><ref>25601</ref><regex>^((hotel|postings)\\.(exp|pms|imp))$</regex>"
                        "<regopt>8</regopt><dir>c:/pos/</dir></dc>");
    // The export is renamed to postings.pms on the remote side before it is read, keeping the case
    // it was found with.
    EXPECT_EQ(texts[2], "<dc><id>211</id><ref>25601</ref><move>1</move><source>c:/pos/HOTEL.EXP</source>"
                        "<target>c:/pos/postings.pms</target></dc>");
    // The open asks for a crc, which the read's answer is checked against.
    EXPECT_EQ(texts[3], "<dc><id>200</id><ref>25601</ref><flg>st_size</flg><mode>rb</mode>"
                        "<file>c:/pos/postings.pms</file><crc>1</crc></dc>");
    // sizeof counts the terminating NUL, hence the minus one; a single read asks for every byte.
    EXPECT_NE(texts[4].find("<length>" + std::to_string(sizeof(kSalesText) - 1) + "</length>"), std::string::npos)
        << "all bytes with one read: " << texts[4];
    EXPECT_FALSE(DeletePending()) << "cleared once the remote file is deleted";
    const std::vector<std::string> archived = Archived();
    ASSERT_EQ(archived.size(), 1u);
    // The archive name starts "postings." and ends ".txt.gz", and its contents unzip to the bytes
    // fetched.
    EXPECT_EQ(archived[0].rfind("postings.", 0), 0u);
    EXPECT_EQ(archived[0].substr(archived[0].size() - 7), ".txt.gz");
    EXPECT_EQ(Gunzipped(archived[0]), kSalesText);
    // Command 11113 is triggered once, because the listing holds no hotel.imp.
    EXPECT_EQ(automateHost.Commands(), (std::vector<int32_t>{11113})) << "the listing lacks hotel.imp";
    EXPECT_EQ(automateHost.Count("file transfer completed after", 6), 1u);
    EXPECT_TRUE(automateHost.Shutdowns().empty());
    EXPECT_FALSE(std::filesystem::exists(LocalFolder() + "postings.cpy"));
}

// Open (200) reports size zero, so no read (205) follows and the file goes straight to delete
// (210).
TEST_F(TPostingsAutomateTest, AZeroSizeFileIsDeletedWithoutARead)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", "");
    WriteRemote("HOTEL.IMP", "guests");
    // With hotel.imp listed and IsAutomateLoaded true for number 1 class 1, no host command is
    // triggered.
    fetchHost.GuestListLoaded = true;
    Start();
    Link();
    ASSERT_TRUE(WaitFor([&] { return CountOf(CommandIds(), 210) == 1; }));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 210}));
    EXPECT_EQ(automateHost.Count("detected zero size file", 6), 1u);
    EXPECT_TRUE(Orders().empty());
    EXPECT_TRUE(automateHost.Commands().empty()) << "hotel.imp is listed";
}

TEST_F(TPostingsAutomateTest, FiveCrcMismatchesKeepTheCorruptedCopyAndDeleteTheRemoteFile)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    Start({"--corrupt", "99"});
    Link();
    ASSERT_TRUE(WaitFor([&] { return CountOf(CommandIds(), 210) == 1; }));
    ASSERT_TRUE(WaitDone());
    const std::vector<int> ids = CommandIds();
    // Five reads fail the crc check; only the first four are followed by a close (202) and a new
    // attempt.
    EXPECT_EQ(CountOf(ids, 205), 5u);
    EXPECT_EQ(CountOf(ids, 202), 4u) << "each of the first four mismatches closes the file";
    EXPECT_EQ(ids.back(), 210) << "the fifth deletes it";
    EXPECT_EQ(automateHost.Count("transfered file corrupted", 1), 5u);
    EXPECT_TRUE(Orders().empty());
    const std::vector<std::string> archived = Archived();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].rfind("corrupted.", 0), 0u);
    // Only the length is compared, since the name carries a timestamp.
    EXPECT_EQ(archived[0].size(), std::string("corrupted.20181228_140530.txt.gz").size());
    const std::string kept = Gunzipped(archived[0]);
    // The kept copy has the file's length but corrupted bytes.
    EXPECT_EQ(kept.size(), sizeof(kSalesText) - 1);
    EXPECT_NE(kept, kSalesText);
    EXPECT_FALSE(DeletePending());
}

TEST_F(TPostingsAutomateTest, ACorruptedChunkIsFetchedAgainAndPostedOnce)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    Start({"--corrupt", "1"});
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    // After the mismatch the file is closed and the folder listed again; postings.pms is already
    // in place, so it is reopened without a second move.
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 202, 223, 200, 205, 210}));
    EXPECT_EQ(automateHost.Count("transfered file corrupted (retry #1", 1), 1u);
    EXPECT_EQ(Orders().size(), kSalesOrders);
}

TEST_F(TPostingsAutomateTest, TheConnectorDroppingMidTransferIsRecoveredAndPostedOnce)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    // The peer drops the link during the read, and reads come in 40-byte chunks.
    Start({"--drop-in-read", "1", "--chunk", "40"});
    Link();
    // Waiting for STATE_WAITING shows the link is down before anything was posted.
    ASSERT_TRUE(WaitFor([&] { return Device().State == TRATDeviceBase::STATE_WAITING; }));
    EXPECT_TRUE(Orders().empty());
    // The client has scheduled a reconnect; Link runs it.
    ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    // Connection 0 ends at the read; connection 1 has no move (211) since postings.pms already
    // exists remotely.
    EXPECT_EQ(CommandIds(0), (std::vector<int>{230, 223, 211, 200, 205}));
    EXPECT_EQ(CommandIds(1), (std::vector<int>{230, 223, 200, 205, 210})) << "the moved file is fetched anew";
    EXPECT_EQ(Orders().size(), kSalesOrders);
}

// The device ran before the automate listened for its state (the link comes up at once at
// start): the automate takes the state from the device and fetches.
TEST_F(TPostingsAutomateTest, ADeviceRunningBeforeTheAutomateIsMadeIsUsed)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    // The second argument links the device before the automate is created.
    Start({}, true);
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; })) << automateHost.AllLines();
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 210}));
}

TEST_F(TPostingsAutomateTest, ACrcOfZeroIsLoggedAsAnUncheckedTransfer)
{
    // No CountCommands here, so the fixture's 0.05 time scale stays.
    WriteRemote("HOTEL.EXP", kSalesText);
    Start({"--no-crc"});
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    // The peer's open answer has no crc; level 4 logs the unchecked transfer.
    EXPECT_EQ(automateHost.Count("file transfer unchecked, rBox sent no crc", 4), 1u);
}

// After a crash the delete flag may stand for a file that was fetched while the remote
// "postings.pms" is another that never was: it is fetched, and nothing is lost.
TEST_F(TPostingsAutomateTest, AListedRemotePostingsFileIsFetchedWhateverTheDeleteFlagSays)
{
    CountCommands();
    // The delete flag is preset as if a crash had left it.
    db.Config->SetValue("~", "DeleteRemotePostings", "1");
    WriteRemote("postings.pms", kSalesText);
    WriteRemote("HOTEL.EXP", kOtherSales);
    Start();
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders + 2; }));
    ASSERT_TRUE(WaitDone());
    // postings.pms is opened, read and deleted first, then HOTEL.EXP is moved into its place and
    // fetched in turn.
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 200, 205, 210, 211, 200, 205, 210}));
    // No command asks the move to override an existing target.
    for (const std::string& text : CommandTexts())
        EXPECT_EQ(text.find("override"), std::string::npos) << "a move never replaces: " << text;
    EXPECT_FALSE(DeletePending());
}

// A fetched file whose delete was lost is fetched again before the next export is moved
// (the move never replaces it) and is not posted twice.
TEST_F(TPostingsAutomateTest, AFetchedFileStillThereIsFetchedAgainButNotPostedTwice)
{
    CountCommands();
    WriteRemote("HOTEL.EXP", kSalesText);
    Start();
    Link();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    // The same file is back, as if its delete had not happened.
    WriteRemote("postings.pms", kSalesText);
    WriteRemote("HOTEL.EXP", kOtherSales);
    Json::Value notice;
    notice["cmd"] = "notice";
    notice["name"] = "HOTEL.EXP";
    // Action 3 starts a fetch; the notice goes to the peer's command channel and must be
    // acknowledged.
    notice["action"] = 3;
    ASSERT_TRUE(peer->Command(notice)["ok"].asBool());
    ASSERT_TRUE(WaitFor([&] { return CountOf(CommandIds(), 210) == 3; }));
    ASSERT_TRUE(WaitDone());
    // The second move (211) finds postings.pms present and leaves it, so the old copy is read and
    // deleted first; a third move then brings in the new export.
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 210, 211, 200, 205, 210, 211, 200, 205, 210}));
    EXPECT_EQ(Orders().size(), kSalesOrders + 2) << "the old file adds nothing, the new export its orders";
    EXPECT_EQ(Archived().size(), 3u) << "the old file is archived again";
}

TEST_F(TPostingsAutomateTest, OnlyAModifiedOrMovedExportInANoticeStartsAFetch)
{
    CountCommands();
    WriteRemote("HOTEL.IMP", "guests");
    Start();
    Link();
    // Two commands, the monitor and the listing, with the automate idle: the baseline before the
    // notices.
    ASSERT_TRUE(WaitFor([&] { return CommandIds().size() == 2 && automate->IsIdle(false); }));
    WriteRemote("HOTEL.EXP", kSalesText);
    Json::Value notice;
    notice["cmd"] = "notice";
    notice["name"] = "HOTEL.EXP";
    notice["action"] = 1;
    ASSERT_TRUE(peer->Command(notice)["ok"].asBool());
    // WaitFor returns false when nothing more arrives within 300 ms, so the expectation is that
    // action 1 sends no command.
    EXPECT_FALSE(WaitFor([&] { return CommandIds().size() > 2; }, 300)) << "a file added is no trigger";
    // Action 5 on the same notice starts the fetch.
    notice["action"] = 5;
    ASSERT_TRUE(peer->Command(notice)["ok"].asBool());
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(CommandIds(), (std::vector<int>{230, 223, 211, 200, 205, 210}));
    EXPECT_EQ(automateHost.Count("received trigger for remote file changed (hotel.exp)", 7), 1u);
}

TEST_F(TPostingsAutomateTest, PollingListsTheFolderAgainAndFetchesWhatAppears)
{
    // Polling replaces the monitor: the folder is listed again and again with no 230 command.
    db.Config->SetValue("Config", "ForcePolling", "1");
    WriteRemote("HOTEL.IMP", "guests");
    Start();
    Link();
    ASSERT_TRUE(WaitFor([&] { return CountOf(CommandIds(), 223) >= 2; })) << "listed every 30 s (scaled)";
    EXPECT_EQ(CountOf(CommandIds(), 230), 0u) << "no monitor while polling";
    WriteRemote("HOTEL.EXP", kSalesText);
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    EXPECT_TRUE(WaitFor([&] { return !RemoteExists("postings.pms") && !RemoteExists("HOTEL.EXP"); }));
}

TEST_F(TPostingsAutomateTest, ALocalSalesFileLeftFromBeforeIsPostedAtStart)
{
    // No link is made: the leftover local file is posted at start without the connector.
    std::filesystem::create_directories(LocalFolder());
    std::ofstream(LocalFolder() + "postings.pms", std::ios::binary) << kSalesText;
    Start();
    ASSERT_TRUE(WaitFor([&] { return Orders().size() == kSalesOrders; }));
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(LocalFolder() + "postings.pms"); }));
    // The archive is packed after the local file went: wait for the packed file alone.
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> archived = Archived();
        return archived.size() == 1 && archived.front().ends_with(".txt.gz");
    })) << testing::PrintToString(Archived()) << automateHost.AllLines();
}

} // namespace
} // namespace postings_test

namespace postings_test {
namespace {

TEST_F(TPostingsAutomateTest, AnUnwritableLocalFolderIsReplacedByTheTemporaryFolder)
{
    // A regular file where the local folder should be, so the folder cannot be used.
    const std::string plain = db.Folder.File("plain");
    std::ofstream(plain) << "a file, no folder";
    db.Config->SetValue("Config", "LocalDataPath", plain);
    Start();
    EXPECT_TRUE(WaitFor([&] {
        // The automate falls back to fetchHost.TempPath and logs that change at level 1.
        return automateHost.Count("change local working directory to '" + db.Folder.File("temp/") +
                                      "', please correct the installation path",
                                  1) == 1;
    }));
}

TEST_F(TPostingsAutomateTest, AnExchangeFolderHoldingTheDatabaseIsReported)
{
    // Local and remote exchange paths both point at the database's own folder.
    const std::string folder = db.Folder.Path() + "/";
    db.Config->SetValue("Config", "LocalDataPath", folder);
    db.Config->SetValue("Config", "RemoteDataPath", folder);
    Start();
    EXPECT_TRUE(WaitFor([&] {
        return automateHost.Count("data exchange path must be outside from gwy path, pleace correct the exchange path",
                                  1) == 1;
    }));
}

} // namespace
} // namespace postings_test
