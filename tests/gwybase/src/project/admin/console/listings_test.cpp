// The listings of /task/, /automate/, /rbox/, /proc/ and /dev/.
#include <gtest/gtest.h>

#include "console_instance_fixture.h"
#include "generic/task/scheduler.h"
#include "generic/thread/thread.h"

namespace {

using consoletest::TConsoleFixture;
using consoletest::TInstanceConsole;
using consoletest::TrimLines;

// Tasks are numbered in the order they are added, so _later is 1 and _daily_backup is 2. The later
// task (7200) is added first, yet 2 must list above 1, which shows the listing sorts by due time
// rather than by number.
TEST(TaskListingTest, EmptyListThenPendingTasksInDueOrder)
{
    TInstanceConsole console;
    TScheduler scheduler(nullptr);
    // The console reads tasks through Host.Scheduler, so the listing sees whatever this local
    // scheduler holds.
    console.Host.Scheduler = &scheduler;
    console.Cd("task");
    EXPECT_EQ(console.Run("dir"), "no task(s) found\r\n");
    scheduler.AddTask(std::make_unique<FunctionPointer::TFunctor>(), 7200, "_later", 0);
    scheduler.AddTask(std::make_unique<FunctionPointer::TFunctor>(), 3600, "_daily_backup", 0);
    const std::string list = TrimLines(console.Run("dir"));
    // rfind with position 0 can only match at the start, so this checks that the trimmed listing
    // begins with the heading line after one leading line break.
    EXPECT_EQ(list.rfind("\n no       name                                    state       execute time             time left\n",
                         0),
              0u)
        << list;
    const size_t first = list.find(" 2        _daily_backup                           pending     ");
    const size_t second = list.find(" 1        _later                                  pending     ");
    EXPECT_NE(first, std::string::npos) << list;
    EXPECT_LT(first, second) << "in due order";
    // Searching from the _daily_backup row ties the time left to that row or a later one. 3600,
    // less the moment since AddTask, reads as 59 minutes and fifty-some seconds.
    EXPECT_NE(list.find("      59m 5", first), std::string::npos) << list;
    // The scheduler is destroyed before the console, which was declared first, so the pointer is
    // cleared to keep the console from pointing at a dead scheduler.
    console.Host.Scheduler = nullptr;
}

// TConsoleFixture(false) runs the console with no instance behind it. The task directory then
// answers without any line ending, so no listing line is printed.
TEST(TaskListingTest, NoOutputWithoutInstance)
{
    TConsoleFixture console(false);
    auto client = console.LogIn();
    client->Command("cd task");
    const std::string reply = client->Command("dir");
    EXPECT_EQ(reply.find("\r\n"), std::string::npos) << reply;
}

// Automates are added as 100/1, 34/1, 33/2, 33/1 but must list as 33/1, 33/2, 34/1, 100/1, which
// is ordered by number and then by class.
TEST(AutomateListingTest, StatesRefsAndBlockedAutomates)
{
    const consoletest::TScaledTime fast(0.01);
    TInstanceConsole console;
    console.Cd("automate");
    console.Dispatcher.Running = true;
    EXPECT_EQ(console.Run("dir"), "no automate(s) found\r\n");
    const auto postings = console.Dispatcher.AddAutomate(100, 1);
    postings->Special = true;
    postings->Ref = 5;
    // The first Thread field is printed as the eight-digit hex pid, here 0x00002A.
    postings->Thread = {0x2a, 1, true};
    const auto posting = console.Dispatcher.AddAutomate(34, 1);
    posting->Idle = false;
    posting->Ref = 42;
    posting->Errors = 2;
    posting->Packets = 1;
    posting->StateName = "busy";
    posting->Thread = {0x2b, 2, true};
    posting->Timeout = 1000;
    const auto blocked = console.Dispatcher.AddAutomate(33, 2);
    // A locked automate reads blocked in its state description and shows dashes in its counters.
    blocked->Locked = true;
    blocked->Thread = {0x2c, 1, true};
    // With 4 in its second Thread field, this automate shows crashed in place of a pid and nothing
    // after it.
    const auto crashed = console.Dispatcher.AddAutomate(33, 1);
    crashed->Thread = {0x2d, 4, true};
    const std::string list = TrimLines(console.Run("dir"));
    const std::string lines[] = {
        "\n no   cls  state   pid        state changed        timeout   #ec   #o/rp       msg ref    state "
        "description\n",
        " 33   1    idle    crashed\n",
        " 33   2    busy    0x00002C                              -     -       -             -    blocked\n",
        " 34   1    busy    0x00002B!                           n/a     2       1            42    busy\n",
        " 100  1    idle    0x00002A                              -     0       0             -    idle state\n",
    };
    // at moves past each match, so every expected row must come after the previous one. After a
    // miss it stays put, so one missing row does not hide the rest.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = list.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << list;
        at = found == std::string::npos ? at : found + line.size();
    }
    posting->Timeout = 1500;
    // With /t the timeout column shows the stored value in milliseconds, so the changed 1500
    // appears.
    EXPECT_NE(console.Run("dir /t").find("      1500"), std::string::npos) << "the milliseconds with /t";
}

// A registered thread with a name, running until it is told to end.
class TNamedThread : public XThread {
public:
    // The name set here is what the process listing prints for the thread.
    explicit TNamedThread(const std::string& name) { SetName(name); }
    // Stopping in the destructor ends the thread even when a failed ASSERT leaves the test before
    // Terminate is reached.
    ~TNamedThread() override { StopThread(); }

protected:
    void Execute() override
    {
        // Each Wait(5) bounds how long a set TerminateFlag goes unseen.
        while (!TerminateFlag)
            StoppedEvent.Wait(5);
    }
};

TEST(ProcessListingTest, FilterKeepsOnlyAutomateThreads)
{
    TInstanceConsole console;
    TNamedThread automateThread("TAutomate");
    TNamedThread other("OtherWorker");
    ASSERT_TRUE(automateThread.Create(1 << 20));
    ASSERT_TRUE(other.Create(1 << 20));
    // The automate entry needs the thread's real id, which reads 0 until the thread has started.
    ASSERT_TRUE(WaitFor([&] { return automateThread.GetThreadId() != 0 && other.GetThreadId() != 0; }));
    // Binding the automate to this id makes the listing add its number and class to the thread
    // name, giving TAutomate 100.1.
    console.Dispatcher.AddAutomate(100, 1)->Thread = {automateThread.GetThreadId(), 1, true};
    console.Cd("proc");
    const std::string all = console.Run("dir");
    EXPECT_NE(all.find("TAutomate 100.1"), std::string::npos) << all;
    EXPECT_NE(all.find("OtherWorker"), std::string::npos) << all;
    EXPECT_NE(all.find(" core     cpu   memory"), std::string::npos) << "the process table follows" << all;
    // The filter text automate keeps the TAutomate row and drops OtherWorker.
    const std::string filtered = console.Run("dir /fautomate");
    EXPECT_NE(filtered.find("TAutomate 100.1"), std::string::npos) << filtered;
    EXPECT_EQ(filtered.find("OtherWorker"), std::string::npos) << filtered;
    // A filter that matches no thread drops the thread table together with its heading, yet the
    // process table is still printed.
    const std::string none = console.Run("dir /fnothing-like-this");
    EXPECT_EQ(none.find("thread"), std::string::npos) << "no thread table at all" << none;
    EXPECT_NE(none.find(" pid "), std::string::npos) << "the process table still follows" << none;
    EXPECT_TRUE(automateThread.Terminate(5000));
    EXPECT_TRUE(other.Terminate(5000));
}

// Without an instance the proc directory lists the threads but no process table, so no memory
// column appears.
TEST(ProcessListingTest, WithoutInstanceOnlyTheThreads)
{
    TConsoleFixture console(false);
    TNamedThread worker("OtherWorker");
    ASSERT_TRUE(worker.Create(1 << 20));
    ASSERT_TRUE(WaitFor([&] { return worker.GetThreadId() != 0; }));
    auto client = console.LogIn();
    client->Command("cd proc");
    const std::string reply = client->Command("dir");
    EXPECT_NE(reply.find("OtherWorker"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("memory"), std::string::npos) << reply;
    EXPECT_TRUE(worker.Terminate(5000));
}

TEST(RemoteDeviceListingTest, StatesColoursAndHandleLines)
{
    TInstanceConsole console;
    console.Cd("rbox");
    // Clearing whatever devices the connector starts with makes the first listing the empty
    // message.
    console.Connector.Devices.clear();
    EXPECT_EQ(console.Run("dir"), "no rat device(s) found\r\n");
    TRemoteDeviceInfo device;
    device.Device = 1;
    device.Type = 1;
    device.State = 5;
    device.SessionId = 12;
    device.ConnectorId = "POS1";
    device.LocalHandle = 4;
    device.HasHandleTable = true;
    device.Handles = {3, 9};
    console.Connector.Devices.push_back(device);
    // Resetting to a fresh TRemoteDeviceInfo keeps the second device from inheriting the first
    // one's session, connector and handles.
    device = TRemoteDeviceInfo();
    device.Device = 2;
    device.Type = 2;
    device.State = -1;
    device.ErrorCode = 17;
    device.HasHandleTable = true;
    console.Connector.Devices.push_back(device);
    // /a adds one hnd line under a device for each entry of its Handles, here 3 and 9.
    const std::string list = TrimLines(console.Run("dir /a"));
    EXPECT_NE(list.find(" 1    file handler          remote activated        12       2      POS1          127.0.0.1"
                        "                  4\n       hnd: 3\n       hnd: 9\n"),
              std::string::npos)
        << list;
    // State -1 with ErrorCode 17 reads disabled #17. A device without a connector shows
    // disconnected, and n/a for its local handle.
    EXPECT_NE(list.find(" 2    serial device         disabled #17            0        -                    disconnected"
                        "               n/a\n"),
              std::string::npos)
        << list;
    // Raw keeps the colour sequences. Options are case-sensitive, so /A adds no handle lines.
    const std::string raw = console.Raw("dir /A");
    EXPECT_EQ(raw.find("hnd:"), std::string::npos) << "/A is not /a";
    EXPECT_NE(raw.find("\033[38;5;82mremote activated"), std::string::npos);
    EXPECT_NE(raw.find("\033[38;5;196mdisabled #17"), std::string::npos);
    // With no connector at all, the message names the handler rather than devices.
    console.Host.Connector = nullptr;
    EXPECT_EQ(console.Run("dir"), "no rat handler found\r\n");
}

TEST(DeviceListingTest, DefaultFileDeviceSerialDeviceAndHandlerWithoutDevice)
{
    TInstanceConsole console;
    console.Cd("dev");
    EXPECT_EQ(console.Run("dir"), "no communication handler(s) found\r\n");
    TDeviceHandlerInfo file;
    file.Device = 1;
    file.Type = 1;
    file.HasDevice = true;
    file.DeviceType = 1;
    file.ConnectorId = "POS1";
    file.ConnectorDetected = true;
    file.Connections = 1;
    file.Name = "postings";
    console.Dispatcher.Handlers.push_back(file);
    // A file handler has no serial settings, so its settings column reads n/a. Nothing sent or
    // received reads 0 and 0.
    EXPECT_EQ(TrimLines(console.Run("dir")),
              "\n no   type                  settings                 cid           #con   psnd    prcv    name\n"
              " 1    file handler          n/a                      POS1          1      0       0       postings\n\n\n")
        << "the default configuration's one file device";
    TDeviceHandlerInfo serial;
    serial.Device = 2;
    serial.Type = 2;
    serial.HasDevice = true;
    serial.DeviceType = 2;
    // The serial settings are joined as port, rate, parity, data size and stop bits. NOPARITY is
    // shortened to N and TWOSTOPBITS to 2.
    serial.Port = "COM1";
    serial.BaudRate = "9600";
    serial.Parity = "NOPARITY";
    serial.DataSize = "8";
    serial.StopBits = "TWOSTOPBITS";
    serial.ConnectorId = "POS2";
    // One outgoing entry gives psnd 1, and the unset Connections of this handler shows as a dash.
    serial.Outgoing = {{"raw packet", 1}};
    serial.Name = "till";
    console.Dispatcher.Handlers.push_back(serial);
    TDeviceHandlerInfo bare;
    bare.Device = 3;
    bare.Name = "bare";
    bare.Incoming = 2;
    console.Dispatcher.Handlers.push_back(bare);
    const std::string list = TrimLines(console.Run("dir"));
    EXPECT_NE(list.find(" 2    serial device         COM1,9600,N,8,2          POS2          -      1       0       till\n"),
              std::string::npos)
        << list;
    // A handler without a device reads unknown with blank settings, cid and #con. psnd 0 and prcv
    // 2, taken from Incoming, still stay in their columns.
    EXPECT_NE(list.find(" 3    unknown                                                             0       2       bare\n"),
              std::string::npos)
        << "a handler without device keeps its columns" << list;
    const std::string raw = console.Raw("dir");
    // A detected connector is coloured 82; one not detected is coloured 15.
    EXPECT_NE(raw.find("\033[38;5;82mPOS1"), std::string::npos) << "detected connector";
    EXPECT_NE(raw.find("\033[38;5;15mPOS2"), std::string::npos) << "connector not detected";
}

TEST(DeviceListingTest, ControlCharactersOfStoredTextsAreShownEscaped)
{
    TInstanceConsole console;
    console.Cd("dev");
    TDeviceHandlerInfo till;
    till.Device = 4;
    till.HasDevice = true;
    till.DeviceType = 1;
    till.ConnectorId = "POS\x1b[2J";
    // Both bytes of \xC2\x9B must be escaped, as well as BEL and DEL, so the check covers more
    // than single-byte controls.
    till.Name = std::string("\x07\x7f") + "\xC2\x9B" + "1m";
    console.Dispatcher.Handlers.push_back(till);
    const std::string raw = console.Raw("dir");
    EXPECT_NE(raw.find("POS\\x1b[2J"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\\x07\\x7f\\xc2\\x9b1m"), std::string::npos) << raw;
    // Once the console's own colour sequences are dropped, no ESC or BEL byte from the stored
    // texts may remain to act on the terminal.
    const std::string text = consoletest::DropColourCodes(raw);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape byte of the stored texts";
    EXPECT_EQ(text.find('\x07'), std::string::npos);
}

} // namespace
