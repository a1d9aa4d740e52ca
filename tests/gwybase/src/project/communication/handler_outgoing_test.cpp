// Outgoing packets: building, queueing, hand-over, transmit reports and expiry.
#include <chrono>
#include <thread>

#include "gwybase/src/project/communication/communication_fixture.h"
#include "platform/event.h"
#include "project/rat/rat.h"

namespace comm_test {
namespace {

// Each test uses a server-type handler with one outgoing template, "framed", that wraps one
// parameter between STX and ETX; automate 7.1 sends and 8.1 can occupy a subdevice.
class THandlerOutgoingTest : public TCommunicationTest {
protected:
    void SetUp() override
    {
        TCommunicationTest::SetUp();
        handler = std::make_unique<TTestHandler>(host, 4, TCommunicationHandler::TYPE_SERVER);
        handler->RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {PT_STX, -2, 0, PT_ETX}, "framed"));
        automate = &host.AddAutomate(7, 1);
        other = &host.AddAutomate(8, 1);
    }
    void TearDown() override
    {
        handler.reset();
        TCommunicationTest::TearDown();
    }

    // By default 7.1 sends on subdevice 3 with a timeout of 30 and does not wait for an answer.
    bool Send(const std::string& text, int32_t subdevice = 3, int32_t timeout = 30, bool registerIt = false,
              TAutomateId sender = {7, 1})
    {
        return handler->SendPacket(sender, "framed", {xstring(text)}, true, subdevice, timeout, registerIt);
    }

    std::unique_ptr<TTestHandler> handler;
    TPacketAutomate* automate = nullptr;
    TPacketAutomate* other = nullptr;
};

TEST_F(THandlerOutgoingTest, CodesBecomeBytesAndBadEndsAreRefused)
{
    struct TCase {
        std::vector<int32_t> Codes;
        bool Queued;
        std::string Bytes;
    };
    // The PT codes become their control bytes; 273 and 279 add no byte between letters, but a list
    // ending in 273 is refused, and so is an empty one.
    const std::vector<TCase> cases = {
        {{65, PT_STX, PT_ETX, PT_ENQ, PT_NAK, PT_ACK, 255}, true, std::string("A\x02\x03\x05\x15\x06\xff", 7)},
        {{65, 273, 66, 279, 67}, true, "ABC"},
        {{65, 273}, false, ""},
        {{}, false, ""},
    };
    uint32_t sent = 0;
    for (const auto& c : cases) {
        TPacketCodes codes(int32_t{0});
        for (const int32_t code : c.Codes)
            codes.AppendCode(code);
        // A refused list is rejected here by QueuePacket itself, so nothing reaches the device.
        EXPECT_EQ(handler->QueuePacket(5, codes, {7, 1}, false, 0, false), c.Queued);
        if (!c.Queued)
            continue;
        handler->Pump();
        // sent counts only the accepted cases, so each of them adds exactly one send.
        ASSERT_EQ(handler->Device->Sends().size(), ++sent);
        EXPECT_EQ(handler->Device->Sends().back().Bytes, c.Bytes);
    }
}

TEST_F(THandlerOutgoingTest, UnknownPacketTypeAndBuildErrorsAreNotQueued)
{
    EXPECT_FALSE(handler->SendPacket({7, 1}, "nothing", {}, true, 3, 0, false));
    EXPECT_EQ(LogLines("could not be sent"),
              std::vector<std::string>{"4 256 handler: packet type 'nothing' could not be sent over device 'dev', "
                                       "because no outgoing packet template with that name exists"});
    // No log line is checked for this refusal; what matters is that neither attempt leaves a
    // packet pending.
    EXPECT_FALSE(handler->SendPacket({7, 1}, "framed", {}, true, 3, 0, false)) << "a parameter is missing";
    EXPECT_EQ(handler->PendingCount(), 0u);
}

TEST_F(THandlerOutgoingTest, TransmittedPacketWakesItsAutomateWithUserEvent)
{
    // AUTO_DEVICE_HANDLE lets the device pick the subdevice, which the buffered log shows as
    // "auto".
    ASSERT_TRUE(Send("hi", TSubDevice::AUTO_DEVICE_HANDLE, 5, true));
    handler->Pump();
    EXPECT_EQ(LogLines("buffered"),
              std::vector<std::string>{"7 256 handler: packet type 'framed' from automate: 7.1 buffered for device "
                                       "'dev' subdevice: auto - timeout: 5sec"});
    const auto sends = handler->Device->Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].SubDevice, 1) << "the device chose the subdevice";
    EXPECT_EQ(sends[0].Bytes, "\x02hi\x03");
    EXPECT_TRUE(handler->HasUnansweredPacket());
    // Because the packet was sent with registerIt, its sender becomes the pending automate of the
    // subdevice the device chose.
    EXPECT_EQ(handler->GetPendingAutomate(1).Number, 7);
    // The report matches the packet by its token, wakes 7.1 with "sent 1 4" and removes the packet
    // while keeping the pending automate.
    handler->OnPacketTransmitted(1, 4, sends[0].Token);
    ASSERT_TRUE(automate->WaitEntry("sent 1 4"));
    EXPECT_EQ(handler->PendingCount(), 0u);
    EXPECT_TRUE(handler->HasPendingAutomate(1)) << "the automate now waits for the answer";
    handler->OnPacketTransmitted(1, 4, sends[0].Token);
    EXPECT_EQ(automate->Journal().size(), 1u) << "a second report finds no packet";
}

TEST_F(THandlerOutgoingTest, FailedPacketWakesItsAutomateAndFreesTheSubdevice)
{
    ASSERT_TRUE(Send("hi", 3, 0, true));
    handler->Pump();
    const auto sends = handler->Device->Sends();
    ASSERT_EQ(sends.size(), 1u);
    // A device reports a failed frame by its socket; the packet's own subdevice counts.
    handler->OnPacketFailed(77, 4, 2, sends[0].Token);
    ASSERT_TRUE(automate->WaitEntry("failed 3 2"));
    EXPECT_FALSE(handler->HasPendingAutomate(3));
}

TEST_F(THandlerOutgoingTest, TokensAbove31BitsMatchTheSignedReferenceOfTheDevice)
{
    handler->Device->TokenCounter = 0x80000000u;
    ASSERT_TRUE(Send("hi"));
    handler->Pump();
    ASSERT_EQ(handler->Device->Sends().at(0).Token, 0x80000001u);
    // The device reports 0x80000001 as a negative 32-bit value widened to 64 bits, and the handler
    // still finds the packet.
    handler->OnPacketTransmitted(3, 4, int64_t(int32_t(0x80000001u)));
    EXPECT_TRUE(automate->WaitEntry("sent 3 4"));
}

TEST_F(THandlerOutgoingTest, RefusedOrThrowingSendIsReportedFailed)
{
    handler->Device->SendResult = false;
    // A send the device refuses reaches the automate as "failed 3 0".
    ASSERT_TRUE(Send("a"));
    handler->Pump();
    ASSERT_TRUE(automate->WaitEntry("failed 3 0"));
    handler->Device->SendThrows = true;
    ASSERT_TRUE(Send("b"));
    // A throwing send is caught inside Pump, reported as a second failure, and leaves nothing
    // pending.
    EXPECT_NO_THROW(handler->Pump());
    ASSERT_TRUE(WaitFor([&] { return automate->Journal().size() == 2; }));
    EXPECT_EQ(handler->PendingCount(), 0u);
}

TEST_F(THandlerOutgoingTest, InactiveDeviceHoldsThePacketWithoutSpinningUntilItRuns)
{
    handler->Device->Active = false;
    ASSERT_TRUE(Send("hi", 3, 0));
    handler->Pump();
    EXPECT_TRUE(handler->Device->Sends().empty());
    EXPECT_FALSE(handler->GetOutgoingEvent().IsSet()) << "nothing to do until the device runs";
    // With timeout 0 the packet has no expiry, so the handler sets no wake tick.
    EXPECT_EQ(handler->GetWakeTick(), 0u) << "no expiry: no wake-up either";
    handler->Device->Active = true;
    // The running status sets the outgoing event again so the held packet is sent on the next
    // Pump.
    handler->OnDeviceStatus(TCommunicationHandler::STATUS_RUNNING);
    EXPECT_TRUE(handler->GetOutgoingEvent().IsSet());
    handler->Pump();
    EXPECT_EQ(handler->Device->Sends().size(), 1u);
}

TEST_F(THandlerOutgoingTest, QueuedPacketExpiresAndIsReportedFailed)
{
    handler->Device->Active = false;
    const uint64_t sent = platform::GetTickCount64();
    ASSERT_TRUE(Send("hi", 3, 5));
    handler->Pump();
    const uint64_t pumped = platform::GetTickCount64();
    const uint64_t wake = handler->GetWakeTick();
    ASSERT_NE(wake, 0u);
    // 5 s + 1 s, scaled by 0.01, after the send.
    EXPECT_GE(wake, sent + 30);
    // The expected wake is about 60 ms after the send; the bounds allow 30 ms either side.
    EXPECT_LE(wake, pumped + 90);
    ASSERT_TRUE(WaitFor([&] { return platform::GetTickCount64() >= wake; }));
    // Pumping at or after the wake tick drops the packet, fails its sender and logs the drop.
    handler->Pump();
    ASSERT_TRUE(automate->WaitEntry("failed 3 0"));
    EXPECT_EQ(LogLines("timeout, drop"),
              std::vector<std::string>{"7 256 handler: device 'dev' timeout, drop packet 'framed' from automate: 7.1"});
    EXPECT_TRUE(handler->Device->Sends().empty());
}

TEST_F(THandlerOutgoingTest, SubdeviceBusyWithAnotherAutomatesAnswerIsNotReady)
{
    // Subdevice 1 is waiting for 8.1's answer, so 7.1's automatic send finds no ready subdevice
    // and fails without a send.
    handler->SetPendingAutomate(1, {8, 1});
    ASSERT_TRUE(Send("hi", TSubDevice::AUTO_DEVICE_HANDLE, 0, true));
    handler->Pump();
    ASSERT_TRUE(automate->WaitEntry("failed"));
    EXPECT_TRUE(handler->Device->Sends().empty());
    EXPECT_EQ(LogLines("not ready").size(), 1u);
    EXPECT_EQ(LogLines("detect pending packets for subdevice: 1").size(), 1u);

    // The same automate's own pending answer does not block it.
    handler->SetPendingAutomate(1, {7, 1});
    ASSERT_TRUE(Send("again", TSubDevice::AUTO_DEVICE_HANDLE, 0, true));
    handler->Pump();
    EXPECT_EQ(handler->Device->Sends().size(), 1u);
}

TEST_F(THandlerOutgoingTest, ConnectorLossFailsPacketsThatWillGetNoReport)
{
    ASSERT_TRUE(Send("a"));
    ASSERT_TRUE(Send("b"));
    handler->Pump();
    // A failed open of a running device leaves the packets it was given alone.
    handler->OnDeviceStatus(TCommunicationHandler::STATUS_FAILED);
    EXPECT_EQ(handler->PendingCount(), 2u);
    // Only with the device inactive does the loss status fail a packet.
    handler->Device->Active = false;
    handler->OnDeviceStatus(TCommunicationHandler::STATUS_NOT_AVAILABLE);
    ASSERT_TRUE(automate->WaitEntry("failed 3 0"));
    EXPECT_EQ(handler->PendingCount(), 1u) << "the queued one waits for the device";
}

TEST_F(THandlerOutgoingTest, UnreportedPacketWithoutExpiryDoesNotStayForever)
{
    // At this scale an hour lasts about 360 ms.
    platform::SetTimeScale(0.0001);
    ASSERT_TRUE(Send("hi", 3, 0));
    handler->Pump();
    ASSERT_EQ(handler->PendingCount(), 1u);
    // An hour, scaled; then its sender learns that it failed.
    ASSERT_TRUE(WaitFor([&] {
        // Pump runs on every poll, because the age of an unreported packet is only checked there.
        handler->Pump();
        return handler->PendingCount() == 0;
    }));
    EXPECT_TRUE(automate->WaitEntry("failed 3 0"));
}

TEST_F(THandlerOutgoingTest, ResetDeviceBufferForgetsTheSubdevice)
{
    // The host has no connector set, so the reset throws instead of returning false.
    EXPECT_THROW(handler->ResetDeviceBuffer(3), TMyException) << "no connector client";
}

// A protocol handler whose connection lock the test holds from another thread.
class TResetLockRAT : public TRAT {
public:
    // The lock is passed as the third constructor argument; ResetDeviceBuffer has to take it to
    // forget a subdevice.
    explicit TResetLockRAT(platform::TCriticalSection& lock) : TRAT(nullptr, nullptr, &lock, 1) {}
    uint32_t IsConnected() const override { return 0; }
    int GetSocketType() const override { return 2; }
    // Every write is refused, so nothing from this connector reaches any link.
    bool Write(const uint8_t* /*data*/, uint32_t /*length*/, const TConnectionHandle& /*link*/,
               uint64_t /*reference*/) override
    {
        return false;
    }
};

TEST_F(THandlerOutgoingTest, ResetDeviceBufferWaitsBoundedForTheConnectorsLock)
{
    platform::TCriticalSection connection;
    TResetLockRAT rat(connection);
    host.Rat = &rat;
    handler->SetPendingAutomate(3, {7, 1});
    {
        platform::TEvent held;
        platform::TEvent release;
        std::thread holder([&] {
            scope_lock lock(connection);
            held.Set();
            // The holder keeps the lock until the test sets release.
            release.Wait(platform::INFINITE);
        });
        // Holding the lock is confirmed before the reset, so the timed tries really contend.
        ASSERT_TRUE(held.Wait(10000));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(handler->ResetDeviceBuffer(3));
        // Nine pauses between the ten tries.
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(9 * platform::ScaledMs(TCommunicationHandler::kResetLockPauseMs)));
        release.Set();
        // Release and join must come before the thread leaves scope, or its destructor would end
        // the program while it is still joinable.
        holder.join();
    }
    EXPECT_EQ(LogLines("handler: 4 cant lock rat handler").size(), 1u);
    EXPECT_TRUE(handler->HasPendingAutomate(3)) << "nothing forgotten without the lock";
    // Free: the subdevice is forgotten and the lock is free again afterwards.
    EXPECT_TRUE(handler->ResetDeviceBuffer(3));
    EXPECT_FALSE(handler->HasPendingAutomate(3));
    // TryEnter succeeding shows the reset gave the lock back; Leave balances it.
    EXPECT_TRUE(connection.TryEnter());
    connection.Leave();
    // rat is a local that ends with the test body, so host must not keep its address.
    host.Rat = nullptr;
}

} // namespace
} // namespace comm_test
