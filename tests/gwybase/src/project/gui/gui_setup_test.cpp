/*
 * Tests that the description request (GET /gwy/api/v1/gwy.json with the session header) mirrors
 * the fake instance and configuration at the moment it is asked. Each test builds a fresh
 * TGUIFixture, logs in, then changes fields of fixture.Instance or the store between calls to
 * Describe. This checks the menu and help list under posting, the station number and run state,
 * the reasons why parts do not work, the account flags per role, and how the hotel name is chosen
 * from Interface.Clients rows.
 */
#include <gtest/gtest.h>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

// Yields a null value when the body is not JSON, because TAnswer::Json ignores the parse result.
Json::Value Describe(TGUIFixture& fixture, const std::string& id)
{
    return fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + id}).Json();
}

// Keeps the menu order; a missing config.menu gives an empty list.
std::vector<std::string> Menu(const Json::Value& answer)
{
    std::vector<std::string> items;
    for (const Json::Value& item : answer["config"]["menu"])
        items.push_back(item.asString());
    return items;
}

TEST(TGUISetupTest, DescriptionFollowsThePostingObject)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    // The fake instance starts with Posting true, so it is switched off first to get the plain
    // menu.
    fixture.Instance.Posting = false;
    const Json::Value plain = Describe(fixture, id);
    EXPECT_EQ(Menu(plain), (std::vector<std::string>{"dashboard", "config-gwy", "config-device", "mapping",
                                                     "mapping-room", "special", "special-room-treatment", "internal",
                                                     "internal-inhouse", "internal-orders"}));
    EXPECT_FALSE(plain["config"].isMember("init"));
    EXPECT_EQ(plain["meta"]["supported"]["help"], Json::Value(Json::arrayValue));
    fixture.Instance.Posting = true;
    const Json::Value posting = Describe(fixture, id);
    // With posting on, the menu has 19 entries instead of 10. "mapping-cashregister" lands at
    // index 4, directly after "mapping" at index 3, and the last entry stays the same.
    EXPECT_EQ(Menu(posting).size(), 19u);
    EXPECT_EQ(Menu(posting)[4], "mapping-cashregister");
    EXPECT_EQ(Menu(posting).back(), "internal-orders");
    EXPECT_EQ(posting["config"]["init"]["cashRegister"].asString(), "user");
    EXPECT_EQ(posting["meta"]["supported"]["help"].size(), 2u);
    EXPECT_EQ(posting["meta"]["supported"]["rbox"].asString(), "1.607.19.17.00");
    EXPECT_EQ(posting["meta"]["version"].asString(), "4.812.7");
    EXPECT_EQ(posting["meta"]["name"].asString(), "Rezezez");
    // A description carries no success flag.
    EXPECT_FALSE(posting.isMember("success"));
}

TEST(TGUISetupTest, StationNumberAndState)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    // No StationNumber is stored yet, so the fake instance's default of 11 is used.
    EXPECT_EQ(Describe(fixture, id)["meta"]["stationID"].asString(), "11");
    // Only the leading number is taken: "42 spare" gives "42".
    fixture.Config.SetValue("System", "StationNumber", "42 spare");
    const Json::Value stopped = Describe(fixture, id);
    EXPECT_EQ(stopped["meta"]["stationID"].asString(), "42");
    // Interface state is 1 while Running is false and becomes 2 once it is true.
    EXPECT_EQ(stopped["state"]["interface"].asInt(), 1);
    EXPECT_FALSE(stopped["state"]["rbox"].asBool());
    EXPECT_FALSE(stopped["state"].isMember("comserver"));
    // Device errors warn only while the interface runs.
    fixture.Instance.DeviceError = true;
    EXPECT_FALSE(Describe(fixture, id).isMember("warning"));
    fixture.Instance.Running = true;
    const Json::Value running = Describe(fixture, id);
    EXPECT_EQ(running["state"]["interface"].asInt(), 2);
    EXPECT_TRUE(running["warning"]["device"].asBool());
}

TEST(TGUISetupTest, StateCarriesWhyPartsDoNotWork)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    // The default reasons are all empty, so there is no reason member.
    EXPECT_FALSE(Describe(fixture, id)["state"].isMember("reason")) << "nothing known to be wrong";
    struct Case {
        TGUIStateReasons reasons;
        const char* expected;
    };
    // Each case sets the interface, comserver and rbox texts and the StartFailed flag. Empty texts
    // are left out of reason, as the third case shows with no interface key.
    const Case cases[] = {
        {{"deactivated: press Activate", "", "", false}, R"({"interface":"deactivated: press Activate"})"},
        {{"start failed: no valid station id configured", "", "", true},
         R"({"interface":"start failed: no valid station id configured"})"},
        {{"", "PMS 127.0.0.1:9 unreachable: connection refused", "connector link closed", false},
         R"({"comserver":"PMS 127.0.0.1:9 unreachable: connection refused","rbox":"connector link closed"})"},
    };
    // Empty indentation writes one line, so the text compares exactly with each expected string.
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    for (const Case& c : cases) {
        fixture.Instance.Reasons = c.reasons;
        const Json::Value state = Describe(fixture, id)["state"];
        EXPECT_EQ(Json::writeString(compact, state["reason"]), c.expected);
        // The page names a failed start as such, not as a deactivation.
        EXPECT_EQ(state.isMember("startFailed"), c.reasons.StartFailed) << c.expected;
    }
}

TEST(TGUISetupTest, AdminAndDeveloperFlags)
{
    TGUIFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    // The admin line of the accounts file grants 0xFFFF, which here shows as admin and developer,
    // with no auto logout and no peers list.
    const Json::Value developer = Describe(fixture, admin)["account"];
    EXPECT_TRUE(developer["admin"].asBool());
    EXPECT_TRUE(developer["developer"].asBool());
    EXPECT_EQ(developer["autoLogout"].asInt(), 0);
    EXPECT_FALSE(developer.isMember("peers"));
    // A second log-in under token tab2 sees the admin session as its single peer.
    const Json::Value web = Describe(fixture, fixture.Login("web", "web-secret", "tab2"))["account"];
    EXPECT_FALSE(web["admin"].asBool());
    EXPECT_FALSE(web.isMember("developer"));
    EXPECT_EQ(web["autoLogout"].asInt(), 900000);
    ASSERT_EQ(web["peers"].size(), 1u);
    EXPECT_TRUE(web["peers"][0]["admin"].asBool());
}

} // namespace

namespace {

// Each case fills Interface.Clients and expects the hotel member or its absence. The last case
// shows that surrounding blanks are trimmed from "  Seaview ".
TEST(TGUISetupTest, HotelRule)
{
    struct TClient {
        int32_t client;
        const char* hotel;
        bool disabled;
    };
    const struct {
        std::vector<TClient> clients;
        const char* hotel; // nullptr: no member
    } cases[] = {
        {{{1, "", false}}, nullptr},
        {{{1, "Seaview", false}, {2, "Hilltop", false}}, "GRX"},
        {{{1, "Seaview", true}, {2, "Hilltop", true}}, "Hilltop"},
        {{{1, "Seaview", true}, {2, "Hilltop", false}}, "Hilltop"},
        {{{1, "  Seaview ", false}, {2, "Hilltop", true}}, "Seaview"},
    };
    for (const auto& c : cases) {
        // Each case gets a new fixture, so rows never carry over from one case to the next.
        TGUIFixture fixture;
        TSQLGeneric generic(&fixture.Master);
        fixture.Instance.Generic = &generic;
        for (const TClient& client : c.clients) {
            // Disabled is stored as the integer 0 or 1; a result of 0 means the insert succeeded.
            ASSERT_EQ(generic.Execute("INSERT OR REPLACE INTO 'Interface.Clients' (Client,Hotel,Disabled) VALUES (?,?,?);",
                                      SQLite::TSQLParams{int64_t(client.client), std::string(client.hotel),
                                                         int64_t(client.disabled)}),
                      0);
        }
        const Json::Value meta = Describe(fixture, fixture.Login("admin", "Adm1n-secret"))["meta"];
        if (c.hotel) {
            EXPECT_EQ(meta["hotel"].asString(), c.hotel);
        } else {
            EXPECT_FALSE(meta.isMember("hotel")) << meta["hotel"];
        }
        fixture.Instance.Generic = nullptr;
    }
}

} // namespace
