#include "generic/log/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <atomic>
#include <thread>

#include "failing_allocation.h"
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

// Whether line is "[level] YYYY.MM.DD hh:mm:ss.mmm text".
bool IsLogLine(const std::string& line, int level, const std::string& text)
{
    const std::string head = "[" + std::to_string(level) + "] ";
    const std::string shape = "dddd.dd.dd dd:dd:dd.ddd ";
    if (line.size() != head.size() + shape.size() + text.size() || line.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[head.size() + i];
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
            return false;
    }
    return line.compare(head.size() + shape.size(), std::string::npos, text) == 0;
}

struct TLine {
    int level;
    std::string text;
};

// The file holds exactly these log lines, each ended by end.
testing::AssertionResult HasLines(const std::string& file, const std::string& end, const std::vector<TLine>& lines)
{
    size_t at = 0;
    for (const TLine& line : lines) {
        const size_t stop = file.find(end, at);
        if (stop == std::string::npos || !IsLogLine(file.substr(at, stop - at), line.level, line.text))
            return testing::AssertionFailure() << "no line [" << line.level << "] " << line.text << " in: " << file;
        at = stop + end.size();
    }
    if (at != file.size())
        return testing::AssertionFailure() << "more than " << lines.size() << " lines in: " << file;
    return testing::AssertionSuccess();
}

// The texts of the file's lines, "[level] date time text\r\n" each.
std::vector<std::string> LineTexts(const std::string& file)
{
    std::vector<std::string> texts;
    for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = file.substr(at, end - at);
        // "[n] " then "YYYY.MM.DD hh:mm:ss.mmm " (24 characters).
        const size_t text = line.find("] ") + 2 + 24;
        texts.push_back(text <= line.size() ? line.substr(text) : line);
    }
    return texts;
}

// The texts are "thread:line" of threads 0 .. threads-1 that logged lines 0 .. lines-1 each:
// every one once, each thread's in its order.
testing::AssertionResult EachThreadsLinesOnceInOrder(const std::vector<std::string>& texts, int threads, int lines)
{
    std::vector<int> next(static_cast<size_t>(threads), 0);
    for (const std::string& text : texts) {
        const int thread = std::stoi(text.substr(0, text.find(':')));
        if (thread < 0 || thread >= threads || std::stoi(text.substr(text.find(':') + 1)) != next[thread])
            return testing::AssertionFailure() << "out of order: " << text;
        ++next[thread];
    }
    if (next != std::vector<int>(static_cast<size_t>(threads), lines))
        return testing::AssertionFailure() << texts.size() << " lines";
    return testing::AssertionSuccess();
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
    std::vector<size_t> batchSizes; // entries handed to OnEntry per batch
    std::function<void()> onCritical;
    std::vector<std::string> criticalWritten;
    std::function<void()> onCriticalWritten;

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
    void OnCriticalWritten(const xstring& text) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            criticalWritten.push_back(text);
        }
        if (onCriticalWritten)
            onCriticalWritten();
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
        size_t before = 0;
        for (const size_t size : batchSizes)
            before += size;
        batchSizes.push_back(entries.size() - before);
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
    EXPECT_TRUE(HasLines(text, "\r\n", {{2, "abc"}}));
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
    EXPECT_TRUE(HasLines(text, "\r\n", {{0, "zero"}, {-3, "minus -7"}}));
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
    EXPECT_TRUE(HasLines(mainText, "\r\n", {{3, "both"}, {3, "main only"}, {3, "all three"}}));
    const std::string extraText = ReadFile(extra);
    EXPECT_TRUE(HasLines(extraText, "\r", {{3, "both"}, {3, "extra only"}, {3, "all three"}}));
    const std::string secondText = ReadFile(second);
    EXPECT_TRUE(HasLines(secondText, "\r", {{3, "all three"}}));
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
    // The default main file sits next to the program and takes the program's file name up to
    // its first '.', whatever the folders above hold.
    const std::filesystem::path main = std::string(log.GetFileName());
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::string programName = program.filename().string();
    EXPECT_EQ(main.parent_path(), program.parent_path());
    EXPECT_EQ(main.filename().string(), programName.substr(0, programName.find('.')) + ".log");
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

namespace {

// Points standard output at a file for its lifetime.
class TStdoutToFile {
public:
    explicit TStdoutToFile(const std::string& path)
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~TStdoutToFile()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    TStdoutToFile(const TStdoutToFile&) = delete;
    TStdoutToFile& operator=(const TStdoutToFile&) = delete;

private:
    int saved_ = -1;
};

} // namespace

// With a writer running, a warning is echoed at once after the lines before it; other lines
// follow with the writer's next round, and Stop writes what is still held.
TEST_F(TLogTest, ConsoleEchoKeepsOrderAndHoldsLinesOnlyUntilTheWritersRound)
{
    TTestLog log(51200);
    log.Start(false, false);
    const std::string path = dir_ + "/console.txt";
    {
        const TStdoutToFile console(path);
        ConsoleEcho = true;
        log.Log("one", 6, 0x100);
        log.Log("two", 3, 0x100);
        EXPECT_EQ(ReadFile(path), "one\ntwo\n");
        log.Log("three", 7, 0x100);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(path) == "one\ntwo\nthree\n"; })) << ReadFile(path);
        log.Log("four", 6, 0x100);
        log.Stop();
        ConsoleEcho = false;
    }
    EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\nfour\n");
}

namespace {

// Points standard output at a pipe that is full, so that a write to it blocks until Drain.
class TStdoutToFullPipe {
public:
    TStdoutToFullPipe()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int ends[2] = {-1, -1};
        EXPECT_EQ(pipe(ends), 0);
        read_ = ends[0];
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string fill(4096, 'f');
        while (write(ends[1], fill.data(), fill.size()) > 0) {
        }
        while (write(ends[1], fill.data(), 1) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    }
    ~TStdoutToFullPipe()
    {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(read_);
    }
    TStdoutToFullPipe(const TStdoutToFullPipe&) = delete;
    TStdoutToFullPipe& operator=(const TStdoutToFullPipe&) = delete;

    // Reads what was written until stop says it is enough, then what is left; the text read
    // after the filling (the texts written must not start with an 'f').
    std::string Drain(const std::function<bool()>& stop)
    {
        fcntl(read_, F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        for (bool more = true; more;) {
            const bool last = stop();
            ssize_t got = 0;
            while ((got = read(read_, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(got));
            more = !last;
            if (more)
                std::this_thread::yield();
        }
        return text.substr(std::min(text.find_first_not_of('f'), text.size()));
    }

private:
    int saved_ = -1;
    int read_ = -1;
};

// Some thread of this process waits to write to a pipe.
bool SomeThreadWritesToAPipe()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (ReadFile(task.path().string() + "/wchan").find("pipe_write") != std::string::npos)
            return true;
    return false;
}

} // namespace

// A console that does not take its output holds up only the thread writing to it: another
// thread logs on meanwhile.
TEST_F(TLogTest, ConsoleThatBlocksHoldsUpNoThreadThatLogs)
{
    TTestLog log(51200);
    log.Start(false, false);
    std::atomic<bool> flushed{false};
    std::atomic<bool> logged{false};
    bool blocked = false;
    bool loggedWhileBlocked = false;
    {
        TStdoutToFullPipe console;
        ConsoleEcho = true;
        log.Log("held", 6, 0x100);
        std::thread flusher([&] {
            log.FlushEcho();
            flushed = true;
        });
        blocked = WaitFor(SomeThreadWritesToAPipe);
        std::thread logger([&] {
            log.Log("later", 6, 0x100);
            logged = true;
        });
        loggedWhileBlocked = WaitFor([&] { return logged.load(); });
        ConsoleEcho = false;
        console.Drain([&] { return flushed.load() && logged.load(); });
        flusher.join();
        logger.join();
        log.Stop();
    }
    EXPECT_TRUE(blocked) << "the console write did not block";
    EXPECT_TRUE(loggedWhileBlocked);
}

// Warnings from several threads pass a console that stopped reading: each is in the file when
// its Log returns, and the thread held up in the console write echoes them all, in their
// order, once the console reads again.
TEST_F(TLogTest, WarningsFromSeveralThreadsPassAConsoleThatStoppedReading)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 20;
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    std::atomic<int> done{0};
    bool blocked = false;
    bool passed = false;
    size_t filed = 0;
    std::string echoed;
    {
        TStdoutToFullPipe console;
        ConsoleEcho = true;
        std::thread first([&] {
            log.Log("held", 4, LOG_MAIN_CHANNEL);
            ++done;
        });
        blocked = WaitFor(SomeThreadWritesToAPipe);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, &done, t] {
                for (int i = 0; i < kLines; ++i)
                    log.Log(std::to_string(t) + ":" + std::to_string(i), 4, LOG_MAIN_CHANNEL);
                ++done;
            });
        passed = WaitFor([&] { return done.load() >= kThreads; });
        filed = LineTexts(ReadFile(main_)).size();
        ConsoleEcho = false;
        echoed = console.Drain([&] { return done.load() == kThreads + 1; });
        first.join();
        for (std::thread& thread : threads)
            thread.join();
        log.Stop();
    }
    EXPECT_TRUE(blocked) << "the console write did not block";
    EXPECT_TRUE(passed) << "a thread that logs waited for the console";
    EXPECT_EQ(filed, size_t(1 + kThreads * kLines));
    std::istringstream lines(echoed);
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);)
        texts.push_back(line);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "held");
    texts.erase(texts.begin());
    EXPECT_TRUE(EachThreadsLinesOnceInOrder(texts, kThreads, kLines)) << echoed;
}

// A console that stops reading costs a bounded echo backlog: lines past it are left out of
// the echo with one line saying how many, and every line is still in the file.
TEST_F(TLogTest, EchoBacklogOfAConsoleThatStoppedReadingIsBounded)
{
    constexpr int kLines = 12000;
    const std::string filler(1000, 'x');
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    std::atomic<bool> written{false};
    bool blocked = false;
    std::string echoed;
    {
        TStdoutToFullPipe console;
        ConsoleEcho = true;
        std::thread first([&] {
            log.Log("held", 4, LOG_MAIN_CHANNEL);
            written = true;
        });
        blocked = WaitFor(SomeThreadWritesToAPipe);
        for (int i = 0; i < kLines; ++i)
            log.Log(std::to_string(i) + filler, 6, LOG_MAIN_CHANNEL);
        ConsoleEcho = false;
        // The blocked thread writes the backlog and the line on what was left out.
        echoed = console.Drain([&] { return written.load(); });
        first.join();
        log.Stop();
    }
    ASSERT_TRUE(blocked) << "the console write did not block";
    // The backlog (4 MiB) and what the pipe held; 12 MB were logged.
    EXPECT_LT(echoed.size(), size_t(5) << 20);
    EXPECT_NE(echoed.find(" lines left out here while the console did not read; the log file has them)"),
              std::string::npos);
    EXPECT_EQ(LineTexts(ReadFile(main_)).size(), size_t(kLines + 1));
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
    ASSERT_TRUE(WaitFor([&] { return log.Get(log.entries).size() == 2 && log.Get(log.batches) >= 1; }));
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
    // The queue's copy of this text is the one allocation of its size the holder makes, under
    // the log's lock.
    const xstring text(std::string(5000, 'h'));
    HoldNextAllocationElsewhere(text.size() + 1);
    std::thread holder([&] { log.Log(text, 5, 0x100); });
    ASSERT_TRUE(WaitFor(AllocationHeld));
    const uint64_t start = platform::GetTickCount64();
    EXPECT_FALSE(log.IsEmpty());
    EXPECT_FALSE(log.WaitEmpty());
    EXPECT_GE(platform::GetTickCount64() - start, 850u);
    ReleaseHeldAllocation();
    holder.join();
    EXPECT_FALSE(log.IsEmpty());
}

TEST_F(TLogTest, LinesLoggedWhileWriterWaitsShareOneBatch)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    log.SetHooks(true);
    log.Log("first", 3, 0x100);
    // Well inside the 450 ms the writer lets pass after it woke.
    platform::Sleep(100);
    log.Log("second", 3, 0x100);
    ASSERT_TRUE(WaitFor([&] { return log.Get(log.batches) >= 1; }));
    EXPECT_EQ(log.Get(log.batchSizes), std::vector<size_t>{2});
    EXPECT_TRUE(WaitLines(main_, 2, "\r\n"));
}

TEST_F(TLogTest, CriticalHookMayLogAgain)
{
    TTestLog log(51200);
    log.onCritical = [&] { log.Log("follow-up", 2, 0x100); };
    log.Log("alarm", 1, 0x100);
    EXPECT_EQ(log.Get(log.critical), std::vector<std::string>{"alarm"});
    log.Start(true, false);
    log.SetFileName(main_);
    ASSERT_TRUE(WaitLines(main_, 2, "\r\n"));
    EXPECT_TRUE(HasLines(ReadFile(main_), "\r\n", {{1, "alarm"}, {2, "follow-up"}}));
}

// The hook of a level-1 line runs outside the log's locks: it logs a warning of its own while
// another thread logs warnings, which is not held up meanwhile; every line is filed once.
TEST_F(TLogTest, CriticalHookLogsAWarningWhileAnotherThreadLogsWarnings)
{
    constexpr int kLines = 50;
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    std::atomic<bool> othersDone{false};
    bool othersWhileHooked = false;
    std::thread other;
    log.onCritical = [&] {
        other = std::thread([&] {
            for (int i = 0; i < kLines; ++i)
                log.Log("other " + std::to_string(i), 3, LOG_MAIN_CHANNEL);
            othersDone = true;
        });
        log.Log("from the hook", 2, LOG_MAIN_CHANNEL);
        othersWhileHooked = WaitFor([&] { return othersDone.load(); }, 10000);
    };
    log.Log("alarm", 1, LOG_MAIN_CHANNEL);
    other.join();
    EXPECT_TRUE(othersWhileHooked) << "the other thread waited for the hook";
    const std::vector<std::string> texts = LineTexts(ReadFile(main_));
    ASSERT_EQ(texts.size(), size_t(kLines + 2));
    EXPECT_EQ(texts.front(), "alarm");
    int next = 0;
    for (const std::string& text : texts) {
        if (text.rfind("other ", 0) == 0) {
            EXPECT_EQ(text, "other " + std::to_string(next));
            ++next;
        }
    }
    EXPECT_EQ(next, kLines);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "from the hook"), texts.end());
}

TEST_F(TLogTest, WriterThatFailsToAllocateItsBatchLeavesTheLogUsable)
{
    auto log = std::make_unique<TTestLog>(51200);
    // The writer's first take of the queue makes room for 100 entries under the log's lock.
    FailNextAllocationElsewhere(100 * sizeof(TLogEntry));
    log->Start(false, false);
    log->Resume();
    ASSERT_TRUE(WaitFor(AllocationFailed));
    // The writer has ended by the throw; the lock must be free for everyone else.
    if (!WaitFor([&] { return log->IsEmpty(); }, 2000)) {
        log.release(); // its lock is held for good: destroying it would hang
        FAIL() << "the log's lock stayed taken after the writer threw";
    }
    log->Log("still logging", 2, 0x100);
    EXPECT_FALSE(log->IsEmpty());
}

TEST_F(TLogTest, CriticalEntriesAreHandedOnAfterTheirBatchWasWritten)
{
    TTestLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    // The hook may log again: it runs outside the log's locks, and from another thread
    // than the one that logged, which would wait for those locks.
    std::atomic<bool> relogged{false};
    log.onCriticalWritten = [&] {
        if (relogged.exchange(true))
            return;
        std::thread other([&] { log.Log("recorded", 3, 0x100); });
        other.join();
    };
    log.Log("fine", 3, 0x100);
    log.Log("on fire", 1, 0x100);
    ASSERT_TRUE(WaitLines(main_, 3, "\r\n")) << ReadFile(main_);
    const std::string text = ReadFile(main_);
    EXPECT_NE(text.find("on fire"), std::string::npos);
    EXPECT_NE(text.find("recorded"), std::string::npos);
    EXPECT_EQ(log.Get(log.criticalWritten), std::vector<std::string>{"on fire"});
}

// Urgent lines (level 4 and below) are in the file when Log returns, after the lines queued
// before them; the writer's batch files no line twice.
TEST_F(TLogTest, UrgentLineIsInTheFileWithTheLinesBeforeItWhenLogReturns)
{
    for (const int level : {1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        std::filesystem::remove(main_);
        TTestLog log(51200);
        log.Start(true, false);
        log.SetFileName(main_);
        log.SetHooks(true);
        log.Log("routine", 7, LOG_MAIN_CHANNEL);
        log.Log("detail", 5, LOG_MAIN_CHANNEL);
        log.Log("urgent", level, LOG_MAIN_CHANNEL);
        EXPECT_EQ(LineTexts(ReadFile(main_)), (std::vector<std::string>{"routine", "detail", "urgent"}));
        // The writer's batch still hands each line to the hooks once, and files none again.
        ASSERT_TRUE(WaitFor([&] { return log.Get(log.entries).size() == 3; })) << log.Get(log.entries).size();
        log.Log("later", 6, LOG_MAIN_CHANNEL);
        log.Stop();
        EXPECT_EQ(LineTexts(ReadFile(main_)), (std::vector<std::string>{"routine", "detail", "urgent", "later"}));
        EXPECT_EQ(log.Get(log.entries), (std::vector<std::string>{"routine", "detail", "urgent", "later"}));
    }
}

TEST_F(TLogTest, UrgentLineReachesExtraFilesAtOnce)
{
    TLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    const std::string extra = dir_ + "/extra.log";
    const uint64_t mask = log.AddLogFile(extra);
    ASSERT_NE(mask, 0u);
    log.Log("both", 3, LOG_MAIN_CHANNEL | mask);
    EXPECT_NE(ReadFile(extra).find("both\r"), std::string::npos);
    EXPECT_EQ(LineTexts(ReadFile(main_)), std::vector<std::string>{"both"});
}

TEST_F(TLogTest, FlushWritesEveryQueuedLine)
{
    TLog log(51200);
    log.Start(true, false);
    log.SetFileName(main_);
    log.Log("one", 7, LOG_MAIN_CHANNEL);
    log.Log("two", 9, LOG_MAIN_CHANNEL);
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(LineTexts(ReadFile(main_)), (std::vector<std::string>{"one", "two"}));
    log.Stop();
    EXPECT_EQ(LineTexts(ReadFile(main_)), (std::vector<std::string>{"one", "two"}));
}

// Threads that log at every level at once: each line is filed once, each thread's in its order.
TEST_F(TLogTest, ConcurrentLinesAreFiledOnceInTheirOrder)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        TLog log(51200);
        log.Start(true, false);
        log.SetFileName(main_);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.Log(std::to_string(t) + ":" + std::to_string(i), 1 + i % 9, LOG_MAIN_CHANNEL);
            });
        for (std::thread& thread : threads)
            thread.join();
        log.Stop();
    }
    EXPECT_TRUE(EachThreadsLinesOnceInOrder(LineTexts(ReadFile(main_)), kThreads, kLines));
}

// A fatal signal on a thread that is no XThread ends the process with the default action;
// the lines still queued for the writer's next batch are written first.
TEST(TLogFatalEndTest, QueuedLinesAreWrittenBeforeAFatalSignalEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is started by this process: it finds the file by its parent's id.
    const auto file = [](pid_t test) { return "/tmp/gwy log fatal end " + std::to_string(test) + ".log"; };
    std::filesystem::remove(file(getpid()));
    EXPECT_EXIT(
        {
            TLog log(51200);
            log.Start(true, false);
            log.SetFileName(file(getppid()));
            log.Log("routine line before the end", 7, LOG_MAIN_CHANNEL);
            std::raise(SIGABRT);
        },
        testing::KilledBySignal(SIGABRT), "");
    const std::string text = ReadFile(file(getpid()));
    std::filesystem::remove(file(getpid()));
    EXPECT_NE(text.find("routine line before the end\r\n"), std::string::npos) << text;
}
