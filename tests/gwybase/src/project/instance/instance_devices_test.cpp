// Device set-up from the rows of "Interface.Config.Devices": the XML each handler reads,
// the checks and their log lines, and the templates of a file device.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fixture.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// A handler that always reports a device, with a type and an activation result the test sets. It
// records each outgoing template by its name alone when the codes are exactly {-2, 0, -1}, and
// with " (codes)" appended for any other list, so the test sees whether the default codes were
// used.
class TFakeHandler : public TInstanceDeviceHandler {
public:
    bool HasDevice() override { return true; }
    int32_t GetDeviceType() override { return Type; }
    void RegisterOutgoingTemplate(const std::string& name, const std::vector<int32_t>& codes) override
    {
        // Example: "raw packet" with {-2, 0, -1} is recorded as "raw packet"; with {1} it is
        // recorded as "raw packet (codes)".
        Templates.push_back(name + (codes == std::vector<int32_t>{-2, 0, -1} ? "" : " (codes)"));
    }
    bool Activate() override { return Activates; }

    int32_t Type = 1;
    bool Activates = true;
    std::vector<std::string> Templates;
};

// Handlers owns every handler the test instance makes, keyed by the device number passed to
// AddCommunicationHandler; HasHandler answers from those keys.
class TFakeDeviceDispatcher : public TIdleDispatcher {
public:
    void Shutdown() override {}
    bool IsRunning() const override { return true; }
    bool HasHandler(int32_t device) override { return Handlers.count(device) != 0; }
    void DropHandler(TInstanceDeviceHandler* handler) override
    {
        // Handlers are matched by pointer; erasing the entry destroys the handler, so a dropped
        // handler pointer must not be used afterwards. Dropped counts every call, even one that
        // matches nothing.
        std::erase_if(Handlers, [&](const auto& entry) { return entry.second.get() == handler; });
        ++Dropped;
    }

    std::map<int32_t, std::unique_ptr<TFakeHandler>> Handlers;
    int Dropped = 0;
};

class TDeviceInstance : public TTestInstance {
public:
    using TInstance::SetupDevices;
    // The instance owns the dispatcher, and Fake is a plain view of it that stays valid while
    // Dispatcher holds it.
    TDeviceInstance()
    {
        auto dispatcher = std::make_unique<TFakeDeviceDispatcher>();
        Fake = dispatcher.get();
        Dispatcher = std::move(dispatcher);
    }
    // Records "name number" with the config XML it was handed. Number 3 yields a type-2 handler
    // that fails to activate; every other number yields a type-1 handler that activates. A second
    // handler for the same number replaces and destroys the first.
    TInstanceDeviceHandler* AddCommunicationHandler(const xstring& name, int32_t number,
                                                    const xstring& config) override
    {
        Made.emplace_back(name + " " + std::to_string(number), config);
        auto handler = std::make_unique<TFakeHandler>();
        handler->Type = number == 3 ? 2 : 1;
        handler->Activates = number != 3;
        TFakeHandler* const made = handler.get();
        Fake->Handlers[number] = std::move(handler);
        return made;
    }

    TFakeDeviceDispatcher* Fake = nullptr;
    std::vector<std::pair<std::string, std::string>> Made;
};

class InstanceDevicesTest : public InstanceFixture {
protected:
    // Replaces instance_ with a device instance on the fixture's folder and connects its database.
    // The returned reference lives only until instance_ is replaced or TearDown resets it.
    TDeviceInstance& Devices()
    {
        auto instance = std::make_unique<TDeviceInstance>();
        TDeviceInstance& devices = *instance;
        instance_ = std::move(instance);
        devices.SelectDataFolder(xtokens(("--f " + folder_.Path()).c_str(), " "));
        devices.ConnectDatabase();
        return devices;
    }
};

} // namespace

TEST_F(InstanceDevicesTest, EachConfiguredDeviceGetsAHandlerWithItsXml)
{
    TDeviceInstance& instance = Devices();
    // With no device rows, no handler is made and a level-4 line is logged instead.
    instance.SetupDevices(false);
    EXPECT_TRUE(instance.Made.empty());
    EXPECT_TRUE(WaitForLine(4, "read interface devices setup failed ... (no device configured)"));

    // Rows: 'zero' has device 0, 'till' carries an rBox, 'bare' has empty texts, and 'serial' is
    // device 3, whose fake handler will not activate.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(Handle(),
        "CREATE TABLE IF NOT EXISTS 'Interface.Config.Devices' (DeviceID INTEGER, DeviceName TEXT, Config TEXT, "
        "rBox TEXT);"
        "INSERT INTO 'Interface.Config.Devices' VALUES (0,'zero','{\"DeviceType\":1}','{}');"
        "INSERT INTO 'Interface.Config.Devices' VALUES (1,'till','{\"DeviceType\":1,\"LocalPath\":\"/srv/pos\","
        "\"Empty\":\"\",\"List\":[1,2],\"Neg\":-1,\"On\":true,\"Rate\":1.5,\"Sub\":{\"A\":null}}',"
        "'{\"DeviceNumber\":3}');"
        "INSERT INTO 'Interface.Config.Devices' VALUES (2,'bare','','');"
        "INSERT INTO 'Interface.Config.Devices' VALUES (3,'serial','{\"DeviceType\":2,"
        "\"LocalPath\":\"/srv/serial\",\"RemotePath\":\"/pos\"}','');",
        nullptr, nullptr, nullptr));
    instance.SetupDevices(false);

    ASSERT_EQ(2u, instance.Made.size());
    // Traced from the expectation: -1 comes out as 4294967295 (2^32 - 1), true as 1, a null member
    // as an empty element, and the rBox as a <Rat> element after <Config>.
    EXPECT_EQ("till 1", instance.Made[0].first);
    // Members in name order; the empty text and the array give no element.
    EXPECT_EQ("<Config><DeviceType>1</DeviceType><LocalPath>/srv/pos</LocalPath><Neg>4294967295</Neg><On>1</On>"
              "<Rate>1.5</Rate><Sub><A/></Sub></Config><Rat><DeviceNumber>3</DeviceNumber></Rat>",
              instance.Made[0].second);
    EXPECT_EQ("serial 3", instance.Made[1].first);
    EXPECT_EQ("<Config><DeviceType>2</DeviceType><LocalPath>/srv/serial</LocalPath><RemotePath>/pos</RemotePath>"
              "</Config>",
              instance.Made[1].second);
    // A file device gets "raw packet" from the set-up and again from the project's hook.
    EXPECT_EQ((std::vector<std::string>{"raw packet", "raw packet"}), instance.Fake->Handlers.at(1)->Templates);
    // The serial device did not activate and was dropped.
    EXPECT_EQ(1, instance.Fake->Dropped);
    // The handler for 3 failed to activate, so it was dropped and is gone from the map.
    EXPECT_EQ(0u, instance.Fake->Handlers.count(3));
    // The paths of the last device with a device stay.
    EXPECT_EQ("/srv/serial",
              Value("SELECT Value FROM 'Interface.Config' WHERE Section='Config' AND Key='LocalDataPath';"));
    // The serial row comes after till, so its paths are the ones left, even though its handler was
    // dropped.
    EXPECT_EQ("/pos", Value("SELECT Value FROM 'Interface.Config' WHERE Section='Config' AND Key='RemoteDataPath';"));

    // Second pass: 'till' still has a handler and is refused as already registered, while 'serial'
    // is made again, so Made grows from 2 to 3. 'bare' fails again at level 3.
    instance.SetupDevices(false);
    EXPECT_EQ(3u, instance.Made.size()); // only the dropped one is made again
    EXPECT_TRUE(WaitForLine(3, "prepare communication device 'bare' as device: 2 failed ... <Config>"));
    EXPECT_TRUE(HasLine(3, "prepare communication device 'till' as device: 1 failed ... device already registered"));
    EXPECT_TRUE(HasLine(7, "prepare communication device 'till' as device: 1"));
    // Device 0 gets neither a success line nor a failure line.
    EXPECT_TRUE(LogLines(7, "zero").empty());
    EXPECT_TRUE(LogLines(3, "zero").empty());
}
