// A process killed after the commit of a sales file and before its deletion: the restart
// finds the file again and posts nothing twice.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/src/generic/thread/child_test.h"
#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/automate2/salesfile_fixture.h"

extern char** environ;

namespace {

constexpr char FolderVariable[] = "GWY_KILL_TEST_FOLDER";
constexpr char SalesText[] = "9300,211,K1\n9301,102,1;11,6,00\n9301,102,2;11,4,00\n9302,101,1;111,10,00\n"
                             "9200,211,K2;101,55;112,3,00\n9201,102,1;11,3,00\n";

TSalesFileSettings SettingsIn(const std::string& folder)
{
    TSalesFileSettings settings;
    settings.LocalFolder = folder + "/local/";
    settings.ArchiveFolder = folder + "/logs/postings/";
    settings.BackupPostings = true;
    return settings;
}

// Starts this test program for the child test only, with the folder in its environment.
pid_t StartChild(const std::string& folder)
{
    return StartChildTest("TSalesFileKillChild.CommitsThenDies", {std::string(FolderVariable) + "=" + folder});
}

} // namespace

// The child: reads the parent's sales file into the parent's database and dies by SIGKILL
// right after the commit. Runs only when the kill test starts it.
TEST(TSalesFileKillChild, CommitsThenDies)
{
    const char* folder = std::getenv(FolderVariable);
    if (!folder)
        GTEST_SKIP() << "runs only as the child of the kill test";
    TPostingDatabase database(std::string(folder) + "/data.gwy");
    TPostingWorld world(database);
    TFakeReaderHost host;
    TSQLMappings mappings(database.Master.get());
    host.Posting = world.posting.get();
    host.Mappings = &mappings;
    host.Master = database.Master.get();
    TSalesFileReader reader(host, SettingsIn(folder));
    reader.AfterCommit = [] { raise(SIGKILL); };
    uint32_t retries = 0;
    reader.ReadPostings(retries);
    FAIL() << "the child outlived its commit";
}

TEST_F(TSalesFileTest, KilledBetweenCommitAndDeleteTheRestartPostsNothingTwice)
{
    WriteSalesFile(SalesText);
    const pid_t child = StartChild(db.Folder.Path());
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The child committed and the file is still there, as after a crash.
    ASSERT_TRUE(std::filesystem::exists(LocalFile()));
    const std::vector<std::string> committed = Commands();
    ASSERT_EQ(committed.size(), 4u);

    // The restart reads the file again: nothing new, the file archived and gone.
    world->Start();
    host.Posting = &Posting();
    ASSERT_TRUE(Read());
    EXPECT_EQ(Commands(), committed);
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
    EXPECT_EQ(Archived().size(), 1u);
    EXPECT_TRUE(host.HasLine(4, "already posted"));
    EXPECT_EQ(world->messages->GetTypeCount(22), 3);
}
