// PMS calls the dispatcher carries out without an automate.
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "gwybase/src/project/dispatcher/dispatcher_test_automates.h"

#include <thread>

namespace {

using TPmsRequestTest = TDispatcherStateTest;

// Builds the body of a ChangeGuestcard call: check 1 adds the card and 0 removes it. Station 12,
// room 101 and reservation 9001 are fixed, so every call targets the same room and reservation.
// TAN defaults to 4711 and client to 1; CallsThatQueueNothing overrides them with TAN 0 and client
// 7.
std::string Guestcard(int32_t check, const std::string& card, const std::string& tan = "4711",
                      const std::string& client = "1")
{
    return "<TAN>" + tan + "</TAN><StationID>12</StationID><GRXHotel>" + client +
           "</GRXHotel><Room>101</Room><Guestcard>" + card + "</Guestcard><ResNo>9001</ResNo><Check>" +
           std::to_string(check) + "</Check><InvalidateKeys>0</InvalidateKeys>";
}

// One add stores a Guests.Cards row for 9001, answers the PMS once with the TAN echoed, and queues
// one order for automate 10, class 1, message 2.
TEST_F(TPmsRequestTest, ChangeGuestcardStoresConfirmsAndDelivers)
{
    ASSERT_TRUE(Dispatch("ChangeGuestcard", Guestcard(1, "C-1234")));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests.Cards' WHERE ResNo=9001;"), "1");
    const std::vector<std::string> sent = link.Pms.Requests();
    ASSERT_EQ(sent.size(), 1u);
    // The whole envelope must appear. RemoteID 12 is the caller's StationID. SendingStation 11
    // comes from TFakePmsLink::GetStationNumber. TargetHotel 1 is the GRXHotel of the call.
    EXPECT_NE(sent[0].find("<DispatchSOAPCall><Function>ChangeGuestcardResult</Function><RemoteID>12</RemoteID>"
                           "<SendingStation>11</SendingStation><TargetHotel>1</TargetHotel>"
                           "<Parameters><TAN>4711</TAN></Parameters></DispatchSOAPCall>"),
              std::string::npos)
        << sent[0];
    const std::vector<TOrderRow> rows = Orders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 2);
    EXPECT_EQ(rows[0].Automate, 10);
    EXPECT_EQ(rows[0].AutomateClass, 1);
    EXPECT_EQ(rows[0].ResNo, 9001);
    // The flags carry the room in RM, the card in GC and the InvalidateKeys value 0 in IK; UA is 0
    // for an add.
    EXPECT_EQ(rows[0].Command, "<Flags><RM>101</RM><GC>C-1234</GC><IK>0</IK><UA>0</UA></Flags>");

    // Removing it again delivers UA 1; removing an unknown card only confirms.
    ASSERT_TRUE(Dispatch("ChangeGuestcard", Guestcard(0, "C-1234")));
    // The unknown card gets an answer but no order: three calls give three PMS requests and only
    // two orders.
    ASSERT_TRUE(Dispatch("ChangeGuestcard", Guestcard(0, "C-unknown")));
    EXPECT_EQ(link.Pms.Requests().size(), 3u);
    const std::vector<TOrderRow> after = Orders();
    ASSERT_EQ(after.size(), 2u);
    // after[1] is the removal order, told apart from the add by UA 1.
    EXPECT_EQ(Key(after[1].Command, "UA"), "1");
}

// Every case returns true from Dispatch, yet none queues an order, sends to the PMS or stores a
// card.
TEST_F(TPmsRequestTest, CallsThatQueueNothing)
{
    // Client 7 is stored with third column 1; the two "disabled client" cases name it. Client 2,
    // stored with 0 in the SyncStatus test, does get an order.
    Exec("INSERT INTO 'Interface.Clients' VALUES(7,'Seven',1);");
    struct TCase {
        const char* name;
        std::string function;
        std::string content;
    };
    const TCase cases[] = {
        {"tan 0", "ChangeGuestcard", Guestcard(1, "C-1", "0")},
        {"disabled client card", "ChangeGuestcard", Guestcard(1, "C-1", "4711", "7")},
        {"missing TAN", "ChangeGuestcard", "<StationID>12</StationID><GRXHotel>1</GRXHotel>"},
        {"disabled client new day", "NewDay", "<GRXHotel>7</GRXHotel><Date>20261213</Date>"},
        {"room status", "RoomStatus", "<RoomStatusInfo><GRXHotel>1</GRXHotel><Room>101</Room><Status>2</Status>"
                                      "</RoomStatusInfo>"},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Dispatch(c.function, c.content));
    }
    // These checks run once after all cases, so a case that queued something fails here without
    // its name in the trace.
    EXPECT_TRUE(Orders().empty());
    EXPECT_TRUE(link.Pms.Requests().empty());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests.Cards';"), "0");
}

TEST_F(TPmsRequestTest, NewDayQueuesTheInhouseCheck)
{
    // NewDay for client 1 queues message 12 for automate 2, with the date copied unchanged into
    // DT.
    ASSERT_TRUE(Dispatch("NewDay", "<GRXHotel>1</GRXHotel><Date>20261213</Date>"));
    const std::vector<TOrderRow> rows = Orders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 12);
    EXPECT_EQ(rows[0].Automate, 2);
    EXPECT_EQ(rows[0].Command, "<Flags><DT>20261213</DT></Flags>");
}

TEST_F(TPmsRequestTest, SyncStatusSkipsClientsWhoseCheckRuns)
{
    // Client 1 is already marked active, so SyncStatus must queue only client 2's check and then
    // mark client 2 active.
    Exec("INSERT INTO 'Interface.Clients' VALUES(2,'Two',0);");
    link.SetInhouseCheckActive(1, true);
    // SyncStatus is carried out with a null request; NewDay in
    // UnknownFunctionsAndAStoppedDispatcher is refused without one.
    ASSERT_TRUE(dispatcher->DispatchRequest(nullptr, "SyncStatus"));
    const std::vector<TOrderRow> rows = Orders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MessageID, 12);
    EXPECT_EQ(rows[0].Client, 2);
    EXPECT_TRUE(link.IsInhouseCheckActive(2));
    EXPECT_EQ(instance.Matching("inhouse check for client: 1 already in progress").size(), 1u);
    // Now both run: a second call queues nothing.
    ASSERT_TRUE(dispatcher->DispatchRequest(nullptr, "SyncStatus"));
    EXPECT_EQ(Orders().size(), 1u);
}

TEST_F(TPmsRequestTest, SyncStatusLeavesTheCheckUnmarkedWhenTheOrderFails)
{
    // Dropping Messages makes the order append fail. Client 1 staying unmarked shows the mark is
    // set only after the order is stored.
    Exec("DROP TABLE 'Messages';");
    // The failed append throws (the append-failure switch is on by default).
    EXPECT_ANY_THROW(dispatcher->DispatchRequest(nullptr, "SyncStatus"));
    EXPECT_FALSE(link.IsInhouseCheckActive(1));
}

TEST_F(TPmsRequestTest, UnknownFunctionsAndAStoppedDispatcher)
{
    // An unknown function returns false. NewDay without a data object returns false and logs the
    // "unknown action" line. After Shutdown, even a well-formed NewDay is refused.
    EXPECT_FALSE(Dispatch("SomethingElse", "<A>1</A>"));
    EXPECT_FALSE(dispatcher->DispatchRequest(nullptr, "NewDay"));
    EXPECT_EQ(instance.Matching("handle request without data object - unknown action: NewDay").size(), 1u);
    dispatcher->Shutdown();
    EXPECT_FALSE(Dispatch("NewDay", "<GRXHotel>1</GRXHotel><Date>20261213</Date>"));
}

TEST_F(TPmsRequestTest, AuthorizationSwitchesForEveryRoomOfTypeZeroOrThree)
{
    // Room 101 is checked in under 9101. The switch below adds 9102 to room 102 with type 3 and
    // 9103 to room 103 with type 1. Room 104, of type 0, is inserted straight into Rooms with no
    // check-in.
    ASSERT_TRUE(CheckIn(9101, "101"));
    ASSERT_TRUE(Dispatch("AuthorizationSwitch",
                         "<AuthorizationInfo><ResNo>9102</ResNo><GRXHotel>1</GRXHotel><RoomNo>102</RoomNo>"
                         "<RoomType>3</RoomType><Check>1</Check><StationID>5</StationID></AuthorizationInfo>"
                         "<AuthorizationInfo><ResNo>9103</ResNo><GRXHotel>1</GRXHotel><RoomNo>103</RoomNo>"
                         "<RoomType>1</RoomType><Check>1</Check><StationID>5</StationID></AuthorizationInfo>"));
    Exec("INSERT INTO 'Rooms' (Client,RoomName,CheckIn,RoomType) VALUES(1,'104',0,0);");
    // The check-ins already queued orders; counting them first lets OrdersFrom keep only the
    // orders SendAuthorizationSwitches appends.
    const size_t before = Orders().size();
    dispatcher->SendAuthorizationSwitches();
    const std::vector<TOrderRow> rows = OrdersFrom(before);
    std::map<std::string, std::vector<TOrderRow>> byRoom;
    for (const TOrderRow& row : rows) {
        EXPECT_EQ(row.MessageID, 28);
        EXPECT_EQ(row.Automate, 1);
        EXPECT_EQ(row.AutomateClass, 1);
        // Orders are grouped by their RM text. Type-1 room 103 must get none, occupied rooms two
        // each and empty room 104 one.
        byRoom[Key(row.Command, "RM")].push_back(row);
    }
    ASSERT_EQ(byRoom["101"].size(), 2u);
    ASSERT_EQ(byRoom["102"].size(), 2u);
    EXPECT_EQ(byRoom.count("103"), 0u);
    ASSERT_EQ(byRoom["104"].size(), 1u);
    const std::vector<TOrderRow>& occupied = byRoom["101"];
    // An occupied room's first order carries its reservation with UA 1 and LG 1. The second has UA
    // 0 and FG 1 and no LG at all.
    EXPECT_EQ(occupied[0].ResNo, 9101);
    EXPECT_EQ(Key(occupied[0].Command, "UA"), "1");
    EXPECT_EQ(Key(occupied[0].Command, "LG"), "1");
    EXPECT_EQ(Key(occupied[1].Command, "UA"), "0");
    EXPECT_EQ(Key(occupied[1].Command, "FG"), "1");
    EXPECT_EQ(occupied[1].Command.find("<LG>"), std::string::npos);
    // The empty room's single order has ResNo 0 and IM 1 besides UA 1 and LG 1.
    EXPECT_EQ(byRoom["104"][0].ResNo, 0);
    EXPECT_EQ(byRoom["104"][0].Command, "<Flags><RM>104</RM><IM>1</IM><UA>1</UA><LG>1</LG></Flags>");
    // The orders of one room follow each other.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (Key(rows[i + 1].Command, "FG") == "1") {
            EXPECT_EQ(Key(rows[i].Command, "RM"), Key(rows[i + 1].Command, "RM"));
        }
    }
}

TEST_F(TPmsRequestTest, GuestcardResultGoesToTheAutomateOfItsTan)
{
    // With this Makers entry, TStateDispatcher::LoadAutomate builds a TTanAutomate for number 10
    // of any class.
    dispatcher->Makers[10] = [](TDispatcher& owner, int32_t number, int32_t automateClass) {
        return std::make_unique<TTanAutomate>(owner, number, automateClass);
    };
    TMessages& messages = *dispatcher->GetMessages();
    // Two orders for automate 10, classes 1 and 2, with command text 111 and 222. A result with
    // TAN 222 must reach class 2 only.
    ASSERT_NE(messages.Append(2, 10, 1, 1, 0, "111", "", 0, 0, 0), 0);
    ASSERT_NE(messages.Append(2, 10, 2, 1, 0, "222", "", 0, 0, 0), 0);
    // Both events of the message store are set before the wait for the automates to take their
    // orders.
    messages.GetRunningEvent().Set();
    messages.GetChangedEvent().Set();
    auto pending = [&](int32_t automateClass) {
        TAutomate* const automate = dispatcher->GetAutomate(10, automateClass);
        return automate && automate->GetStateNameNow() == TTanAutomate::kPending;
    };
    // Both automates must be pending before the result is dispatched, so the check that class 1
    // stays pending means something.
    ASSERT_TRUE(WaitFor([&] { return pending(1) && pending(2); }));

    const auto request = Request("ChangeGuestcardResult",
                                 "<ChangeGuestcardResult><TAN>222</TAN><Result>0</Result></ChangeGuestcardResult>");
    ASSERT_TRUE(dispatcher->DispatchRequest(request.get(), "ChangeGuestcardResult"));
    auto* const second = dynamic_cast<TTanAutomate*>(dispatcher->GetAutomate(10, 2));
    ASSERT_NE(second, nullptr);
    // The result arrives on the automate's thread, so the answer is polled for rather than read at
    // once.
    ASSERT_TRUE(WaitFor([&] { return !second->Answer().empty(); }));
    EXPECT_NE(second->Answer().find("<TAN>222</TAN>"), std::string::npos);
    EXPECT_TRUE(pending(1));
}

// The dispatcher picks the automate for TAN 333 and then blocks on its lock, which the test holds.
// Meanwhile RemoveAutomate unregisters it; the automate must not be terminated until the hand-over
// is done.
TEST_F(TPmsRequestTest, GuestcardResultKeepsItsAutomateUntilHandedOverWhileTheAutomateIsRemoved)
{
    dispatcher->Makers[10] = [](TDispatcher& owner, int32_t number, int32_t automateClass) {
        return std::make_unique<TTanAutomate>(owner, number, automateClass);
    };
    TMessages& messages = *dispatcher->GetMessages();
    ASSERT_NE(messages.Append(2, 10, 1, 1, 0, "333", "", 0, 0, 0), 0);
    messages.GetRunningEvent().Set();
    messages.GetChangedEvent().Set();
    TTanAutomate* automate = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        automate = dynamic_cast<TTanAutomate*>(dispatcher->GetAutomate(10, 1));
        return automate && automate->GetStateNameNow() == TTanAutomate::kPending;
    }));
    const auto request = Request("ChangeGuestcardResult",
                                 "<ChangeGuestcardResult><TAN>333</TAN><Result>0</Result></ChangeGuestcardResult>");
    std::thread answering;
    std::thread removing;
    {
        // The result's hand-over waits for the automate's lock, after the dispatcher chose it.
        const scope_lock held(*automate);
        // Asked is reset first, so the wait below sees only the signal of this dispatch.
        automate->Asked.Reset();
        answering = std::thread([&] { dispatcher->DispatchRequest(request.get(), "ChangeGuestcardResult"); });
        EXPECT_TRUE(automate->Asked.Wait(kTestPatienceMs));
        // The removal runs on its own thread because it may wait for the automate, which the held
        // lock keeps busy.
        removing = std::thread([&] { dispatcher->RemoveAutomate(automate); });
        EXPECT_TRUE(WaitFor([&] { return dispatcher->GetAutomate(10, 1) == nullptr; }));
        // The removal leaves the automate alone while the hand-over still needs it.
        constexpr uint32_t kQuietMs = 300;
        // For 300 ms the automate must stay unterminated, although it is already gone from the
        // registry.
        EXPECT_FALSE(WaitFor([&] { return automate->IsTerminated(); }, kQuietMs));
    }
    // The scope has ended and the lock is free, so the hand-over and then the removal can finish;
    // both threads are joined before the count is read.
    answering.join();
    removing.join();
    EXPECT_EQ(dispatcher->GetAutomateCount(), 0);
}

} // namespace
