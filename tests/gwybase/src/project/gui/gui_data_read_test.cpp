/*
 * These tests cover the data API's reads under the admin session. They check how a path becomes a
 * registry key and which answers come back for unknown keys, for registered keys without a table,
 * and for a table that is present. Further tests cover the schema listing, the bounded error list,
 * the check warnings, the start hash chosen from the station number and device state, and the
 * registry's lookups. Reads go both over HTTP through Call and in the WebSocket's form, where
 * DbGet fills the given message in place.
 */
#include <gtest/gtest.h>

#include "gui_data_support.h"

namespace {

using guitest::TDataFixture;

TEST(TGUIDataReadTest, PathsKeysAndTheAnswersOfReads)
{
    TDataFixture fixture({"Pos.Outlets", "Interface.Error"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar'),(1,20,'Pool');");
    // Every answer, refused ones included, carries a data array; a missing event or total reads as
    // 0 through asInt.
    const struct {
        const char* path;
        int32_t event;   // 0: a read without an event code
        bool success;
        int32_t total;
    } cases[] = {
        {"pos/outlets/", 0, true, 2},
        {"pos/outlets/7", 0, true, 2},           // the row number is not used by a read
        {"pos/outlets/data.json", 0, true, 2},   // a browser asking for a file of that name
        {"pos/outlets", 1001, false, 0},         // the last step is lost: key "pos"
        {"Pos/Outlets/", 1001, false, 0},        // keys keep their case
        {"nothing/here/", 1001, false, 0},
        {"encoders/", 0, true, 0},               // registered, no such table
        {"internal/forecast/", 0, true, 0},      // registered select over a missing table
        {"gwy-message", 0, true, 0},
    };
    for (const auto& c : cases) {
        const Json::Value answer = fixture.Call("GET", c.path);
        EXPECT_EQ(answer["event"].asInt(), c.event) << c.path;
        EXPECT_EQ(answer["success"].asBool(), c.success) << c.path;
        EXPECT_EQ(answer["total"].asInt(), c.total) << c.path;
        EXPECT_TRUE(answer["data"].isArray()) << c.path;
    }
    // The WebSocket's form: no request, the message names the path and receives the rows.
    Json::Value message;
    // With a null request, DbGet writes the rows into the message and keeps its other members,
    // such as "t".
    message["path"] = "pos/outlets/";
    message["t"] = "token";
    fixture.Gui->DbGet(nullptr, message);
    EXPECT_EQ(message["total"].asInt(), 2);
    EXPECT_EQ(message["t"].asString(), "token");
    const Json::Value rows = fixture.Call("GET", "pos/outlets/")["data"];
    ASSERT_EQ(rows.size(), 2u);
    // The rowid follows insertion order: the second inserted row has rowid 2.
    EXPECT_EQ(rows[1]["rowid"].asInt(), 2);
    EXPECT_EQ(rows[1]["Outlet"].asInt(), 20);
    EXPECT_EQ(rows[1]["Description"].asString(), "Pool");
}

TEST(TGUIDataReadTest, TableNamesListTheSchema)
{
    // Views count as names, as 'Outlets.Bar' shows.
    TDataFixture fixture({"Pos.Outlets", "Mappings.Device"});
    fixture.Exec("CREATE VIEW 'Outlets.Bar' AS SELECT * FROM 'Pos.Outlets';");
    const Json::Value answer = fixture.Call("GET", "internal/tablenames/");
    std::set<std::string> names;
    for (const Json::Value& row : answer["data"]) {
        // Each row holds just a "name" member.
        EXPECT_EQ(row.getMemberNames(), std::vector<std::string>{"name"});
        names.insert(row["name"].asString());
    }
    for (const char* name : {"Interface.Config", "Pos.Outlets", "Mappings.Device", "Outlets.Bar"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("sqlite_autoindex"), 0u);
    // The total matches sqlite_master's tables and views, so entries of type index such as
    // autoindexes are left out.
    EXPECT_EQ(names.size(), size_t(std::stoi(fixture.Sql("SELECT count(*) FROM sqlite_master WHERE type IN "
                                                         "('table','view');"))));
    EXPECT_EQ(answer["total"].asUInt(), names.size());
}

TEST(TGUIDataReadTest, MissingRoomMappingsAreMadeByTheInstanceAndReadEmpty)
{
    TDataFixture fixture({});
    // With no table behind this path, the read still succeeds, empty and without an event.
    const Json::Value answer = fixture.Call("GET", "mappings/room/");
    EXPECT_TRUE(answer["success"].asBool());
    EXPECT_EQ(answer["total"].asInt(), 0);
    EXPECT_EQ(answer["data"], Json::Value(Json::arrayValue));
    EXPECT_FALSE(answer.isMember("event"));
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{11203, 0}};
    // The read sent the instance exactly one command, 11203 with 0.
    EXPECT_EQ(fixture.Instance.GetCommands(), expected);
    fixture.Call("GET", "rooms/treatments/");
    EXPECT_EQ(fixture.Instance.GetCommands().back().first, 11200);
}

TEST(TGUIDataReadTest, ErrorListAsMessagesAndBoundedInSize)
{
    TDataFixture fixture({"Interface.Error"});
    // The single added error comes back as an item with id 1, carrying text, level and a non-empty
    // time.
    fixture.Generic->AddError("warning", "PMS <down>");
    Json::Value answer = fixture.Call("GET", "gwy-message/");
    ASSERT_EQ(answer["data"].size(), 1u);
    const Json::Value& item = answer["data"][0];
    EXPECT_EQ(item["type"].asString(), "gwy-message");
    EXPECT_EQ(item["id"].asInt(), 1);
    EXPECT_EQ(item["attributes"]["text"].asString(), "PMS <down>");
    EXPECT_EQ(item["attributes"]["level"].asString(), "warning");
    EXPECT_FALSE(item["attributes"]["time"].asString().empty());
    EXPECT_TRUE(answer["success"].asBool());

    fixture.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                 "INSERT INTO 'Interface.Error' SELECT 'info','x',NULL FROM n;");
    answer = fixture.Call("GET", "gwy-message/");
    // Past the list's bound, total still counts every row, but success is false and data is empty.
    EXPECT_EQ(answer["total"].asInt(), 1001);
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_EQ(answer["data"], Json::Value(Json::arrayValue));
}

TEST(TGUIDataReadTest, WarningsOfTheChecksNameTheEntryAndRow)
{
    TDataFixture fixture({"Mappings.Device"});
    Json::Value finding;
    finding["rowid"] = 4;
    finding["type"] = "range overlap (check: min)";
    finding["error"] = 3;
    fixture.Instance.Findings["mappings.device"].append(finding);
    // The finding without a rowid, and the one under an unregistered key, produce no warnings, so
    // one remains.
    fixture.Instance.Findings["mappings.device"].append(Json::Value(Json::objectValue)); // no rowid
    fixture.Instance.Findings["not.registered"].append(finding);

    Json::Value message;
    message["path"] = "mappings/device/";
    fixture.Gui->CheckModule(message);
    EXPECT_TRUE(message["success"].asBool());
    EXPECT_EQ(message["type"].asString(), "warn-mappings.device");
    ASSERT_EQ(message["check"].size(), 1u);
    const Json::Value& warning = message["check"][0];
    // The warning's type turns the key's dot into a dash, while the message's type keeps it.
    EXPECT_EQ(warning["type"].asString(), "warn-mappings-device");
    EXPECT_EQ(warning["id"].asInt(), 4);
    EXPECT_EQ(warning["attributes"]["hint"].asString(), "range overlap (check: min)");
    EXPECT_EQ(warning["attributes"]["source"].asString(), "mappings/device/");
    EXPECT_EQ(warning["attributes"]["error"].asInt(), 3);
    // rowid and type leave the attributes and become the warning's id and hint.
    EXPECT_FALSE(warning["attributes"].isMember("rowid"));
    EXPECT_FALSE(warning["attributes"].isMember("type"));

    Json::Value wrong;
    wrong["path"] = "mappings/nothing/";
    fixture.Gui->CheckModule(wrong);
    EXPECT_FALSE(wrong["success"].asBool());
    EXPECT_EQ(wrong["note"].asString(), "Invalid Module Path 'mappings/nothing/'.");
    EXPECT_FALSE(wrong.isMember("check"));

    Json::Value clean;
    // With no findings and no path, check is just true and no type is set.
    fixture.Instance.Findings = Json::Value(Json::objectValue);
    fixture.Gui->CheckModule(clean);
    EXPECT_EQ(clean["check"], Json::Value(true));
    EXPECT_FALSE(clean.isMember("type"));
}

TEST(TGUIDataReadTest, StartHashFromStationNumberAndDevices)
{
    // Each case builds a fresh fixture. "0" and "abc" give config.gwy whatever the devices; " 12
    // more" and a missing value give an empty hash; "7" running with a device error gives
    // config.device.
    const struct {
        const char* station; // nullptr: no value stored
        bool running;
        bool deviceError;
        const char* hash;
    } cases[] = {
        {"0", true, true, "config.gwy"},
        {"abc", false, false, "config.gwy"},
        {" 12 more", false, false, ""},
        {nullptr, false, true, ""},
        {nullptr, true, false, ""},
        {"7", true, true, "config.device"},
    };
    for (const auto& c : cases) {
        TDataFixture fixture({});
        if (c.station)
            fixture.Config.SetValue("System", "StationNumber", c.station);
        fixture.Instance.Running = c.running;
        fixture.Instance.DeviceError = c.deviceError;
        EXPECT_EQ(fixture.Gui->GetStartHash(0), c.hash) << (c.station ? c.station : "none");
    }
}

TEST(TGUIDataReadTest, RegistryLookups)
{
    TDataFixture fixture({});
    TGUI& gui = *fixture.Gui;
    // interface.orders is allowed at level 0 only, while gwy-message is allowed at level 1 too.
    EXPECT_TRUE(gui.IsAllowed("interface.orders", 0));
    EXPECT_FALSE(gui.IsAllowed("interface.orders", 1));
    EXPECT_TRUE(gui.IsAllowed("gwy-message", 1));
    EXPECT_FALSE(gui.IsRegistered("pos"));
    EXPECT_EQ(gui.FindTable("guests"), "guests");
    EXPECT_EQ(gui.FindPath("messages"), "internal.messages");
    EXPECT_EQ(gui.FindPath("mappings.device"), "mappings.device");
    EXPECT_EQ(gui.FindPath("nothing"), "");
    std::string key = "internal.inhouse";
    std::string select;
    // ResolveTable rewrites the key to its table and fills the select that reads it.
    gui.ResolveTable(key, select);
    EXPECT_EQ(key, "guests");
    EXPECT_EQ(select.rfind("SELECT Client,RoomName", 0), 0u);
    // The trigger is only given at level 0, and unregistered keys get 0.
    EXPECT_EQ(gui.GetTrigger("mappings.payment", 0), 11021);
    EXPECT_EQ(gui.GetTrigger("mappings.payment", 1), 0);
    EXPECT_EQ(gui.GetTrigger("pos.outlets", 0), 0);

    int32_t row = 0;
    Json::Value message;
    message["path"] = "/gwy/api/v1/db/pos/outlets/-12";
    // The API prefix is stripped and the path is cut after its last slash. Its steps joined by
    // dots make the key, and the signed tail, -12, becomes the row.
    EXPECT_EQ(TGUIDataApi::GetDbPath(nullptr, message, key, row), "pos/outlets/");
    EXPECT_EQ(key, "pos.outlets");
    EXPECT_EQ(row, -12);
}

} // namespace
