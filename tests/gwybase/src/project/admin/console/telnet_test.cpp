/*
 * Drives a TTelnet over a real loopback connection. Feed passes bytes from the client into Input,
 * the recorder keeps what the handler hands to its session, and Sent reads back what the handler
 * wrote to the client. The byte values are the standard telnet ones: 255 IAC, 251 WILL, 252 WONT,
 * 253 DO, 254 DONT, 250/240 subnegotiation start and end. The options used are 0 binary, 1 echo, 3
 * suppress go-ahead, 24 terminal type and 31 window size. The last test shows that the plain
 * TProtocolHandler passes every byte on unparsed.
 */
#include "project/admin/console/telnet.h"

#include <gtest/gtest.h>

#include "console_test_support.h"

namespace {

using consoletest::Bytes;
using sockettest::TPeer;
using sockettest::TTestServer;

// Written by the server after whatever the handler queued, so reading up to it marks the end of
// the handler's output on that connection.
const std::string Sentinel = "#end#";

// What the protocol layer hands to its session.
class TCallbackRecorder : public TProtocolCallback {
public:
    // Each callback appends "kind:payload;", so one string records both the content and the order
    // of what the session received.
    void OnData(const char* data, uint32_t length) override { Events += "data:" + std::string(data, length) + ";"; }
    void OnTelnetCommand(uint8_t command) override { Events += "command:" + std::to_string(command) + ";"; }
    // Limit texts are kept apart so a test can count them.
    void OnLimit(const xstring& text) override { Limits.push_back(text); }

    std::string Events;
    std::vector<std::string> Limits;
};

// A TTelnet on a real loopback connection; the client end reads what it sends.
class TelnetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port; -1 marks a failed Listen so the ASSERT stops
        // the test.
        port_ = server_.Listen(0) >= 0 ? server_.GetListenPort() : -1;
        ASSERT_GT(port_, 0);
        client_ = TPeer::ConnectTo(port_);
        // The accepted connection must exist before its handle can be read below.
        ASSERT_TRUE(server_.Events.WaitFor([&] { return server_.GetConnectionCount() == 1; }))
            << "client " << client_.Valid() << ", connections " << server_.GetConnectionCount() << ", server events: "
            << ::testing::PrintToString(server_.Events.Events());
        std::vector<TConnectionHandle> sockets;
        server_.GetConnections(sockets);
        TProtocolContext context;
        // Starting size. The window-size tests change it, and the plain handler test shows that
        // 140 stays when nothing is parsed.
        context.Width = 140;
        context.Height = 40;
        context.Peer = &server_;
        context.Callback = &recorder_;
        context.ConnectionId = sockets.front().Socket;
        context.PeerConnection = sockets.front();
        connection_ = sockets.front();
        telnet_ = std::make_unique<TTelnet>(context);
    }
    void Feed(const std::string& bytes) { telnet_->Input(bytes.data(), uint32_t(bytes.size())); }
    // Everything the handler sent since the last call.
    std::string Sent()
    {
        server_.Write(connection_, Sentinel);
        std::string bytes;
        // Reads one byte at a time until the buffer ends with the sentinel. An empty read returns
        // what arrived, marked "<timeout>", so a failing test shows the partial output.
        while (bytes.size() < Sentinel.size() || bytes.compare(bytes.size() - Sentinel.size(), Sentinel.size(), Sentinel) != 0) {
            const std::string more = client_.Read(1);
            if (more.empty())
                return bytes + "<timeout>";
            bytes += more;
        }
        return bytes.substr(0, bytes.size() - Sentinel.size());
    }

    TTestServer server_;
    int port_ = -1;
    TConnectionHandle connection_;
    TPeer client_;
    TCallbackRecorder recorder_;
    std::unique_ptr<TTelnet> telnet_;
};

TEST_F(TelnetTest, StartRequestsNawsEchoAndGoAhead)
{
    telnet_->Start();
    // IAC DO NAWS, IAC DO ECHO, IAC DO SUPPRESS-GO-AHEAD, three bytes each.
    EXPECT_EQ(Sent(), Bytes({255, 253, 31, 255, 253, 1, 255, 253, 3}));
}

TEST_F(TelnetTest, FirstRefusalAsksForEchoAndGoAheadOnceMore)
{
    telnet_->Start();
    Sent();
    // The client agreeing to send its window size needs no answer.
    Feed(Bytes({255, 251, 31}));
    EXPECT_EQ(Sent(), "");
    // The first refusal of echo makes the handler repeat the requests for both echo and go-ahead.
    Feed(Bytes({255, 252, 1}));
    EXPECT_EQ(Sent(), Bytes({255, 253, 1, 255, 253, 3}));
    Feed(Bytes({255, 251, 3, 255, 252, 1}));
    EXPECT_EQ(Sent(), "") << "a second refusal is not asked again";
}

TEST_F(TelnetTest, OptionsOutsideTheTableAreRefused)
{
    telnet_->Start();
    Sent();
    const struct {
        int command;
        std::string answer;
    } cases[] = {{253, Bytes({255, 252, 24})}, {251, Bytes({255, 254, 24})}, {252, ""}, {254, ""}};
    for (const auto& c : cases) {
        Feed(Bytes({255, c.command, 24}));
        EXPECT_EQ(Sent(), c.answer) << "command " << c.command;
    }
    EXPECT_EQ(recorder_.Events, "");
}

TEST_F(TelnetTest, DataBytesReachTheSession)
{
    telnet_->Start();
    const struct {
        std::string input;
        std::string events;
    } cases[] = {
        {"xy\r" + Bytes({0}) + "z", "data:xy\rz;"},
        {"a" + Bytes({255, 255}) + "b", "data:a" + Bytes({255}) + "b;"},
        {"ab" + Bytes({255, 243}) + "c", "data:ab;command:243;data:c;"},
        {Bytes({255, 243}), "command:243;"},
        {Bytes({255, 242}) + "q", "data:q;"},
        {"\r\n", "data:\r\n;"},
    };
    for (const auto& c : cases) {
        recorder_.Events.clear();
        Feed(c.input);
        EXPECT_EQ(recorder_.Events, c.events);
    }
}

TEST_F(TelnetTest, NulAfterCrStaysWhenTheClientSendsBinary)
{
    telnet_->Start();
    Sent();
    // WILL BINARY is agreed with DO BINARY. After that, the NUL following CR reaches the session
    // unchanged.
    Feed(Bytes({255, 251, 0}));
    EXPECT_EQ(Sent(), Bytes({255, 253, 0})) << "the client's offer is agreed";
    Feed("x\r" + Bytes({0}) + "z");
    EXPECT_EQ(recorder_.Events, "data:x\r" + Bytes({0}) + "z;");
}

TEST_F(TelnetTest, CommandSplitOverTwoInputs)
{
    telnet_->Start();
    Sent();
    // A lone IAC at the end of one input is kept, and it joins the command bytes of the next
    // input.
    Feed(Bytes({255}));
    Feed(Bytes({253, 24}));
    EXPECT_EQ(Sent(), Bytes({255, 252, 24}));
    // Window-size bytes spread over three inputs give 0*256+80 = 80 and 0*256+24 = 24.
    Feed(Bytes({255, 250, 31, 0}));
    Feed(Bytes({80, 0, 24, 255}));
    Feed(Bytes({240}));
    EXPECT_EQ(telnet_->GetWidth(), 80);
    EXPECT_EQ(telnet_->GetHeight(), 24);
    EXPECT_EQ(recorder_.Events, "");
}

TEST_F(TelnetTest, NawsWithEscapedIacAndTooShort)
{
    telnet_->Start();
    // The escaped pair 255 255 stands for one 255 byte, so the width is 1*256+255 = 511 and the
    // height is 0*256+50 = 50.
    Feed(Bytes({255, 250, 31, 1, 255, 255, 0, 50, 255, 240}));
    EXPECT_EQ(telnet_->GetWidth(), 256 + 255);
    EXPECT_EQ(telnet_->GetHeight(), 50);
    Feed(Bytes({255, 250, 31, 0, 20, 255, 240}));
    EXPECT_EQ(telnet_->GetWidth(), 256 + 255) << "fewer than four bytes change nothing";
}

TEST_F(TelnetTest, NawsZeroMeansUnknown)
{
    telnet_->Start();
    const struct {
        int width, height, shownWidth, shownHeight;
    } cases[] = {{0, 30, 80, 30}, {100, 0, 100, 30}, {0, 0, 80, 30}, {120, 50, 120, 50}};
    for (const auto& c : cases) {
        // Each size is split into high and low byte as NAWS sends it.
        Feed(Bytes({255, 250, 31, c.width / 256, c.width % 256, c.height / 256, c.height % 256, 255, 240}));
        EXPECT_EQ(telnet_->GetWidth(), c.shownWidth) << c.width << "x" << c.height;
        EXPECT_EQ(telnet_->GetHeight(), c.shownHeight) << c.width << "x" << c.height;
    }
}

TEST_F(TelnetTest, OversizedSubnegotiationIsCutOnceAndParsingGoesOn)
{
    telnet_->Start();
    // A 90x30 size followed by 100000 extra bytes. The limit is reported once, the first four
    // bytes are still read, and data after SE reaches the session.
    std::string sub = Bytes({255, 250, 31, 0, 90, 0, 30});
    sub += std::string(100000, 'x');
    sub += Bytes({255, 240});
    Feed(sub);
    EXPECT_EQ(recorder_.Limits.size(), 1u);
    EXPECT_EQ(telnet_->GetWidth(), 90);
    Feed("ok");
    EXPECT_EQ(recorder_.Events, "data:ok;");
}

TEST_F(TelnetTest, EchoAndGoAheadSwitchedBySession)
{
    telnet_->Start();
    Sent();
    // SetOption(1, false) sends WILL ECHO and true sends WONT ECHO; repeating the same value sends
    // nothing. Option 3 behaves the same way, and option 24 sends nothing at all.
    telnet_->SetOption(1, false);
    telnet_->SetOption(1, false);
    EXPECT_EQ(Sent(), Bytes({255, 251, 1, 255, 253, 3}))
        << "sent once; the first option update also asks again for the refused go-ahead row";
    telnet_->SetOption(1, true);
    EXPECT_EQ(Sent(), Bytes({255, 252, 1}));
    telnet_->SetOption(3, false);
    telnet_->SetOption(3, false);
    EXPECT_EQ(Sent(), Bytes({255, 251, 3}));
    telnet_->SetOption(3, true);
    EXPECT_EQ(Sent(), Bytes({255, 252, 3}));
    telnet_->SetOption(24, false);
    EXPECT_EQ(Sent(), "");
}

TEST(ProtocolHandlerTest, PlainHandlerPassesEveryByte)
{
    TCallbackRecorder recorder;
    TProtocolContext context;
    context.Width = 140;
    context.Callback = &recorder;
    TProtocolHandler handler(context);
    handler.Start();
    handler.SetOption(1, false);
    // IAC DO ECHO followed by CR NUL arrives as one data event, untouched.
    const std::string bytes = Bytes({255, 253, 1, 13, 0});
    handler.Input(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(recorder.Events, "data:" + bytes + ";");
    EXPECT_EQ(handler.GetWidth(), 140);
}

} // namespace
