// The POS road with the built program against a PMS whose answer to a charge never ends (a
// chunked body without its last chunk, a Content-Length of 1 GiB): the program closes the
// connection once the answer passes its bound, says so once, and books the sale once when
// the PMS answers again as it should; memory and log stay small.
#include <filesystem>
#include <iostream>

#include "base/src/platform/resident_figures.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/process_status.h"

namespace road_test {
namespace {

// The answer time-out (30 s at this scale) stays far above the time an answer of the bound takes.
const std::string kOversizedTimeScale = ProgramTimeScale(0.25);
constexpr long kMiB = 1024;
constexpr uint64_t kBoundBytes = uint64_t(16) << 20;

TEST_F(RoadFixture, AnOversizedPmsAnswerIsCutAtItsBoundAndTheSaleBookedOnce)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    timeScale_ = kOversizedTimeScale;
    Prepare();
    Json::Value oversized = TPmsPeer::Message("oversized");
    oversized["action"] = "PostCharge";
    oversized["kinds"].append("chunked");
    oversized["kinds"].append("length");
    ASSERT_TRUE(pms_.Command(oversized)["ok"].asBool());
    // Memory the program frees is not held back by the address checks.
    startLines_ = LogCount(kStartLine);
    program_ = std::make_unique<TProgramProcess>(
        std::vector<std::string>{"-c", "--f", Data()}, Work(), folder_.File("out-oversized"),
        std::vector<std::string>{timeScale_, "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
    ASSERT_TRUE(program_->Started());
    ASSERT_TRUE(WaitFor([&] { return LogCount(kStartLine) > startLines_; })) << Log();
    const long before = process_status::StatusKiB(program_->Pid(), "VmHWM");

    WriteRemote("HOTEL.EXP", kSalesText);
    AnnounceRemote("HOTEL.EXP");
    const auto sent = [&] { return pms_.Command(TPmsPeer::Message("oversized_sent")); };
    ASSERT_TRUE(WaitFor([&] {
        return sent()["answers"].asInt() == 2 && BookedAmounts().size() >= kSalesBookings.size() && SalesFileDone() &&
               OrdersFinished(4);
    }, 3 * kTestPatienceMs)) << sent() << Log();
    const long after = process_status::StatusKiB(program_->Pid(), "VmHWM");
    const uint64_t logBytes = std::filesystem::file_size(LogFile());
    const uint64_t streamed = sent()["bytes"].asUInt64();
    std::cout << "[ figures ] VmHWM " << before << " KiB before, " << after << " KiB after; log " << logBytes
              << " bytes; oversized body bytes the PMS sent " << streamed << std::endl;

    // Each sale once, under one TAN, and nothing failed.
    EXPECT_EQ(BookedAmounts(), kSalesBookings);
    for (const auto& [tan, requests] : RequestsPerTan())
        EXPECT_EQ(1, requests) << "TAN " << tan;
    EXPECT_EQ(0u, LogCount("failed finally")) << Log();
    // One line per oversized answer, and at most one incomplete-read line per answer.
    EXPECT_EQ(2u, LogCount("halvik: answer over 16777216 bytes over socket")) << Log();
    EXPECT_LE(LogCount("incompleted packet for socket"), size_t(pms_.Count())) << Log();
    // The connection closed at the bound: not much more than it came through the sockets' buffers.
    EXPECT_LT(streamed, 2 * (kBoundBytes + (uint64_t(16) << 20)));
    EXPECT_LT(after - before, 96 * kMiB) << before << " KiB before, " << after << " KiB after";
    EXPECT_LT(logBytes, uint64_t(1) << 20);
    Stop();
}

} // namespace
} // namespace road_test
