// The built program answers a long data API listing without holding much more than the
// answer's bytes: its resident memory while it answers stays within a small multiple of them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/src/platform/resident_figures.h"
#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"
#include "generic/sqlite/base_connection.h"
#include "project/sqlite/sql/sql_tables.h"

namespace listing_memory {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Listing";
constexpr int kOrders = 20000;

using process_status::ProcessIn;
using process_status::StatusKiB;

// Freed memory is reused at once, as without the address checks.
const std::vector<std::string> kEnvironment{road_test::kTimeScale, "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"};

using DataListingMemoryTest = TStoppedProgramTest;

TEST_F(DataListingMemoryTest, LongListingCostsLittleMoreThanItsBytes)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase(kEnvironment));
    std::ofstream(Data() + "/accounts.txt") << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword)
                                            << ";Administrator;0xFFFF;4\n";
    QueryDatabaseFile(
        Data() + "/data.gwy",
        "DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"
        "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');" +
            // The queue's table is made by an active program; this one stays inactive.
            SQLite::TSQLBaseConnection::BuildCreateTable("Messages", LayoutMessages) +
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(kOrders) +
            ") INSERT INTO 'Messages'(Client,ResNo,MessageID,MessageType,Automate,AutomateClass,QueueClient,"
            "TimeStamp,ExecuteTime,Command,Flags) SELECT 1, 100000+i, i, 'posting', i%4, 2, 1, "
            "printf('2026.12.13 21:%02d:%02d', i/60%60, i%60), 1765660000+i, printf('{\"room\":\"%d\",\"amount\":"
            "\"%d.%02d\",\"items\":[{\"article\":%d,\"text\":\"Article number %d with a longer description\"}]}', "
            "100+i%400, i%300, i%100, i%500, i), 'P' FROM n;");
    ASSERT_EQ(QueryDatabaseFile(Data() + "/data.gwy", "SELECT count(*) FROM 'Messages';"), std::to_string(kOrders));
    auto program = Run("second.out", kEnvironment);
    ASSERT_TRUE(WaitWebPort()) << Log();
    const std::string session = LoginWhileBusy(kAdmin, kPassword);
    ASSERT_FALSE(session.empty()) << Log();
    const pid_t pid = ProcessIn(Work());
    ASSERT_GT(pid, 0);
    if (!process_status::ResetPeak(pid))
        GTEST_SKIP() << "the peak of the program's resident memory cannot be reset here";
    // A busy GUI or database answers 503 and the listing is asked again; the figures are those
    // of the request that was answered, its peak started again from what was resident before it.
    guitest::TAnswer answer;
    long before = 0;
    long peak = 0;
    ASSERT_TRUE(WaitFor([&] {
        process_status::ResetPeak(pid);
        before = StatusKiB(pid, "VmRSS");
        answer = Request("GET", "/gwy/api/v1/db/internal/messages/", {"x-gwy-session: " + session});
        peak = StatusKiB(pid, "VmHWM");
        return answer.Status != 503;
    })) << answer.Head;
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    ASSERT_EQ(answer.Json()["total"].asInt(), kOrders) << answer.Body.substr(0, 300);
    ASSERT_GT(before, 0);
    const long answerKiB = long(answer.Body.size() / 1024);
    // The answer's text once, and room for the database's page cache and the rest.
    EXPECT_LT(peak - before, 2 * answerKiB + 16 * 1024)
        << "answer " << answerKiB << " KiB, resident before " << before << " KiB, peak " << peak << " KiB";
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait());
}

} // namespace listing_memory
