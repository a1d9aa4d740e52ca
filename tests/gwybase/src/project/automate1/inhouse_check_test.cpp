// The in-house check against a scripted PMS answer, run by the real dispatcher thread on a
// full database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/src/generic/thread/wait_for.h"
#include "generic/xml/xsoap.h"
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "project/automate/automate.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Reservations 11, 12 and 13 are checked in to rooms 101, 102 and 103. The flags GN and RM are
// registered and are asked for in each inquiry as Flag elements.
class TInhouseCheckTest : public TDispatcherStateTest {
protected:
    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        ASSERT_TRUE(CheckIn(11, "101"));
        ASSERT_TRUE(CheckIn(12, "102"));
        ASSERT_TRUE(CheckIn(13, "103"));
        dispatcher->RegisterFlags("GN,RM");
    }
    void QueueCheck(const std::string& command)
    {
        // Orders are appended with MessageID 12, the value that Checks() counts. Setting the
        // running event wakes the dispatcher so it takes up the order.
        ASSERT_NE(dispatcher->GetMessages()->Append(12, 2, 1, 1, 0, command, "", 0, 0, 0), 0);
        dispatcher->GetMessages()->GetRunningEvent().Set();
    }
    size_t Checks()
    {
        size_t count = 0;
        for (const TOrderRow& row : Orders())
            count += row.MessageID == 12 ? 1 : 0;
        return count;
    }
    size_t Inquiries()
    {
        size_t count = 0;
        // This counts every InhouseInquiry the PMS link received since SetUp, retries included.
        for (const std::string& request : link.Pms.Requests())
            count += request.find("<InhouseInquiry>") != std::string::npos ? 1 : 0;
        return count;
    }
    void Answer(const std::string& inner)
    {
        // The answer goes straight to automate 2.1 as if it had come from the PMS. That automate
        // must already exist, which holds once an inquiry has been seen.
        TAutomate* const automate = dispatcher->GetAutomate(2, 1);
        ASSERT_NE(automate, nullptr);
        XSOAP answer("<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                     "envelope/\"><SOAP-ENV:Body>" +
                     inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
        automate->ReceivePacket(&answer);
    }
    bool InHouse(uint32_t resNo) { return db.Inhouse->IsInHouse(1, resNo); }
};

TEST_F(TInhouseCheckTest, ListedReservationsAreAnnouncedAndTheRestCheckedOutInOneGo)
{
    QueueCheck("<Flags><DT>20261212</DT><PS>5</PS></Flags>");
    ASSERT_TRUE(WaitFor([&] { return Inquiries() == 1; }));
    EXPECT_EQ(link.Pms.Requests().back(),
              "<InhouseInquiry><GRXHotel>1</GRXHotel><StationID>11</StationID><Flag>GN</Flag><Flag>RM</Flag>"
              "</InhouseInquiry>");
    Answer("<InhouseInquiry><AllowFlagSuppression>0</AllowFlagSuppression>"
           "<Reservation><ResNo>11</ResNo><Room>101</Room><RoomType>7</RoomType><GN>Smith</GN><RM>Dr</RM></Reservation>"
           "<Reservation><ResNo>12</ResNo><Room>102</Room><RoomType>3</RoomType></Reservation>"
           "</InhouseInquiry>");
    // The inquiry listed 11 and 12, so they stay in house. Reservation 13 was not listed and is
    // checked out in the same pass.
    ASSERT_TRUE(WaitFor([&] { return Checks() == 0; })) << Orders().size();
    EXPECT_TRUE(InHouse(11));
    EXPECT_TRUE(InHouse(12));
    EXPECT_FALSE(InHouse(13));
    // The check-out of 13 queued its check-in status order (the first came with the check-in).
    EXPECT_EQ(instance.Matching("stored 'retrieve checkin status' resno: 13 client: 1").size(), 2u);
    EXPECT_TRUE(dispatcher->GetMessages()->GetRunningEvent().IsSet());
    // Once the answer has been applied, the link no longer reports a running in-house check for
    // hotel 1.
    EXPECT_FALSE(link.IsInhouseCheckActive(1));

    // A second check within 30 s of that answer is dropped without asking the PMS; on a
    // loaded machine a second or more may have passed since the answer.
    QueueCheck("<Flags/>");
    ASSERT_TRUE(WaitFor([&] { return Checks() == 0; }));
    EXPECT_EQ(Inquiries(), 1u);
    // The pattern allows a negative second count as well as a positive one.
    EXPECT_EQ(instance.Matching("automate: 2\\.1 drop inhouse check, last successful halvik response received "
                                "before -?[0-9]+s \\(prevent overload\\)")
                  .size(),
              1u);
}

TEST_F(TInhouseCheckTest, WithoutFlagsTheOrderDateAndTheBoundedRoomTypeAreUsed)
{
    // This is a time one day (86400 s) ahead of now; its date is used as DT.
    xtime tomorrow(true, 86400);
    const std::string day = tomorrow.Format("%Y%m%d");
    QueueCheck("<Flags><DT>" + day + "</DT></Flags>");
    ASSERT_TRUE(WaitFor([&] { return Inquiries() == 1; }));
    Answer("<InhouseInquiry><AllowFlagSuppression>1</AllowFlagSuppression>"
           "<Reservation><ResNo>11</ResNo><Room>101</Room><RoomType>7</RoomType></Reservation>"
           "<Reservation><ResNo>12</ResNo><Room>102</Room><RoomType>3</RoomType></Reservation>"
           "<Reservation><ResNo>13</ResNo><Room>103</Room><RoomType>4</RoomType></Reservation>"
           "</InhouseInquiry>");
    ASSERT_TRUE(WaitFor([&] { return Checks() == 0; }));
    // The answered room types 7 and 4 are stored as 1, while 3 is kept as it is.
    EXPECT_EQ(db.Inhouse->GetRoomType(1, "101"), 1);
    EXPECT_EQ(db.Inhouse->GetRoomType(1, "102"), 3);
    EXPECT_EQ(db.Inhouse->GetRoomType(1, "103"), 1);
    // All three reservations were listed, so 13 stays in house.
    EXPECT_TRUE(InHouse(13));
    // The DT of the order is reported as a new day.
    EXPECT_EQ(dispatcher->NewDays, std::vector<std::string>{day});
}

TEST_F(TInhouseCheckTest, AnUnusableAnswerAsksAgainAndAnArrivalListFinishes)
{
    QueueCheck("<Flags/>");
    ASSERT_TRUE(WaitFor([&] { return Inquiries() == 1; }));
    Answer("<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>");
    // The order stays and is asked again after the retry's back-off.
    ASSERT_TRUE(WaitFor([&] { return Inquiries() == 2; }));
    EXPECT_EQ(Checks(), 1u);
    // An ArrivingReservations answer ends the order without checking anyone out, so 13 stays in
    // house.
    Answer("<ArrivingReservations/>");
    ASSERT_TRUE(WaitFor([&] { return Checks() == 0; }));
    EXPECT_TRUE(InHouse(13));
}

TEST_F(TInhouseCheckTest, AnExceptionInsideLeavesNoOpenTransactionAndTheDispatcherRunning)
{
    TGuestMessage message;
    message.Number = 1;
    message.Text = "Call home";
    // Reservation 13 has a guest message, so its check-out removes that message.
    // ThrowOnMessageRemoved turns the removal into an exception.
    db.Inhouse->AddGuestMessage(1, 13, message);
    dispatcher->ThrowOnMessageRemoved = true;
    QueueCheck("<Flags><DT>20261212</DT></Flags>");
    ASSERT_TRUE(WaitFor([&] { return Inquiries() == 1; }));
    // 13 is checked out last, after 11 and 12 were written inside the transaction.
    Answer("<InhouseInquiry><AllowFlagSuppression>1</AllowFlagSuppression>"
           "<Reservation><ResNo>11</ResNo><Room>111</Room><RoomType>2</RoomType></Reservation>"
           "<Reservation><ResNo>12</ResNo><Room>102</Room><RoomType>3</RoomType></Reservation>"
           "</InhouseInquiry>");
    ASSERT_TRUE(WaitFor([&] { return !instance.Matching("message hook failed").empty(); }));
    // A non-zero autocommit state means no transaction was left open after the exception.
    EXPECT_NE(sqlite3_get_autocommit(db.Inhouse->GetConnection()->Handle()), 0);
    EXPECT_TRUE(dispatcher->GetMessages()->GetRunningEvent().IsSet());
    // The exception does not set the dispatcher's hold event.
    EXPECT_FALSE(dispatcher->GetHoldEvent().IsSet());
    // The exception ends neither the automate's thread nor the interface: it is logged
    // with the automate's state and the order is kept for a retry.
    ASSERT_TRUE(WaitFor([&] { return !instance.Matching("exception in state").empty(); }));
    EXPECT_TRUE(instance.Emergencies().empty());
    // Rolled back: 13 still in house, 11 not moved.
    EXPECT_TRUE(InHouse(13));
    // A room type of -1 for 111 shows that 11's move to room 111 was not kept.
    EXPECT_EQ(db.Inhouse->GetRoomType(1, "111"), -1);
}

} // namespace
