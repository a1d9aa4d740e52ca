/*
 * These tests drive the data API's order paths over a TMessages queue that sits on the fixture's
 * database, reached through a TRecordingHost. Each test checks that the in-memory queue heads, the
 * 'Messages' rows and the audit rows in 'Interface.Error' change together or not at all. SetUp
 * adds two orders of message id 3 and one of id 4, so the heads are first and other, and second
 * waits behind first. A last test has no queue at all: the removal of rows and its audit row are
 * stored together or both refused.
 */
#include <gtest/gtest.h>

#include "gui_data_support.h"
#include "gwybase/src/project/dispatcher/messages_fixture.h"
#include "project/sqlite/sql/sql_messages.h"

namespace {

using guitest::TDataFixture;

// The data API over a queue of orders: two in one queue, one in another.
class TGUIDataOrdersTest : public testing::Test {
protected:
    // The host must point at the fixture's master and config before TMessages is built from it.
    // The instance's Messages pointer lets the GUI reach this queue. The heads check shows that
    // second, which shares message id 3 with first, is not a head.
    void SetUp() override
    {
        host.Master = &fixture.Master;
        host.Config = &fixture.Config;
        messages = std::make_unique<TMessages>(host);
        fixture.Instance.Messages = messages.get();
        first = Add(3);
        second = Add(3);
        other = Add(4);
        ASSERT_EQ(Heads(), (std::vector<int32_t>{first, other}));
    }
    // The instance's pointer is cleared before the queue is freed, so the instance is never left
    // holding a dangling TMessages.
    void TearDown() override
    {
        fixture.Instance.Messages = nullptr;
        messages.reset();
    }

    // Adds an order of the given message id with fixed other values and returns its Ref, which the
    // data API uses as the rowid.
    int32_t Add(int32_t messageId)
    {
        return messages->Append(messageId, 5, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    }
    // Refs of the in-memory heads, ascending.
    std::vector<int32_t> Heads()
    {
        std::vector<int32_t> refs;
        // Empty slots of the queue are skipped, so only live heads count.
        for (const auto& entry : messages->GetQueue())
            if (entry)
                refs.push_back(entry->Ref);
        std::sort(refs.begin(), refs.end());
        return refs;
    }
    TQueuedMessage* Entry(int32_t ref)
    {
        for (const auto& entry : messages->GetQueue())
            if (entry && entry->Ref == ref)
                return entry.get();
        return nullptr;
    }
    // Both helpers read through the sqlite3 shell, whose output ends each row with a newline.
    std::string Refs() { return fixture.Sql("SELECT group_concat(Ref) FROM 'Messages';"); }
    std::string Audit() { return fixture.Sql("SELECT Level || ':' || Message FROM 'Interface.Error';"); }

    TDataFixture fixture{{"Interface.Error"}};
    TRecordingHost host;
    std::unique_ptr<TMessages> messages;
    int32_t first = 0;
    int32_t second = 0;
    int32_t other = 0;
};

TEST_F(TGUIDataOrdersTest, DeletedOrderLeavesTheHeadsWithItsAuditRow)
{
    // Deleting the head first moves second up as the head of queue 3.
    const Json::Value answer = fixture.Call("DELETE", "internal/messages/" + std::to_string(first));
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(Heads(), (std::vector<int32_t>{second, other}));
    EXPECT_EQ(Refs(), std::to_string(second) + "," + std::to_string(other) + "\n");
    EXPECT_EQ(Audit(), "info:Interface order " + std::to_string(first) + " removed by user admin.\n");
    // One of the two id 3 orders is left.
    EXPECT_EQ(messages->GetTypeCount(3), 1);

    // A changed order is the head it was, with its new values.
    fixture.Call("GET", "internal/messages/");
    // An update by rowid names the Ref; the change shows up on the same in-memory entry.
    const Json::Value changed = fixture.Call(
        "POST", "internal/messages/", R"({"update":{"rowid":)" + std::to_string(other) + R"(,"ResNo":77}})");
    EXPECT_TRUE(changed["success"].asBool()) << changed;
    ASSERT_NE(Entry(other), nullptr);
    EXPECT_EQ(Entry(other)->ResNo, 77);
}

TEST_F(TGUIDataOrdersTest, AnOrderAnAutomateHoldsIsRefused)
{
    // Clearing Pending marks first as handed out, and each case below touches it.
    Entry(first)->Pending = false; // handed out
    const std::string before = fixture.Dump();
    // The list delete names other before first, so a refusal here also shows that other was not
    // removed part-way.
    const struct {
        const char* method;
        std::string body;
        std::string path;
    } cases[] = {
        {"DELETE", "", "internal/messages/" + std::to_string(first)},
        {"POST", R"({"delete":[)" + std::to_string(other) + "," + std::to_string(first) + "]}", "internal/messages/"},
        {"POST", R"({"deleteAll":true})", "internal/messages/"},
        {"POST", R"({"update":{"rowid":)" + std::to_string(first) + R"(,"ResNo":5}})", "internal/messages/"},
    };
    fixture.Call("GET", "internal/messages/");
    for (const auto& c : cases) {
        const Json::Value answer = fixture.Call(c.method, c.path, c.body);
        EXPECT_EQ(answer["event"].asInt(), 1003) << c.body;
        EXPECT_EQ(answer["hint"].asString(), "order " + std::to_string(first) + " is in process") << c.body;
    }
    // The full dump is unchanged, so no case stored anything, other's row included.
    EXPECT_EQ(fixture.Dump(), before);
    EXPECT_EQ(Heads(), (std::vector<int32_t>{first, other}));
    EXPECT_FALSE(Entry(first)->Pending);

    // The rest of its queue may go; the held entry stays as it is.
    EXPECT_TRUE(fixture.Call("DELETE", "internal/messages/" + std::to_string(second))["success"].asBool());
    // second was never a head, so removing it leaves the heads as they were.
    EXPECT_EQ(Heads(), (std::vector<int32_t>{first, other}));
    EXPECT_EQ(Audit(), "info:Interface order " + std::to_string(second) + " removed by user admin.\n");
}

TEST_F(TGUIDataOrdersTest, OrderListAndTheLastFinishedOrder)
{
    Json::Value list = fixture.Call("GET", "interface/orders/");
    // With three stored orders the total is 2, the number of heads.
    EXPECT_EQ(list["total"].asInt(), 2);
    EXPECT_FALSE(list.isMember("last"));
    EXPECT_TRUE(fixture.Call("POST", "internal/messages/", R"({"deleteAll":true})")["success"].asBool());
    EXPECT_TRUE(Heads().empty());
    EXPECT_EQ(Audit(), "info:All interface orders removed by user admin.\n");
    // The order is added and deleted straight away, so the queue is empty and the list reports its
    // Ref as "last".
    const int32_t last = Add(6);
    messages->Delete(last, 1);
    list = fixture.Call("GET", "interface/orders/");
    EXPECT_EQ(list["total"].asInt(), 0);
    EXPECT_EQ(list["last"].asInt(), last);
}

} // namespace

namespace {

// Without a dispatcher the orders are rows only; the removal and its audit row still go together.
TEST(TGUIDataOrdersWithoutQueueTest, RemovalAndAuditRowStoreTogether)
{
    // The fixture has only 'Messages' and no queue is attached to the instance.
    TDataFixture fixture({"Messages"});
    fixture.Exec("INSERT INTO 'Messages' (Ref,Client,MessageID,Automate,AutomateClass,QueueClient,TimeStamp,"
                 "ExecuteTime) VALUES (8,1,3,5,1,0,'x',0),(9,1,3,5,1,0,'x',0);");
    // No error table: the audit row cannot be stored, so nothing is removed.
    Json::Value answer = fixture.Call("DELETE", "internal/messages/8");
    // 1003 is the same event the refused orders get above; both rows stay.
    EXPECT_EQ(answer["event"].asInt(), 1003);
    EXPECT_EQ(fixture.Sql("SELECT group_concat(Ref) FROM 'Messages';"), "8,9\n");

    fixture.Exec("CREATE TABLE 'Interface.Error' (Level TEXT NOT NULL, Message TEXT NOT NULL, TimeStamp TEXT);");
    // One audit row names both refs, joined as "8, 9".
    answer = fixture.Call("POST", "internal/messages/", R"({"delete":[8,9]})");
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(fixture.Sql("SELECT count(*) FROM 'Messages';"), "0\n");
    EXPECT_EQ(fixture.Sql("SELECT Message FROM 'Interface.Error';"), "Interface order 8, 9 removed by user admin.\n");
}

} // namespace
