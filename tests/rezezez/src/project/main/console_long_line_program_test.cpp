// The built program's console with an over-long line sent with its line end in one write:
// the line is refused whole and once, and the next line is read as a line.
#include <thread>

#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

using ConsoleLongLineProgramTest = ConsoleProgramFixture;

TEST_F(ConsoleLongLineProgramTest, AnOverLongLineIsRefusedOnceAndTheNextLineIsRead)
{
    auto client = LogIn();
    const std::string longLine = std::string(size_t(10) << 20, 'a') + "\r\n";
    // Sent beside the reads, so that neither side waits for the other.
    std::thread sender([&] {
        client->Send(longLine);
        client->Send("select 12345+54321\r\n");
    });
    const bool answered = client->ReadUntil("66666");
    sender.join();
    ASSERT_TRUE(answered) << client->Read().substr(0, 4096) << Log();
    const std::string transcript = client->Take("66666");
    EXPECT_EQ(1u, TProgramProcess::CountIn(transcript, "line too long")) << transcript;
    // The next line was not read into the long one.
    EXPECT_EQ(std::string::npos, transcript.find("aaaa")) << transcript.substr(0, 4096);
    EXPECT_EQ(std::string::npos, transcript.find("sql error")) << transcript.substr(0, 4096);
    // The log's writer thread files the line after the answer may have gone out.
    EXPECT_TRUE(WaitFor([&] { return TProgramProcess::CountIn(Log(), "line too long") == 1u; })) << Log();
    EXPECT_EQ(0u, TProgramProcess::CountIn(Log(), "input dropped")) << Log();
}

} // namespace
