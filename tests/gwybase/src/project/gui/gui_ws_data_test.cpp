/*
 * Drives the GUI's data messages over WebSocket pages of a data fixture: each TWsPage logs in on a
 * tab of its own and upgrades, Message builds the event-and-path object every frame starts from,
 * and each test sends frames and reads the replies in order. The first test checks that an
 * event-13 insert comes back to its sender unchanged, reaches the other page once as event 11 with
 * the writer's peer and the receiver's session, and lands in the table, while a failing insert
 * produces no frame at all. The second checks that events 14, 1 and 3 on a module path answer with
 * the instance's findings, and an unknown path with a note.
 */
#include <gtest/gtest.h>

#include "gui_channel_support.h"
#include "gui_data_support.h"

namespace {

using guitest::TDataFixture;
using guitest::TWsPage;

constexpr const char* AdminPassword = "Adm1n-secret";

Json::Value Message(int event, const std::string& path)
{
    Json::Value message(Json::objectValue);
    message["event"] = event;
    message["path"] = path;
    return message;
}

TEST(TGUIWsDataTest, TableWriteAnswersTheSenderAndTellsTheOtherPages)
{
    TDataFixture fixture({"Mappings.Device"});
    TWsPage writer(fixture, "admin", AdminPassword, "tab-w");
    TWsPage other(fixture, "admin", AdminPassword, "tab-o");
    // Both pages must have upgraded before any frame is sent, since every later step reads from
    // their channels.
    ASSERT_EQ(writer.Status, 101);
    ASSERT_EQ(other.Status, 101);

    writer.Send(Message(10, "mappings/device/"));
    // The table starts empty, so an event-10 reply here carries an empty array; after the insert
    // the same request returns one row.
    const Json::Value empty = writer.Read();
    EXPECT_EQ(empty["event"].asInt(), 10);
    EXPECT_TRUE(empty["data"].isArray()) << empty;
    EXPECT_EQ(empty["data"].size(), 0u);

    Json::Value write = Message(13, "mappings/device/");
    write["insert"]["Device"] = 4;
    write["insert"]["TAA"] = 100;
    write["insert"]["Description"] = "Lobby";
    writer.Send(write);
    // The writer gets its own message back as sent (no token, no answer members).
    const Json::Value echoed = writer.Read();
    EXPECT_EQ(echoed["event"].asInt(), 13) << echoed;
    EXPECT_EQ(echoed["insert"]["Description"].asString(), "Lobby");
    EXPECT_FALSE(echoed.isMember("success"));
    EXPECT_FALSE(echoed.isMember("t"));
    // The other page hears of the row once, from the writer's peer.
    const Json::Value told = other.ReadEvent(11);
    EXPECT_EQ(told["peer"].asString(), writer.Peer) << told;
    EXPECT_EQ(told["s"].asString(), other.Session);
    EXPECT_EQ(told["insert"]["Description"].asString(), "Lobby");
    EXPECT_EQ(told["id"].asString(), "mappings/device/");
    // The fixture's record of notifications holds one event for the one successful insert; the
    // check after the failed insert shows it added none.
    EXPECT_EQ(fixture.Told->Events.size(), 1u);
    EXPECT_EQ(fixture.Sql("SELECT Device,Description FROM 'Mappings.Device';"), "4|Lobby\n");

    // A failed write sends nothing back and tells nobody: the next frame is the read.
    Json::Value bad = Message(13, "mappings/device/");
    bad["insert"]["NoSuchColumn"] = 1;
    writer.Send(bad);
    // Sending a request that is answered right after the bad write makes the first frame read
    // prove the bad write queued nothing: any reply to it would arrive before event 10.
    writer.Send(Message(10, "mappings/device/"));
    const Json::Value read = writer.Read();
    EXPECT_EQ(read["event"].asInt(), 10) << read;
    ASSERT_EQ(read["data"].size(), 1u);
    EXPECT_EQ(read["data"][0]["Description"].asString(), "Lobby");
    EXPECT_EQ(fixture.Told->Events.size(), 1u);
}

TEST(TGUIWsDataTest, ModuleCheckOnJoinStatusAndItsOwnEvent)
{
    TDataFixture fixture({"Pos.Articles"});
    // The finding is seeded before the page joins, under the lowercase dotted module name; every
    // successful case expects it back as one check with id 3 and type "warn-pos.articles".
    fixture.Instance.Findings["pos.articles"][0]["rowid"] = 3;
    fixture.Instance.Findings["pos.articles"][0]["type"] = "duplicate";
    TWsPage page(fixture, "admin", AdminPassword, "tab-1");
    ASSERT_EQ(page.Status, 101);
    struct TCase {
        int Event;
        const char* Path;
        bool Success;
    };
    const TCase cases[] = {
        {14, "pos/articles/", true},
        {1, "pos/articles/", true},
        {3, "pos/articles/", true},
        {14, "no/such/module/", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Event) + " " + c.Path);
        page.Send(Message(c.Event, c.Path));
        const Json::Value reply = page.ReadEvent(c.Event);
        ASSERT_FALSE(reply.isNull());
        EXPECT_EQ(reply["success"].asBool(), c.Success) << reply;
        if (c.Success) {
            EXPECT_EQ(reply["type"].asString(), "warn-pos.articles") << reply;
            ASSERT_EQ(reply["check"].size(), 1u) << reply;
            EXPECT_EQ(reply["check"][0]["id"].asInt(), 3);
        } else {
            // The note quotes the path exactly as sent, trailing slash included.
            EXPECT_EQ(reply["note"].asString(), "Invalid Module Path 'no/such/module/'.");
        }
    }
}

} // namespace
