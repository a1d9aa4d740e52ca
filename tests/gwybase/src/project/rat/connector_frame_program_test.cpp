// The built program reads a connector frame longer than the frame limit: the frame costs at
// most the limit and a read buffer while its bytes pass, and the link goes on.
#include <string>
#include <vector>

#include "base/src/platform/resident_figures.h"
#include "project/rat/rat.h"
#include "project/rat/rat_parser.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace connector_frame {

using ConnectorFrameProgramTest = road_test::RoadFixture;

TEST_F(ConnectorFrameProgramTest, FrameOverTheLimitCostsTheLimitAtMostAndTheLinkGoesOn)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    Prepare();
    // Freed memory is given back at once, as without the address checks.
    program_ = std::make_unique<TProgramProcess>(
        std::vector<std::string>{"-c", "--f", Data()}, Work(), folder_.File("frame.out"),
        std::vector<std::string>{road_test::kTimeScale, "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
    ASSERT_TRUE(program_->Started());
    ASSERT_TRUE(connector_->Wait("wait_gwy")) << Log();
    program_->ResetPeak();
    const long before = program_->StatusKiB("VmRSS");
    if (program_->StatusKiB("VmHWM") > before + 1024)
        GTEST_SKIP() << "the peak of the program's resident memory cannot be reset here";

    constexpr uint64_t kOver = 6ull << 20;
    Json::Value oversized;
    oversized["cmd"] = "oversized";
    oversized["size"] = static_cast<Json::UInt>(RAT::TRATParser::kMaxFrameBytes + kOver);
    // The peer answers once the program has taken all 70 MiB: a wait that grows with them.
    ASSERT_TRUE(connector_->Command(oversized, 5 * kTestPatienceMs)["ok"].asBool());
    const std::string limit = std::to_string(RAT::TRATParser::kMaxFrameBytes);
    ASSERT_TRUE(WaitFor([&] { return LogCount(" bytes over the limit of " + limit + ", dropped") == 1; })) << Log();
    const long peak = program_->StatusKiB("VmHWM");

    // The link goes on: a trigger is answered.
    ASSERT_TRUE(connector_->Send(RAT_TRIGGER, 0, {{"ref", "3"}}));
    EXPECT_TRUE(WaitFor([&] {
        const Json::Value connection = connector_->Connection();
        for (const Json::Value& frame : connection["frames"])
            if (frame["kind"].asUInt() == RAT_TRIGGER)
                return true;
        return false;
    })) << Log();
    ASSERT_GT(before, 0);
    // The limit's worth of bytes, and room for read buffers, the log and the sanitizer's shadow.
    const long limitKiB = static_cast<long>(RAT::TRATParser::kMaxFrameBytes / 1024);
    EXPECT_LT(peak - before, limitKiB + 16 * 1024) << "resident before " << before << " KiB, peak " << peak << " KiB";
    RecordProperty("VmRSSBeforeKiB", std::to_string(before));
    RecordProperty("VmHWMAfterKiB", std::to_string(peak));
    Stop();
}

} // namespace connector_frame
