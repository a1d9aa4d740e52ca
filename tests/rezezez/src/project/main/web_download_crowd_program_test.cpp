// A download of the built program's web server that its client has paused is owed till its
// last byte: a crowd of unfinished requests from many addresses that fills the server makes
// room among itself, and the download arrives whole once the client reads on.
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generic/socket/socketbase.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

using web_program::kMiB;

constexpr uint64_t kFileBytes = 32 * kMiB;
// More connections than the server holds, each from an address of its own.
constexpr int kCrowd = 100;

class WebDownloadCrowdProgramTest : public web_program::TWebProgramTest {};

TEST_F(WebDownloadCrowdProgramTest, APausedDownloadIsNotClosedToMakeRoom)
{
    StartWeb();
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    std::filesystem::create_directories(Data() + "/logs");
    {
        std::ofstream file(Data() + "/logs/large.log", std::ios::binary);
        const std::string line(1023, 'd');
        for (uint64_t written = 0; written < kFileBytes; written += line.size() + 1)
            file << line << '\n';
    }

    // The client reads a MiB and pauses.
    const webtest::TPeer download = webtest::TPeer::ConnectFrom("127.0.0.2", Port());
    ASSERT_TRUE(download.Send(Head("GET", "/gwy/api/v1/proxy/get/file/?f=logs/large.log", {"x-gwy-session: " + session})));
    const guitest::TAnswer head = ReadHead(download);
    ASSERT_EQ(head.Status, 200) << head.Head;
    ASSERT_EQ(head.Header("Content-Length"), std::to_string(kFileBytes)) << head.Head;
    uint64_t received = download.Read(kMiB).size();
    ASSERT_EQ(received, kMiB);

    // Heads without their empty line from many addresses: the server fills and makes room.
    std::vector<webtest::TPeer> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(webtest::TPeer::ConnectFrom(("127.0.0." + std::to_string(10 + i)).c_str(), Port()));
        crowd.back().Send("GET /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // Their heads never end: a connection of theirs that reads as ready was closed.
    const auto closed = [&] {
        return std::count_if(crowd.begin(), crowd.end(), [](const webtest::TPeer& peer) { return peer.WaitReadable(0); });
    };
    ASSERT_TRUE(WaitFor([&] { return closed() >= kCrowd - int(TSocketBase::MaxConnections); })) << closed() << Log();

    char buffer[65536];
    for (size_t n; received < kFileBytes && (n = download.ReadSome(buffer, sizeof buffer)) > 0;)
        received += n;
    EXPECT_EQ(received, kFileBytes) << Log();
    EXPECT_TRUE(WaitFor([&] { return LogCount("to make room for one from") > 0; })) << Log();
    EXPECT_EQ(LogCount("(client: 127.0.0.2)"), 0u) << Log();
}

} // namespace
