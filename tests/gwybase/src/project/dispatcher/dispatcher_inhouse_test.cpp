// Check-in, moves and check-out pushed by the PMS become the orders the devices
// need, with the right kind of change and flags.
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"

#include "project/automate/reservation.h"
#include "project/dispatcher/room_ref.h"

namespace {

using TInhouseChangeTest = TDispatcherStateTest;

TEST_F(TInhouseChangeTest, FirstCheckInThenSameRoomAgain)
{
    // The check-in queues one message-13 order for automate 3.1 and client 1; UA 0 marks a first
    // check-in, and the room's CheckIn column becomes 1.
    ASSERT_TRUE(CheckIn(1001, "101"));
    std::vector<TOrderRow> rows = Orders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 13);
    EXPECT_EQ(rows[0].Automate, 3);
    EXPECT_EQ(rows[0].AutomateClass, 1);
    EXPECT_EQ(rows[0].Client, 1);
    EXPECT_EQ(rows[0].ResNo, 1001);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "0");
    EXPECT_EQ(Key(rows[0].Command, "RM"), "101");
    EXPECT_EQ(rows[0].Flags, "");
    EXPECT_EQ(db.Value("SELECT CheckIn FROM 'Rooms' WHERE RoomName='101';"), "1");

    // A second check-in of the same reservation into the same room queues another order, now with
    // UA 2.
    ASSERT_TRUE(CheckIn(1001, "101"));
    rows = Orders();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Key(rows[1].Command, "UA"), "2");
}

TEST_F(TInhouseChangeTest, RoomMoveWithAndWithoutMovesAllowed)
{
    // movesAllowed is written to the MovesAllowed setting; roomAndKind lists the RM and UA
    // expected in each new order, in order.
    struct TCase {
        bool movesAllowed;
        std::vector<std::pair<std::string, std::string>> roomAndKind;
    };
    // Without moves a change of room gives a check-out of 101 (UA 1, as at the check-outs below)
    // and a fresh check-in to 102 (UA 0); with moves it gives one order for 102 with UA 3.
    const TCase cases[] = {
        {false, {{"101", "1"}, {"102", "0"}}},
        {true, {{"102", "3"}}},
    };
    // Each case takes a new reservation, 2001 then 2002.
    uint32_t resNo = 2000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.movesAllowed);
        db.Config->SetValue("Config", "MovesAllowed", c.movesAllowed ? "1" : "0");
        ++resNo;
        ASSERT_TRUE(CheckIn(resNo, "101"));
        // Orders queued so far; OrdersFrom(before) returns only the rows the move added.
        const size_t before = Orders().size();
        ASSERT_TRUE(CheckIn(resNo, "102"));
        const std::vector<TOrderRow> rows = OrdersFrom(before);
        // Sizes must match before the loop indexes roomAndKind by the row index.
        ASSERT_EQ(rows.size(), c.roomAndKind.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].MessageID, 13);
            EXPECT_EQ(rows[i].ResNo, resNo);
            EXPECT_EQ(Key(rows[i].Command, "RM"), c.roomAndKind[i].first);
            EXPECT_EQ(Key(rows[i].Command, "UA"), c.roomAndKind[i].second) << rows[i].Command;
        }
        // Leave the room empty for the next case.
        ASSERT_TRUE(CheckOut(resNo));
    }
}

TEST_F(TInhouseChangeTest, MasterCheckOutAnnouncesTheRemainingGuest)
{
    // Clears the stored flags of every guest before the two check-ins.
    Exec("UPDATE 'Guests' SET Flags=NULL;");
    ASSERT_TRUE(CheckIn(3001, "201"));
    ASSERT_TRUE(CheckIn(3002, "201"));
    // 3001 came into room 201 first, then 3002 into the same room.
    const size_t before = Orders().size();
    // The leaving master has no stored flags: the new master is announced all the same.
    Exec("UPDATE 'Guests' SET Flags=NULL WHERE ResNo=3001;");
    // The state given at check-out comes back as RS in the leaving guest's order.
    ASSERT_TRUE(CheckOut(3001, "<State>4</State>"));
    const std::vector<TOrderRow> rows = OrdersFrom(before);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ResNo, 3001);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "1");
    EXPECT_EQ(Key(rows[0].Command, "RS"), "4");
    // The second order announces 3002 in the same room with UA 2, IM 1 and NM 1.
    EXPECT_EQ(rows[1].MessageID, 13);
    EXPECT_EQ(rows[1].ResNo, 3002);
    EXPECT_EQ(Key(rows[1].Command, "UA"), "2");
    EXPECT_EQ(Key(rows[1].Command, "IM"), "1");
    EXPECT_EQ(Key(rows[1].Command, "NM"), "1");
    EXPECT_EQ(Key(rows[1].Command, "RM"), "201");
    // The room still has a guest.
    EXPECT_EQ(db.Value("SELECT CheckIn FROM 'Rooms' WHERE RoomName='201';"), "1");
}

TEST_F(TInhouseChangeTest, CheckOutWithoutStateSendsNoReservationState)
{
    // Checked out below with no state element.
    ASSERT_TRUE(CheckIn(3101, "202"));
    const size_t before = Orders().size();
    ASSERT_TRUE(CheckOut(3101));
    const std::vector<TOrderRow> rows = OrdersFrom(before);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "1");
    // Without a state the order has no RS element at all.
    EXPECT_EQ(rows[0].Command.find("<RS>"), std::string::npos);
    // 3101 was the room's only guest, so its CheckIn column drops to 0.
    EXPECT_EQ(db.Value("SELECT CheckIn FROM 'Rooms' WHERE RoomName='202';"), "0");
    // Not in house any more: a second check-out queues nothing.
    ASSERT_TRUE(CheckOut(3101));
    // before + 1 counts only the order of the first check-out.
    EXPECT_EQ(Orders().size(), before + 1);
}

TEST_F(TInhouseChangeTest, CheckOutDeliversEveryGuestCard)
{
    ASSERT_TRUE(CheckIn(4001, "301"));
    // Two cards for client 1 and reservation 4001.
    db.Inhouse->AddCard(TGuestCard{1, 4001, "CARD-A"}, 0, 0);
    db.Inhouse->AddCard(TGuestCard{1, 4001, "CARD-B"}, 0, 0);
    const size_t before = Orders().size();
    ASSERT_TRUE(CheckOut(4001));
    std::vector<TOrderRow> cards;
    // Only message-2 rows are card orders; the check-out also queues its own order.
    for (const TOrderRow& row : OrdersFrom(before))
        if (row.MessageID == 2)
            cards.push_back(row);
    ASSERT_EQ(cards.size(), 2u);
    std::set<std::string> identifiers;
    for (const TOrderRow& row : cards) {
        // Each card order goes to automate 10 with the check-out's room and UA 1 and one card
        // identifier as GC.
        EXPECT_EQ(row.Automate, 10);
        EXPECT_EQ(row.ResNo, 4001);
        EXPECT_EQ(Key(row.Command, "RM"), "301");
        EXPECT_EQ(Key(row.Command, "UA"), "1");
        identifiers.insert(Key(row.Command, "GC"));
    }
    // A set, as the order of the card rows is not checked.
    EXPECT_EQ(identifiers, (std::set<std::string>{"CARD-A", "CARD-B"}));
    // The check-out empties the cards table.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests.Cards';"), "0");
}

TEST_F(TInhouseChangeTest, TwoInfoElementsAreHandledInOrder)
{
    ASSERT_TRUE(CheckIn(5002, "402"));
    const size_t before = Orders().size();
    // One request with two elements: 5001 is checked into 401, then 5002, given check 0 and no
    // room, is checked out of 402 with state 2; the rows follow the order of the elements.
    ASSERT_TRUE(Dispatch("AuthorizationSwitch", Info("AuthorizationInfo", 5001, "401", 1) +
                                                    Info("AuthorizationInfo", 5002, "", 0, "<State>2</State>")));
    const std::vector<TOrderRow> rows = OrdersFrom(before);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ResNo, 5001);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "0");
    EXPECT_EQ(rows[1].ResNo, 5002);
    EXPECT_EQ(Key(rows[1].Command, "UA"), "1");
    EXPECT_EQ(Key(rows[1].Command, "RS"), "2");
}

TEST_F(TInhouseChangeTest, PreCheckInAndSkippedElements)
{
    // Pre-check-in announces whatever Check says.
    ASSERT_TRUE(Dispatch("PreAuthorizationSwitch", Info("PreAuthorizationInfo", 6001, "501", 0)));
    std::vector<TOrderRow> rows = Orders();
    ASSERT_EQ(rows.size(), 1u);
    // Even with check 0 the order has UA 0, and PC 1.
    EXPECT_EQ(Key(rows[0].Command, "PC"), "1");
    EXPECT_EQ(Key(rows[0].Command, "UA"), "0");
    // An empty room, reservation 0, client 0 and a disabled client change nothing.
    Exec("INSERT INTO 'Interface.Clients' VALUES(7,'Seven',1);");
    ASSERT_TRUE(Dispatch("AuthorizationSwitch", Info("AuthorizationInfo", 6002, "", 1) +
                                                    Info("AuthorizationInfo", 0, "502", 1) +
                                                    Info("AuthorizationInfo", 6003, "503", 1, "", 0) +
                                                    Info("AuthorizationInfo", 6004, "504", 1, "", 7)));
    // Still only the pre-check-in order.
    EXPECT_EQ(Orders().size(), 1u);
    // A body that is no SOAP is refused.
    const std::string text = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n<a><b";
    const auto broken = std::make_unique<THttpIncoming>(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(broken->Decode(true, false));
    EXPECT_FALSE(dispatcher->DispatchRequest(broken.get(), "AuthorizationSwitch"));
}

TEST_F(TInhouseChangeTest, LargeRoomTypesCountAsOne)
{
    // Elements written out in full to give the room types 7 and -2.
    ASSERT_TRUE(Dispatch("AuthorizationSwitch",
                         "<AuthorizationInfo><ResNo>7001</ResNo><GRXHotel>1</GRXHotel><RoomNo>601</RoomNo>"
                         "<RoomType>7</RoomType><Check>1</Check><StationID>5</StationID></AuthorizationInfo>"
                         "<AuthorizationInfo><ResNo>7002</ResNo><GRXHotel>1</GRXHotel><RoomNo>602</RoomNo>"
                         "<RoomType>-2</RoomType><Check>1</Check><StationID>5</StationID></AuthorizationInfo>"));
    // Type 7 is stored as 1, while -2 is kept as given.
    EXPECT_EQ(db.Value("SELECT RoomType FROM 'Rooms' WHERE RoomName='601';"), "1");
    EXPECT_EQ(db.Inhouse->GetRoomType(1, "602"), -2);
}

TEST_F(TInhouseChangeTest, NoDatabaseQueuesNoOrderForTheDevices)
{
    // A store without connection answers the check-in with -1.
    TSQLBase closed(db.Folder.File("closed.gwy"));
    TSQLInhouseState detached(&closed, nullptr);
    // The dispatcher now works on the detached state for the announcement below.
    instance.Inhouse = &detached;
    dispatcher->AnnounceGuest(false, 5, TReservation(8001, 1, 0), TRoomRef{1, "701"}, 0);
    EXPECT_TRUE(Orders().empty());
    // The failure is only logged, and no order is queued.
    EXPECT_FALSE(instance.Matching("check-in of reservation: 8001 .*failed").empty());
}

} // namespace

namespace {

class TChangeGuestTest : public TDispatcherStateTest {
protected:
    // Returns only the orders ChangeGuest queued, from the count taken before the call.
    std::vector<TOrderRow> Change(uint32_t resNo, const std::string& room, const std::string& flags)
    {
        const size_t before = Orders().size();
        TFlagsXml newFlags(flags);
        dispatcher->ChangeGuest(false, 5, TReservation(resNo, 1, 0), TRoomRef{1, room}, 0, newFlags);
        return OrdersFrom(before);
    }
};

TEST_F(TChangeGuestTest, ChangesCarryTheChangedFlagsOrOnlyAskForTheWakeup)
{
    // With ReportChanges 1 a change of flags lists the changed names as CG.
    db.Config->SetValue("Config", "ReportChanges", "1");
    std::vector<TOrderRow> rows = Change(1501, "101", "<Flags><AD>1</AD><LN>Smith</LN></Flags>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 13);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "0");
    // The first change for 1501 is a new guest: UA 0 and no CG, and the Flags column carries the
    // flags sent plus the room as RM.
    EXPECT_EQ(rows[0].Command.find("<CG>"), std::string::npos);
    EXPECT_EQ(Key(rows[0].Flags, "LN"), "Smith");
    EXPECT_EQ(Key(rows[0].Flags, "RM"), "101");

    // Nothing changed: only the guest's wake-up is asked for.
    rows = Change(1501, "101", "<Flags><AD>1</AD><LN>Smith</LN></Flags>");
    ASSERT_EQ(rows.size(), 1u);
    // Unchanged flags give a message-16 order to automate 7 with UA 2 instead of a message-13
    // order.
    EXPECT_EQ(rows[0].MessageID, 16);
    EXPECT_EQ(rows[0].Automate, 7);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "2");

    rows = Change(1501, "101", "<Flags><AD>2</AD><LN>Jones</LN></Flags>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 13);
    EXPECT_EQ(Key(rows[0].Command, "UA"), "2");
    // Both AD and LN differ from the stored flags, so CG names both, split by "|".
    EXPECT_EQ(Key(rows[0].Command, "CG"), "AD|LN");

    db.Config->SetValue("Config", "ReportChanges", "0");
    rows = Change(1501, "101", "<Flags><AD>3</AD><LN>Jones</LN></Flags>");
    ASSERT_EQ(rows.size(), 1u);
    // With ReportChanges 0 no CG goes out, though AD changed.
    EXPECT_EQ(rows[0].Command.find("<CG>"), std::string::npos);
}

TEST_F(TChangeGuestTest, NewMasterIsComparedOnTheRegisteredFlags)
{
    // 1601 comes into room 201 first, then 1602 into the same room; compare holds the flags 1601
    // had.
    Change(1601, "201", "<Flags><AD>1</AD><LN>Smith</LN></Flags>");
    Change(1602, "201", "<Flags><AD>1</AD><LN>Jones</LN></Flags>");
    const TFlagsXml compare("<Flags><AD>1</AD><LN>Smith</LN></Flags>");
    struct TCase {
        const char* registered;
        const char* expected;
    };
    // Nothing registered yet, then the two flags.
    for (const TCase& c : {TCase{nullptr, ""}, TCase{"AD,LN", "LN"}}) {
        SCOPED_TRACE(c.registered ? c.registered : "none");
        if (c.registered)
            dispatcher->RegisterFlags(c.registered);
        const size_t before = Orders().size();
        dispatcher->SendCheckInStatus(1, 1602, compare);
        const std::vector<TOrderRow> rows = OrdersFrom(before);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ResNo, 1602);
        EXPECT_EQ(Key(rows[0].Command, "IM"), "1");
        EXPECT_EQ(Key(rows[0].Command, "NM"), "1");
        EXPECT_EQ(Key(rows[0].Command, "UA"), "2");
        EXPECT_EQ(Key(rows[0].Command, "CG"), c.expected);
        // The Flags column carries 1602's own stored flags.
        EXPECT_EQ(Key(rows[0].Flags, "LN"), "Jones");
    }
    // Nothing for reservation 0, client 0 or a document without root.
    const size_t before = Orders().size();
    dispatcher->SendCheckInStatus(1, 0, compare);
    dispatcher->SendCheckInStatus(0, 1602, compare);
    dispatcher->SendCheckInStatus(1, 1602, TFlagsXml(""));
    EXPECT_EQ(Orders().size(), before);
}

} // namespace
