// The remote device: activation, its states, the handle table and the choice of a handle.
#include "gwybase/src/project/communication/communication_fixture.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "generic/xml/xmlwrapper.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"

namespace comm_test {
namespace {

// Tests the remote device behind a communication handler: its activation checks, its state changes
// on connector reports, its handle table and how it picks a handle. The fixture points the host at
// a client that has a fake host and a fake task list, and builds handlers from a config XML that
// carries the device type and communicator id 7. Run drives a device in the order activate,
// detect, construct, sync handles, activate remotely, so it ends up running. Each test then checks
// what the device did, using its state, the host's restart calls, the log lines and the registered
// callbacks.
constexpr TConnectionHandle kLink{5, 1};

class TUnlinkedClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    // Waits for the client's worker in the derived destructor, so the worker has stopped before
    // the base part of the client is torn down.
    ~TUnlinkedClient() override { JoinWorker(); }
};

class TRATDeviceTest : public TCommunicationTest {
protected:
    void SetUp() override
    {
        TCommunicationTest::SetUp();
        // Activation needs this client: with host.Rat null, Activate fails with "rathandler
        // error".
        host.Rat = &client;
    }

    // A handler whose remote device is of the type given.
    std::unique_ptr<TCommunicationHandler> Make(int32_t type, const std::string& extra = "")
    {
        auto made = std::make_unique<TCommunicationHandler>(
            host, "pos", 4,
            "<Config><DeviceType>" + std::to_string(type) + "</DeviceType><CommunicatorID>7</CommunicatorID>" + extra +
                "</Config>");
        made->RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-2, 0}, "raw packet"));
        return made;
    }
    // The dynamic_cast result is dereferenced unchecked, so each handler built here must hold a
    // TRATDevice.
    static TRATDevice& Device(TCommunicationHandler& handler) { return *dynamic_cast<TRATDevice*>(handler.GetDevice()); }

    // Activated, detected on a link, constructed and activated at the connector.
    static void Run(TCommunicationHandler& handler, const std::string& handles = "")
    {
        TRATDevice& device = Device(handler);
        ASSERT_TRUE(handler.Activate());
        device.OnConnectorDetected(kLink);
        device.OnConstructed();
        // Handles go in as a '|'-separated list such as "5|7", and an empty string leaves the
        // table empty. The list is synced before OnActivated, so the device already has its table
        // when it starts running.
        device.SyncHandles(xstring(handles));
        device.OnActivated();
        ASSERT_TRUE(device.IsActive());
    }

    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    // The port 11005 given here shows up in the setup task name that the device queues on
    // detection.
    TUnlinkedClient client{&ratHost, &tasks, false, 11005};
};

TEST_F(TRATDeviceTest, ActivationNeedsTheConnectorClientAndAConfigRoot)
{
    host.Rat = nullptr;
    auto without = Make(1);
    EXPECT_FALSE(without->Activate());
    host.Rat = &client;
    // The root is <Device> rather than <Config>, so activation fails with "device config error"
    // and the state stays deactivated.
    TCommunicationHandler wrong(host, "odd", 5, "<Device><DeviceType>1</DeviceType></Device>");
    wrong.RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-2, 0}, "raw packet"));
    EXPECT_FALSE(wrong.Activate());
    EXPECT_EQ(Device(wrong).State, TRATDeviceBase::STATE_DEACTIVATED);
    EXPECT_EQ(LogLines("activate failed"),
              (std::vector<std::string>{"3 256 dev: device 'pos' activate failed, rathandler error",
                                        "3 256 dev: device 'odd' activate failed, device config error"}));
}

TEST_F(TRATDeviceTest, StatesFollowTheConnectorsReports)
{
    auto handler = Make(1);
    TRATDevice& device = Device(*handler);
    ASSERT_TRUE(handler->Activate());
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_WAITING);
    device.OnConnectorDetected(kLink);
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(device.Link.Get(), kLink);
    EXPECT_NE(device.Sid, 0u);
    // The task name joins the client port and the fresh nonzero Sid, so the expected string is
    // built at runtime.
    EXPECT_EQ(tasks.Pending(),
              std::vector<std::string>{"_rbox_device_11005_" + std::to_string(device.Sid) + "_setup_ 3"});
    // The state is forced to SETUP because nothing here runs the queued setup task.
    device.State = TRATDeviceBase::STATE_SETUP;
    device.OnActivated();
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_RUNNING);
    // A second OnActivated while running only logs "re-activated".
    device.OnActivated();
    device.OnDeleted();
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_SETUP_PENDING);
    device.OnConstructed();
    device.OnActivated();
    device.OnRemoteError(12, 3);
    EXPECT_EQ(device.ErrorCode, 12);
    device.OnConnectorDisconnect(kLink);
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_WAITING);
    EXPECT_EQ(device.Sid, 0u);
    EXPECT_FALSE(device.Link.IsValid());
    device.SetError("remote device failed @70", 1070);
    EXPECT_EQ(device.State, TRATDeviceBase::STATE_DEACTIVATED);
    // Each state change is reported to the host as a restart call for handler id 4, in order.
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"restart 4 2", "restart 4 1", "restart 4 2", "restart 4 1",
                                                      "restart 4 0"}));
    const auto lines = LogLines("dev: device 'pos'");
    const std::vector<std::string> expected = {
        "7 256 dev: device 'pos' detected connector over socket: 5 (sid: ",
        "7 256 dev: device 'pos' remote device re-activated",
        "7 256 dev: device 'pos' remote device deleted",
        "7 256 dev: device 'pos' remote device constructed",
        "7 256 dev: device 'pos' remote device activated",
        "4 256 dev: device 'pos' error: 12 at state: 3",
        "7 256 dev: device 'pos' lost connector",
        "3 256 dev: device 'pos' disabled, error: 1070 (remote device failed @70)"};
    ASSERT_EQ(lines.size(), expected.size());
    // The first line is matched by prefix only, since the sid it ends with differs on each run.
    EXPECT_EQ(lines[0].rfind("7 256 dev: device 'pos' detected connector over socket: 5 (sid: ", 0), 0u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
}

TEST_F(TRATDeviceTest, HandleListOfTheActivationReplacesTheTable)
{
    auto handler = Make(6);
    std::vector<std::string> events;
    // "+" marks the connected callback and "-" the disconnected one, both followed by the handle
    // value.
    for (const unsigned short kind : {TCommunicationHandler::CALLBACK_CONNECTED, TCommunicationHandler::CALLBACK_DISCONNECTED})
        handler->Register(kind, std::make_unique<TLambdaFunctor>([&events, kind](intptr_t value, bool) {
                              events.push_back((kind == 0 ? "+" : "-") + std::to_string(value));
                          }),
                          0);
    TRATDevice& device = Device(*handler);
    // Before the first connector there is no handle table, so OnConnect throws.
    EXPECT_THROW(device.OnConnect(5), TMyException) << "no table before the first connector";
    Run(*handler, "5|7");
    device.MarkHandleUsed(5);
    events.clear();
    // Going from "5|7" to "3|5" fires a disconnect for 7 and a connect for 3. Handle 5 is in both
    // lists, so it fires nothing and keeps its used mark.
    device.SyncHandles("3|5");
    EXPECT_EQ(events, (std::vector<std::string>{"-7", "+3"}));
    EXPECT_EQ(device.GetConnectionCount(), 2u);
    EXPECT_EQ(device.PreferredHandle(), 5) << "handle 5 kept its used mark";
    device.OnConnectorDisconnect(kLink);
    // A lost connector resets the link and sid but leaves the handle table as it was.
    EXPECT_EQ(device.GetConnectionCount(), 2u) << "a lost connector keeps the table";
}

TEST_F(TRATDeviceTest, ChoiceOfTheHandleBySendingDeviceType)
{
    struct TCase {
        const char* Title;
        int32_t Type;
        std::string Handles;
        std::vector<int32_t> Used;
        int32_t Asked;
        bool Result;
        int32_t Chosen;
    };
    const std::vector<TCase> cases = {
        {"client prefers a used handle", 5, "2|4", {4}, 0xFFFE, true, 4},
        {"client takes a free one", 5, "2", {}, 0xFFFE, true, 2},
        {"serial line is always 0", 2, "", {}, 9, true, 0},
        {"file handler may not choose", 1, "3", {}, 0xFFFE, false, 0xFFFE},
        {"file handler needs an open handle", 1, "3", {}, 3, true, 3},
        {"file handler refuses an unknown one", 1, "3", {}, 4, false, 4},
        {"server without connections", 6, "", {}, 0xFFFE, false, -1},
        {"server takes the lowest", 6, "8|6", {}, 0xFFFE, true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        auto handler = Make(c.Type);
        Run(*handler, c.Handles);
        for (const int32_t used : c.Used)
            Device(*handler).MarkHandleUsed(used);
        int32_t handle = c.Asked;
        EXPECT_EQ(Device(*handler).GetSubDevice(handle), c.Result);
        EXPECT_EQ(handle, c.Chosen);
        // Each case deactivates its handler before the next case builds a new one.
        handler->Deactivate();
    }
}

TEST_F(TRATDeviceTest, SendOutsideRunningIsRefusedWithoutThrowing)
{
    auto handler = Make(1);
    TRATDevice& device = Device(*handler);
    ASSERT_TRUE(handler->Activate());
    device.OnConnectorDetected(kLink);
    // OnActivated is never called here, so the device is constructed but not running.
    device.OnConstructed();
    const uint8_t byte = 1;
    bool sent = true;
    EXPECT_NO_THROW(sent = device.Send(3, 1, &byte, 1));
    EXPECT_FALSE(sent);
}

TEST_F(TRATDeviceTest, CommandAnswerCarriesTheConnectorId)
{
    auto handler = Make(1);
    std::string seen;
    handler->Register(TCommunicationHandler::CALLBACK_COMMAND_ANSWER, std::make_unique<TLambdaFunctor>([&](intptr_t v, bool) {
                          seen = reinterpret_cast<XXML*>(v)->GetText(1);
                      }),
                      0);
    XXML answer("<dc><id>202</id></dc>");
    // The communicator id 7 from the config is appended to the answer as <cid> before the answer
    // callback sees it.
    Device(*handler).OnCommandAnswer(answer);
    EXPECT_EQ(seen, "<dc><id>202</id><cid>7</cid></dc>");
}

} // namespace
} // namespace comm_test
