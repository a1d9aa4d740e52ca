// The bound of an upload while another connection holds the database file for writing: the
// request's head is admitted or refused with the bound read when the GUI or its web server
// started, and the upload itself keeps that bound when it cannot read the setting. Other
// requests' bodies are bounded below an upload's.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "generic/exception/shared_lock.h"
#include "project/gui/gui/gui_data_gate.h"

#include "gui_test_support.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;

constexpr const char* StoredBoundText = "4096";
constexpr size_t StoredBound = 4096;
constexpr const char* OtherBodiesBound = "65536";
// Far over the bounds of other bodies and of the stored bound with its framing, far under
// the bound of an unset setting.
constexpr size_t HeldLargeBytes = 1 << 20;

std::string HeldUploadBody(const std::string& name, size_t bytes)
{
    return "--HlD\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(bytes, 'h') + "\r\n--HlD--\r\n";
}

// An exclusive transaction of a connection of its own to the file, for the object's life.
class TFileWriteLock {
public:
    explicit TFileWriteLock(const std::string& file)
    {
        Opened = sqlite3_open(file.c_str(), &Handle) == SQLITE_OK;
        Held = Opened && sqlite3_exec(Handle, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TFileWriteLock()
    {
        if (Held)
            sqlite3_exec(Handle, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(Handle);
    }
    TFileWriteLock(const TFileWriteLock&) = delete;
    TFileWriteLock& operator=(const TFileWriteLock&) = delete;

    sqlite3* Handle = nullptr;
    bool Opened = false;
    bool Held = false;
};

class TUploadBoundFixture : public TGUIFixture {
public:
    TUploadBoundFixture() : TGUIFixture(false)
    {
        Config.SetValue("WebAccess", "BodyLimit", OtherBodiesBound);
        Config.SetValue("WebAccess", "UploadLimit", StoredBoundText);
        EXPECT_TRUE(Gui->Initialize());
        Admin = Login("admin", AdminPassword, "tab-bound");
        EXPECT_FALSE(Admin.empty());
    }
    TAnswer Upload(const std::string& name, size_t bytes) const
    {
        return Request("POST", "/gwy/api/v1/upload/",
                       {"x-gwy-session: " + Admin, "Content-Type: multipart/form-data; boundary=HlD"},
                       HeldUploadBody(name, bytes));
    }
    // The answer to the head of an upload of that many bytes, its body never sent.
    int HeadOnly(size_t bytes) const
    {
        const webtest::TPeer peer = webtest::TPeer::ConnectTo(Port());
        EXPECT_TRUE(peer.Send("POST /gwy/api/v1/upload/ HTTP/1.1\r\nx-gwy-session: " + Admin +
                              "\r\nContent-Type: multipart/form-data; boundary=HlD\r\nContent-Length: " +
                              std::to_string(bytes) + "\r\n\r\n"));
        const std::string text = webtest::ReadAnswer(peer);
        return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0;
    }
    bool Stored(const std::string& name) const { return std::filesystem::exists(Folder.File("download/" + name)); }

    std::string Admin;
};

TEST(TGUIUploadBoundTest, TheBoundReadAtStartHoldsWhileAnotherConnectionLocksTheDatabase)
{
    TUploadBoundFixture fixture;
    const TFileWriteLock lock(fixture.Folder.File("data.gwy"));
    ASSERT_TRUE(lock.Held);

    const struct {
        const char* name;
        size_t bytes;
        int status;
    } cases[] = {
        {"at.zip", StoredBound, 200},
        {"over.zip", StoredBound + 1, 413},
    };
    for (const auto& c : cases) {
        const TAnswer answer = fixture.Upload(c.name, c.bytes);
        EXPECT_EQ(answer.Status, c.status) << c.name << "\n" << answer.Head;
        EXPECT_EQ(fixture.Stored(c.name), c.status == 200) << c.name;
    }
    // Refused on its head: its body is never waited for.
    EXPECT_EQ(fixture.HeadOnly(HeldLargeBytes), 413);
}

TEST(TGUIUploadBoundTest, ARestartOfTheWebServerReadsTheBoundAgain)
{
    TUploadBoundFixture fixture;
    ASSERT_TRUE(fixture.Config.SetValue("WebAccess", "UploadLimit", std::to_string(2 * HeldLargeBytes)));
    ASSERT_TRUE(fixture.Gui->StartWebServer());

    const TFileWriteLock lock(fixture.Folder.File("data.gwy"));
    ASSERT_TRUE(lock.Held);
    const TAnswer answer = fixture.Upload("large.zip", HeldLargeBytes);
    EXPECT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_TRUE(fixture.Stored("large.zip"));
}

// Another thread of the program takes the database again and again for a moment, as other
// requests' checks and the instance's own work do. Each upload waits for a free moment as a
// data request does; one try would find it held most of the time and answer busy. Most of the
// time the holds follow each other with the briefest of gaps, so that an upload whose first
// check found one of them and whose next check tries once finds the database taken again. A
// loaded machine preempts the holder while it holds far more often than between two holds,
// and such gaps are then hardly ever seen: after each run of holds the holder sleeps for a
// free span that an upload's wait sees on any machine.
constexpr std::chrono::milliseconds kHoldsSpan{120};
constexpr std::chrono::microseconds kHoldMoment{300};
constexpr std::chrono::microseconds kBriefGap{30};
constexpr std::chrono::milliseconds kFreeSpan{25};
static_assert(kHoldsSpan >= 3 * kFreeSpan, "held most of the time");
static_assert(kFreeSpan > std::chrono::milliseconds(4 * gui_data::DatabaseTryPauseMs),
              "a free span holds several of the upload's tries");
static_assert(kHoldsSpan + kFreeSpan < std::chrono::milliseconds(gui_data::DatabaseWaitLeastMs / 4),
              "an upload's wait sees several free spans");

TEST(TGUIUploadBoundTest, AnUploadWaitsOutAnotherThreadsShortHoldsOfTheDatabase)
{
    using Clock = std::chrono::steady_clock;
    TUploadBoundFixture fixture;
    std::atomic<bool> stop{false};
    std::thread user([&] {
        const auto spinFor = [](std::chrono::microseconds span) {
            for (const Clock::time_point end = Clock::now() + span; Clock::now() < end;) {
            }
        };
        while (!stop) {
            for (const Clock::time_point end = Clock::now() + kHoldsSpan; Clock::now() < end;) {
                {
                    const scope_lock held(fixture.Master);
                    spinFor(kHoldMoment);
                }
                spinFor(kBriefGap);
            }
            std::this_thread::sleep_for(kFreeSpan);
        }
    });
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "moment" + std::to_string(i) + ".zip";
        const TAnswer answer = fixture.Upload(name, 64);
        refused += answer.Status == 503;
        EXPECT_EQ(answer.Status, 200) << name << "\n" << answer.Head;
        EXPECT_EQ(fixture.Stored(name), answer.Status == 200) << name;
    }
    stop = true;
    user.join();
    EXPECT_EQ(refused, 0);
}

} // namespace
