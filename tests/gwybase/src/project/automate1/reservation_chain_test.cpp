// A PMS check-in runs a reservation's whole announcement chain against the fake PMS.
#include "reservation_pms_fixture.h"

#include "project/automate/extension.h"
#include "project/automate1/pms_automate.h"
#include "project/automate/wakeupcall.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Stands in for the guest message enquiry, which is not part of this chain's test.
class TMessageEnquiryStandIn : public TPmsAutomate {
public:
    TMessageEnquiryStandIn(TDispatcher& dispatcher, int32_t number, int32_t automateClass)
        : TPmsAutomate(dispatcher, number, automateClass)
    {
    }
    ~TMessageEnquiryStandIn() override { Stop(platform::INFINITE); }

protected:
    void Init() override { MessageIDs.push_back(17); }
    void HandleBufferedMessage() override
    {
        ChangeState(STATE_BUSY, kInfinite, false);
        ChangeToIdleState(REASON_DONE);
    }
};

using TReservationChainTest = TRequestPmsTest;

TEST_F(TReservationChainTest, CheckInRunsTheChainAndLeavesGuestFlagsExtensionsAndWakeupStored)
{
    dispatcher->Makers[9] = [](TDispatcher& d, int32_t number, int32_t automateClass) {
        return std::make_unique<TMessageEnquiryStandIn>(d, number, automateClass);
    };
    dispatcher->RegisterFlags("LN,GF");
    const xtime wake(true, 3600);
    Answer("GuestInquiry", {"<GuestInquiry><ResNo>4711</ResNo><LN>Smith</LN><GF>VIP\\,NOSMOKE</GF></GuestInquiry>"});
    Answer("RoomDetails", {"<RoomDetailsResult><Extension><Ext>201</Ext><Wakeup>1</Wakeup></Extension>"
                           "</RoomDetailsResult>"});
    Answer("WakeupCall", {"<WakeupCall><WakeupNo>31</WakeupNo><Date>" + wake.Format("%Y%m%d") + "</Date><Time>" +
                          wake.Format("%H:%M") + "</Time><Tries>2</Tries></WakeupCall>"});
    ASSERT_TRUE(CheckIn(4711, "101"));
    Run();
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return rows.empty(); })) << Orders().size();

    // One request of each step, in chain order.
    EXPECT_EQ(Requests("ValidResNo"), std::vector<std::string>{"<ValidResNo><ResNo>4711</ResNo></ValidResNo>"});
    EXPECT_EQ(Requests("GuestInquiry"),
              std::vector<std::string>{"<GuestInquiry><ResNo>4711</ResNo><Flag>GF</Flag><Flag>LN</Flag></GuestInquiry>"});
    EXPECT_EQ(Requests("RoomDetails"),
              std::vector<std::string>{"<RoomDetails><GRXHotel>1</GRXHotel><Room>101</Room></RoomDetails>"});
    EXPECT_EQ(Requests("WakeupCall"), std::vector<std::string>{"<WakeupCall><ResNo>4711</ResNo></WakeupCall>"});
    for (const char* step : {"'retrieve guest details'", "'retrieve room extensions'", "'retrieve guest wakeup'",
                             "'authorization switch'", "'retrieve guest message'"})
        EXPECT_EQ(instance.Matching(std::string("stored ") + step + " resno: 4711").size(), 1u) << step;
    EXPECT_EQ(instance.Matching("automate: 1\\.1 check-in performed: .* authorization switch successful").size(), 1u);

    EXPECT_TRUE(db.Inhouse->IsInHouse(1, 4711));
    TFlagsXml flags;
    ASSERT_TRUE(db.Inhouse->GetGuestFlags(1, 4711, flags));
    EXPECT_EQ(flags.GetText("LN"), "Smith");
    std::vector<xstring> values;
    ASSERT_TRUE(flags.GetList("GF", values));
    EXPECT_EQ(values, (std::vector<xstring>{"VIP", "NOSMOKE"}));
    std::vector<TExtension> extensions;
    db.Inhouse->GetExtensions(1, "101", extensions);
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0].Extension, "201");
    EXPECT_TRUE(extensions[0].Wakeup);
    TWakeupCall call;
    ASSERT_TRUE(db.Inhouse->GetReservationWakeup(1, 4711, call));
    EXPECT_EQ(call.WakeNumber, 31);
    EXPECT_EQ(call.WakeTries, 2);
    EXPECT_EQ(call.WakeUpTime.Format("%Y%m%d%H%M"), wake.Format("%Y%m%d%H%M"));
}

} // namespace
