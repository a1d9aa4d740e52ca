/*
 * Exercises the write side of the table data route through TDataFixture: inserts, updates and
 * deletes go in as JSON bodies on POST or DELETE, and each test checks the answer, the table
 * through Sql, the commands the instance recorded and the events Told collected for the other
 * browsers. Inserts and updates are preceded by a GET on the same path, since RefusedWrites shows
 * an update before any read answered with 1005. Column names from a request are matched against
 * the table and values are bound, so crafted names and values are checked to leave the database
 * Dump unchanged.
 */
#include <gtest/gtest.h>

#include "gui_data_support.h"

namespace {

using guitest::TDataFixture;

TEST(TGUIDataWriteTest, InsertReadsBackItsRow)
{
    TDataFixture fixture({"Mappings.Device", "Pos.Payments"});
    fixture.Call("GET", "mappings/device/"); // the first read describes the tables
    // The body offers rowid 9, yet the stored row is read back with engine row id 1, so a rowid
    // member of an insert body does not pick the key.
    const Json::Value answer = fixture.Call(
        "POST", "mappings/device/", R"({"insert":{"Device":4,"TAA":100,"Description":"Lobby","rowid":9}})");
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(answer["id"].asString(), "mappings/device/");
    // The answer's rowid member holds the name of the key column, not a row number; the row number
    // sits inside the returned insert row.
    EXPECT_EQ(answer["rowid"].asString(), "rowid");
    EXPECT_EQ(answer["event"].asInt(), 11);
    EXPECT_EQ(answer["peer"].asString(), "0");
    const Json::Value& row = answer["insert"];
    EXPECT_EQ(row["rowid"].asString(), "1"); // the engine's row id column is no column of the table
    EXPECT_EQ(row["Device"], Json::Value(Json::Int64(4)));
    EXPECT_EQ(row["TAA"], Json::Value(Json::Int64(100)));
    EXPECT_EQ(row["Description"].asString(), "Lobby");
    EXPECT_EQ(fixture.Sql("SELECT rowid,Device,TAA,Description FROM 'Mappings.Device';"), "1|4|100|Lobby\n");
    // Not a checked table: no warnings, so the module trigger fires.
    EXPECT_FALSE(answer.isMember("check"));
    // The insert's trigger code must be the last recorded command; an update records 11021 instead
    // and a checked table 11024.
    EXPECT_EQ(fixture.Instance.GetCommands().back().first, 11020);
    // The other browsers hear of it with the same members.
    ASSERT_EQ(fixture.Told->Events.size(), 1u);
    // Told must hold exactly one event, and its insert row is compared member by member with the
    // row the writer got back.
    EXPECT_EQ(fixture.Told->Events.back()["insert"], row);

    // A NULL value still finds its row (a comparison with NULL would not).
    fixture.Call("GET", "pos/payments/");
    const Json::Value withNull =
        fixture.Call("POST", "pos/payments/", R"({"insert":{"Payment":null,"PaymentType":2,"Description":null}})");
    EXPECT_TRUE(withNull["success"].asBool()) << withNull;
    EXPECT_EQ(withNull["insert"]["PaymentType"].asInt(), 2);
    // JSON null stores SQL NULL in Payment but the text 'NULL' in Description, as quote() shows;
    // the insert still succeeds and returns its row.
    EXPECT_EQ(fixture.Sql("SELECT quote(Payment),quote(Description) FROM 'Pos.Payments';"), "NULL|'NULL'\n");
    // An inserted real keeps its fraction; a text column keeps the text.
    const Json::Value real =
        fixture.Call("POST", "pos/payments/", R"({"insert":{"Payment":2.9,"PaymentType":true,"Description":7}})");
    // true is written to PaymentType as 1, and that value is what the answer's row reports.
    EXPECT_EQ(real["insert"]["PaymentType"].asInt(), 1) << real;
    // rowid=2 picks the second insert: 2.9 keeps its fraction as a real, and the number 7 sent to
    // the text column comes back quoted as '7'.
    EXPECT_EQ(fixture.Sql("SELECT quote(Payment),quote(PaymentType),quote(Description) FROM 'Pos.Payments' "
                          "WHERE rowid=2;"),
              "2.9|1|'7'\n");
}

TEST(TGUIDataWriteTest, UpdateWritesTypedValuesAndFiresTheModuleTrigger)
{
    TDataFixture fixture({"Mappings.Payment"});
    fixture.Exec("INSERT INTO 'Mappings.Payment' VALUES (1,0,0,0,9,'Cash');");
    fixture.Call("GET", "mappings/payment/");
    const Json::Value answer = fixture.Call(
        "POST", "mappings/payment/",
        R"({"update":{"rowid":"1","Payment":2.9,"SubPayment":-2.9,"FromOutlet":true,"Description":"O'Neil \"x\""}})");
    Json::Value success;
    success["success"] = true;
    // An update answers exactly {"success":true}, with none of the members an insert answer
    // carries.
    EXPECT_EQ(answer, success) << answer;
    // 2.9 and -2.9 land as 2 and -2 in these columns, true as 1, and the double quotes of
    // Description are stored as single quotes.
    EXPECT_EQ(fixture.Sql("SELECT Payment,SubPayment,FromOutlet,Description FROM 'Mappings.Payment';"),
              "2|-2|1|O'Neil 'x'\n");
    EXPECT_EQ(fixture.Instance.GetCommands().back().first, 11021);
    // The told event for an update carries the same event code, path id and key column name as an
    // insert answer.
    const Json::Value& told = fixture.Told->Events.back();
    EXPECT_EQ(told["event"].asInt(), 11);
    EXPECT_EQ(told["id"].asString(), "mappings/payment/");
    EXPECT_EQ(told["rowid"].asString(), "rowid");

    // Only the key column: nothing to write, nothing told, no trigger.
    const size_t commands = fixture.Instance.GetCommands().size();
    // An update holding only its key succeeds without writing anything.
    EXPECT_TRUE(fixture.Call("POST", "mappings/payment/", R"({"update":{"rowid":1}})")["success"].asBool());
    // Without the key member the update fails with 1003, and the hint names the expected key
    // field.
    const Json::Value missing = fixture.Call("POST", "mappings/payment/", R"({"update":{"Payment":3}})");
    EXPECT_EQ(missing["event"].asInt(), 1003);
    EXPECT_EQ(missing["hint"].asString(), "rowid field 'rowid' missing");
    EXPECT_EQ(fixture.Instance.GetCommands().size(), commands);
    // Still one event: only the first, real update was told to the others.
    EXPECT_EQ(fixture.Told->Events.size(), 1u);
}

TEST(TGUIDataWriteTest, WarningsOfACheckedTableHoldTheTriggerBack)
{
    TDataFixture fixture({"Pos.Articles"});
    // Two rows that differ only in the fourth value, giving the checker something to find.
    fixture.Exec("INSERT INTO 'Pos.Articles' VALUES (1,1,'0',5,'Tea'),(1,1,'0',6,'Tea');");
    fixture.Call("GET", "pos/articles/");
    // The table is marked checked by its lower-case dotted name, after the GET that described it.
    fixture.Instance.Checked.insert("pos.articles");
    const char* update = R"({"update":{"rowid":1,"TAA":7}})";

    Json::Value answer = fixture.Call("POST", "pos/articles/", update);
    EXPECT_TRUE(answer["success"].asBool());
    // With no findings, check.check is plain true and the trigger 11024 is still recorded.
    EXPECT_EQ(answer["check"]["check"], Json::Value(true));
    EXPECT_EQ(answer["check"]["path"].asString(), "/api/v1/db/pos/articles/");
    EXPECT_EQ(answer["check"]["type"].asString(), "warn-pos-articles");
    EXPECT_EQ(fixture.Instance.GetCommands().back().first, 11024);

    // A finding for row 2 is queued; the answer's check list reports its rowid under "id".
    Json::Value finding;
    finding["rowid"] = 2;
    finding["type"] = "duplicate";
    finding["error"] = 3;
    fixture.Instance.Findings["pos.articles"].append(finding);
    const size_t commands = fixture.Instance.GetCommands().size();
    // The same update now carries findings, so no command may be recorded and one mismatch line is
    // logged for the session and user.
    answer = fixture.Call("POST", "pos/articles/", update);
    EXPECT_TRUE(answer["success"].asBool());
    ASSERT_TRUE(answer["check"]["check"].isArray());
    EXPECT_EQ(answer["check"]["check"][0]["id"].asInt(), 2);
    EXPECT_EQ(fixture.Instance.GetCommands().size(), commands);
    EXPECT_EQ(fixture.Instance.CountLines("gui: mismatch detected in 'pos.articles' (session: 1 user: Administrator)"),
              1u);
}

TEST(TGUIDataWriteTest, DeletesByRowListOrAll)
{
    TDataFixture fixture({"Mappings.Device"});
    fixture.Exec("INSERT INTO 'Mappings.Device' VALUES (1,1,'a'),(2,2,'b'),(3,3,'c'),(4,4,'d'),(5,5,'e');");
    // A DELETE with a row id in the path removes that one row.
    EXPECT_TRUE(fixture.Call("DELETE", "mappings/device/2")["success"].asBool());
    // Rows 4 and 5 go; the entry "x" is passed over without failing the request.
    EXPECT_TRUE(fixture.Call("POST", "mappings/device/", R"({"delete":[4,"x",5]})")["success"].asBool());
    // Device equals rowid in these rows, so 1 and 3 are what remain.
    EXPECT_EQ(fixture.Sql("SELECT Device FROM 'Mappings.Device';"), "1\n3\n");
    // Neither deleteAll false nor a DELETE without a row id clears the table; both answer 102, and
    // only deleteAll true empties it.
    EXPECT_EQ(fixture.Call("POST", "mappings/device/", R"({"deleteAll":false})")["event"].asInt(), 102);
    EXPECT_EQ(fixture.Call("DELETE", "mappings/device/")["event"].asInt(), 102);
    EXPECT_TRUE(fixture.Call("POST", "mappings/device/", R"({"deleteAll":true})")["success"].asBool());
    EXPECT_EQ(fixture.Sql("SELECT count(*) FROM 'Mappings.Device';"), "0\n");
    // Deletes fire no trigger.
    for (const auto& [code, parameter] : fixture.Instance.GetCommands())
        EXPECT_NE(code, 11020);
}

TEST(TGUIDataWriteTest, RefusedWrites)
{
    TDataFixture fixture({"Pos.Outlets"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar');");
    // Each case pairs a path and body with the event code its refusal must carry; the same unknown
    // table answers 1005 to an insert but 1003 to a delete.
    const struct {
        const char* path;
        const char* body;
        int32_t event;
    } cases[] = {
        {"pos/outlets/", R"({"update":{"rowid":1,"Outlet":2}})", 1005},   // before any read
        {"interface/orders/", R"({"update":{"rowid":1}})", 1002},         // read only
        {"pos/outlets", R"({"insert":{"Outlet":1}})", 1001},              // not registered
        {"pin/regions/", R"({"insert":{"Region":1}})", 1005},             // no such table
        {"pin/regions/", R"({"delete":[1]})", 1003},
        {"pos/outlets/", R"({"select":{}})", 1004},
        {"pos/outlets/", "not json", 1004},
    };
    // Every case must fail with its own code, and the single row must survive all of them.
    for (const auto& c : cases) {
        const Json::Value answer = fixture.Call("POST", c.path, c.body);
        EXPECT_EQ(answer["event"].asInt(), c.event) << c.path << " " << c.body;
        EXPECT_FALSE(answer["success"].asBool()) << c.path << " " << c.body;
    }
    EXPECT_EQ(fixture.Sql("SELECT * FROM 'Pos.Outlets';"), "1|10|Bar\n");
}

TEST(TGUIDataWriteTest, NamesFromTheRequestNeverBecomeSql)
{
    TDataFixture fixture({"Pos.Outlets", "Mappings.Device"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar');");
    fixture.Call("GET", "pos/outlets/");
    fixture.Call("GET", "mappings/device/");
    // The Dump is taken after both reads, and must contain Mappings.Device, so a dropped table
    // would show as a difference.
    const std::string before = fixture.Dump();
    ASSERT_NE(before.find("Mappings.Device"), std::string::npos);
    // Each body hides SQL in a column name or in the top-level rowid member, which names the key
    // column; every one is refused with 1003 and a hint quoting the unknown name back.
    const struct {
        const char* body;
        const char* hint;
    } cases[] = {
        {R"({"update":{"rowid":1,"a=1;DROP TABLE 'Mappings.Device';--":1}})",
         "unknown column 'a=1;DROP TABLE 'Mappings.Device';--'"},
        {R"({"insert":{"Outlet":1,"Client) VALUES (1);DROP TABLE 'Mappings.Device';--":1}})",
         "unknown column 'Client) VALUES (1);DROP TABLE 'Mappings.Device';--'"},
        {R"({"rowid":"rowid=rowid;DROP TABLE 'Mappings.Device';--","update":{"Outlet":2}})",
         "unknown column 'rowid=rowid;DROP TABLE 'Mappings.Device';--'"},
        {R"({"rowid":"1 OR 1=1","delete":[1]})", "unknown column '1 OR 1=1'"},
    };
    for (const auto& c : cases) {
        const Json::Value answer = fixture.Call("POST", "pos/outlets/", c.body);
        EXPECT_EQ(answer["event"].asInt(), 1003) << c.body;
        EXPECT_EQ(answer["hint"].asString(), c.hint) << c.body;
    }
    // Values and keys are bound: they match or store as text, they never run.
    EXPECT_TRUE(fixture.Call("POST", "pos/outlets/",
                             R"({"update":{"rowid":"1 OR 1=1","Description":"x'); DROP TABLE y;--"}})")["success"]
                    .asBool());
    // The key value "1 OR 1=1" is bound, matches no row, and so the successful update above
    // changed nothing.
    EXPECT_EQ(fixture.Dump(), before);
    EXPECT_TRUE(
        fixture.Call("POST", "pos/outlets/", R"({"update":{"rowid":1,"Description":"x'); DROP TABLE y;--"}})")["success"]
            .asBool());
    // With a real key the same text is stored verbatim as the Description.
    EXPECT_EQ(fixture.Sql("SELECT Description FROM 'Pos.Outlets';"), "x'); DROP TABLE y;--\n");
    // Mappings.Device still exists after every attempt.
    EXPECT_NE(fixture.Dump().find("Mappings.Device"), std::string::npos);
}

TEST(TGUIDataWriteTest, WebAccountMayReadButNotWrite)
{
    TDataFixture fixture({"Pos.Outlets", "Messages"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar');");
    // A second session on the web account, whose writes must all be refused.
    const std::string web = fixture.Login("web", guitest::TGUIFixture::WebPassword, "tab-web");
    ASSERT_FALSE(web.empty());
    // The read comes first so the refusals below cannot be the 1005 of a write before any read.
    fixture.Call("GET", "pos/outlets/", "", web);
    const std::string before = fixture.Dump();
    for (const char* body : {R"({"update":{"rowid":1,"Outlet":2}})", R"({"insert":{"Client":1,"Outlet":2}})",
                             R"({"delete":[1]})", R"({"deleteAll":true})"}) {
        // Update, insert, delete and deleteAll alike answer 1002 for this account.
        const Json::Value answer = fixture.Call("POST", "pos/outlets/", body, web);
        EXPECT_EQ(answer["event"].asInt(), 1002) << body;
        EXPECT_FALSE(answer["success"].asBool()) << body;
    }
    EXPECT_EQ(fixture.Call("DELETE", "internal/messages/1", "", web)["event"].asInt(), 1002);
    EXPECT_EQ(fixture.Dump(), before);
    // Reads on both paths still succeed for the same session.
    EXPECT_EQ(fixture.Call("GET", "internal/messages/", "", web)["success"].asBool(), true);
    EXPECT_EQ(fixture.Call("GET", "pos/outlets/", "", web)["total"].asInt(), 1);
}

} // namespace
