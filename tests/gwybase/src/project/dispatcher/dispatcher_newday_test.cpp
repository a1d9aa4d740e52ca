// A new PMS date runs the end-of-day work once; wake-up changes reach the
// project; blocked codes stay blocked until cleared.
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"

#include "project/dispatcher/room_ref.h"

namespace {

using TNewDayTest = TDispatcherStateTest;

// Returns the date daysFromNow whole days away as YYYYMMDD, counted in seconds from now. For
// example, Day(1) is 86400 seconds ahead and Day(-1) would be one day back.
std::string Day(int64_t daysFromNow)
{
    return xtime(true, daysFromNow * 86400).Format("%Y%m%d");
}

// The stored PMS date starts at today. Passing tomorrow counts one end-of-day run, stores the new
// date, purges the departed guest, makes one backup, reports the day once and records one trigger.
// Passing the same day again, or an earlier day, leaves all of that as it was.
TEST_F(TNewDayTest, NewerDateRunsTheEndOfDayOnce)
{
    db.Config->SetValue("System", "HalvikDate", Day(0));
    // A departed guest goes with the in-house purge.
    ASSERT_TRUE(CheckIn(1201, "101"));
    ASSERT_TRUE(CheckOut(1201));
    // The checked-out guest is still on record here. Only the end-of-day purge removes the row.
    ASSERT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests' WHERE ResNo=1201;"), "1");
    // Later checks compare against this count rather than a fixed number, so rows the fixture
    // already wrote do not matter.
    const int64_t eod = db.Count("history.eod");

    dispatcher->CheckNewDay(Day(1));
    EXPECT_EQ(db.Count("history.eod"), eod + 1);
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='HalvikDate';"), Day(1));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Guests' WHERE ResNo=1201;"), "0");
    EXPECT_EQ(instance.Backups, 1);
    EXPECT_EQ(dispatcher->NewDays, (std::vector<std::string>{Day(1)}));
    EXPECT_EQ(instance.Triggers, (std::vector<int32_t>{1}));

    // The same day and an earlier one change nothing.
    dispatcher->CheckNewDay(Day(1));
    dispatcher->CheckNewDay(Day(0));
    EXPECT_EQ(db.Count("history.eod"), eod + 1);
    EXPECT_EQ(instance.Backups, 1);
    EXPECT_EQ(dispatcher->NewDays.size(), 1u);
}

TEST_F(TNewDayTest, DatesThatChangeNothing)
{
    db.Config->SetValue("System", "HalvikDate", Day(0));
    // No date here moves the stored date. Day(1).substr(0, 7) has only seven characters. Adding
    // "x" makes eight characters but one is not a digit. "20261340" has month 13 and day 40. "
    // 20261201" starts with a space. Day(400) is too far ahead.
    for (const std::string& date : {Day(1).substr(0, 7), Day(1).substr(0, 7) + "x", std::string("20261340"),
                                   std::string(" 20261201"), Day(400)}) {
        SCOPED_TRACE(date);
        dispatcher->CheckNewDay(date);
    }
    EXPECT_EQ(instance.Backups, 0);
    EXPECT_TRUE(dispatcher->NewDays.empty());
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='HalvikDate';"), Day(0));
}

// A date 400 days ahead is refused. The refusal is one level-2 log line, the generic error count
// rises by one, and no backup is made.
TEST_F(TNewDayTest, DateFarAheadIsRefusedAndReported)
{
    const int32_t errors = db.Generic->GetErrorCount();
    db.Config->SetValue("System", "HalvikDate", Day(0));
    dispatcher->CheckNewDay(Day(400));
    const std::vector<std::string> refused = instance.Matching("new day " + Day(400) + " refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(instance.LevelOf(refused[0]), 2);
    EXPECT_EQ(db.Generic->GetErrorCount(), errors + 1);
    EXPECT_EQ(instance.Backups, 0);
    // Without a stored date the limit counts from today.
    db.Config->SetValue("System", "HalvikDate", "");
    dispatcher->CheckNewDay(Day(400));
    EXPECT_EQ(instance.Backups, 0);
    dispatcher->CheckNewDay(Day(31));
    EXPECT_EQ(instance.Backups, 1);
}

// Reservation 1701 is in house and 1702 is not. The expected results show how old posted items are
// purged. Ref 3, in house but 40 days old, goes in every case, while ref 4, in house and 10 days
// old, always stays. With review days 7, ref 2 (departed, 10 days) goes and ref 1 (departed, 2
// days) stays. Both 0 and 32 also remove ref 1.
TEST_F(TNewDayTest, PostedItemsGoByTheReviewDaysAndTheHardLimit)
{
    ASSERT_TRUE(CheckIn(1701, "101"));
    struct TItem {
        int32_t ref;
        uint32_t resNo;
        int64_t daysAgo;
    };
    // 1702 is no longer in house.
    const TItem items[] = {{1, 1702, 2}, {2, 1702, 10}, {3, 1701, 40}, {4, 1701, 10}};
    struct TCase {
        const char* reviewDays;
        const char* remaining;
    };
    for (const TCase& c : {TCase{"0", "4"}, TCase{"7", "1,4"}, TCase{"32", "4"}}) {
        SCOPED_TRACE(c.reviewDays);
        // Each case starts again from all four items.
        Exec("DELETE FROM 'PostedItems';");
        for (const TItem& item : items)
            ASSERT_EQ(db.Connection().Exec("INSERT INTO 'PostedItems' (Client,RoomName,ResNo,HalvikRef,Total,Quantity,"
                                           "TimeStamp,Command) VALUES(1,'101',?,?,'1,00',1,?,'');",
                                           {int64_t{item.resNo}, int64_t{item.ref},
                                            std::string(xtime(true, -item.daysAgo * 86400).Format("%Y.%m.%d 12:00"))}),
                      0);
        db.Config->SetValue("PosPosting", "PostedItemsReviewDays", c.reviewDays);
        // Each pass resets the stored date to today, so Day(1) is a newer day again. Without this,
        // the second and third passes would repeat an accepted date and purge nothing.
        db.Config->SetValue("System", "HalvikDate", Day(0));
        dispatcher->CheckNewDay(Day(1));
        // The inner ORDER BY sorts the refs, so the concatenation reads like "1,4".
        EXPECT_EQ(db.Value("SELECT group_concat(HalvikRef) FROM (SELECT HalvikRef FROM 'PostedItems' ORDER BY "
                           "HalvikRef);"),
                  c.remaining);
    }
}

// With NightAudit off, the end of day still makes a backup but records no trigger. With NightAudit
// on but no connector there is still no trigger. Day(2) is used because Day(1) was already
// accepted and would change nothing.
TEST_F(TNewDayTest, NightAuditTriggerOnlyWhenOnAndConnected)
{
    db.Config->SetValue("Communicator", "NightAudit", "0");
    dispatcher->CheckNewDay(Day(1));
    EXPECT_TRUE(instance.Triggers.empty());
    EXPECT_EQ(instance.Backups, 1);
    db.Config->SetValue("Communicator", "NightAudit", "1");
    instance.HasConnector = false;
    dispatcher->CheckNewDay(Day(2));
    EXPECT_TRUE(instance.Triggers.empty());
    EXPECT_EQ(instance.Backups, 2);
}

// Pending stores a guest wake-up for a reservation of client 1. Call stores the wake-up call on
// record for a room of client 1. UpdateWakeupCall compares the two.
class TWakeupTest : public TDispatcherStateTest {
protected:
    void Pending(uint32_t resNo, const xtime& time)
    {
        TWakeupCall call;
        call.Client = 1;
        call.ResNo = resNo;
        call.WakeNumber = 1;
        call.WakeUpTime = time;
        db.Inhouse->SetWakeup(call);
    }
    void Call(const std::string& room, const xtime& time)
    {
        TWakeupCall call;
        call.Client = 1;
        call.WakeNumber = 1;
        call.WakeUpTime = time;
        db.WakeupCalls->SetWakeupCall(1, room, call);
    }
};

// Each room compares a call on record against a pending guest wake-up. Room 801's call is 30 s off
// and is no change. Room 802's call is 120 s off and is a change. Room 803 has no pending wake-up,
// so its call counts as a change.
TEST_F(TWakeupTest, OnlyCallsMoreThanAMinuteApartAreChanges)
{
    // One day ahead, so no call in these cases is overdue and none expires.
    const xtime six(true, 86400);
    struct TCase {
        const char* room;
        uint32_t resNo;
        bool pending;
        int64_t callOffset;
        bool changed;
    };
    const TCase cases[] = {
        {"801", 1301, true, 30, false},
        {"802", 1302, true, 120, true},
        {"803", 1303, false, 0, true},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(CheckIn(c.resNo, c.room));
        if (c.pending)
            Pending(c.resNo, six);
        xtime call = six;
        call.AddSeconds(c.callOffset);
        Call(c.room, call);
    }
    dispatcher->WakeupCalls.clear();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.room);
        // Cleared before each room, so the size counts only the changes from this one update.
        dispatcher->WakeupCalls.clear();
        dispatcher->UpdateWakeupCall(TRoomRef{1, c.room});
        EXPECT_EQ(dispatcher->WakeupCalls.size(), c.changed ? 1u : 0u);
    }
    EXPECT_TRUE(dispatcher->Expired.empty());
}

// A call 20 minutes in the past is reported as expired for its room.
TEST_F(TWakeupTest, OverdueCallExpiresAndIsComparedAgain)
{
    ASSERT_TRUE(CheckIn(1401, "901"));
    Call("901", xtime(true, -20 * 60));
    dispatcher->UpdateWakeupCall(TRoomRef{1, "901"});
    EXPECT_EQ(dispatcher->Expired, (std::vector<std::string>{"901"}));
    // Changed before and after the expiry: no pending guest wake-up, a call on record.
    EXPECT_EQ(dispatcher->WakeupCalls.size(), 2u);
}

// Block and IsBlocked work per kind and code, and blocking the same entry twice is harmless. Kind
// 7 is never reported as blocked. ClearBlocked(2) clears only kind 2, while ClearBlocked(5)
// removes the entries of both kind 0 and kind 2.
TEST_F(TNewDayTest, BlockedLists)
{
    dispatcher->Block(2, 15);
    dispatcher->Block(2, 15);
    dispatcher->Block(7, 15);
    EXPECT_TRUE(dispatcher->IsBlocked(2, 15));
    EXPECT_FALSE(dispatcher->IsBlocked(1, 15));
    EXPECT_FALSE(dispatcher->IsBlocked(7, 15));
    dispatcher->Block(0, 4);
    dispatcher->ClearBlocked(2);
    EXPECT_FALSE(dispatcher->IsBlocked(2, 15));
    EXPECT_TRUE(dispatcher->IsBlocked(0, 4));
    dispatcher->Block(2, 15);
    dispatcher->ClearBlocked(5);
    EXPECT_FALSE(dispatcher->IsBlocked(0, 4));
    EXPECT_FALSE(dispatcher->IsBlocked(2, 15));
}

} // namespace
