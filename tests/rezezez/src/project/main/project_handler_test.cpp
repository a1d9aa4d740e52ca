// This build's communication handler: every delivery of a file device is one raw code list
// for the postings automate, and the handler refuses what is not a bare file device.
#include <gtest/gtest.h>

#include "gwybase/src/project/communication/communication_fixture.h"
#include "project/main/project_handler.h"

namespace {

using comm_test::TCommunicationTest;
using comm_test::TScriptedDevice;

class TTestProjectHandler : public TProjectCommunicationHandler {
public:
    // type 0: no device.
    TTestProjectHandler(TCommunicationHost& host, int32_t type)
        : TProjectCommunicationHandler(host, "pos", 4, "<Config/>")
    {
        if (type != 0)
            SetDevice(std::make_unique<TScriptedDevice>(this, type));
    }
};

class ProjectHandlerTest : public TCommunicationTest {
protected:
    static std::unique_ptr<TIncomingPhysicalPacket> Packet(const std::string& bytes)
    {
        auto packet = std::make_unique<TIncomingPhysicalPacket>();
        packet->Append(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return packet;
    }
};

TEST_F(ProjectHandlerTest, EachDeliveryIsOneRawPacketWhateverItsLength)
{
    TTestProjectHandler handler(host, TCommunicationHandler::TYPE_FILE);
    comm_test::TPacketAutomate& postings = host.AddAutomate(100, 1);
    host.Route("raw packet", {100, 1});
    // A line end and a frame-like byte in the middle cut nothing.
    const std::string large = std::string(100000, 'a') + "\r\n\x02" + std::string(100000, 'b');
    for (const std::string& bytes : {std::string("x"), large}) {
        const auto packet = Packet(bytes);
        bool more = true;
        EXPECT_TRUE(handler.ProcessIncomingData(3, *packet, more));
        EXPECT_FALSE(more);
        EXPECT_EQ(0u, packet->Unconsumed());
        EXPECT_TRUE(handler.GetReceivedEvent().IsSet());
        EXPECT_EQ(1u, handler.ReceivedCount());
        handler.Pump();
        EXPECT_EQ(0u, handler.ReceivedCount());
    }
    ASSERT_TRUE(WaitFor([&] { return postings.RawBytes() == 1 + large.size(); }));
    const std::vector<std::string> journal = postings.Journal();
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("packet raw packet 196612 x", journal[0]);
    EXPECT_EQ("x" + large, postings.Raw());

    TIncomingPhysicalPacket empty;
    bool more = true;
    EXPECT_FALSE(handler.ProcessIncomingData(3, empty, more));
    EXPECT_FALSE(handler.GetReceivedEvent().IsSet());
}

TEST_F(ProjectHandlerTest, OtherDevicesAndTemplatesAreRefusedAndTheBytesStay)
{
    TTestProjectHandler serial(host, TCommunicationHandler::TYPE_SERIAL);
    TTestProjectHandler bare(host, 0);
    TTestProjectHandler framed(host, TCommunicationHandler::TYPE_FILE);
    framed.RegisterIncomingTemplate(comm_test::Template(TPacketTemplate::INCOMING, {0x02, 0x41, 0x03}, "frame"));
    const std::pair<TTestProjectHandler*, std::string> cases[] = {
        {&serial, "CommunicationDevice->DeviceType == Rat_FileHandler"},
        {&bare, "CommunicationDevice"},
        {&framed, "IncomingPacketTemplates->empty()"},
    };
    for (const auto& [handler, message] : cases) {
        SCOPED_TRACE(message);
        const auto packet = Packet("abc");
        bool more = false;
        try {
            handler->ProcessIncomingData(1, *packet, more);
            ADD_FAILURE() << "no exception";
        } catch (const TMyException& exception) {
            EXPECT_EQ(message, exception.Message());
        }
        EXPECT_EQ(3u, packet->Unconsumed());
        EXPECT_FALSE(handler->GetReceivedEvent().IsSet());
    }
}

} // namespace
