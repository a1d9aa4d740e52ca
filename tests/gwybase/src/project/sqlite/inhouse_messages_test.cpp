/*
 * Exercises the guest-message methods of TSQLInhouseState on a TSchemaDatabase. Each test fills
 * 'Guests.Messages' either through AddGuestMessage or with raw INSERTs via Row. It then checks the
 * store's readers, or reads the table directly through db.Value. Numbers flattens every row to
 * Client:ResNo:Number:SentRead in rowid order, so the effect of a flag or delete call is one
 * string comparison. The last test builds the store on a master without a connection and expects
 * false, empty or untouched outputs from every method.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

// Builds a message with only Number, Text and Hash set. The default hash 0 is the value that
// GetGuestMessages replaces with a hash of the text.
TGuestMessage Message(uint32_t number, const std::string& text, uint32_t hash = 0)
{
    TGuestMessage message;
    message.Number = number;
    message.Text = text;
    message.Hash = hash;
    return message;
}

class TSQLInhouseMessagesTest : public testing::Test {
protected:
    TSchemaDatabase db;
    // Bound to the database's store, so db must stay declared above it: members initialise in
    // declaration order.
    TSQLInhouseState& inhouse = *db.Inhouse;

    // An ASSERT in a void helper returns only from the helper, yet it still fails the test; the
    // SQL is printed with the failure.
    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
    // Client, ResNo, Number, Sent, Read, Text, Hash, TimeStamp as SQL texts.
    void Row(const std::string& values) { Exec("INSERT INTO 'Guests.Messages' VALUES(" + values + ");"); }
    // The default "1" selects every row. Sent and Read are joined without a separator, so
    // "1:10:1:01" is client 1, reservation 10, number 1, not sent, read.
    std::string Numbers(const std::string& where = "1")
    {
        return db.Value("SELECT group_concat(v,'|') FROM (SELECT Client||':'||ResNo||':'||Number||':'||Sent||Read AS v "
                        "FROM 'Guests.Messages' WHERE " +
                        where + " ORDER BY rowid);");
    }
};

} // namespace

TEST_F(TSQLInhouseMessagesTest, AddGuestMessageStoresTextHashAndStamp)
{
    const xtime before(true);
    // A number and a hash above 2147483647 check that both are stored as unsigned 32-bit values
    // rather than as negatives.
    inhouse.AddGuestMessage(1, 10, Message(4000000000u, "Don't forget", 3000000000u));
    const xtime after(true);
    EXPECT_EQ(db.Value("SELECT Client||','||ResNo||','||Number||','||Sent||','||Read||','||Text||','||Hash "
                       "FROM 'Guests.Messages';"),
              "1,10,4000000000,0,0,Don't forget,3000000000");
    const std::string stamp = db.Value("SELECT TimeStamp FROM 'Guests.Messages';");
    // A stamp in the pattern "yyyy.MM.dd hh:mm:ss" has 19 characters, with the dot at index 4 and
    // the colons at 13 and 16.
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    EXPECT_EQ(stamp[4], '.');
    EXPECT_EQ(stamp[13], ':');
    EXPECT_EQ(stamp[16], ':');
    xtime stored;
    ASSERT_TRUE(stored.ParsePattern(stamp, "yyyy.MM.dd hh:mm:ss"));
    // One second of slack is allowed: the stored stamp keeps whole seconds only, so it may lie
    // just before the value taken as before.
    EXPECT_GE(stored.value, before.value - xtime::OneSecond);
    EXPECT_LE(stored.value, after.value);

    // The same message again is a second row; refused arguments store nothing.
    inhouse.AddGuestMessage(1, 10, Message(4000000000u, "Don't forget", 3000000000u));
    // Each of these is refused and stores nothing: empty text, number 0, client 0, reservation 0.
    // Only the repeat above adds a row.
    inhouse.AddGuestMessage(1, 10, Message(5, ""));
    inhouse.AddGuestMessage(1, 10, Message(0, "text"));
    inhouse.AddGuestMessage(0, 10, Message(5, "text"));
    inhouse.AddGuestMessage(1, 0, Message(5, "text"));
    EXPECT_EQ(db.Count("Guests.Messages"), 2);
}

TEST_F(TSQLInhouseMessagesTest, GetGuestMessagesReadsRowsByNumber)
{
    // Rows are inserted out of number order, with stamps that are set, empty, NULL and date-only.
    // Reservation 11 and client 2 must not show up in the first read.
    Row("1,10,3,1,0,'hello',0,'2018.12.28 14:05:33'");
    Row("1,10,1,0,0,'It''s one',7,''");
    Row("1,10,2,0,1,'two',8,NULL");
    Row("1,10,4000000000,0,0,'big',4294967295,'2018.12.28'");
    Row("1,11,5,0,0,'hello',0,''");
    Row("2,10,6,0,0,'other client',0,''");

    // Two stale entries: the call replaces the list's content instead of appending to it.
    std::vector<TGuestMessage> list(2);
    const xtime before(true);
    ASSERT_TRUE(inhouse.GetGuestMessages(1, 10, list, false, false, false));
    const xtime after(true);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Number, 1u);
    EXPECT_EQ(list[0].Text, "It's one");
    EXPECT_EQ(list[0].Hash, 7u);
    EXPECT_EQ(list[0].Client, 1);
    EXPECT_EQ(list[0].ResNo, 10u);
    // First row without a stamp: the time of the call; later rows keep the one before.
    EXPECT_GE(list[0].TimeStamp.value, before.value);
    EXPECT_LE(list[0].TimeStamp.value, after.value);
    EXPECT_EQ(list[1].TimeStamp.value, list[0].TimeStamp.value);
    EXPECT_TRUE(list[1].Read);
    EXPECT_FALSE(list[1].Sent);
    EXPECT_EQ(list[2].Number, 3u);
    EXPECT_TRUE(list[2].Sent);
    EXPECT_EQ(list[2].TimeStamp.Format("%Y.%m.%d %H:%M:%S"), "2018.12.28 14:05:33");
    // Hash 0 with a text: MurmurHash3 x86_32 of the text, seed 0 (known value of "hello").
    EXPECT_EQ(list[2].Hash, 613153351u);
    EXPECT_EQ(list[3].Number, 4000000000u);
    EXPECT_EQ(list[3].Hash, 4294967295u);
    // The date-only stamp is expected to count as no stamp, so this row takes the stamp of the row
    // before.
    EXPECT_EQ(list[3].TimeStamp.value, list[2].TimeStamp.value);

    // With the first two flags set, only rows with Sent=0 and Read=0 remain (numbers 1 and
    // 4000000000). With only the second flag set, the three unread rows remain.
    ASSERT_TRUE(inhouse.GetGuestMessages(1, 10, list, true, true, false));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Number, 1u);
    EXPECT_EQ(list[1].Number, 4000000000u);
    ASSERT_TRUE(inhouse.GetGuestMessages(1, 10, list, false, true, false));
    EXPECT_EQ(list.size(), 3u);

    // Numbers only: no text, the stored hash, one time for all.
    ASSERT_TRUE(inhouse.GetGuestMessages(1, 11, list, false, false, true));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].Text.empty());
    EXPECT_EQ(list[0].Hash, 0u);
    ASSERT_TRUE(inhouse.GetGuestMessages(1, 11, list, false, false, false));
    EXPECT_EQ(list[0].Hash, 613153351u);

    // An unknown reservation, client 0 and reservation 0 all give false and an emptied list.
    for (const auto& [client, resNo] : {std::pair<int32_t, uint32_t>{1, 12}, {0, 10}, {1, 0}}) {
        list.resize(1);
        EXPECT_FALSE(inhouse.GetGuestMessages(client, resNo, list, false, false, false));
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(TSQLInhouseMessagesTest, FlagsAndDeletesByNumberOrReservation)
{
    Row("1,10,1,1,1,'a',0,''");
    Row("1,11,1,1,0,'b',0,''");
    Row("1,10,2,1,0,'c',0,''");
    Row("2,10,1,0,0,'d',0,''");
    Row("1,12,0,0,0,'e',0,''");

    // Only the sent flags of client 1, reservation 10 are cleared: "1:10:1:11" becomes "01" and
    // "1:10:2:10" becomes "00", while the other rows keep theirs.
    inhouse.ResetMessagesSent(1, 10);
    EXPECT_EQ(Numbers(), "1:10:1:01|1:11:1:10|1:10:2:00|2:10:1:00|1:12:0:00");
    // By number: every reservation of the client.
    inhouse.SetMessageSent(1, 1);
    inhouse.SetMessageRead(1, 1);
    EXPECT_EQ(Numbers(), "1:10:1:11|1:11:1:11|1:10:2:00|2:10:1:00|1:12:0:00");
    // A zero client or a zero number makes each of these three calls change nothing.
    inhouse.SetMessageSent(0, 2);
    inhouse.SetMessageRead(1, 0);
    inhouse.ResetMessagesSent(1, 0);
    EXPECT_EQ(Numbers(), "1:10:1:11|1:11:1:11|1:10:2:00|2:10:1:00|1:12:0:00");

    // Removes only the read rows of that reservation; the read row of reservation 11 stays.
    inhouse.DeleteReadMessages(1, 10);
    EXPECT_EQ(Numbers(), "1:11:1:11|1:10:2:00|2:10:1:00|1:12:0:00");
    // Message number 0 is allowed here.
    inhouse.DeleteGuestMessage(1, 0);
    EXPECT_EQ(Numbers(), "1:11:1:11|1:10:2:00|2:10:1:00");
    inhouse.DeleteGuestMessage(0, 2);
    // Deletes number 1 in reservation 11, the only remaining row with that number; the client 0
    // call above changed nothing.
    inhouse.DeleteGuestMessage(1, 1);
    EXPECT_EQ(Numbers(), "1:10:2:00|2:10:1:00");
}

TEST_F(TSQLInhouseMessagesTest, UnreadMessageText)
{
    Row("1,10,1,0,0,'Don''t forget',0,''");
    Row("1,10,2,0,1,'read',0,''");
    xstring text = "old";
    // The text is overwritten on success. A read message (number 2) and an unknown number (3) both
    // give true with empty text.
    EXPECT_TRUE(inhouse.GetUnreadMessageText(1, 1, text));
    EXPECT_EQ(text, "Don't forget");
    EXPECT_TRUE(inhouse.GetUnreadMessageText(1, 2, text));
    EXPECT_EQ(text, "");
    text = "old";
    EXPECT_TRUE(inhouse.GetUnreadMessageText(1, 3, text));
    EXPECT_EQ(text, "");
    text = "old";
    // The argument guards return false before touching the text, unlike the failed query below,
    // which empties it.
    EXPECT_FALSE(inhouse.GetUnreadMessageText(0, 1, text));
    EXPECT_FALSE(inhouse.GetUnreadMessageText(1, 0, text));
    EXPECT_EQ(text, "old");

    // A refused query is no answer: false, not an empty message.
    Exec("DROP TABLE 'Guests.Messages';");
    EXPECT_FALSE(inhouse.GetUnreadMessageText(1, 1, text));
    EXPECT_EQ(text, "");
}

TEST_F(TSQLInhouseMessagesTest, MessageReservationsBySearchAndNumber)
{
    Row("2,120,12,0,0,'a',0,''");
    Row("1,500,120,0,0,'b',0,''");
    Row("1,501,312,0,0,'c',0,''");
    Row("1,500,13,0,0,'d',0,''");
    Row("3,500,120,0,0,'e',0,''");

    std::vector<TReservation> list(4);
    // "12" finds the numbers 12, 312 and both rows with 120, but not 13. The test expects client 1
    // first and clients 2 and 3 last.
    ASSERT_TRUE(inhouse.FindMessageReservations("12", "", list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Client, 1);
    EXPECT_EQ(list[2].Client, 2);
    EXPECT_EQ(list[2].ResNo, 120u);
    EXPECT_EQ(list[3].Client, 3);
    EXPECT_EQ(list[3].State, -1);

    // The second text narrows the result to reservations 500 and 501, dropping reservation 120 of
    // client 2.
    ASSERT_TRUE(inhouse.FindMessageReservations("12", "50", list));
    EXPECT_EQ(list.size(), 3u);
    // A quoted text matches nothing, so the call gives false and empties the list. An empty first
    // text is refused in the same way.
    EXPECT_FALSE(inhouse.FindMessageReservations("' OR '1'='1", "", list));
    EXPECT_TRUE(list.empty());
    list.resize(1);
    EXPECT_FALSE(inhouse.FindMessageReservations("", "500", list));
    EXPECT_TRUE(list.empty());

    // Matches the number exactly: 120 gives clients 1 and 3 with reservation 500, while 12 and 312
    // are left out.
    ASSERT_TRUE(inhouse.GetMessageReservations(120, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Client, 1);
    EXPECT_EQ(list[0].ResNo, 500u);
    EXPECT_EQ(list[1].Client, 3);
    // Number 0 and a number without rows both give false and an empty list.
    EXPECT_FALSE(inhouse.GetMessageReservations(0, list));
    EXPECT_TRUE(list.empty());
    list.resize(1);
    EXPECT_FALSE(inhouse.GetMessageReservations(99, list));
    EXPECT_TRUE(list.empty());
}

TEST(TSQLInhouseMessagesNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // No connection is open on this master, so each method must fall back to its neutral result.
    TSQLInhouseState inhouse(&master, nullptr);
    inhouse.AddGuestMessage(1, 10, Message(1, "text"));
    // Lists are emptied before the connection is tested.
    std::vector<TGuestMessage> messages(1);
    EXPECT_FALSE(inhouse.GetGuestMessages(1, 10, messages, false, false, false));
    EXPECT_TRUE(messages.empty());
    std::vector<TReservation> reservations(1);
    EXPECT_FALSE(inhouse.FindMessageReservations("1", "", reservations));
    EXPECT_TRUE(reservations.empty());
    reservations.resize(1);
    EXPECT_FALSE(inhouse.GetMessageReservations(1, reservations));
    EXPECT_TRUE(reservations.empty());
    xstring text = "kept";
    // Unlike the list readers, the text keeps its value here.
    EXPECT_FALSE(inhouse.GetUnreadMessageText(1, 1, text));
    EXPECT_EQ(text, "kept");
    inhouse.ResetMessagesSent(1, 10);
    inhouse.SetMessageSent(1, 1);
    inhouse.SetMessageRead(1, 1);
    inhouse.DeleteReadMessages(1, 10);
    inhouse.DeleteGuestMessage(1, 1);
}
