/*
 * Tests the GUI's device and web-account settings over the HTTP API, and the file device the GUI
 * creates when no device table exists. TSettingsFixture hands the instance a generic database
 * object before Initialize runs, optionally after creating an empty device table, and reads the
 * device rows back in DeviceID order. Each update test logs in the admin, posts a JSON body and
 * checks the answer. It also checks the rows or setting the request leaves, the log lines and the
 * commands sent to the instance.
 */
#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "project/sqlite/sql/sql_generic.h"

namespace {

using guitest::TGUIFixture;

constexpr const char* DevicePath = "/gwy/api/v1/interface/config/devices/";
constexpr const char* AccountPath = "/gwy/api/v1/interface/account/";

// A GUI whose instance has the generic database object, initialised after it was set.
struct TSettingsFixture : TGUIFixture {
    // Built after the TGUIFixture base, on the base's Master database, and handed to the instance
    // in the constructor body.
    TSQLGeneric Generic{&Master};

    // The base gets false, so Initialize runs only after Instance.Generic is set; prepare first
    // creates an empty device table, which Initialize must leave as it is.
    explicit TSettingsFixture(bool prepare = false) : TGUIFixture(false)
    {
        Instance.Generic = &Generic;
        if (prepare) {
            EXPECT_TRUE(Master.GetConnection()->CreateTable("Interface.Config.Devices",
                                                            LayoutInterfaceConfigDevices, false));
        }
        EXPECT_TRUE(Gui->Initialize());
    }
    Json::Value Post(const char* path, const std::string& session, const std::string& body)
    {
        return Request("POST", path, {"x-gwy-session: " + session}, body).Json();
    }
    // All four columns come back as strings, with rows in DeviceID order, so index 0 is the file
    // device with id 1.
    std::vector<std::vector<std::string>> Devices()
    {
        SQLite::TSQLResult rows;
        Master.Execute(xstring("SELECT DeviceID,DeviceName,Config,rBox FROM 'Interface.Config.Devices' "
                               "ORDER BY DeviceID;"),
                       &rows);
        std::vector<std::vector<std::string>> out;
        for (const auto& row : rows.Rows())
            out.push_back(std::vector<std::string>(row.begin(), row.end()));
        return out;
    }
};

TEST(TGUISettingsTest, FirstStartCreatesTheFileDevice)
{
    TSettingsFixture fixture;
    const auto devices = fixture.Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0][0], "1");
    EXPECT_EQ(devices[0][1], "file device");
    EXPECT_EQ(devices[0][3], "");
    // The stored Config is single-quoted text with its keys in alphabetical order, and LocalPath
    // is the fixture folder with a trailing slash.
    EXPECT_EQ(devices[0][2], "{'CommunicatorID':1,'DeviceType':1,'JID':'','LocalPath':'" + fixture.Folder.Path() +
                                 "/','LogLevel':1,'RemotePath':'c:/tmp/'}");
    // The stored text is read back as the device's configuration.
    Json::Value device;
    ASSERT_TRUE(fixture.Generic.GetDevice(1, device));
    EXPECT_EQ(device["Config"]["RemotePath"].asString(), "c:/tmp/");
}

TEST(TGUISettingsTest, FileDeviceTakesTheConfiguredFolders)
{
    TSettingsFixture fixture(false);
    // A later start with the settings and no table: the settings' first word and whole texts.
    fixture.Master.Execute(xstring("DROP TABLE 'Interface.Config.Devices';"));
    // LocalDataPath gives only its first word, /srv/pos/, while RemoteDataPath keeps its space and
    // apostrophe through the single-quoted storage.
    fixture.Config.SetValue("Config", "LocalDataPath", "/srv/pos/ spare");
    fixture.Config.SetValue("Config", "RemoteDataPath", "d:/it's pos/");
    fixture.Config.SetValue("Config", "JID", "till@pos");
    // A second TGUI on the same instance plays the later start and is shut down before the rows
    // are read.
    TGUI again(&fixture.Instance);
    EXPECT_TRUE(again.Initialize());
    again.Shutdown();
    const auto devices = fixture.Devices();
    ASSERT_EQ(devices.size(), 1u);
    Json::Value device;
    ASSERT_TRUE(fixture.Generic.GetDevice(1, device));
    EXPECT_EQ(device["Config"]["LocalPath"].asString(), "/srv/pos/");
    EXPECT_EQ(device["Config"]["JID"].asString(), "till@pos");
    EXPECT_EQ(device["Config"]["RemotePath"].asString(), "d:/it's pos/");
}

TEST(TGUISettingsTest, AnExistingTableIsLeftAlone)
{
    TSettingsFixture fixture(true);
    // The table made before Initialize stays empty: no file device is added to it.
    EXPECT_TRUE(fixture.Devices().empty());
}

TEST(TGUISettingsTest, DeviceUpdateAnswers)
{
    TSettingsFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    const struct {
        const char* Body;
        const char* Hint; // nullptr: none
    } refused[] = {
        {"nonsense", nullptr},
        {R"({"device":[]})", nullptr},
        {R"({"device":{}})", nullptr},
        {R"({"device":[{"DeviceId":0,"Config":{}}]})", "DeviceId missing or zero"},
        {R"({"device":[{"DeviceId":-3,"Config":{}}]})", "DeviceId missing or zero"},
        {R"({"device":[{"DeviceId":"3","Config":{}}]})", "DeviceId missing or zero"},
        {R"({"device":[7]})", "DeviceId missing or zero"},
        {R"({"device":[{"DeviceId":3}]})", "Config object missing"},
        {R"({"device":[{"DeviceId":3,"Config":"{}"}]})", "Config object missing"},
        {R"({"device":[{"DeviceId":3,"Config":{"LocalPath":"/srv/../etc/"}}]})",
         "LocalPath or RemotePath is not a folder"},
        {R"({"device":[{"DeviceId":3,"Config":{"RemotePath":"c:\\tmp\\..\\win"}}]})",
         "LocalPath or RemotePath is not a folder"},
        {R"({"device":[{"DeviceId":3,"Config":{"LocalPath":7}}]})", "LocalPath or RemotePath is not a folder"},
    };
    // Every refused body answers event 101 with success false. Bodies rejected as a whole carry no
    // hint, and field errors carry one. DeviceId must be a positive number and Config an object,
    // and a path with a .. segment under either slash, or a path that is not a string, is refused.
    for (const auto& r : refused) {
        const Json::Value answer = fixture.Post(DevicePath, admin, r.Body);
        EXPECT_EQ(answer["event"].asInt(), 101) << r.Body;
        EXPECT_FALSE(answer["success"].asBool()) << r.Body;
        if (r.Hint)
            EXPECT_EQ(answer["hint"].asString(), r.Hint) << r.Body;
        else
            EXPECT_FALSE(answer.isMember("hint")) << r.Body;
    }
    // Devices are the all-roles account's.
    const std::string web = fixture.Login("web", "web-secret", "tab2");
    // The web account lacks the rights: event 102, nothing stored and no command sent.
    EXPECT_EQ(fixture.Post(DevicePath, web, R"({"device":[{"DeviceId":3,"Config":{}}]})")["event"].asInt(), 102);
    EXPECT_EQ(fixture.Devices().size(), 1u);
    EXPECT_TRUE(fixture.Instance.GetCommands().empty());

    const Json::Value stored = fixture.Post(
        DevicePath, admin,
        R"({"device":[{"DeviceId":3,"Config":{}},{"DeviceId":4,"DeviceName":"x","Config":{}}]})");
    // A successful save answers with success alone.
    EXPECT_EQ(stored.getMemberNames(), std::vector<std::string>{"success"});
    EXPECT_TRUE(stored["success"].asBool());
    auto devices = fixture.Devices();
    ASSERT_EQ(devices.size(), 2u);
    // The table then holds the file device and device 3, stored with an empty name, its Config as
    // compact JSON text and an empty rBox.
    EXPECT_EQ(devices[1], (std::vector<std::string>{"3", "", "{}", ""}));
    EXPECT_EQ(fixture.Instance.CountLines("gui: update device settings (session: "), 1u);
    ASSERT_EQ(fixture.Instance.GetCommands().size(), 1u);
    // A single command goes to the instance, with the number 11123, checked as given.
    EXPECT_EQ(fixture.Instance.GetCommands()[0].first, 11123);

    // A second save replaces the row; the connector settings are kept as sent.
    EXPECT_TRUE(fixture.Post(DevicePath, admin,
                             R"({"device":[{"DeviceId":3,"DeviceName":"till","Config":{"LocalPath":"/srv/a..b/"},
                                 "rBox":{"id":2}}]})")["success"]
                    .asBool());
    devices = fixture.Devices();
    ASSERT_EQ(devices.size(), 2u);
    // a..b is not a .. segment and passes; rBox is stored as JSON text beside the new name.
    EXPECT_EQ(devices[1], (std::vector<std::string>{"3", "till", R"({"LocalPath":"/srv/a..b/"})", R"({"id":2})"}));
}

TEST(TGUISettingsTest, DeviceStoreFailureAnswers1003)
{
    TSettingsFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    // With the table gone the write fails, answering event 1003 with its hint, and no command is
    // sent.
    fixture.Master.Execute(xstring("DROP TABLE 'Interface.Config.Devices';"));
    const Json::Value answer = fixture.Post(DevicePath, admin, R"({"device":[{"DeviceId":3,"Config":{}}]})");
    EXPECT_EQ(answer["event"].asInt(), 1003);
    EXPECT_EQ(answer["hint"].asString(), "set device config failed");
    EXPECT_TRUE(fixture.Instance.GetCommands().empty());
}

TEST(TGUISettingsTest, WebAccountIsReplacedAndLogsInWithTheNewPassword)
{
    TSettingsFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret", "tab1");
    // The API takes the password as this digest, not as plain text.
    const std::string digest = guitest::Sha1("n3w-pass");
    const struct {
        std::string Body;
        const char* Hint; // nullptr: success
    } steps[] = {
        {R"({"user":"web"})", "unknown action"},
        {R"({"set":"yes","user":"web"})", "unknown action"},
        {R"({"clear":true,"user":7})", "missing user"},
        {R"({"clear":true,"user":"admin"})", "nice try"},
        {R"({"set":true,"user":"other","pwd":"x"})", "user mismatch"},
        {R"({"clear":true,"user":"web"})", nullptr},
        {R"({"clear":true,"user":"web"})", nullptr}, // nothing stored: clearing succeeds
        {R"({"set":true,"user":"Ne:W","pwd":")" + digest + R"("})", nullptr},
        {R"({"set":true,"user":"new","pwd":")" + digest + R"("})", nullptr}, // the same again
    };
    // The steps run in order against one shared setting. Neither set nor clear being true is an
    // unknown action, a user that is not a string is missing, admin cannot be changed, and a set
    // naming someone other than the stored web user is a mismatch. Clearing twice succeeds, and
    // Ne:W is stored as new, so a second set for new matches.
    for (const auto& s : steps) {
        const Json::Value answer = fixture.Post(AccountPath, admin, s.Body);
        if (s.Hint) {
            EXPECT_EQ(answer["event"].asInt(), 101) << s.Body;
            EXPECT_EQ(answer["hint"].asString(), s.Hint) << s.Body;
        } else {
            EXPECT_TRUE(answer["success"].asBool()) << s.Body << answer;
        }
    }
    xstring stored;
    fixture.Config.GetString("WebAccess", "User", stored, "");
    // The stored form is the name, a colon and a hash built from the name and the plain password.
    EXPECT_EQ(stored, "new:" + guitest::StoredHash("new", "n3w-pass"));
    // The replaced web account can no longer log in.
    EXPECT_EQ(fixture.Login("web", "web-secret", "tab2"), "");
    const std::string fresh = fixture.Login("new", "n3w-pass", "tab3");
    ASSERT_FALSE(fresh.empty());
    // The digest never reaches the log.
    for (const std::string& line : fixture.Instance.LogLines())
        EXPECT_EQ(line.find(digest), std::string::npos) << line;
    // The web account cannot change itself.
    const Json::Value self = fixture.Post(AccountPath, fresh, R"({"clear":true,"user":"new"})");
    EXPECT_EQ(self["hint"].asString(), "nice try");
    // A set without a digest removes the account and says so.
    EXPECT_EQ(fixture.Post(AccountPath, admin, R"({"set":true,"user":"new","pwd":""})")["hint"].asString(),
              "missing pwd");
    fixture.Config.GetString("WebAccess", "User", stored, "");
    // A set with an empty pwd clears the setting, although its answer carries a hint.
    EXPECT_EQ(stored, "");
    EXPECT_EQ(fixture.Login("new", "n3w-pass", "tab4"), "");
}

TEST(TGUISettingsTest, WebAccountAnswerKeepsTheNameAsSent)
{
    TSettingsFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    // With no stored account, any name may be set without a mismatch.
    fixture.Config.Delete("WebAccess", "User");
    const Json::Value answer = fixture.Post(AccountPath, admin, R"({"set":true,"user":"Sh:Op","pwd":"abc"})");
    EXPECT_TRUE(answer["success"].asBool());
    // The answer echoes the name as sent and never the password, while the stored name is
    // lowercased with its colon dropped, as shop: shows.
    EXPECT_EQ(answer["user"].asString(), "Sh:Op");
    EXPECT_FALSE(answer.isMember("pwd"));
    xstring stored;
    fixture.Config.GetString("WebAccess", "User", stored, "");
    EXPECT_EQ(stored.substr(0, 5), "shop:");
    // A name of the accounts file cannot become the web account.
    fixture.Config.Delete("WebAccess", "User");
    const Json::Value clash = fixture.Post(AccountPath, admin, R"({"set":true,"user":"console","pwd":"abc"})");
    EXPECT_EQ(clash["event"].asInt(), 101);
    // A name from the accounts file is refused with event 101 and no hint.
    EXPECT_FALSE(clash.isMember("hint"));
}

} // namespace
