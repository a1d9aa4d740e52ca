// A process killed after the PMS booked a charge and before the order was finished: the
// restart sends the charge again with the same TAN, so every line is booked once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "gwybase/src/project/automate3/posting_automate_fixture.h"

extern char** environ;

namespace {

// Starts this test program for the child test only, on the parent's database and PMS.
pid_t StartChild(const std::string& folder, int port)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "GTEST_", 6) != 0)
            variables.emplace_back(*entry);
    variables.push_back(std::string(kPostingFolderVariable) + "=" + folder);
    variables.push_back(std::string(kPostingPortVariable) + "=" + std::to_string(port));
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=TPostingAutomateTest.ChildPostsUntilKilled";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

std::map<std::string, int> Bookings(TPmsPeer& peer)
{
    std::map<std::string, int> bookings;
    const Json::Value answer = peer.Command(TPmsPeer::Message("bookings"))["bookings"];
    for (const std::string& tan : answer.getMemberNames())
        bookings[tan] = answer[tan].asInt();
    return bookings;
}

// The child process, killed and reaped when the test leaves early.
class TKilledChild {
public:
    explicit TKilledChild(pid_t pid) : pid_(pid) {}
    ~TKilledChild()
    {
        if (pid_ > 0)
            KillAndReap();
    }
    TKilledChild(const TKilledChild&) = delete;
    TKilledChild& operator=(const TKilledChild&) = delete;

    // The child's status after SIGKILL; -1 when it could not be reaped.
    int KillAndReap()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return reaped ? status : -1;
    }

private:
    pid_t pid_;
};

} // namespace

// The child: serves the queued lines until the parent kills it. Runs only when started so.
TEST_F(TPostingAutomateTest, ChildPostsUntilKilled)
{
    if (!IsChild())
        GTEST_SKIP() << "runs only as the child of the kill test";
    Make<TPosPostingAutomate>(33, 1);
    // The parent kills it once the charge is booked, or when it gives up; a child whose parent
    // went ends as well.
    const pid_t parent = ::getppid();
    Drive([parent] { return ::getppid() != parent; }, platform::INFINITE);
    FAIL() << "the child was not killed";
}

TEST_F(TPostingAutomateTest, KilledAfterTheBookingEveryLineIsBookedOnceByTan)
{
    if (IsChild())
        GTEST_SKIP();
    std::vector<int32_t> refs;
    for (const char* amount : {"1,00", "2,00", "3,00"})
        refs.push_back(Order(33, std::string("<Flags><PG>1</PG><PR>88</PR><WP>") + amount + "</WP></Flags>"));
    world.reset();
    // The first charge is booked and never answered: the child dies while it waits.
    peer->SetMode("PostCharge", "book:silent");
    const pid_t pid = StartChild(db.Folder.Path(), peer->Port());
    ASSERT_GT(pid, 0);
    TKilledChild child(pid);
    ASSERT_TRUE(WaitFor([&] { return Bookings(*peer).size() == 1; }));
    const int status = child.KillAndReap();
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string bookedTan = Bookings(*peer).begin()->first;

    peer->SetMode("PostCharge", "ok");
    world = std::make_unique<TPostingWorld>(db);
    Attach();
    Make<TPosPostingAutomate>(33, 1);
    ASSERT_TRUE(Drive([&] { return IsFinished(refs[0]) && IsFinished(refs[1]) && IsFinished(refs[2]); }));

    // Three lines, three TANs; the killed line's charge came again with its stored TAN.
    const std::map<std::string, int> bookings = Bookings(*peer);
    ASSERT_EQ(bookings.size(), 3u);
    EXPECT_EQ(bookings.at(bookedTan), 2);
    int total = 0;
    for (const auto& [tan, count] : bookings)
        total += count;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(Rows("MessageID=24"), 1);
}
