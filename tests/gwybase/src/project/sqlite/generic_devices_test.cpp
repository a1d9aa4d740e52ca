/*
 * Tests the device functions of TSQLGeneric, which store a device's name and two JSON documents in
 * 'Interface.Config.Devices' and read them back as one JSON object with the members ID, Name,
 * Config and Rat. It also tests AddPostedItem, which writes one row of 'PostedItems'. SetUp
 * creates the devices table, with the columns DeviceID, DeviceName, Config and rBox, from
 * LayoutInterfaceConfigDevices in the schema database. Config builds the same small object each
 * time, so a stored document can be compared with a fresh one.
 */
#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

class TSQLGenericDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Connection().CreateTable("Interface.Config.Devices", LayoutInterfaceConfigDevices, false));
    }

    void Run(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    static Json::Value Config(const std::string& host)
    {
        Json::Value config(Json::objectValue);
        config["Host"] = host;
        config["Port"] = 4711;
        return config;
    }

    TSchemaDatabase db;
};

} // namespace

TEST_F(TSQLGenericDeviceTest, SaveAndReadBack)
{
    Json::Value rbox(Json::objectValue);
    rbox["UUID"] = "U-1";
    ASSERT_TRUE(db.Generic->SaveDevice(3, "Lock 'A'", Config("127.0.0.1"), rbox));
    // The config document is stored as compact JSON text.
    EXPECT_EQ(db.Value("SELECT Config FROM 'Interface.Config.Devices' WHERE DeviceID=3;"),
              R"({"Host":"127.0.0.1","Port":4711})");

    Json::Value device;
    ASSERT_TRUE(db.Generic->GetDevice(3, device));
    // GetDevice maps DeviceID to ID and the name to Name, and parses the Config and rBox texts
    // into Config and Rat.
    EXPECT_EQ(device["ID"].asInt(), 3);
    EXPECT_EQ(device["Name"].asString(), "Lock 'A'");
    EXPECT_EQ(device["Config"], Config("127.0.0.1"));
    EXPECT_EQ(device["Rat"], rbox);

    // Saving again replaces the row; a null connector value stores an empty text.
    ASSERT_TRUE(db.Generic->SaveDevice(3, "Lock B", Config("127.0.0.2"), Json::Value()));
    EXPECT_EQ(db.Count("Interface.Config.Devices"), 1);
    EXPECT_EQ(db.Value("SELECT rBox FROM 'Interface.Config.Devices' WHERE DeviceID=3;"), "");
    ASSERT_TRUE(db.Generic->GetDevice(3, device));
    EXPECT_EQ(device["Name"].asString(), "Lock B");
    // With an empty rBox text, the Rat member is left out rather than set to null.
    EXPECT_FALSE(device.isMember("Rat"));
}

TEST_F(TSQLGenericDeviceTest, QuotesAndNonAsciiTextsRoundTrip)
{
    Json::Value config(Json::objectValue);
    config["name"] = "O'Hara";
    config["said"] = "a \"quoted\" word, it's 'single' too";
    config["city"] = "Z\u00fcrich \u6771\u4eac";
    Json::Value rbox(Json::objectValue);
    rbox["Owner"] = "d'Artagnan";
    // Single quotes, double quotes and non-ASCII letters in the name and in both documents must
    // come back equal, also through GetDevices.
    ASSERT_TRUE(db.Generic->SaveDevice(7, "O'Hara's \"lock\"", config, rbox));

    Json::Value device;
    ASSERT_TRUE(db.Generic->GetDevice(7, device));
    EXPECT_EQ(device["Name"].asString(), "O'Hara's \"lock\"");
    EXPECT_EQ(device["Config"], config);
    EXPECT_EQ(device["Rat"], rbox);
    Json::Value devices;
    ASSERT_TRUE(db.Generic->GetDevices(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["Config"], config);
}

TEST_F(TSQLGenericDeviceTest, RefusedSaves)
{
    // Device 0 and a null config are refused, and nothing is written.
    EXPECT_FALSE(db.Generic->SaveDevice(0, "zero", Config("127.0.0.1"), Json::Value()));
    EXPECT_FALSE(db.Generic->SaveDevice(4, "null", Json::Value(), Json::Value()));
    EXPECT_EQ(db.Count("Interface.Config.Devices"), 0);
}

TEST_F(TSQLGenericDeviceTest, FailedSaveKeepsTheOldRow)
{
    ASSERT_TRUE(db.Generic->SaveDevice(3, "Lock A", Config("127.0.0.1"), Json::Value()));
    // The trigger aborts only an insert named 'refused', so this save of device 3 fails at its
    // insert.
    Run("CREATE TRIGGER 'refuse.device' BEFORE INSERT ON 'Interface.Config.Devices' WHEN NEW.DeviceName='refused' "
        "BEGIN SELECT RAISE(ABORT,'refused'); END;");
    EXPECT_FALSE(db.Generic->SaveDevice(3, "refused", Config("127.0.0.2"), Json::Value()));
    Json::Value device;
    // The old row must still be there with its old name and config, so a failed replace removes
    // nothing.
    ASSERT_TRUE(db.Generic->GetDevice(3, device));
    EXPECT_EQ(device["Name"].asString(), "Lock A");
    EXPECT_EQ(device["Config"], Config("127.0.0.1"));
    // The handle is free again for the next save.
    EXPECT_TRUE(db.Generic->SaveDevice(3, "Lock C", Config("127.0.0.3"), Json::Value()));
    ASSERT_TRUE(db.Generic->GetDevice(3, device));
    EXPECT_EQ(device["Name"].asString(), "Lock C");
}

TEST_F(TSQLGenericDeviceTest, SingleQuotedTextsReadAsJson)
{
    // These rows are written directly. Device 5 has its JSON in single quotes, device 6 has a
    // config that does not parse and a single-quoted rBox, and device 0 is a template row.
    Run(R"(INSERT INTO 'Interface.Config.Devices' VALUES(5,'PBX','{''Host'':''127.0.0.1'',''Port'':4711}','');)"
        R"(INSERT INTO 'Interface.Config.Devices' VALUES(6,'Broken','{not json','{''On'':true}');)"
        R"(INSERT INTO 'Interface.Config.Devices' VALUES(0,'Template','{}','');)");
    Json::Value device;
    ASSERT_TRUE(db.Generic->GetDevice(5, device));
    // The single-quoted config reads as the same object as a normal JSON one.
    EXPECT_EQ(device["Config"], Config("127.0.0.1"));

    // A text that does not parse leaves its member out; the row is still read.
    EXPECT_FALSE(db.Generic->GetDevice(6, device));
    EXPECT_EQ(device["Name"].asString(), "Broken");
    EXPECT_FALSE(device.isMember("Config"));
    EXPECT_TRUE(device["Rat"]["On"].asBool());

    // Starts as an object to show that GetDevices replaces it with an array. Device 0 is left out,
    // while the broken device 6 is still listed.
    Json::Value devices(Json::objectValue);
    ASSERT_TRUE(db.Generic->GetDevices(devices));
    ASSERT_TRUE(devices.isArray());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["ID"].asInt(), 5);
    EXPECT_EQ(devices[1]["ID"].asInt(), 6);
}

TEST_F(TSQLGenericDeviceTest, MissingDevices)
{
    Json::Value devices("untouched");
    // An empty table gives false and leaves the passed value as it was; so do device 0 and an
    // unknown device.
    EXPECT_FALSE(db.Generic->GetDevices(devices));
    EXPECT_EQ(devices.asString(), "untouched");
    Json::Value device("untouched");
    EXPECT_FALSE(db.Generic->GetDevice(0, device));
    EXPECT_FALSE(db.Generic->GetDevice(9, device));
    EXPECT_EQ(device.asString(), "untouched");

    ASSERT_TRUE(db.Generic->SaveDevice(2, "d", Config("127.0.0.1"), Json::Value()));
    // Deleting device 0 fails; deleting an existing device succeeds and empties the table.
    EXPECT_FALSE(db.Generic->DeleteDevice(0));
    EXPECT_TRUE(db.Generic->DeleteDevice(2));
    EXPECT_EQ(db.Count("Interface.Config.Devices"), 0);
}

TEST_F(TSQLGenericDeviceTest, PostedItemRow)
{
    TPostedItem item;
    // A Total of 12.5 with two decimals is stored as "12,50", with a comma.
    item.Total = TDecimal(12.5, 2);
    item.Quantity = 3;
    item.HalvikRef = 4711;
    // The stored time has dots in the date and three digits of milliseconds; the quotes in the
    // room name and the command are stored as given.
    item.TimeStamp = xtime("20250106141516", "YYYYMMDDhhmmss").value;
    item.Command = "PS|RN'101'|TA1250|";
    db.Generic->AddPostedItem(2, "O'Neil Suite", 815, item);

    const SQLite::TSQLResult row = db.Connection().Query(
        "SELECT Client,RoomName,ResNo,HalvikRef,Total,Quantity,TimeStamp,Command FROM 'PostedItems';");
    ASSERT_EQ(row.RowCount(), 1);
    const std::vector<std::string> expected = {"2",  "O'Neil Suite", "815", "4711", "12,50",
                                               "3", "2025.01.06 14:15:16.000", "PS|RN'101'|TA1250|"};
    EXPECT_EQ(row.Rows()[0], expected);
}

TEST_F(TSQLGenericDeviceTest, PostedItemWithoutTimeTakesNow)
{
    // A time of 0 and xtime::Invalid are both replaced by the current time. A default Total stores
    // "0", and Client -1 is kept.
    for (const int64_t stamp : {int64_t{0}, xtime::Invalid}) {
        TPostedItem item;
        item.TimeStamp = stamp;
        db.Generic->AddPostedItem(-1, "101", 1, item);
    }
    const SQLite::TSQLResult rows = db.Connection().Query("SELECT Client,Total,TimeStamp FROM 'PostedItems';");
    ASSERT_EQ(rows.RowCount(), 2);
    for (const auto& row : rows.Rows()) {
        EXPECT_EQ(row[0], "-1");
        EXPECT_EQ(row[1], "0");
        // "YYYY.MM.DD hh:mm:ss.mmm"
        const std::string& stamp = row[2];
        ASSERT_EQ(stamp.size(), 23u) << stamp;
        for (const size_t i : {4u, 7u})
            EXPECT_EQ(stamp[i], '.') << stamp;
        EXPECT_EQ(stamp[10], ' ');
        EXPECT_EQ(stamp[13], ':');
        EXPECT_EQ(stamp[16], ':');
        EXPECT_EQ(stamp[19], '.');
    }
}

TEST(TSQLGenericDeviceNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // The base is never opened. Every reader and writer gives false and leaves its output alone,
    // and AddPostedItem just has to return.
    TSQLGeneric generic(&master);
    Json::Value value("untouched");
    EXPECT_FALSE(generic.GetDevices(value));
    EXPECT_FALSE(generic.GetDevice(1, value));
    EXPECT_EQ(value.asString(), "untouched");
    Json::Value config(Json::objectValue);
    config["a"] = 1;
    EXPECT_FALSE(generic.SaveDevice(1, "d", config, Json::Value()));
    EXPECT_FALSE(generic.DeleteDevice(1));
    generic.AddPostedItem(1, "101", 1, TPostedItem());
}
