// This build's interface with its real web interface, its real device handlers against the
// fake connector and its real PMS link against the fake PMS: a device that fails is reported
// to the browser (event 11136) and restarted, and a deactivation ends the connector link
// after a bounded wait for the remote devices.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <json/json.h>

#include "base/src/generic/sqlweb/web_test_support.h"
#include "generic/crypto/md5.h"
#include "generic/crypto/sha1.h"
#include "generic/string/base64.h"
#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "project/dispatcher/dispatcher.h"
#include "project/halvik/halvik_communication.h"
#include "project/instance/instance_parts.h"
#include "project/rat/rat.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "rezezez/src/project/main/interface_fixture.h"

namespace {

constexpr int32_t kServerDevice = 4;
constexpr const char* kWebUser = "admin";
constexpr const char* kWebPassword = "Device-Pass-4";

// The interface with a packet template for every device, so a TCP-server device runs too
// (this build registers one for file devices only).
class TAllDevicesInterface : public TTestInterface {
protected:
    void RegisterPacketTemplates(TInstanceDeviceHandler* handler) override
    {
        if (handler && handler->GetDeviceType() != 1)
            handler->RegisterOutgoingTemplate("raw packet", {-2, 0, -1});
        TTestInterface::RegisterPacketTemplates(handler);
    }
};

std::string UpperSha1(const std::string& text) { return SHA1().HashHex(xstring(text)); }

// The web interface reads its content from "gui.gwy" beside the running program: here the
// test executable. The build puts it beside the program; a copy goes beside the tests once.
void ProvideWebContent()
{
    namespace fs = std::filesystem;
    const fs::path source = fs::path(GWY_PROGRAM_PATH).parent_path() / "gui.gwy";
    const fs::path target = fs::read_symlink("/proc/self/exe").parent_path() / "gui.gwy";
    std::error_code error;
    if (fs::exists(target, error) && fs::last_write_time(target, error) >= fs::last_write_time(source, error))
        return;
    // Copied under a name of this process and renamed: a test that opens it never sees half.
    const fs::path copy = target.string() + "." + std::to_string(::getpid());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, target);
}

// A browser that logged in to the interface's web server and opened its WebSocket.
class TDeviceEventsPage {
public:
    explicit TDeviceEventsPage(int port) : port_(port) {}

    bool Open()
    {
        const std::string challenge = Json(Get("/gwy/login.json", {"x-gwy-t: tab1"}))["salt"]["id"].asString();
        const std::string stored = MD5(std::string(kWebUser) + UpperSha1(kWebPassword)).HexDigest();
        const Json::Value login =
            Json(Get("/gwy/login.json", {"x-gwy-t: tab1", "x-gwy-i: " + UpperSha1(challenge + Base64Encode(kWebUser)),
                                         "x-gwy-s: " + UpperSha1(challenge + stored)}));
        session_ = login["session"]["id"].asString();
        if (session_.empty())
            return false;
        socket_ = webtest::TPeer::ConnectTo(port_);
        socket_.Send("GET /gwy/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nx-gwy-session: " +
                     session_ + "\r\n\r\n");
        return webtest::ReadAnswer(socket_).rfind("HTTP/1.1 101", 0) == 0;
    }

    // Reads frames until one carries the event; false when none came in time.
    bool WaitEvent(int event, uint32_t milliseconds = kTestPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const Json::Value frame = ReadFrame();
            if (frame["event"].asInt() == event)
                return true;
        }
        return false;
    }

private:
    std::string Get(const std::string& target, const std::vector<std::string>& headers) const
    {
        webtest::TPeer peer = webtest::TPeer::ConnectTo(port_);
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const std::string& header : headers)
            request += header + "\r\n";
        peer.Send(request + "\r\n");
        const std::string answer = webtest::ReadAnswer(peer);
        const size_t body = answer.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : answer.substr(body + 4);
    }
    static Json::Value Json(const std::string& text)
    {
        Json::Value value;
        Json::Reader().parse(text, value);
        return value;
    }
    // The next text frame of the server (unmasked) as JSON; null when none came in time.
    Json::Value ReadFrame()
    {
        const std::string head = socket_.Read(2, 1000);
        if (head.size() < 2)
            return Json::Value();
        uint64_t length = uint8_t(head[1]) & 0x7F;
        if (length >= 126) {
            length = 0;
            for (const char byte : socket_.Read(uint8_t(head[1] & 0x7F) == 126 ? 2 : 8))
                length = (length << 8) | uint8_t(byte);
        }
        const std::string payload = socket_.Read(length);
        return (uint8_t(head[0]) & 0x0F) == 0x1 ? Json(payload) : Json::Value();
    }

    const int port_;
    std::string session_;
    webtest::TPeer socket_;
};

class InterfaceDeviceEventsTest : public InterfaceFixture {
protected:
    void TearDown() override
    {
        InterfaceFixture::TearDown();
        pms_.reset();
    }

    // Runs the interface with its own web interface and an account for it; configures the
    // PMS link, the connector and one device row; activates.
    TTestInterface& StartActive(rat_test::TConnectorPeer& connector, int32_t device, int32_t type)
    {
        {
            std::ofstream accounts(folder_.Path() + "/accounts.txt");
            accounts << kWebUser << ';' << MD5(std::string(kWebUser) + UpperSha1(kWebPassword)).HexDigest()
                     << ";Administrator;0xFFFF\n";
        }
        interface_ = std::make_unique<TAllDevicesInterface>();
        runner_ = std::thread([this] { interface_->Run(xtokens(("-c --f " + folder_.Path()).c_str(), " ")); });
        EXPECT_TRUE(WaitLog("service port: ")) << RunLog();
        TTestInterface& instance = *interface_;
        pms_ = std::make_unique<TPmsPeer>();
        EXPECT_TRUE(pms_->Running());
        TSQLInterfaceConfig& config = *instance.GetConfigStore();
        config.SetValue("ComServer", "Port", std::to_string(pms_->Port()));
        config.SetValue("System", "StationNumber", "12");
        config.SetValue("Communicator", "IP", "127.0.0.1");
        config.SetValue("Communicator", "Port", std::to_string(connector.Port));
        EXPECT_TRUE(instance.GetGenericStore()->RegisterClient(1, "Hotel"));
        instance.GetMasterDatabase()->Execute(xstring(
            "CREATE TABLE IF NOT EXISTS 'Interface.Config.Devices' (DeviceID INTEGER, DeviceName TEXT, Config TEXT, "
            "rBox TEXT);"));
        instance.GetMasterDatabase()->Execute(
            xstring("INSERT INTO 'Interface.Config.Devices' VALUES (" + std::to_string(device) + ",'till','{\"DeviceType\":" +
                    std::to_string(type) + ",\"CommunicatorID\":7}','{}');"));
        instance.ActivateInterface();
        EXPECT_TRUE(instance.Active) << RunLog();
        return instance;
    }
    // The port of the web server's latest start; 0 while it has none.
    int WebPort() const
    {
        const std::string log = RunLog();
        static const std::regex line(":(\\d+)' activated");
        int port = 0;
        for (auto match = std::sregex_iterator(log.begin(), log.end(), line); match != std::sregex_iterator(); ++match)
            port = std::stoi((*match)[1]);
        return port;
    }
    bool WaitRunning(int32_t device)
    {
        return WaitFor([&] {
            TDeviceHandler* const handler = interface_->GetFrameworkDispatcher()->FindHandler(device);
            return handler && handler->IsDeviceRunning();
        });
    }
    // The sids of the remote set-ups the connector received on its latest link.
    static std::vector<uint32_t> Setups(rat_test::TConnectorPeer& connector)
    {
        std::vector<uint32_t> sids;
        const Json::Value connection = connector.Connection();
        for (const Json::Value& frame : connection["frames"])
            if (frame["kind"].asUInt() == RAT_REMOTE_SETUP)
                sids.push_back(frame["sid"].asUInt());
        return sids;
    }

    std::unique_ptr<TPmsPeer> pms_;
};

} // namespace

TEST_F(InterfaceDeviceEventsTest, AFailedDeviceIsReportedToTheBrowserAndRestarted)
{
    ProvideWebContent();
    rat_test::TConnectorPeer connector({"--auto-device"});
    StartActive(connector, kServerDevice, 4);
    ASSERT_TRUE(WaitRunning(kServerDevice)) << RunLog();
    // A web server that got the old default port moves to the new one at the first PMS log-in
    // (a second start); on any other port it stays. The page opens where it then listens.
    ASSERT_TRUE(WaitLog("' activated")) << RunLog();
    if (WebPort() == THalvikCommunication::kOldWebPort) {
        ASSERT_TRUE(WaitFor([&] { return LogCount("' activated") >= 2; })) << RunLog();
    }
    std::unique_ptr<TDeviceEventsPage> opened;
    ASSERT_TRUE(WaitFor([&] {
        opened = std::make_unique<TDeviceEventsPage>(WebPort());
        return opened->Open();
    })) << RunLog();
    TDeviceEventsPage& page = *opened;
    const std::vector<uint32_t> setups = Setups(connector);
    ASSERT_EQ(setups.size(), 1u);

    // The connector reports the device's set-up failed.
    ASSERT_TRUE(connector.Send(RAT_ERROR_ANSWER + RAT_REMOTE_SETUP, setups[0], {{"err", "5"}}));
    EXPECT_TRUE(page.WaitEvent(11136)) << "failure not reported\n" << RunLog();
    // After the restart delay the device is set up again and runs.
    ASSERT_TRUE(WaitFor([&] { return Setups(connector).size() >= 2; })) << RunLog();
    EXPECT_TRUE(WaitRunning(kServerDevice)) << RunLog();
    EXPECT_TRUE(page.WaitEvent(11136)) << "running again not reported\n" << RunLog();
    // The count is cleared right after the page is told.
    EXPECT_TRUE(WaitFor([&] { return interface_->GetFrameworkDispatcher()->GetRestartCount() == 0; }))
        << "a device that runs clears the count";
}

TEST_F(InterfaceDeviceEventsTest, DeactivationEndsTheConnectorLinkAfterWaitingForItsDevices)
{
    rat_test::TConnectorPeer connector({"--auto-device", "--silent-down"});
    TTestInterface& instance = StartActive(connector, kServerDevice, 1);
    ASSERT_TRUE(WaitRunning(kServerDevice)) << RunLog();
    ASSERT_EQ(1, connector.WaitOpenLinks(1));

    // The connector never confirms that its device went down: the stop waits, then ends the link.
    instance.DeactivateInterface(false);
    EXPECT_TRUE(WaitLog("interface deactivated")) << RunLog();
    EXPECT_EQ(1u, LogCount("shutdown rathandler ... wait for pending operations ...")) << RunLog();
    EXPECT_EQ(0, connector.WaitOpenLinks(0)) << RunLog();

    // The next activation links again and sets the device up on the new link.
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    EXPECT_EQ(1, connector.WaitOpenLinks(1)) << RunLog();
    EXPECT_TRUE(WaitRunning(kServerDevice)) << RunLog();
    EXPECT_EQ(Setups(connector).size(), 1u);
}
