// Incoming bytes: raw packets, template cutting, partial packets and routing.
#include "gwybase/src/project/communication/communication_fixture.h"

namespace comm_test {
namespace {

// Adds Feed, which hands a string's bytes to the handler exactly as a device's receive callback
// would.
class THandlerIncomingTest : public TCommunicationTest {
protected:
    void Feed(TCommunicationHandler& handler, int32_t subdevice, const std::string& bytes)
    {
        // The length comes from the string, so embedded NUL bytes are delivered too.
        handler.OnReceive(subdevice, static_cast<uint32_t>(bytes.size()),
                          reinterpret_cast<const uint8_t*>(bytes.data()));
    }
};

TEST_F(THandlerIncomingTest, FileDeviceChunkIsOneRawPacketForTheProjectsAutomate)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    TPacketAutomate& postings = host.AddAutomate(100, 1);
    host.Route("raw packet", {100, 1});
    // The explicit length of 4 keeps the NUL inside the chunk.
    Feed(handler, 3, std::string("ab\0c", 4));
    // OnReceive only sets the received event; nothing is delivered until Pump runs.
    EXPECT_TRUE(handler.GetReceivedEvent().IsSet());
    handler.Pump();
    ASSERT_TRUE(postings.WaitEntry("packet raw packet"));
    // The entry has 29 bytes: 25 for "packet raw packet 196612 " and the 4 raw bytes, NUL
    // included.
    EXPECT_EQ(postings.Journal()[0], std::string("packet raw packet 196612 ab\0c", 29)) << "4 + 3 x 65536";
    // Pump clears the event once it has handled the waiting bytes.
    EXPECT_FALSE(handler.GetReceivedEvent().IsSet());
    EXPECT_EQ(LogLines("for automate"),
              std::vector<std::string>{"6 256 handler: raw packet for automate: 100.1 received over 'dev' subdevice: 3"});
}

TEST_F(THandlerIncomingTest, RoutingWhenNoAutomateTakesThePacket)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    Feed(handler, 2, "x");
    handler.Pump();
    // With no route the packet goes to the dispatcher, tagged 131076, which is 4 + 2 x 65536 for
    // subdevice 2.
    EXPECT_EQ(host.Calls(), std::vector<std::string>{"dispatcher raw packet 131076 1"});
    // 55.2 was never added to the host, so the routed packet is only logged at level 4.
    host.Route("raw packet", {55, 2});
    Feed(handler, 2, "y");
    handler.Pump();
    EXPECT_EQ(LogLines("unknown automate"),
              std::vector<std::string>{
                  "4 256 handler: raw packet for unknown automate: 55.2 received over 'dev' subdevice: 2"});
}

TEST_F(THandlerIncomingTest, AnswerGoesToTheRegisteredAutomateBeforeTheProjectsRoute)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    TPacketAutomate& waiting = host.AddAutomate(7, 1);
    TPacketAutomate& postings = host.AddAutomate(100, 1);
    host.Route("raw packet", {100, 1});
    // The pending automate takes the first chunk of subdevice 3; the second chunk follows the
    // project's route to 100.1.
    handler.SetPendingAutomate(3, {7, 1});
    Feed(handler, 3, "answer");
    Feed(handler, 3, "next");
    handler.Pump();
    ASSERT_TRUE(waiting.WaitEntry("packet raw packet"));
    ASSERT_TRUE(postings.WaitEntry("packet raw packet"));
    EXPECT_EQ(waiting.Raw(), "answer");
    EXPECT_EQ(postings.Raw(), "next") << "the pending automate takes one answer";
}

TEST_F(THandlerIncomingTest, IdleAutomateGetsNothingWhileTheDispatcherIsInactive)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    TPacketAutomate& postings = host.AddAutomate(100, 1);
    // The automate has to reach its idle state first, so the packet meets an idle automate while
    // the dispatcher is inactive.
    ASSERT_TRUE(WaitFor([&] { return postings.IsIdle(false); }));
    host.Route("raw packet", {100, 1});
    host.Active = false;
    Feed(handler, 3, "late");
    handler.Pump();
    // The packet is dropped with a single log line about deactivation and nothing is journaled.
    EXPECT_EQ(LogLines("deactivation").size(), 1u);
    EXPECT_TRUE(postings.Journal().empty());
}

// Uses a server-type handler with one incoming template, "frame", routed to automate 9.1.
class TTemplateTest : public THandlerIncomingTest {
protected:
    void SetUp() override
    {
        THandlerIncomingTest::SetUp();
        handler = std::make_unique<TTestHandler>(host, 4, TCommunicationHandler::TYPE_SERVER);
        // STX, a parameter up to ETX, ETX (the delimiter is matched as the next code).
        handler->RegisterIncomingTemplate(
            Template(TPacketTemplate::INCOMING, {0x02, PT_PARAMETER, 0, 1, 0x03}, "frame"));
        automate = &host.AddAutomate(9, 1);
        host.Route("frame", {9, 1});
    }
    void TearDown() override
    {
        // The handler is destroyed before the base TearDown, while the host it was built with
        // still exists.
        handler.reset();
        THandlerIncomingTest::TearDown();
    }
    std::unique_ptr<TTestHandler> handler;
    TPacketAutomate* automate = nullptr;
};

TEST_F(TTemplateTest, JunkBeforeAPacketIsDroppedAndPartialBytesWait)
{
    // "zz" cannot start the frame and is dropped; "\x02hel" waits for more bytes.
    Feed(*handler, 1, "zz\x02hel");
    handler->Pump();
    EXPECT_TRUE(automate->Journal().empty()) << "the packet is not complete yet";
    // This chunk finishes "hello" and starts a second frame that is still open at its end.
    Feed(*handler, 1, "lo\x03\x02x");
    handler->Pump();
    ASSERT_TRUE(automate->WaitEntry("packet frame"));
    // 65540 is 4 + 1 x 65536, device 4 on subdevice 1.
    EXPECT_EQ(automate->Journal(), std::vector<std::string>{"packet frame 65540 hello"});
    Feed(*handler, 1, "\x03");
    handler->Pump();
    ASSERT_TRUE(WaitFor([&] { return automate->Journal().size() == 2; }));
    EXPECT_EQ(automate->Journal()[1], "packet frame 65540 x");
}

TEST_F(TTemplateTest, SubdevicesCollectTheirBytesApart)
{
    Feed(*handler, 1, "\x02one");
    Feed(*handler, 2, "\x02two\x03");
    Feed(*handler, 1, "\x03");
    handler->Pump();
    ASSERT_TRUE(WaitFor([&] { return automate->Journal().size() == 2; }));
    // Subdevice 2 completes its frame first, so its packet comes first although subdevice 1
    // started earlier.
    EXPECT_EQ(automate->Journal(),
              (std::vector<std::string>{"packet frame 131076 two", "packet frame 65540 one"}));
}

TEST_F(TTemplateTest, ScanOverJunkIsLinearInTheBytes)
{
    // Every "jk" may start this template, which fails only at its third code.
    handler->RegisterIncomingTemplate(Template(TPacketTemplate::INCOMING, {'j', 'k', 'Z'}, "jkz"));
    const std::string frame = "\x02ok\x03";
    const size_t size = 1 << 18;
    std::string pairs;
    // 1 << 18 is even, so pairs holds exactly that many bytes.
    while (pairs.size() < size)
        pairs += "jk";
    const struct {
        const char* what;
        std::string junk;
        uint64_t mostScanned; // bytes handed to the templates, the packet's included
    } cases[] = {
        // The packet is looked at behind the junk, then again once the junk is gone.
        {"junk no template starts with", std::string(size, 'x'), 2 * frame.size()},
        {"junk that may start a template at every other byte", pairs,
         uint64_t(TCommunicationHandler::kMatchWindow) * (size + frame.size())},
    };
    size_t packets = 0;
    for (const auto& c : cases) {
        const uint64_t before = handler->ScannedBytes();
        Feed(*handler, 1, c.junk + frame);
        handler->Pump();
        // The automate stays the same across cases, so packets counts the entries the earlier
        // cases have already journaled.
        ASSERT_TRUE(WaitFor([&] { return automate->Journal().size() == packets + 1; })) << c.what;
        EXPECT_EQ(automate->Journal()[packets++], "packet frame 65540 ok") << c.what;
        // A scan that starts over at every byte would look at about size * size / 2 bytes.
        EXPECT_LE(handler->ScannedBytes() - before, c.mostScanned) << c.what;
    }
}

TEST_F(TTemplateTest, FindingWherePacketsMayStartLooksAtEachByteAFewTimesOnly)
{
    // Two start bytes are looked for: STX of the frame and the 'j' of this template.
    handler->RegisterIncomingTemplate(Template(TPacketTemplate::INCOMING, {'j', 'k', 'Z'}, "jkz"));
    const std::string frame = "\x02ok\x03";
    const size_t size = 1 << 18;
    std::string pairs;
    while (pairs.size() < size)
        pairs += "jk";
    std::string mixed;
    while (mixed.size() < size)
        mixed += "x\x03jyy";
    const struct {
        const char* what;
        std::string junk;
    } cases[] = {
        {"junk no template starts with", std::string(size, 'x')},
        {"junk with a start at every other byte", pairs},
        {"junk with starts and other control bytes", mixed},
    };
    size_t packets = 0;
    for (const auto& c : cases) {
        const uint64_t before = handler->SkippedBytes();
        Feed(*handler, 1, c.junk + frame);
        handler->Pump();
        ASSERT_TRUE(WaitFor([&] { return automate->Journal().size() == packets + 1; })) << c.what;
        EXPECT_EQ(automate->Journal()[packets++], "packet frame 65540 ok") << c.what;
        // Searching again from each start for the other start byte would look at about
        // size * size / 4 bytes; each start byte is searched for over the bytes once.
        EXPECT_LE(handler->SkippedBytes() - before, 4 * (c.junk.size() + frame.size())) << c.what;
    }
}

TEST_F(TTemplateTest, AnIncompletePacketCannotGrowWithoutEnd)
{
    // 601 bytes and then 600 more make 1201 after one STX, which exceeds the limit of 1000.
    handler->PartialLimit = 1000;
    Feed(*handler, 1, "\x02" + std::string(600, 'a'));
    Feed(*handler, 1, std::string(600, 'a'));
    // The overflow is already logged during Feed, before any Pump.
    EXPECT_EQ(LogLines("that form no packet").size(), 1u);
    Feed(*handler, 1, "\x02ok\x03");
    handler->Pump();
    ASSERT_TRUE(automate->WaitEntry("packet frame"));
    // Only "ok" arrives, so the bytes dropped for the overflow never produce a packet.
    EXPECT_EQ(automate->Journal(), std::vector<std::string>{"packet frame 65540 ok"});
}

} // namespace
} // namespace comm_test
