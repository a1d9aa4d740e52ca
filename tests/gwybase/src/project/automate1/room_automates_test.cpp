// The extension, room status and voice mailbox automates against the fake PMS.
#include "reservation_pms_fixture.h"

#include "project/automate/extension.h"
#include "project/automate1/room_automates.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

using TRoomAutomatesTest = TRequestPmsTest;

// Each case is queued as an order (15, 6), and the expected RoomDetails requests show the rule: an
// enquiry goes out only when FG is 1, RM is not empty and not too long, and UA is not 1 (UA 0 and
// 3 are both sent).
TEST_F(TRoomAutomatesTest, ExtensionEnquiryOnlyForAWantedSendableRoomAndAlwaysGoesOn)
{
    Hold(7);
    // 1013 characters is the longest room still sent; the case with one more "B" (1014 characters)
    // gets no request.
    const std::string longest(1013, 'A');
    struct TCase {
        std::string Command;
        bool Sent;
    };
    const TCase cases[] = {
        {"<Flags><RM>101</RM><FG>1</FG><UA>3</UA></Flags>", true},
        {"<Flags><RM>102</RM><FG>1</FG><UA>0</UA></Flags>", true},
        {"<Flags><RM>101</RM><FG>1</FG><UA>1</UA></Flags>", false},
        {"<Flags><RM>101</RM><FG>0</FG><UA>0</UA></Flags>", false},
        {"<Flags><RM/><FG>1</FG><UA>0</UA></Flags>", false},
        {"<Flags><RM>" + longest + "B</RM><FG>1</FG><UA>0</UA></Flags>", false},
        {"<Flags><RM>" + longest + "</RM><FG>1</FG><UA>0</UA></Flags>", true},
    };
    // Every enquiry that is sent is answered with an empty result, so no extensions are stored and
    // only the requests and follow-up orders matter here.
    Answer("RoomDetails", {"<RoomDetailsResult/>"});
    for (const TCase& c : cases)
        Queue(15, 6, c.Command);
    Run();
    ASSERT_TRUE(WaitUntilGone(15, 6));
    // Only three requests, in queue order: rooms 101, 102 and the 1013-character room.
    EXPECT_EQ(Requests("RoomDetails"),
              (std::vector<std::string>{"<RoomDetails><GRXHotel>1</GRXHotel><Room>101</Room></RoomDetails>",
                                        "<RoomDetails><GRXHotel>1</GRXHotel><Room>102</Room></RoomDetails>",
                                        "<RoomDetails><GRXHotel>1</GRXHotel><Room>" + longest + "</Room></RoomDetails>"}));
    // Whether an enquiry was sent or not, each case leaves one (16, 7) order with the unchanged
    // command, in the same order as queued.
    const std::vector<TOrderRow> next = OrdersOf(16, 7);
    ASSERT_EQ(next.size(), std::size(cases));
    for (size_t i = 0; i < next.size(); ++i)
        EXPECT_EQ(next[i].Command, cases[i].Command) << i;
}

TEST_F(TRoomAutomatesTest, ExtensionAnswerReplacesTheRoomsExtensions)
{
    Hold(7);
    // The extension 999 is stored for room 101 beforehand, so the test shows that the answer
    // replaces it rather than adding to it.
    TExtension old;
    old.Set("999", true, 0, true, true, 0);
    db.Inhouse->UpdateExtension(1, "101", old);
    // The first answer is a SOAP fault and the second is the real result, so the two requests
    // checked below are the first enquiry and one repeat after the fault.
    Answer("RoomDetails",
           {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>",
            "<RoomDetailsResult><Extension><Ext>201</Ext><Wakeup>1</Wakeup><Group>-2</Group></Extension>"
            "<Extension><Ext>202</Ext><NoSwitch>1</NoSwitch><NoLamp>1</NoLamp></Extension></RoomDetailsResult>"});
    Queue(15, 6, "<Flags><RM>101</RM><FG>1</FG><UA>0</UA></Flags>");
    Run();
    ASSERT_TRUE(WaitUntilGone(15, 6));
    EXPECT_EQ(Requests("RoomDetails").size(), 2u);
    std::vector<TExtension> stored;
    db.Inhouse->GetExtensions(1, "101", stored);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Extension, "201");
    EXPECT_TRUE(stored[0].Wakeup);
    // The group -2 reads back as -2 but is held in the table as 4294967294, that is 2^32 - 2, the
    // same 32 bits read as unsigned.
    EXPECT_EQ(stored[0].Groups, -2);
    // Without NoSwitch and NoLamp, Switch and Lamp come out true; the second extension, with both
    // set to 1, has them false.
    EXPECT_TRUE(stored[0].Switch);
    EXPECT_TRUE(stored[0].Lamp);
    EXPECT_EQ(stored[1].Extension, "202");
    EXPECT_FALSE(stored[1].Wakeup);
    EXPECT_EQ(stored[1].Groups, 0);
    EXPECT_FALSE(stored[1].Switch);
    EXPECT_FALSE(stored[1].Lamp);
    EXPECT_EQ(db.Value("SELECT Groups FROM 'Extensions' WHERE Extension='201';"), "4294967294");
    // The repeat after the fault still leaves only one (16, 7) follow-up order for the one
    // command.
    EXPECT_EQ(CountOf(Orders(), 16, 7), 1u);

    // An answer without extensions leaves the room without any.
    Answer("RoomDetails", {"<RoomDetailsResult/>"});
    // A second command for the same room, now answered with no extensions; waiting for the second
    // (16, 7) order shows that it has been handled.
    Queue(15, 6, "<Flags><RM>101</RM><FG>1</FG><UA>0</UA></Flags>");
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return CountOf(rows, 16, 7) == 2; }));
    db.Inhouse->GetExtensions(1, "101", stored);
    EXPECT_TRUE(stored.empty());
}

// Each case shows which Flags fields become which RoomStatus elements; the elements come in a
// fixed order whatever the order of the fields in the command.
TEST_F(TRoomAutomatesTest, RoomStatusChangeSendsTheGivenParameters)
{
    Answer("RoomStatus", {"<RoomStatus/>"});
    const std::string head = "<RoomStatus><GRXHotel>1</GRXHotel><StationID>11</StationID>";
    struct TCase {
        std::string Command;
        std::string Sent;
    };
    // UN 0 adds no Maid element, while UN 2 does. With EX set and a 1014-character room, only
    // Extension is sent, followed by Status and Occupied. Empty flags still send the bare header.
    const TCase cases[] = {
        {"<Flags><RM>101</RM></Flags>", head + "<Room>101</Room></RoomStatus>"},
        {"<Flags><RM>101</RM><UN>0</UN></Flags>", head + "<Room>101</Room></RoomStatus>"},
        {"<Flags><RM>101</RM><UN>2</UN></Flags>", head + "<Room>101</Room><Maid>2</Maid></RoomStatus>"},
        {"<Flags><OC>1</OC><ST>3</ST><EX>201</EX><RM>" + std::string(1014, 'R') + "</RM></Flags>",
         head + "<Extension>201</Extension><Status>3</Status><Occupied>1</Occupied></RoomStatus>"},
        {"<Flags/>", head + "</RoomStatus>"},
    };
    std::vector<std::string> expected;
    for (const TCase& c : cases) {
        Queue(3, 18, c.Command);
        expected.push_back(c.Sent);
    }
    Run();
    ASSERT_TRUE(WaitUntilGone(3, 18));
    EXPECT_EQ(Requests("RoomStatus"), expected);
}

// 19.9 sends nothing, while 19.10 and 20.0 do. A plain string comparison would put "19.10" before
// "19.9", so the version must be compared by its numeric parts.
TEST_F(TRoomAutomatesTest, RoomStatusEnquiryFromVersion1910)
{
    Answer("RoomStatusInquiry", {"<RoomStatusInquiry><Room><RoomNo>101</RoomNo><Status>2</Status></Room>"
                                 "<Room><RoomNo>102</RoomNo></Room></RoomStatusInquiry>"});
    db.Config->SetValue("System", "HalvikVersion", "19.9");
    // The order with reservation number 0 is still taken off the queue, even though no request
    // goes out.
    Queue(37, 26, "<Flags/>", 0);
    Run();
    ASSERT_TRUE(WaitUntilGone(37, 26));
    EXPECT_TRUE(Requests("RoomStatusInquiry").empty());
    for (const char* version : {"19.10", "20.0"}) {
        db.Config->SetValue("System", "HalvikVersion", version);
        Queue(37, 26, "<Flags/>", 0);
        ASSERT_TRUE(WaitUntilGone(37, 26)) << version;
    }
    EXPECT_EQ(Requests("RoomStatusInquiry"),
              (std::vector<std::string>{"<RoomStatusInquiry><GRXHotel>1</GRXHotel></RoomStatusInquiry>",
                                        "<RoomStatusInquiry><GRXHotel>1</GRXHotel></RoomStatusInquiry>"}));
}

TEST_F(TRoomAutomatesTest, VoiceMailboxNeedsAReservation)
{
    // The first answer has the wrong root, so the request is sent again and the second answer ends
    // it.
    Answer("gwy_SetVoicebox", {"<WrongRoot/>", "<gwy_SetVoicebox/>"});
    // Queued with reservation number 0 this order sends nothing. The next order uses the default
    // reservation 4711, which produces both requests checked below.
    Queue(6, 17, "<Flags><TT>3</TT></Flags>", 0);
    Queue(6, 17, "<Flags><TT>3</TT></Flags>");
    Run();
    ASSERT_TRUE(WaitUntilGone(6, 17));
    // Sent again after the answer of another kind.
    const std::string sent = "<gwy_SetVoicebox><GRXHotel>1</GRXHotel><ResNo>4711</ResNo><Total>3</Total><Read/>"
                             "</gwy_SetVoicebox>";
    EXPECT_EQ(Requests("gwy_SetVoicebox"), (std::vector<std::string>{sent, sent}));
}

} // namespace

namespace {

// The room status enquiry as the base sees it when its wake event is set.
class TWokenRoomStatusCheck : public TRoomStatusCheckAutomate {
public:
    // Init runs in the constructor and Stop waits without limit in the destructor, so the worker
    // does not outlive the object.
    explicit TWokenRoomStatusCheck(TDispatcher& dispatcher) : TRoomStatusCheckAutomate(dispatcher) { Init(); }
    ~TWokenRoomStatusCheck() override { Stop(platform::INFINITE); }
    // Sets CurrentState directly, mapping "busy" to STATE_BUSY and any other name through
    // FindState, then calls Trigger(false) as if the wake event had fired in that state.
    void Wake(const xstring& state)
    {
        CurrentState = state == "busy" ? STATE_BUSY : FindState(state);
        Trigger(false);
    }
    int32_t Retries() const { return RetryCount; }
};

using TRoomStatusWakeTest = TDispatcherStateTest;

// A wake while busy changes nothing and leaves the retry count at 0. Each wake in the sent state
// returns to idle with a timeout and counts 1, 2, 3, 4. The fifth jumps the count to 6 and logs a
// socket data error. A later wake in the idle state leaves the count at 6.
TEST_F(TRoomStatusWakeTest, WakeUpsWhileWaitingStartOverAndTheFifthIsADataError)
{
    TWokenRoomStatusCheck automate(*dispatcher);
    automate.Wake("busy");
    EXPECT_EQ(automate.GetCurrentState(), TAutomate::STATE_BUSY);
    EXPECT_EQ(automate.Retries(), 0);
    for (int32_t wake = 1; wake <= 4; ++wake) {
        automate.Wake(TRoomStatusCheckAutomate::kSentState);
        EXPECT_EQ(automate.GetCurrentState(), TAutomate::STATE_IDLE);
        EXPECT_EQ(automate.Retries(), wake);
    }
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 26.1 change to 'idle state' (timeout)").size(), 4u);
    automate.Wake(TRoomStatusCheckAutomate::kSentState);
    EXPECT_EQ(automate.Retries(), 6);
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 26.1 change to 'idle state' (socket data error)").size(), 1u);
    automate.Wake("idle state");
    EXPECT_EQ(automate.Retries(), 6);
}

} // namespace
