// The guest message enquiry and the read report against the fake PMS.
#include <gtest/gtest.h>

#include "generic/crypto/murmurhash3.h"
#include "guest_pms_fixture.h"
#include "project/automate/guestmessage.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// The reservation all message tests store and enquire for.
constexpr int32_t kResNo = 4711;

class TGuestMessageTest : public TGuestPmsTest {
protected:
    // Stores a message with the MurmurHash3 of its text, seed 0, and marks it read if asked.
    void Store(uint32_t number, const std::string& text, bool read)
    {
        TGuestMessage message;
        message.Number = number;
        message.Text = text;
        message.Hash = XHash().MurmurHash3(text.data(), static_cast<int32_t>(text.size()), 0);
        db.Inhouse->AddGuestMessage(1, kResNo, message);
        if (read)
            db.Inhouse->SetMessageRead(1, number);
    }
    // "number:read:sent:text" of the reservation's stored messages, by number.
    std::string Stored()
    {
        return db.Value("SELECT group_concat(Number||':'||Read||':'||Sent||':'||Text, '|') FROM (SELECT * FROM "
                        "'Guests.Messages' WHERE Client=1 AND ResNo=" +
                        std::to_string(kResNo) + " ORDER BY Number);");
    }
    // Builds the PMS answer body from number and text pairs; the texts go in unescaped.
    static std::string Inquiry(const std::vector<std::pair<int, std::string>>& messages)
    {
        std::string body = "<GuestMessageInquiry>";
        for (const auto& [number, text] : messages)
            body += "<Message><MessageNo>" + std::to_string(number) + "</MessageNo><Text>" + text + "</Text></Message>";
        return body + "</GuestMessageInquiry>";
    }
    // Queues message 17 for automate 9. The hooks below name room 101, the RM value of this
    // command.
    void Enquire()
    {
        Queue(17, 9, "<Flags><RM>101</RM></Flags>", kResNo);
        ASSERT_TRUE(WaitUntilNoOrder(9)) << AllLines();
    }
};

// Reservation 0 sends nothing; reservation 4711 sends one request that carries only ResNo.
TEST_F(TGuestMessageTest, EnquiryAsksForTheReservationOnlyAndNotForReservationZero)
{
    Answer("GuestMessageInquiry", {Inquiry({})});
    Queue(17, 9, "<Flags/>", 0);
    ASSERT_TRUE(WaitUntilNoOrder(9));
    EXPECT_TRUE(Sent("GuestMessageInquiry").empty());
    Enquire();
    EXPECT_EQ(Sent("GuestMessageInquiry"),
              std::vector<std::string>{"<GuestMessageInquiry><ResNo>4711</ResNo></GuestMessageInquiry>"});
}

// A message the guest has read while the PMS still lists it stays stored as read: it must
// not come back as new and unread (the message lamp would light again).
TEST_F(TGuestMessageTest, StoredMessagesFollowTheListAndReadOnesStayRead)
{
    Store(1, "Call home", false);
    Store(2, "Fax at desk", true);
    Store(3, "Old text", false);
    Store(4, "Gone", false);
    Store(5, "Read and gone", true);
    // Message 1 is unchanged and 2 stays read. Message 3 has new text, so it is removed and added
    // again as unread. Message 6 is new. Messages 4 and 5 are gone, but only the unread 4 gets a
    // removed hook.
    Answer("GuestMessageInquiry", {Inquiry({{1, "Call home"}, {2, "Fax at desk"}, {3, "New text"}, {6, "Parcel"}})});
    Enquire();
    EXPECT_EQ(Stored(), "1:0:0:Call home|2:1:0:Fax at desk|3:0:0:New text|6:0:0:Parcel");
    // The hooks come in this order: changed and new messages first, then removals, then "all
    // removed" once at the end, even though messages remain stored.
    EXPECT_EQ(hooks->Hooks(), (std::vector<std::string>{"removed 3 101 4711", "added 3 101 4711", "added 6 101 4711",
                                                        "removed 4 101 4711", "all removed 101 4711"}));
}

TEST_F(TGuestMessageTest, AnEmptyListRemovesEveryStoredMessage)
{
    Store(1, "Call home", false);
    Store(2, "Fax at desk", true);
    Store(3, "Parcel", false);
    Answer("GuestMessageInquiry", {Inquiry({})});
    Enquire();
    EXPECT_EQ(Stored(), "");
    // The read message 2 is removed without a hook; only the unread 1 and 3 are reported.
    EXPECT_EQ(hooks->Hooks(),
              (std::vector<std::string>{"removed 1 101 4711", "removed 3 101 4711", "all removed 101 4711"}));
}

TEST_F(TGuestMessageTest, AFaultIsAnUnusableAnswerAndTheEnquiryIsRepeated)
{
    Store(1, "Call home", false);
    Answer("GuestMessageInquiry", {"<SOAP-ENV:Fault><faultcode>1002</faultcode><faultstring>no</faultstring>"
                                   "</SOAP-ENV:Fault>",
                                   Inquiry({{1, "Call home"}})});
    // The fault is not used: the enquiry is sent again, and the second answer lists message 1
    // unchanged.
    Enquire();
    EXPECT_EQ(Sent("GuestMessageInquiry").size(), 2u);
    EXPECT_EQ(Stored(), "1:0:0:Call home");
    // Even with no change, the enquiry ends with the single "all removed" hook.
    EXPECT_EQ(hooks->Hooks(), std::vector<std::string>{"all removed 101 4711"});
}

TEST_F(TGuestMessageTest, ReadReportNamesTheMessageAndNeedsAMessageNumber)
{
    Answer("GuestMessageStatus", {"<GuestMessageStatus><Result>0</Result></GuestMessageStatus>"});
    // MN 0 and a missing MN send no status; only MN 7 does, with a GRXHotel element of 1.
    Queue(5, 16, "<Flags><MN>0</MN></Flags>");
    Queue(5, 16, "<Flags/>");
    Queue(5, 16, "<Flags><MN>7</MN></Flags>");
    ASSERT_TRUE(WaitUntilNoOrder(16)) << AllLines();
    EXPECT_EQ(Sent("GuestMessageStatus"),
              std::vector<std::string>{
                  "<GuestMessageStatus><GRXHotel>1</GRXHotel><MessageNo>7</MessageNo></GuestMessageStatus>"});
}

} // namespace
