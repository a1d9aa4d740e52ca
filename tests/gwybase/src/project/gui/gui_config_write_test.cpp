/*
 * Exercises the POST side of the configuration form, where each write carries a data list of
 * objects that map item ids to values. A session must have fetched the form before it can write.
 * Values are checked by the item's kind and range, and one refused or failing field stores nothing
 * of the whole write. Internal keys need the all-roles account, and other open pages are told of
 * the change. The last two tests check which instance commands follow from the groups of changed
 * keys, read back through Commands() after each write.
 */
#include <gtest/gtest.h>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

constexpr const char* WritePath = "/gwy/api/v1/interface/config/";

// A fixture with an all-roles and a web session; the all-roles session has opened the form.
struct TWriteFixture : TGUIFixture {
    // Default member initialisers run after the base fixture is built, so Login can already reach
    // its server; the admin session logs in before the web one.
    std::string Admin = Login("admin", "Adm1n-secret", "tab1");
    std::string Web = Login("web", "web-secret", "tab2");

    Json::Value OpenForm(const std::string& session)
    {
        return Request("GET", WritePath, {"x-gwy-session: " + session}).Json();
    }
    Json::Value Post(const std::string& session, const std::string& body)
    {
        return Request("POST", WritePath, {"x-gwy-session: " + session}, body).Json();
    }
    std::string Stored(const std::string& section, const std::string& key)
    {
        xstring value;
        Config.GetString(section, key, value, "<none>");
        return value;
    }
    std::vector<int32_t> Commands()
    {
        // Collects every command the instance has recorded so far, in order; each is expected to
        // carry a zero parameter.
        std::vector<int32_t> codes;
        for (const auto& [code, parameter] : Instance.GetCommands()) {
            EXPECT_EQ(parameter, 0u);
            codes.push_back(code);
        }
        return codes;
    }
};

TEST(TGUIConfigWriteTest, NothingIsWrittenBeforeTheFormWasOpened)
{
    TWriteFixture fixture;
    // The admin session never fetched the form, so the write is refused with event 105 and no
    // update is logged.
    const Json::Value answer = fixture.Post(fixture.Admin, R"({"data":[{"System-KeepBackupDays":30}]})");
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_EQ(answer["event"].asInt(), 105);
    EXPECT_EQ(fixture.Stored("System", "KeepBackupDays"), "<none>");
    EXPECT_EQ(fixture.Instance.CountLines("update interface settings"), 0u);
}

TEST(TGUIConfigWriteTest, KeepBackupIsStoredAndLogged)
{
    TWriteFixture fixture;
    fixture.OpenForm(fixture.Web);
    const Json::Value answer = fixture.Post(fixture.Web, R"({"data":[{"System-KeepBackupDays":30}]})");
    // A successful write answers with nothing but the success flag.
    EXPECT_EQ(answer.getMemberNames(), std::vector<std::string>{"success"});
    EXPECT_TRUE(answer["success"].asBool());
    EXPECT_EQ(fixture.Stored("System", "KeepBackupDays"), "30");
    EXPECT_EQ(fixture.Instance.CountLines("6 gui: update interface settings (session: "), 1u);
    // A read-on-use setting tells nobody.
    EXPECT_TRUE(fixture.Commands().empty());
    // The form shows the new value.
    const Json::Value form = fixture.OpenForm(fixture.Web);
    bool seen = false;
    // Tab 4 is Service, where the backup days item sits.
    for (const Json::Value& item : form["meta"][0]["items"][4]["items"][0]["items"])
        if (item["id"].asString() == "System-KeepBackupDays") {
            EXPECT_EQ(item["value"].asInt(), 30);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(TGUIConfigWriteTest, RefusedValueStoresNothingOfTheWholeWrite)
{
    TWriteFixture fixture;
    fixture.OpenForm(fixture.Admin);
    // A known stored value lets the test see that none of the refused writes overwrites it.
    fixture.Config.SetValue("System", "KeepBackupDays", "180");
    // Numbers are checked both as JSON numbers and as text: units, fractions and values outside
    // the range are refused, empty and null fail a required item, and templates are matched
    // against their allowed placeholders.
    const struct {
        const char* Field;
        const char* Id;
        const char* Reason;
    } cases[] = {
        {R"({"System-KeepBackupDays":366})", "System-KeepBackupDays", "out of range 0..365"},
        {R"({"System-KeepBackupDays":"-1"})", "System-KeepBackupDays", "out of range"},
        {R"({"System-KeepBackupDays":"12 days"})", "System-KeepBackupDays", "not a whole number"},
        {R"({"System-KeepBackupDays":2.5})", "System-KeepBackupDays", "not a whole number"},
        {R"({"System-KeepBackupDays":4294967296})", "System-KeepBackupDays", "out of range"},
        {R"({"ComServer-Port":70000})", "ComServer-Port", "out of range"},
        {R"({"PosPosting-PaymentExchangeTAA":-4})", "PosPosting-PaymentExchangeTAA", "out of range"},
        {R"({"ComServer-Port":20})", "ComServer-Port", "out of range 21..65535"},
        {R"({"ComServer-IP":""})", "ComServer-IP", "required"},
        {R"({"ComServer-IP":null})", "ComServer-IP", "required"},
        {R"({"Config-TemplateGuestName":"$AD $XX"})", "Config-TemplateGuestName",
         "does not match LN|FN|RM|AD|CN|GN"},
        {R"({"PosPosting-TemplatePaymentsMainText":"$PG"})", "PosPosting-TemplatePaymentsMainText",
         "does not match RM|UN|UD|OL|OD|PM|SP|WP|DT|TM|TB|CK|IN|UN|SF|SD"},
        {R"({"PosPosting-CashRegistersFromOutlets":2})", "PosPosting-CashRegistersFromOutlets", "not in the list"},
        {R"({"Debug-SQLJournalMode":"wal"})", "Debug-SQLJournalMode", "not in the list"},
        {R"({"System-DailyBackup":"yes"})", "System-DailyBackup", "not a switch"},
        {R"({"System-StationPort":"80"})", "System-StationPort", "does not match"},
        {R"({"Debug-Port":-2})", "Debug-Port", "out of range -1..65535"},
        {R"({"System-StationNumber":""})", "System-StationNumber", "required (1..65535)"},
        {R"({"System-StationNumber":null})", "System-StationNumber", "required (1..65535)"},
        {R"({"System-StationNumber":70000})", "System-StationNumber", "out of range 1..65535"},
    };
    for (const auto& c : cases) {
        // Each body puts a valid ProcessingStation field before the bad one, so the checks after
        // the loop can prove the earlier field was not stored either.
        const std::string body = std::string(R"({"data":[{"Config-ProcessingStation":5},)") + c.Field + "]}";
        const Json::Value answer = fixture.Post(fixture.Admin, body);
        EXPECT_FALSE(answer["success"].asBool()) << c.Field;
        // A refused value answers event 101 with the item's id; the hint only has to begin with
        // the reason, which rfind at position 0 checks.
        EXPECT_EQ(answer["event"].asInt(), 101) << c.Field;
        EXPECT_EQ(answer["item"].asString(), c.Id) << c.Field;
        EXPECT_EQ(answer["hint"].asString().rfind(c.Reason, 0), 0u) << c.Field << ": " << answer["hint"];
    }
    // The valid field before each refused one was not stored either.
    EXPECT_EQ(fixture.Stored("Config", "ProcessingStation"), "<none>");
    EXPECT_EQ(fixture.Stored("System", "KeepBackupDays"), "180");
    EXPECT_EQ(fixture.Stored("ComServer", "IP"), "<none>");
    EXPECT_TRUE(fixture.Commands().empty());
    EXPECT_EQ(fixture.Instance.CountLines("update interface settings"), 0u);
}

TEST(TGUIConfigWriteTest, AcceptedValuesAndTheirStoredTexts)
{
    TWriteFixture fixture;
    fixture.OpenForm(fixture.Admin);
    // Mixed inputs are accepted: numbers as text, true for a switch, null for an optional number,
    // an empty value followed by a later one for the same key, a bare array element and an array
    // value that are passed over, and one object with two members.
    const Json::Value answer = fixture.Post(
        fixture.Admin, R"j({"data":[{"Debug-Port":-1},{"ComServer-Port":"90"},{"System-DailyBackup":true},
            {"System-StationPort":"7000-7010"},{"Config-TemplateGuestName":"$FN $LN (Zi. $RM)"},
            {"Config-ProcessingStation":null},{"Debug-SQLJournalMode":"2"},{"System-KeepBackupDays":""},
            {"System-KeepBackupDays":"7"},{"Config-Alive":5},[1],{"PosPosting-LocalAmount":[true]},
            {"System-MaxCpuLoad":30,"ComServer-Timeout":7}]})j");
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    const struct {
        const char* Section;
        const char* Key;
        const char* Text;
    } stored[] = {
        {"Debug", "Port", "-1"},
        {"ComServer", "Port", "90"},
        {"System", "DailyBackup", "1"},
        {"System", "StationPort", "7000-7010"},
        {"Config", "TemplateGuestName", "$FN $LN (Zi. $RM)"},
        {"Config", "ProcessingStation", ""},
        {"Debug", "SQLJournalMode", "2"},
        {"System", "KeepBackupDays", "7"}, // a later field of the same key wins
        {"Config", "Alive", "<none>"},      // placed on no tab
        {"PosPosting", "LocalAmount", "<none>"}, // an array is not stored
        {"ComServer", "Timeout", "7"},      // the first member name in byte order
        {"System", "MaxCpuLoad", "<none>"},
    };
    for (const auto& s : stored)
        EXPECT_EQ(fixture.Stored(s.Section, s.Key), s.Text) << s.Section << "." << s.Key;
}

TEST(TGUIConfigWriteTest, StoreFailureRollsBackTheEarlierFields)
{
    TWriteFixture fixture;
    fixture.OpenForm(fixture.Admin);
    // The trigger makes the store fail only when KeepBackupDays is inserted, which happens after
    // ProcessingStation was already written in the same write; Execute returning 0 means the
    // trigger was created.
    ASSERT_EQ(fixture.Master.Execute(xstring("CREATE TRIGGER refuse BEFORE INSERT ON 'Interface.Config' WHEN "
                                             "NEW.Key='KeepBackupDays' BEGIN SELECT RAISE(ABORT,'no'); END;")),
              0);
    const Json::Value answer =
        fixture.Post(fixture.Admin, R"({"data":[{"Config-ProcessingStation":5},{"System-KeepBackupDays":30}]})");
    EXPECT_FALSE(answer["success"].asBool());
    // A store failure answers event 1003 and undoes the ProcessingStation field stored earlier in
    // the same write.
    EXPECT_EQ(answer["event"].asInt(), 1003);
    EXPECT_EQ(fixture.Stored("Config", "ProcessingStation"), "<none>");
    EXPECT_EQ(fixture.Instance.CountLines("update interface settings"), 0u);
    // The store works on after the rollback.
    EXPECT_TRUE(fixture.Post(fixture.Admin, R"({"data":[{"Config-ProcessingStation":5}]})")["success"].asBool());
    EXPECT_EQ(fixture.Stored("Config", "ProcessingStation"), "5");
}

TEST(TGUIConfigWriteTest, InternalKeysNeedAnAccountWithAllRoles)
{
    TWriteFixture fixture;
    // Only the web session has fetched the form, so internal keys are not yet among the known
    // items.
    fixture.OpenForm(fixture.Web);
    // Before an all-roles form the internal key is unknown to everybody.
    EXPECT_TRUE(fixture.Post(fixture.Admin, R"({"data":[{"Debug-SQLBusyTimeout":300}]})")["success"].asBool());
    EXPECT_EQ(fixture.Stored("Debug", "SQLBusyTimeout"), "<none>");
    // Once the admin has fetched the form the internal key is known. Writing it from the web
    // session is then refused with event 102, which also drops the valid backup days field and
    // logs the refusal once.
    fixture.OpenForm(fixture.Admin);
    const Json::Value refused =
        fixture.Post(fixture.Web, R"({"data":[{"System-KeepBackupDays":30},{"Debug-SQLBusyTimeout":300}]})");
    EXPECT_FALSE(refused["success"].asBool());
    EXPECT_EQ(refused["event"].asInt(), 102);
    EXPECT_EQ(refused["item"].asString(), "Debug-SQLBusyTimeout");
    EXPECT_EQ(fixture.Stored("Debug", "SQLBusyTimeout"), "<none>");
    EXPECT_EQ(fixture.Stored("System", "KeepBackupDays"), "<none>");
    EXPECT_EQ(fixture.Instance.CountLines("refused write internal settings 'Debug.SQLBusyTimeout'"), 1u);
    EXPECT_TRUE(fixture.Commands().empty());
    // The all-roles account may store the key, and the write then sends a single command.
    EXPECT_TRUE(fixture.Post(fixture.Admin, R"({"data":[{"Debug-SQLBusyTimeout":300}]})")["success"].asBool());
    EXPECT_EQ(fixture.Stored("Debug", "SQLBusyTimeout"), "300");
    EXPECT_EQ(fixture.Commands(), std::vector<int32_t>{11120});
}

TEST(TGUIConfigWriteTest, OtherPagesReceiveTheWrittenList)
{
    TWriteFixture fixture;
    // A raw websocket page connected with the admin session listens for what another session
    // writes.
    webtest::TPeer page = webtest::TPeer::ConnectTo(fixture.Port());
    ASSERT_TRUE(page.Send(guitest::UpgradeFor(fixture.Admin)));
    ASSERT_EQ(webtest::ReadAnswer(page).rfind("HTTP/1.1 101", 0), 0u);
    fixture.OpenForm(fixture.Web);
    // The web session's own peer id, read from gwy.json, must appear in the broadcast.
    const std::string peer = fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + fixture.Web})
                                 .Json()["account"]["peer"]
                                 .asString();
    // The tab named in the write is passed on unchanged to the other page along with the data
    // list.
    ASSERT_TRUE(fixture.Post(fixture.Web, R"({"data":[{"System-KeepBackupDays":30}],"tab":"Service"})")["success"]
                    .asBool());
    Json::Value message;
    ASSERT_TRUE(Json::Reader().parse(guitest::ReadFrame(page), message));
    EXPECT_EQ(message["event"].asInt(), 11);
    EXPECT_EQ(message["peer"].asString(), peer);
    EXPECT_EQ(message["tab"].asString(), "Service");
    EXPECT_EQ(message["data"][0]["System-KeepBackupDays"].asInt(), 30);
}

TEST(TGUIConfigWriteTest, MalformedBodiesAreInvalidData)
{
    TWriteFixture fixture;
    fixture.OpenForm(fixture.Admin);
    // Text that is not JSON, a missing data member, a data member that is a string or an object,
    // and a top-level array are each answered as invalid data with event 101.
    for (const char* body : {"not json", R"({"values":[]})", R"({"data":"x"})", R"({"data":{}})", "[1]"}) {
        const Json::Value answer = fixture.Post(fixture.Admin, body);
        EXPECT_EQ(answer["event"].asInt(), 101) << body;
        EXPECT_EQ(answer["note"].asString(), "Invalid data.") << body;
    }
    // An empty list and a null data member succeed and each logs an update, yet they change
    // nothing and send no commands.
    for (const char* body : {R"({"data":[]})", R"({"data":null})"})
        EXPECT_TRUE(fixture.Post(fixture.Admin, body)["success"].asBool()) << body;
    EXPECT_EQ(fixture.Instance.CountLines("update interface settings"), 2u);
    EXPECT_TRUE(fixture.Commands().empty());
}

// Which commands a write sends, by the groups of the keys it changed.
TEST(TGUIConfigWriteTest, CommandPrecedenceByChangedGroups)
{
    TWriteFixture fixture;
    // Switching the function server on first puts its items on the form so they can be written.
    fixture.Config.SetValue("Debug", "FunctionServer", "1");
    fixture.OpenForm(fixture.Admin);
    // A station number change sends 11108 alone, even with a communicator port in the same write;
    // a communicator port with an internal SQL key sends 11118 instead. The six-command case shows
    // the order in which several groups are reported. A debug port, processing station or daily
    // backup change sends none.
    const struct {
        const char* Fields;
        std::vector<int32_t> Commands;
        uint32_t CommunicatorChanges;
    } cases[] = {
        {R"({"System-StationNumber":12})", {11108}, 1},
        {R"({"System-StationNumber":12},{"Communicator-Port":6655})", {11108}, 1},
        {R"({"Communicator-Port":6655},{"Debug-SQLBusyTimeout":300})", {11118}, 2},
        {R"({"Communicator-IP":"10.1.1.1"})", {11108}, 2},
        {R"({"Debug-ClientLocking":true},{"System-FileLogging":false},{"ComServer-IP":"h"})", {11108}, 0},
        {R"({"LoadBalancer-Enabled":true},{"Debug-SQLSyncMode":1})", {11118}, 0},
        {R"({"Debug-SQLJournalMode":1},{"PosPosting-LocalAmount":true})", {11120}, 0},
        {R"({"PosPosting-LocalAmount":true},{"PosPosting-GratuitiesProductGroup":5})", {11122}, 0},
        {R"({"ComServer-IP":"h"},{"WebAccess-Port":7756})", {11119, 13000}, 0},
        {R"({"Debug-SQLSyncMode":2},{"ComServer-Timeout":5})", {11120, 11119}, 0},
        {R"({"System-MaxCpuLoad":30},{"System-FileLogging":true},{"FunctionServer-InhouseInquiry":true},
            {"Debug-FunctionServer":true},{"PosPosting-LocalAmount":false},{"WebAccess-Port":7755})",
         {11122, 11119, 13000, 14000, 11117, 11127}, 0},
        {R"({"Debug-Port":2323})", {}, 0},
        {R"({"Config-ProcessingStation":0},{"System-DailyBackup":true})", {}, 0},
    };
    // Commands pile up across cases; before marks how many the earlier cases produced, so only
    // this write's commands are compared.
    size_t before = 0;
    for (const auto& c : cases) {
        // Reset per case; in these cases only station number and communicator fields move the
        // counter, by one or two.
        fixture.Instance.CommunicatorChanges = 0;
        const Json::Value answer = fixture.Post(fixture.Admin, std::string(R"({"data":[)") + c.Fields + "]}");
        EXPECT_TRUE(answer["success"].asBool()) << c.Fields << answer;
        const std::vector<int32_t> all = fixture.Commands();
        EXPECT_EQ(std::vector<int32_t>(all.begin() + long(before), all.end()), c.Commands) << c.Fields;
        EXPECT_EQ(fixture.Instance.CommunicatorChanges.load(), c.CommunicatorChanges) << c.Fields;
        before = all.size();
    }
}

// The groups no form item carries: call charging goes before POS postings, the dispatcher last.
TEST(TGUIConfigWriteTest, GroupsWithoutFormItems)
{
    // Uses the plain fixture and feeds raw group masks straight to ApplySettingChanges, with no
    // form write involved.
    TGUIFixture fixture;
    const struct {
        uint32_t Mask;
        std::vector<int32_t> Commands;
    } cases[] = {
        {0x20 | 0x40, {11121}},
        {0x200 | 0x20, {11120}},
        {0x2000 | 0x4 | 0x1, {11117, 11134}},
        {0x2000 | 0x1000, {11108}},
        {0x1 | 0x2, {}},
    };
    // before plays the same role as in the test above, skipping the commands of earlier masks.
    size_t before = 0;
    for (const auto& c : cases) {
        fixture.Gui->ApplySettingChanges(c.Mask);
        const auto all = fixture.Instance.GetCommands();
        std::vector<int32_t> codes;
        for (size_t i = before; i < all.size(); ++i)
            codes.push_back(all[i].first);
        EXPECT_EQ(codes, c.Commands) << c.Mask;
        before = all.size();
    }
}

} // namespace
