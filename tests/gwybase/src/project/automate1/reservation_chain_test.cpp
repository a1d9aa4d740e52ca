// A PMS check-in runs a reservation's whole announcement chain against the fake PMS.
#include "reservation_pms_fixture.h"

#include "project/automate/extension.h"
#include "project/automate/wakeupcall.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

using TReservationChainTest = TRequestPmsTest;

TEST_F(TReservationChainTest, CheckInRunsTheChainAndLeavesGuestFlagsExtensionsAndWakeupStored)
{
    dispatcher->RegisterFlags("LN,GF");
    // The PMS answers with this time's date and HH:MM; the stored wakeup is later compared at
    // minute precision.
    const xtime wake(true, 3600);
    Answer("GuestInquiry", {"<GuestInquiry><ResNo>4711</ResNo><LN>Smith</LN><GF>VIP\\,NOSMOKE</GF></GuestInquiry>"});
    Answer("RoomDetails", {"<RoomDetailsResult><Extension><Ext>201</Ext><Wakeup>1</Wakeup></Extension>"
                           "</RoomDetailsResult>"});
    Answer("WakeupCall", {"<WakeupCall><WakeupNo>31</WakeupNo><Date>" + wake.Format("%Y%m%d") + "</Date><Time>" +
                          wake.Format("%H:%M") + "</Time><Tries>2</Tries></WakeupCall>"});
    Answer("GuestMessageInquiry", {"<GuestMessageInquiry/>"});
    ASSERT_TRUE(CheckIn(4711, "101"));
    Run();
    // An empty queue means every step of the chain has run.
    ASSERT_TRUE(WaitForOrders([](const auto& rows) { return rows.empty(); })) << Orders().size();

    // One request of each step, in chain order.
    EXPECT_EQ(Requests("ValidResNo"), std::vector<std::string>{"<ValidResNo><ResNo>4711</ResNo></ValidResNo>"});
    EXPECT_EQ(Requests("GuestInquiry"),
              std::vector<std::string>{"<GuestInquiry><ResNo>4711</ResNo><Flag>GF</Flag><Flag>LN</Flag></GuestInquiry>"});
    EXPECT_EQ(Requests("RoomDetails"),
              std::vector<std::string>{"<RoomDetails><GRXHotel>1</GRXHotel><Room>101</Room></RoomDetails>"});
    EXPECT_EQ(Requests("WakeupCall"), std::vector<std::string>{"<WakeupCall><ResNo>4711</ResNo></WakeupCall>"});
    EXPECT_EQ(Requests("GuestMessageInquiry").size(), 1u);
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
    // The backslash-escaped comma is stored as two GF values.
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
