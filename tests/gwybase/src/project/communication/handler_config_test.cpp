// Construction from the device configuration, templates, activation and callbacks.
#include "gwybase/src/project/communication/communication_fixture.h"
#include "generic/xml/xmlwrapper.h"
#include "project/rat/rat_device.h"

namespace comm_test {
namespace {

using THandlerConfigTest = TCommunicationTest;

// Each case gives a device number and configuration text and expects either one logged failure and
// no device, or a device with the given type, single-connection flag, connector id and
// configuration copy.
struct TConfigCase {
    const char* Title;
    int32_t Number;
    std::string Config;
    bool HasDevice;
    std::string Line;           // the level-3 line logged, empty for none
    int32_t Type;
    bool Single;
    uint32_t Cid;
    std::vector<std::string> InCopy;    // texts the configuration copy holds
    std::vector<std::string> NotInCopy; // texts it must not hold
};

TEST_F(THandlerConfigTest, ConstructionFromTheConfiguration)
{
    // The first case pairs number 0 with broken XML and expects the device-number message, so the
    // number is checked before the XML is parsed. Type 5 without <CommunicatorID> fails while type
    // 1 without one succeeds. In the single-client case the copy shows MaxConnections 1 although 4
    // was configured, while type 6 keeps 4; in both, SendThread 1 is added.
    const std::vector<TConfigCase> cases = {
        {"number 0 wins over broken XML", 0, "<Config><broken", false,
         "3 256 handler: communication device 'dev' failed ... devicenumber '0' not allowed", 0, false, 0, {}, {}},
        {"broken XML", 2, "<Config><broken", false,
         "3 256 handler: communication device 'dev' failed ... deviceconfig not valid", 0, false, 0, {}, {}},
        {"unknown type", 2, "<Config><DeviceType>7</DeviceType></Config>", false,
         "3 256 handler: communication device 'dev' failed ... unknown devicetype: 7", 0, false, 0, {}, {}},
        {"many connections need a connector id", 2, "<Config><DeviceType>5</DeviceType></Config>", false,
         "3 256 handler: communication device 'dev' failed ... missing <CommunicatorID>", 0, false, 0, {}, {}},
        {"file handler without connector id", 2, "<Config><DeviceType>1</DeviceType><LogLevel>0</LogLevel></Config>",
         true, "", 1, false, 0, {"<DeviceNumber>2</DeviceNumber>"}, {"LogLevel", "SendThread"}},
        {"single client", 3,
         "<Config><DeviceType>3</DeviceType><CommunicatorID>9</CommunicatorID><MaxConnections>4</MaxConnections>"
         "<Rat><IP>10.1.1.1</IP><Port>77</Port></Rat></Config>",
         true, "", 3, true, 9,
         {"<MaxConnections>1</MaxConnections>", "<SendThread>1</SendThread>", "<DeviceNumber>3</DeviceNumber>"},
         {"CommunicatorID", "10.1.1.1", "<Port>"}},
        {"many servers keep their connections", 4,
         "<Config><DeviceType>6</DeviceType><CommunicatorID>9</CommunicatorID><MaxConnections>4</MaxConnections>"
         "</Config>",
         true, "", 6, false, 9, {"<MaxConnections>4</MaxConnections>", "<SendThread>1</SendThread>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        // The log is cleared per case so that LogLines sees only the lines of this construction.
        TCapturedLog::Get().Clear();
        TCommunicationHandler handler(host, "dev", c.Number, c.Config);
        // ASSERT leaves the loop at once on a mismatch, because every later check depends on
        // whether a device exists.
        ASSERT_EQ(handler.GetDevice() != nullptr, c.HasDevice);
        // At most one "failed ..." line may come from one construction; a case with an empty Line
        // demands none.
        const auto failed = LogLines("failed ...");
        if (c.Line.empty()) {
            EXPECT_TRUE(failed.empty());
        } else {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0], c.Line);
        }
        if (!c.HasDevice) {
            // Without a device the handler reports type 0, even when the text named a type, such
            // as 7 in the unknown-type case.
            EXPECT_EQ(handler.GetDeviceType(), 0);
            continue;
        }
        // Every case that makes a device expects a TRATDevice, file type 1 included, so a failed
        // cast stops the case before Cid is read.
        auto* device = dynamic_cast<TRATDevice*>(handler.GetDevice());
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(handler.GetDeviceType(), c.Type);
        EXPECT_EQ(handler.IsSingleConnection(), c.Single);
        EXPECT_EQ(device->Cid, c.Cid);
        // The expected and forbidden fragments are searched for in this copy, and the whole copy
        // is printed when a search fails.
        const std::string copy = device->GetConfigText(1);
        for (const auto& text : c.InCopy)
            EXPECT_NE(copy.find(text), std::string::npos) << copy;
        for (const auto& text : c.NotInCopy)
            EXPECT_EQ(copy.find(text), std::string::npos) << copy;
    }
    // Device numbers 2, 3 and 4 make a device, so the host must have seen at least three updates
    // over the whole loop.
    EXPECT_GE(host.updates, 3) << "the connector client is made before each remote device";
}

TEST_F(THandlerConfigTest, UnknownTypeLogsTheConfigurationAndCannotActivate)
{
    TCommunicationHandler handler(host, "dev", 2, "<Config><DeviceType>7</DeviceType></Config>");
    // A failed construction also logs the full configuration text at level 3 after "debug: ".
    EXPECT_EQ(LogLines("debug: "), std::vector<std::string>{"3 256 debug: <Config><DeviceType>7</DeviceType></Config>"});
    // Without a device Activate returns false and logs the device number, 2 here, instead of the
    // name.
    EXPECT_FALSE(handler.Activate());
    EXPECT_EQ(LogLines("activate failed"),
              std::vector<std::string>{"3 256 handler: 2 activate failed, no device configured"});
}

TEST_F(THandlerConfigTest, IllegalTemplatesDoNotCountForActivation)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    // The code -9 makes this template illegal, so it is logged at level 4 and not registered.
    handler.RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-9}, "bad"));
    // With no legal template Activate fails before the device is asked to activate, so Activates
    // stays false.
    EXPECT_FALSE(handler.Activate());
    EXPECT_FALSE(handler.Device->Activates);
    handler.RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-2, 0, -1}, "raw packet"));
    EXPECT_TRUE(handler.Activate());
    EXPECT_TRUE(handler.Device->Activates);
    // The three lines appear in call order: ignoring the bad template, the failed activation, then
    // registering the good one at level 7.
    EXPECT_EQ(LogLines("packet template"),
              (std::vector<std::string>{"4 256 handler: 4 ignore outgoing packet template 'bad' (not legal)",
                                        "3 256 handler: 4 activate failed, no packet templates configured",
                                        "7 256 handler: 4 register outgoing packet template 'raw packet'"}));
}

TEST_F(THandlerConfigTest, CallbacksGetTheValueOrTheNoArgumentFormAndSurviveAThrowingOne)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    std::vector<std::string> calls;
    // The throwing callback is registered first, so the second one being reached shows that an
    // exception does not stop the remaining callbacks.
    handler.Register(TCommunicationHandler::CALLBACK_STATUS,
                     std::make_unique<TLambdaFunctor>([&](intptr_t, bool) { throw std::runtime_error("bad"); }), 0);
    handler.Register(TCommunicationHandler::CALLBACK_STATUS, std::make_unique<TLambdaFunctor>([&](intptr_t v, bool arg) {
                         calls.push_back(arg ? "value " + std::to_string(v) : "none");
                     }),
                     0);
    // Status 0 reaches the callbacks in the no-argument form (arg false), while status 2 arrives
    // as a value.
    handler.OnDeviceStatus(0);
    handler.OnDeviceStatus(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"none", "value 2"}));
    // The host sees a restart with device number 4 for each status, 0 included, whatever the
    // callbacks did.
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"restart 4 0", "restart 4 2"}));
}

TEST_F(THandlerConfigTest, CommandAnswersGoToTheirFunctorsOrTheLog)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    XXML answer("<dc><id>200</id></dc>");
    // With no command-answer functor registered, answers go to the log: a readable one with its
    // text, a broken one as unknown.
    handler.DeliverCommandAnswer(answer);
    XXML broken("<dc");
    handler.DeliverCommandAnswer(broken);
    EXPECT_EQ(LogLines("handler: received"),
              (std::vector<std::string>{"7 256 handler: received device command <dc><id>200</id></dc>",
                                        "7 256 handler: received unknown device command"}));
    std::string seen;
    handler.Register(TCommunicationHandler::CALLBACK_COMMAND_ANSWER, std::make_unique<TLambdaFunctor>([&](intptr_t v, bool) {
                         // The functor receives the address of the XXML answer as its intptr_t
                         // value and casts it back to read the id.
                         seen = reinterpret_cast<XXML*>(v)->Get("dc", "id");
                     }),
                     0);
    handler.DeliverCommandAnswer(answer);
    EXPECT_EQ(seen, "200");
}

TEST_F(THandlerConfigTest, SocketSettings)
{
    XXML config("<Config><IP>1.2.3.4</IP><Port>80</Port><SSL>1</SSL><Certificate>c.pem</Certificate>"
                "<RxSize>0</RxSize><TxSize>512</TxSize><MaxConnections>3x</MaxConnections></Config>");
    TDeviceSettings settings;
    ReadConfig(config, settings);
    EXPECT_EQ(settings.IP, "1.2.3.4");
    EXPECT_EQ(settings.Port, 80);
    EXPECT_TRUE(settings.SSL);
    EXPECT_EQ(settings.Certificate, "c.pem");
    // RxSize 0 reads as 1024 instead of zero, while a non-zero TxSize is kept as given.
    EXPECT_EQ(settings.RxSize, 1024);
    EXPECT_EQ(settings.TxSize, 512);
    // "3x" reads as 3, its leading digits, instead of failing.
    EXPECT_EQ(settings.MaxConnections, 3);
    XXML other("<Device/>");
    // A document with <Device/> instead of <Config> makes ReadConfig throw.
    EXPECT_THROW(ReadConfig(other, settings), TMyException);
}

TEST_F(THandlerConfigTest, DeviceLogLevelsChooseWhereDumpsGo)
{
    struct TLevel {
        int32_t Level;
        bool MainChannel;
        bool OwnFile;
    };
    // Level 1 logs dumps to the main channel only, 3 to the device's own file only, 2 to both, and
    // 0 and 4 to neither.
    for (const TLevel& c : {TLevel{0, false, false}, TLevel{1, true, false}, TLevel{2, true, true},
                            TLevel{3, false, true}, TLevel{4, false, false}}) {
        SCOPED_TRACE(c.Level);
        TTestHandler handler(host, 2, TCommunicationHandler::TYPE_FILE, "logdev");
        TScriptedDevice device(&handler, 1, c.Level);
        EXPECT_EQ((device.GetPacketLogMask() & 0x100) != 0, c.MainChannel);
        EXPECT_EQ(device.GetExtraLogChannel() != 0, c.OwnFile);
        if (c.OwnFile) {
            // With an own file, the mask without its 0x100 bit equals the extra channel.
            EXPECT_EQ(device.GetPacketLogMask() & ~uint64_t(0x100), device.GetExtraLogChannel());
        }
        TCapturedLog::Get().Clear();
        const uint8_t byte = 'x';
        // One received byte yields exactly one "comdev:" dump line when either destination is on,
        // and none otherwise.
        device.OnReceived(5, &byte, 1, 9);
        EXPECT_EQ(LogLines("comdev:").size(), c.MainChannel || c.OwnFile ? 1u : 0u);
    }
}

TEST_F(THandlerConfigTest, TokensAreNeverZeroOrAllOnes)
{
    TTestHandler handler(host, 4, TCommunicationHandler::TYPE_FILE);
    // From 0xFFFFFFFD the next token is 0xFFFFFFFE; the one after that would be 0xFFFFFFFF and
    // then 0, both skipped, so it is 1.
    handler.Device->TokenCounter = 0xFFFFFFFD;
    int32_t subdevice = 3;
    EXPECT_EQ(handler.Device->NextToken(subdevice), 0xFFFFFFFEu);
    EXPECT_EQ(handler.Device->NextToken(subdevice), 1u);
    handler.Device->Ready = false;
    // A device that is not ready hands out 0, the value real tokens never take.
    EXPECT_EQ(handler.Device->NextToken(subdevice), 0u);
}

} // namespace
} // namespace comm_test
