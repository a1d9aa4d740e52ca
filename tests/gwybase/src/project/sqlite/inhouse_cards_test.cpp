/*
 * Tests the card and invoice methods of TSQLInhouseState against a schema database fixture,
 * reading results back through raw SQL. The fixture binds `inhouse` to the database's state
 * object. Its helpers run checked SQL, render the card table or a returned card list as '|'-joined
 * text, insert guest rows and build invoice lines. The cases cover several behaviours: card
 * de-duplication, deletion that hands back the removed cards, identifier search modes, and room
 * deletion limited to guests in house. They also cover invoice tables that appear only with the
 * first accepted line, date ordering, concurrent writers, and neutral results without a
 * connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLInhouseCardsTest : public testing::Test {
protected:
    TSchemaDatabase db;
    // Declared after `db`, so `db` is already constructed when this reference is bound; members
    // initialise in declaration order.
    TSQLInhouseState& inhouse = *db.Inhouse;

    // ASSERT inside a void helper ends only this helper, not the calling test; the failing SQL is
    // streamed as the message.
    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
    std::string Cards()
    {
        // Each row becomes Client:ResNo:CardIdentifier:CardSequence:Reference, joined in rowid
        // (insertion) order. For example, two cards read as "1:10:A:0:0|2:10:D:0:0".
        return db.Value("SELECT group_concat(v,'|') FROM (SELECT Client||':'||ResNo||':'||CardIdentifier||':'||"
                        "CardSequence||':'||Reference AS v FROM 'Guests.Cards' ORDER BY rowid);");
    }
    // Only Client, ResNo and identifier are rendered, so comparisons ignore sequence and
    // reference.
    static std::string Joined(const std::vector<TGuestCard>& cards)
    {
        std::string text;
        for (const TGuestCard& card : cards)
            text += (text.empty() ? "" : "|") + std::to_string(card.Client) + ":" + std::to_string(card.ResNo) + ":" +
                    card.CardIdentifier;
        return text;
    }
    // Master 0, Sequence 1 and Caller 0 are fixed; a nonzero checkOut marks a guest that
    // DeleteRoomCards skips, as guest 12 below shows.
    void Guest(uint32_t resNo, int32_t client, const std::string& room, int checkOut)
    {
        Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller) VALUES(" +
             std::to_string(resNo) + "," + std::to_string(client) + ",'" + room + "'," + std::to_string(checkOut) +
             ",0,1,0);");
    }
    // Client 1, ResNo 10, Type 3, MainGroup 4 and Payment true are shared by every line; callers
    // override fields afterwards. TDecimal(12.5, 2) is stored as "12,50".
    static TInvoiceLine Line(const std::string& date, const std::string& text, double amount, uint32_t places)
    {
        TInvoiceLine line;
        line.Client = 1;
        line.ResNo = 10;
        line.Type = 3;
        line.MainGroup = 4;
        line.Payment = true;
        // EXPECT rather than ASSERT, so a bad date is reported and the line is still returned.
        EXPECT_TRUE(line.Date.Parse(date, "YYYY.MM.DD hh:mm")) << date;
        line.Text = text;
        line.Currency = "EUR";
        line.Amount = TDecimal(amount, places);
        return line;
    }
};

} // namespace

TEST_F(TSQLInhouseCardsTest, AddCardStoresEachDistinctRowOnce)
{
    inhouse.AddCard(TGuestCard{1, 10, "It's-1"}, 0, 0);
    // An identical card with identical extra arguments adds no row.
    inhouse.AddCard(TGuestCard{1, 10, "It's-1"}, 0, 0);
    EXPECT_EQ(Cards(), "1:10:It's-1:0:0");
    // The third argument lands in CardSequence and the second in Reference, so each of these two
    // calls makes a new row.
    inhouse.AddCard(TGuestCard{1, 10, "It's-1"}, 0, 1);
    inhouse.AddCard(TGuestCard{1, 10, "It's-1"}, 2, 0);
    // Nothing is refused; a client taken from the record is written unsigned.
    inhouse.AddCard(TGuestCard{0, 0, ""}, 0, 0);
    inhouse.AddCard(TGuestCard{-1, 10, "x"}, 0, 0);
    EXPECT_EQ(Cards(), "1:10:It's-1:0:0|1:10:It's-1:1:0|1:10:It's-1:0:2|0:0::0:0|4294967295:10:x:0:0");
}

TEST_F(TSQLInhouseCardsTest, DeleteCardsHandsBackTheRemovedCards)
{
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,10,'A',0,0);INSERT INTO 'Guests.Cards' VALUES(1,10,'B',1,0);"
         "INSERT INTO 'Guests.Cards' VALUES(1,11,'C',0,0);INSERT INTO 'Guests.Cards' VALUES(2,10,'D',0,0);");
    // The list starts with one default element, so the result shows DeleteCards replaces the
    // contents rather than appending.
    std::vector<TGuestCard> list(1);
    ASSERT_TRUE(inhouse.DeleteCards(1, 10, list));
    EXPECT_EQ(Joined(list), "1:10:A|1:10:B");
    EXPECT_EQ(Cards(), "1:11:C:0:0|2:10:D:0:0");
    // Nothing left to delete gives false and an emptied list.
    EXPECT_FALSE(inhouse.DeleteCards(1, 10, list));
    EXPECT_TRUE(list.empty());
    // Refused arguments leave the caller's list as it was.
    list.resize(2);
    EXPECT_FALSE(inhouse.DeleteCards(0, 11, list));
    EXPECT_FALSE(inhouse.DeleteCards(1, 0, list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(db.Count("Guests.Cards"), 2);
}

TEST_F(TSQLInhouseCardsTest, RefusedDeleteHandsBackNoCards)
{
    Guest(10, 1, "101", 0);
    // The trigger aborts every DELETE on the card table, so both delete methods fail while the row
    // stays.
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,10,'A',0,0);"
         "CREATE TRIGGER 'cards.keep' BEFORE DELETE ON 'Guests.Cards' BEGIN SELECT RAISE(ABORT,'kept'); END;");
    // The cards stay in the table, so none is reported as removed.
    std::vector<TGuestCard> list(1);
    EXPECT_FALSE(inhouse.DeleteCards(1, 10, list));
    EXPECT_TRUE(list.empty());
    list.resize(1);
    EXPECT_FALSE(inhouse.DeleteRoomCards(1, "101", list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Cards(), "1:10:A:0:0");

    // With the trigger gone the same call succeeds, so the earlier refusal came from the failed
    // DELETE alone.
    Exec("DROP TRIGGER 'cards.keep';");
    ASSERT_TRUE(inhouse.DeleteCards(1, 10, list));
    EXPECT_EQ(Joined(list), "1:10:A");
}

TEST_F(TSQLInhouseCardsTest, FindCardsByIdentifier)
{
    // The rows (0,13) and (1,0) also carry '1234' but appear in no expected result, so cards with
    // Client 0 or ResNo 0 are never found.
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,10,'1234',0,0);INSERT INTO 'Guests.Cards' VALUES(1,11,'x4321y',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(2,12,'91234',0,0);INSERT INTO 'Guests.Cards' VALUES(0,13,'1234',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(1,0,'1234',0,0);INSERT INTO 'Guests.Cards' VALUES(1,14,'O''Hara',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(1,15,'7',0,0);");
    struct TCase {
        const char* identifier;
        bool contains;
        bool reversed;
        const char* expected;
    };
    // Exact match finds only '1234'. Contains adds '91234', and reversed also matches 'x4321y',
    // which contains "4321". Exact reversed "4321" finds '1234'. The palindrome "7" is listed
    // once. The quoted string matches nothing. The empty identifier returns every card with
    // nonzero Client and ResNo.
    const TCase cases[] = {
        {"1234", false, false, "1:10:1234"},
        {"1234", true, false, "1:10:1234|2:12:91234"},
        {"1234", true, true, "1:10:1234|1:11:x4321y|2:12:91234"},
        {"4321", false, true, "1:10:1234"},
        {"7", false, true, "1:15:7"},
        {"O'Hara", false, false, "1:14:O'Hara"},
        {"' OR '1'='1", true, true, ""},
        {"", false, false, "1:10:1234|1:11:x4321y|2:12:91234|1:14:O'Hara|1:15:7"},
    };
    for (const TCase& c : cases) {
        std::vector<TGuestCard> list(3);
        // The result is true exactly when the expected text is non-empty; the three preset
        // elements must be replaced.
        EXPECT_EQ(inhouse.FindCards(list, c.identifier, c.contains, c.reversed), *c.expected != 0) << c.identifier;
        EXPECT_EQ(Joined(list), c.expected) << c.identifier;
    }
}

TEST_F(TSQLInhouseCardsTest, DeleteRoomCardsOfTheGuestsInHouse)
{
    // Only 10 and 11 are in house in room 101 for client 1. 12 has checked out, 13 is in room 102,
    // and 14 belongs to client 2.
    Guest(10, 1, "101", 0);
    Guest(11, 1, "101", 0);
    Guest(12, 1, "101", 1);
    Guest(13, 1, "102", 0);
    Guest(14, 2, "101", 0);
    Exec("INSERT INTO 'Guests.Cards' VALUES(1,11,'B',0,0);INSERT INTO 'Guests.Cards' VALUES(1,10,'A',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(1,12,'C',0,0);INSERT INTO 'Guests.Cards' VALUES(1,13,'D',0,0);"
         "INSERT INTO 'Guests.Cards' VALUES(2,14,'E',0,0);INSERT INTO 'Guests.Cards' VALUES(1,10,'F',0,0);");
    std::vector<TGuestCard> list;
    ASSERT_TRUE(inhouse.DeleteRoomCards(1, "101", list));
    // ResNo 10's cards come before 11's although B was inserted first.
    EXPECT_EQ(Joined(list), "1:10:A|1:10:F|1:11:B");
    EXPECT_EQ(Cards(), "1:12:C:0:0|1:13:D:0:0|2:14:E:0:0");
    EXPECT_FALSE(inhouse.DeleteRoomCards(1, "101", list));
    EXPECT_TRUE(list.empty());
    list.resize(1);
    // Client 0 or an empty room is refused and the list keeps its one element.
    EXPECT_FALSE(inhouse.DeleteRoomCards(0, "101", list));
    EXPECT_FALSE(inhouse.DeleteRoomCards(1, "", list));
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(TSQLInhouseCardsTest, InvoiceTableMadeByTheFirstLine)
{
    ASSERT_FALSE(db.Connection().ExistTable("Guests.Invoice"));
    std::vector<TInvoiceLine> list(1);
    // Deleting and reading before any line exists neither fails nor creates the table.
    inhouse.DeleteInvoice(1, 10);
    EXPECT_FALSE(inhouse.GetInvoice(1, 10, list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(db.Connection().ExistTable("Guests.Invoice"));
    // A line with ResNo 0 is refused before the table is made.
    TInvoiceLine refused = Line("2018.12.28 14:05", "x", 1, 0);
    refused.ResNo = 0;
    inhouse.AddInvoiceLine(refused);
    EXPECT_FALSE(db.Connection().ExistTable("Guests.Invoice"));

    inhouse.AddInvoiceLine(Line("2018.12.28 14:05", "Bar's bill", 12.5, 2));
    ASSERT_TRUE(db.Connection().ExistTable("Guests.Invoice"));
    // The amount is stored with a comma and two places, and Payment as 1.
    EXPECT_EQ(db.Value("SELECT Client||'|'||ResNo||'|'||Date||'|'||Text||'|'||Amount||'|'||Currency||'|'||Type||'|'||"
                       "MainGroup||'|'||Payment FROM 'Guests.Invoice';"),
              "1|10|2018.12.28 14:05|Bar's bill|12,50|EUR|3|4|1");
}

TEST_F(TSQLInhouseCardsTest, InvoiceLinesComeBackInDateOrder)
{
    // Added first, yet read back last, so GetInvoice orders by Date rather than insertion.
    TInvoiceLine late = Line("2019.01.02 08:00", "late", -3, 0);
    late.Payment = false;
    late.Currency = "O'C";
    inhouse.AddInvoiceLine(late);
    inhouse.AddInvoiceLine(Line("2018.12.28 14:05", "early", 12.5, 2));
    // Unlike cards, identical invoice lines are both kept, giving three lines for ResNo 10.
    inhouse.AddInvoiceLine(Line("2018.12.28 14:05", "early", 12.5, 2));
    TInvoiceLine other = Line("2018.01.01 00:00", "other", 1, 0);
    other.ResNo = 11;
    inhouse.AddInvoiceLine(other);

    std::vector<TInvoiceLine> list;
    ASSERT_TRUE(inhouse.GetInvoice(1, 10, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Text, "early");
    EXPECT_EQ(list[0].Date.Format("%Y.%m.%d %H:%M"), "2018.12.28 14:05");
    EXPECT_DOUBLE_EQ(list[0].Amount.value, 12.5);
    EXPECT_EQ(list[0].Amount.places, 2u);
    EXPECT_EQ(list[0].Client, 1);
    EXPECT_EQ(list[0].ResNo, 10u);
    EXPECT_EQ(list[0].Type, 3u);
    EXPECT_EQ(list[0].MainGroup, 4u);
    EXPECT_TRUE(list[0].Payment);
    EXPECT_EQ(list[2].Text, "late");
    EXPECT_EQ(list[2].Currency, "O'C");
    EXPECT_DOUBLE_EQ(list[2].Amount.value, -3);
    EXPECT_FALSE(list[2].Payment);

    // Only ResNo 10's lines go; ResNo 11 still reads back, while Client 0 is refused.
    inhouse.DeleteInvoice(1, 10);
    EXPECT_FALSE(inhouse.GetInvoice(1, 10, list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(inhouse.GetInvoice(1, 11, list));
    EXPECT_FALSE(inhouse.GetInvoice(0, 11, list));
}

TEST_F(TSQLInhouseCardsTest, ConcurrentFirstLinesAndCards)
{
    std::vector<std::thread> threads;
    // Four threads race to add the first invoice line, which creates the table, and to add cards
    // with sequences 0 to 9.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                inhouse.AddInvoiceLine(Line("2018.12.28 14:05", "line", i, 0));
                inhouse.AddCard(TGuestCard{1, 10, "CARD"}, 0, static_cast<uint32_t>(i));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // All 40 lines survive the concurrent table creation. The cards collapse to 10 because each
    // sequence repeats across threads.
    EXPECT_EQ(db.Count("Guests.Invoice"), 40);
    EXPECT_EQ(db.Count("Guests.Cards"), 10);
}

TEST(TSQLInhouseCardsNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // Built on a file that is never connected; every call below must give a neutral result.
    TSQLInhouseState inhouse(&master, nullptr);
    // There is nothing to observe here beyond the call completing.
    inhouse.AddCard(TGuestCard{1, 10, "A"}, 0, 0);
    // Deleting leaves the caller's list alone; the searches empty theirs first.
    std::vector<TGuestCard> cards(1);
    EXPECT_FALSE(inhouse.DeleteCards(1, 10, cards));
    EXPECT_FALSE(inhouse.DeleteRoomCards(1, "101", cards));
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_FALSE(inhouse.FindCards(cards, "A", false, false));
    EXPECT_TRUE(cards.empty());
    TInvoiceLine line;
    line.Client = 1;
    line.ResNo = 10;
    // Neither call can fail visibly; GetInvoice then reports false and clears the list.
    inhouse.AddInvoiceLine(line);
    inhouse.DeleteInvoice(1, 10);
    std::vector<TInvoiceLine> lines(1);
    EXPECT_FALSE(inhouse.GetInvoice(1, 10, lines));
    EXPECT_TRUE(lines.empty());
}
