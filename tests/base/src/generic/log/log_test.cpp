#include "generic/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "generic/string/xstream.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TTestLog : public TLog {
public:
    using TLog::TLog;
    ~TTestLog() override { Stop(); }

    std::mutex mutex;
    std::vector<std::string> critical;
    std::vector<std::string> fileErrors;
    std::vector<std::string> entries;
    int batches = 0;
    std::function<void()> onCritical;

    template <typename T>
    T Get(const T& field)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return field;
    }

protected:
    void OnCritical(const xstring& text) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            critical.push_back(text);
        }
        if (onCritical)
            onCritical();
    }
    void OnFileError(const xstring& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileErrors.push_back(path);
    }
    void OnEntry(const TLogEntry& entry) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry.Text);
    }
    void OnBatchWritten() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++batches;
    }
};

class TLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        echo_ = ConsoleEcho;
        ConsoleEcho = false;
        char pattern[] = "/tmp/tlog_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        main_ = dir_ + "/main.log";
    }
    void TearDown() override
    {
        ConsoleEcho = echo_;
        std::filesystem::remove_all(dir_);
    }
    // Waits until the file holds count lines ended by end.
    bool WaitLines(const std::string& path, size_t count, const std::string& end)
    {
        return WaitFor([&] {
            const std::string text = ReadFile(path);
            size_t found = 0;
            for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + end.size()))
                ++found;
            return found >= count;
        });
    }

    bool echo_ = true;
    std::string dir_;
    std::string main_;
};

} // namespace

TEST_F(TLogTest, MainFileLineFormat)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    EXPECT_EQ(log.GetFileName(), main_);
    const xstring before = xtime(true).Format("%Y.%m.%d");
    log.Log("abc", 2, 0x100);
    ASSERT_TRUE(WaitLines(main_, 1, "\n"));
    const std::string text = ReadFile(main_);
    const xstring after = xtime(true).Format("%Y.%m.%d");
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[2\] \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} abc\r\n)"))) << text;
    EXPECT_TRUE(text.compare(4, 10, before) == 0 || text.compare(4, 10, after) == 0) << text;
}

TEST_F(TLogTest, LevelsAndStreamTexts)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    log.Log("zero", 0, 0x100);
    xstream stream;
    stream << "minus " << -7;
    log.Log(stream, -3, 0x100);
    ASSERT_TRUE(WaitLines(main_, 2, "\r\n"));
    const std::string text = ReadFile(main_);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[0\] [^\r]* zero\r\n\[-3\] [^\r]* minus -7\r\n)"))) << text;
}

TEST_F(TLogTest, ChannelMasksSelectFiles)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    const std::string extra = dir_ + "/extra.log";
    const std::string second = dir_ + "/second.log";
    ASSERT_EQ(log.AddLogFile(extra), 0x200u);
    ASSERT_EQ(log.AddLogFile(second), 0x400u);
    log.Log("both", 3, 0x300);
    log.Log("extra only", 3, 0x200);
    log.Log("main only", 3, 0x100);
    log.Log("all three", 3, 0x700);
    ASSERT_TRUE(WaitLines(main_, 3, "\r\n"));
    ASSERT_TRUE(WaitLines(second, 1, "\r"));
    const std::string mainText = ReadFile(main_);
    EXPECT_TRUE(std::regex_match(mainText, std::regex(R"(\[3\] [^\r\n]* both\r\n\[3\] [^\r\n]* main only\r\n\[3\] [^\r\n]* all three\r\n)")))
        << mainText;
    const std::string extraText = ReadFile(extra);
    EXPECT_TRUE(std::regex_match(extraText, std::regex(R"(\[3\] [^\r\n]* both\r\[3\] [^\r\n]* extra only\r\[3\] [^\r\n]* all three\r)")))
        << extraText;
    const std::string secondText = ReadFile(second);
    EXPECT_TRUE(std::regex_match(secondText, std::regex(R"(\[3\] [^\r\n]* all three\r)"))) << secondText;
}

TEST_F(TLogTest, LogFileMasks)
{
    TTestLog log(51200);
    EXPECT_EQ(log.AddLogFile(dir_ + "/a.log"), 0u); // no writer yet
    EXPECT_EQ(log.GetFileName(), "");
    log.Start(true, false);
    EXPECT_EQ(log.AddLogFile(""), 0u);
    EXPECT_EQ(log.AddLogFile(dir_ + "/a.log"), 0x200u);
    EXPECT_EQ(log.AddLogFile(dir_ + "/b.log"), 0x400u);
    EXPECT_EQ(log.AddLogFile(dir_ + "/a.log"), 0x200u);
    log.RemoveLogFile(0x400);
    EXPECT_EQ(log.AddLogFile(dir_ + "/c.log"), 0x400u);
    // The default main file sits next to the program.
    const std::string name = log.GetFileName();
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    EXPECT_EQ(name.find('.'), name.size() - 4);
}

TEST_F(TLogTest, QueueDropsOldestTenth)
{
    TTestLog log(10);
    for (int i = 1; i <= 11; ++i)
        log.Log("entry " + std::to_string(i), 4, 0x100);
    EXPECT_FALSE(log.IsEmpty());
    log.Start(true, false);
    log.SetFileName(main_);
    ASSERT_TRUE(WaitLines(main_, 9, "\r\n"));
    log.Stop();
    const std::string text = ReadFile(main_);
    EXPECT_EQ(text.find("entry 1\r"), std::string::npos);
    EXPECT_EQ(text.find("entry 2\r"), std::string::npos);
    for (int i = 3; i <= 11; ++i)
        EXPECT_NE(text.find("entry " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    EXPECT_LT(text.find("entry 3\r"), text.find("entry 11\r"));
}

TEST_F(TLogTest, EmptyTextOrMaskQueuesNothing)
{
    TTestLog log(51200);
    log.Log("", 2, 0x100);
    log.Log("no channel", 2, 0);
    EXPECT_TRUE(log.IsEmpty());
    EXPECT_TRUE(log.WaitEmpty());
}

TEST_F(TLogTest, ConsoleEchoOfMainChannel)
{
    TTestLog log(51200);
    ConsoleEcho = true;
    testing::internal::CaptureStdout();
    log.Log("hello", 2, 0x100);
    log.Log("not echoed", 2, 0x300);
    log.Log("", 2, 0x100);
    ConsoleEcho = false;
    log.Log("silent", 2, 0x100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n\n");
}

TEST_F(TLogTest, CriticalEntryCallsHookEvenWithoutFileLogging)
{
    TTestLog log(51200);
    log.Start(false, false);
    log.SetFileName(main_);
    log.SetHooks(true);
    log.Log("alarm", 1, 0x100);
    log.Log("quiet", 2, 0x100);
    EXPECT_EQ(log.Get(log.critical), std::vector<std::string>{"alarm"});
    // Batches are taken and dropped; hooks still run.
    ASSERT_TRUE(WaitFor([&] { return log.Get(log.batches) >= 1; }));
    EXPECT_EQ(log.Get(log.entries), (std::vector<std::string>{"alarm", "quiet"}));
    EXPECT_TRUE(log.WaitEmpty());
    EXPECT_FALSE(std::filesystem::exists(main_));
}

TEST_F(TLogTest, MainFileThatDoesNotOpenCallsFileErrorTwice)
{
    TTestLog log(51200);
    log.Start(true, false);
    const std::string missing = dir_ + "/no such folder/main.log";
    log.SetFileName(missing);
    log.SetHooks(true);
    log.Log("lost", 2, 0x100);
    ASSERT_TRUE(WaitFor([&] { return log.Get(log.batches) >= 1; }));
    EXPECT_EQ(log.Get(log.fileErrors), (std::vector<std::string>{missing, missing}));
}

TEST_F(TLogTest, StopWritesWhatIsQueued)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    log.Log("last words", 2, 0x100);
    log.Stop();
    EXPECT_NE(ReadFile(main_).find("last words\r\n"), std::string::npos);
    EXPECT_EQ(log.GetFileName(), "");
    // A new start makes a new writer with the default name.
    log.Start(true, false);
    EXPECT_NE(log.GetFileName(), "");
    log.Stop();
}

TEST_F(TLogTest, SuspendKeepsEntriesQueuedUntilResume)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    log.Suspend();
    log.Log("held", 2, 0x100);
    EXPECT_FALSE(log.WaitEmpty());
    EXPECT_FALSE(std::filesystem::exists(main_));
    log.Resume();
    ASSERT_TRUE(WaitLines(main_, 1, "\r\n"));
    EXPECT_NE(ReadFile(main_).find("held\r\n"), std::string::npos);
}

TEST_F(TLogTest, WaitEmptyGivesUpWhileLockIsHeld)
{
    TTestLog log(51200);
    platform::TEvent holding;
    platform::TEvent release;
    log.onCritical = [&] {
        holding.Set();
        release.Wait(platform::INFINITE);
    };
    std::thread holder([&] { log.Log("hold the lock", 1, 0x100); });
    ASSERT_TRUE(holding.Wait(5000));
    const uint64_t start = platform::GetTickCount64();
    EXPECT_FALSE(log.IsEmpty());
    EXPECT_FALSE(log.WaitEmpty());
    EXPECT_GE(platform::GetTickCount64() - start, 850u);
    release.Set();
    holder.join();
}
