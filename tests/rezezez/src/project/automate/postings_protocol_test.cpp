// The postings automate with a scripted file device: each answer and data packet is given
// by the test, so the answers that cannot be, the partial reads and the monitor's errors
// are played exactly.
#include "rezezez/src/project/automate/postings_fixture.h"

#include "generic/crypto/crc32.h"
#include "generic/string/xstream.h"

namespace postings_test {
namespace {

// A file device that records every command and reports it sent.
class TCommandDevice : public comm_test::TScriptedDevice {
public:
    using TScriptedDevice::TScriptedDevice;
    uint64_t SendCommand(const XXML& command) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(command.GetText(1));
        return commands.size();
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }

private:
    std::mutex mutex;
    std::vector<std::string> commands;
};

// Start waits a bounded time for the thread to run Init; on a loaded machine it may get there
// later, and the dispatcher then takes the automate once it is ready: so does the test.
bool ReadyAfterStart(TAutomate& automate)
{
    if (automate.Start())
        return true;
    return automate.GetThreadHandle() &&
           WaitFor([&] { return automate.IsReady() || automate.GetStoppedEvent().IsSet(); }) && automate.IsReady();
}

class TCommandHandler : public TCommunicationHandler {
public:
    explicit TCommandHandler(TCommunicationHost& host) : TCommunicationHandler(host, "pos", kDevice, "<Config/>")
    {
        auto device = std::make_unique<TCommandDevice>(this, TYPE_FILE);
        Device = device.get();
        SetDevice(std::move(device));
    }
    TCommandDevice* Device;
};

class TPostingsProtocolTest : public TPostingsAutomateTest {
protected:
    // The short delays a test passes through run at a tenth, while the limit for an answer,
    // which the test gives in its own time, stays 6 s long. A test that plays out the answer
    // limit or a long delay shortens them all, the answer limit to 3 s: still far above the
    // time the test takes to give an answer on a loaded machine.
    static constexpr double kPlayedOut = 0.05;

    void StartScripted(double scale = 0.1)
    {
        platform::SetTimeScale(scale);
        scripted = std::make_shared<TCommandHandler>(routing);
        fetchHost.Handler = scripted;
        automate = std::make_unique<TRezezezPostingsAutomate>(automateHost, fetchHost);
        routing.SetAutomate(automate.get());
        ASSERT_TRUE(ReadyAfterStart(*automate)) << "thread state " << automate->GetState();
        scripted->OnDeviceStatus(TCommunicationHandler::STATUS_RUNNING);
    }
    void TearDown() override
    {
        routing.SetAutomate(nullptr);
        automate.reset();
        fetchHost.Handler.reset();
        scripted.reset();
        TPostingsAutomateTest::TearDown();
    }

    // Waits for the command count and returns the last one.
    std::string Sent(size_t count)
    {
        EXPECT_TRUE(WaitFor([&] { return scripted->Device->Commands().size() >= count; }))
            << "commands so far: " << scripted->Device->Commands().size();
        const auto commands = scripted->Device->Commands();
        return commands.size() >= count ? commands[count - 1] : std::string();
    }
    void Answer(const std::string& fields)
    {
        XXML document("<dc>" + fields + "</dc>");
        scripted->DeliverCommandAnswer(document);
    }
    void Data(const std::string& bytes)
    {
        automate->AddPacket("raw packet", std::make_unique<TParameters>(std::vector<xstring>{xstring(bytes)}), kDevice);
    }
    // Monitor, listing with the export, move and open of a file of the size.
    void UpToTheRead(uint32_t size)
    {
        ASSERT_NE(Sent(1).find("<id>230</id>"), std::string::npos);
        Answer("<id>230</id><ref>25601</ref><err>0</err><dir>c:/pos/</dir>");
        ASSERT_NE(Sent(2).find("<id>223</id>"), std::string::npos);
        Answer("<id>223</id><ref>25601</ref><err>0</err><lst><file name=\"HOTEL.EXP\"/><file name=\"HOTEL.IMP\"/></lst>");
        ASSERT_NE(Sent(3).find("<id>211</id>"), std::string::npos);
        Answer("<id>211</id><ref>25601</ref><err>0</err><source>c:/pos/HOTEL.EXP</source>");
        ASSERT_NE(Sent(4).find("<id>200</id>"), std::string::npos);
        Answer("<id>200</id><ref>25601</ref><err>0</err><file>c:/pos/postings.pms</file><fileno>9</fileno><st_size>" +
               std::to_string(size) + "</st_size>");
        ASSERT_EQ(Sent(5), "<dc><id>205</id><ref>25601</ref><fileno>9</fileno><length>" + std::to_string(size) +
                               "</length></dc>");
    }

    std::shared_ptr<TCommandHandler> scripted;
};

TEST_F(TPostingsProtocolTest, AReadAnswerWithMoreBytesThanPendingDropsTheTransferAndListsAgain)
{
    StartScripted();
    UpToTheRead(10);
    Answer("<id>205</id><ref>25601</ref><err>0</err><fileno>9</fileno><length>11</length><remain>0</remain>");
    ASSERT_EQ(Sent(6), "<dc><id>202</id><ref>25601</ref><fileno>9</fileno></dc>") << "the file is closed";
    Answer("<id>202</id><ref>25601</ref><err>0</err><fileno>9</fileno>");
    EXPECT_NE(Sent(7).find("<id>223</id>"), std::string::npos) << "and the folder listed again";
    EXPECT_EQ(automateHost.Count("protocol error from rBox (read answer with more bytes than pending)", 2), 1u);
    EXPECT_TRUE(automateHost.Shutdowns().empty()) << "never the end of the process";
}

TEST_F(TPostingsProtocolTest, DataBeyondTheAnnouncedSizeDropsTheTransfer)
{
    StartScripted();
    UpToTheRead(4);
    Data("12345");
    ASSERT_EQ(Sent(6), "<dc><id>202</id><ref>25601</ref><fileno>9</fileno></dc>");
    EXPECT_EQ(automateHost.Count("protocol error from rBox (more data than announced)", 2), 1u);
    EXPECT_FALSE(std::filesystem::exists(LocalFolder() + "postings.cpy"));
    EXPECT_TRUE(automateHost.Shutdowns().empty());
}

TEST_F(TPostingsProtocolTest, APartialReadWithRemainAsksForTheRestAndWithoutWaitsForIt)
{
    StartScripted();
    UpToTheRead(10);
    Answer("<id>205</id><ref>25601</ref><err>0</err><fileno>9</fileno><length>4</length><remain>6</remain>");
    EXPECT_EQ(Sent(6), "<dc><id>205</id><ref>25601</ref><fileno>9</fileno><length>6</length></dc>");
    Answer("<id>205</id><ref>25601</ref><err>0</err><fileno>9</fileno><length>3</length><remain>0</remain>");
    EXPECT_TRUE(WaitFor([&] { return automate->GetStateNameNow() == "wait for pending bytes"; }));
    EXPECT_EQ(scripted->Device->Commands().size(), 6u) << "no new read";
}

// Each wake-up takes only the time since the last one off the state's time-out.
TEST_F(TPostingsProtocolTest, DataComingInNeitherStretchesNorShortensTheReadTimeout)
{
    // A read time-out of 6 s (scaled): the data take a third of it, while taking the whole
    // time since the start off at each wake-up would add up to almost twice the time-out.
    StartScripted();
    const uint64_t timeout = platform::ScaledMs(static_cast<uint32_t>(TRezezezPostingsAutomate::kAnswerTimeout));
    // Taken before the read is asked for, so no later than its time-out starts.
    const uint64_t start = platform::GetTickCount64();
    UpToTheRead(20);
    for (int i = 0; i < 10; ++i) {
        Data("x");
        platform::Sleep(200); // the pace of the data
        // The state is read before the clock: as long as the time-out cannot have ended, the
        // read goes on. A machine so loaded that the time-out may have ended skips the check.
        const std::string state = automate->GetStateNameNow();
        if (platform::GetTickCount64() - start + 100 < timeout) {
            EXPECT_EQ(state, "read remote file") << "after " << i + 1 << " packets";
        }
    }
    EXPECT_TRUE(WaitFor([&] { return automate->GetStateNameNow() == "wait for pending bytes"; }))
        << "and the time-out still ends";
}

TEST_F(TPostingsProtocolTest, DataBeforeTheLastReadAnswerFinishesOnlyWithIt)
{
    StartScripted();
    const std::string bytes = std::string(kSalesText);
    UpToTheRead(static_cast<uint32_t>(bytes.size()));
    Data(bytes);
    EXPECT_FALSE(WaitFor([&] { return scripted->Device->Commands().size() > 5; }, 200));
    xstream crc;
    crc << XCrc32().Calculate(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    Answer("<id>205</id><ref>25601</ref><err>0</err><fileno>9</fileno><length>" + std::to_string(bytes.size()) +
           "</length><remain>0</remain><crc>" + crc.str() + "</crc>");
    EXPECT_EQ(Sent(6), "<dc><id>210</id><ref>25601</ref><fileno>9</fileno></dc>");
    EXPECT_TRUE(DeletePending()) << "set before the delete is sent";
    Answer("<id>210</id><ref>25601</ref><err>0</err><fileno>9</fileno><file>c:/pos/postings.pms</file>");
    EXPECT_TRUE(WaitFor([&] { return Orders().size() == 4; }));
    EXPECT_TRUE(WaitFor([&] { return !DeletePending(); }));
}

TEST_F(TPostingsProtocolTest, AnswersOfTheGuestListWriterAndMovesWithoutExportAreQuiet)
{
    StartScripted();
    ASSERT_NE(Sent(1).find("<id>230</id>"), std::string::npos);
    Answer("<id>230</id><ref>257</ref><err>0</err><dir>c:/pos/</dir>");
    EXPECT_FALSE(WaitFor([&] { return scripted->Device->Commands().size() > 1; }, 200)) << "ref 257 is not taken";
    Answer("<id>230</id><ref>25601</ref><err>0</err><dir>c:/pos/</dir>");
    ASSERT_NE(Sent(2).find("<id>223</id>"), std::string::npos);
    Answer("<id>223</id><ref>25601</ref><err>0</err><lst><file name=\"hotel.exp\"/></lst>");
    ASSERT_NE(Sent(3).find("<id>211</id>"), std::string::npos);
    Answer("<id>211</id><ref>25601</ref><err>2</err><source>c:/pos/HOTEL.EXP</source>");
    EXPECT_TRUE(WaitFor([&] { return automate->IsIdle(false); }));
    EXPECT_EQ(automateHost.Count("rename remote file failed"), 0u);
    EXPECT_EQ(automateHost.Commands(), (std::vector<int32_t>{11113})) << "once per listing without hotel.imp";
}

TEST_F(TPostingsProtocolTest, AMonitorThatCannotBeUsedTurnsToPolling)
{
    StartScripted(kPlayedOut);
    ASSERT_NE(Sent(1).find("<id>230</id>"), std::string::npos);
    Answer("<id>230</id><ref>25601</ref><err>6</err><dir>c:/pos/</dir><cid>7</cid>");
    ASSERT_NE(Sent(2).find("<id>223</id>"), std::string::npos);
    EXPECT_EQ(automateHost.Count("remote monitor failed, error: 6, path: 'c:/pos/'", 1), 1u);
    ASSERT_NE(Sent(2).find("<id>223</id>"), std::string::npos);
    Answer("<id>223</id><ref>25601</ref><err>0</err><lst><file name=\"hotel.imp\"/></lst>");
    ASSERT_NE(Sent(3).find("<id>223</id>"), std::string::npos) << "listed again after 30 s (scaled)";
}

TEST_F(TPostingsProtocolTest, FailedMonitorNoticesRestartTheConnectorAtMostOnceAnHour)
{
    StartScripted(kPlayedOut);
    ASSERT_NE(Sent(1).find("<id>230</id>"), std::string::npos);
    Answer("<id>233</id><ref>0</ref><err>6</err><dir>c:/pos/</dir><cid>7</cid>");
    EXPECT_TRUE(WaitFor([&] { return automateHost.Count("remote monitor failed, error: 6 - 'c:/pos/'", 4) == 1; }));
    EXPECT_TRUE(fetchHost.RestartTime.IsRecent(TRezezezPostingsAutomate::kRestartSeconds));
    ASSERT_NE(Sent(2).find("<id>230</id>"), std::string::npos) << "registered again after 30 s (scaled)";
    Answer("<id>233</id><ref>0</ref><err>6</err><dir>c:/pos/</dir><cid>7</cid>");
    EXPECT_TRUE(WaitFor([&] { return automateHost.Count("remote monitor failed, error: 6 - 'c:/pos/'", 1) == 1; }))
        << "the second within the hour: level 1, and polling";
}

TEST_F(TPostingsProtocolTest, ADeleteWithoutAnswerIsFollowedByACloseAndTheLocalFile)
{
    StartScripted(kPlayedOut);
    const std::string bytes = kSalesText;
    UpToTheRead(static_cast<uint32_t>(bytes.size()));
    Answer("<id>205</id><ref>25601</ref><err>0</err><fileno>9</fileno><length>" + std::to_string(bytes.size()) +
           "</length><remain>0</remain>");
    Data(bytes);
    ASSERT_EQ(Sent(6), "<dc><id>210</id><ref>25601</ref><fileno>9</fileno></dc>");
    EXPECT_EQ(automateHost.Count("file transfer unchecked, rBox sent no crc", 4), 1u);
    ASSERT_EQ(Sent(7), "<dc><id>202</id><ref>25601</ref><fileno>9</fileno></dc>") << "after 60 s (scaled)";
    EXPECT_TRUE(WaitFor([&] { return Orders().size() == 4; })) << "the local file is read after 60 s more";
    EXPECT_TRUE(DeletePending()) << "the remote file still waits for its delete";
}

} // namespace
} // namespace postings_test
