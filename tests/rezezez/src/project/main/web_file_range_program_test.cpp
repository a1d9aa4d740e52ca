// Partial downloads from the built program's file route: one byte range of a 32,881-byte file
// as RFC 9110 reads it (last position inclusive, a suffix range the last bytes), 416 with the
// size alone when it selects no byte, the whole file when the header is no single range.
#include <filesystem>
#include <fstream>
#include <string>

#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

constexpr size_t kSize = 32881;

class WebFileRangeProgramTest : public web_program::TWebProgramTest {};

TEST_F(WebFileRangeProgramTest, ByteRangesSendTheBytesTheyName)
{
    StartWeb();
    std::string content(kSize, ' ');
    for (size_t i = 0; i < kSize; ++i)
        content[i] = char('a' + i * 7 % 26);
    std::filesystem::create_directories(Data() + "/logs");
    std::ofstream(Data() + "/logs/ranges.bin", std::ios::binary) << content;
    const std::string session = HeldSession();
    const std::string target = "/gwy/api/v1/proxy/get/file/x?f=logs/ranges.bin";
    const struct {
        const char* range;
        int status;
        const char* contentRange;
        size_t from;
        size_t count;
    } cases[] = {
        {"bytes=0-1", 206, "bytes 0-1/32881", 0, 2},
        {"bytes=0-0", 206, "bytes 0-0/32881", 0, 1},
        {"bytes=100-", 206, "bytes 100-32880/32881", 100, kSize - 100},
        {"bytes=-10", 206, "bytes 32871-32880/32881", kSize - 10, 10},
        {"bytes=32000-99999", 206, "bytes 32000-32880/32881", 32000, kSize - 32000},
        {"bytes=32881-", 416, "bytes */32881", 0, 0},
        {"bytes=-0", 416, "bytes */32881", 0, 0},
        {"bytes=0-1,4-5", 200, "", 0, kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // A busy GUI answers 503 before it reads the file: asked again, as a browser does.
        const guitest::TAnswer answer =
            RequestWhileBusy("GET", target, {"x-gwy-session: " + session, std::string("Range: ") + c.range});
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        EXPECT_EQ(answer.Header("Content-Range"), c.contentRange) << answer.Head;
        EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.count)) << answer.Head;
        EXPECT_TRUE(answer.Body == content.substr(c.from, c.count)) << answer.Body.size() << " bytes";
    }
}

} // namespace
