// The end-of-day work of a new PMS date, the wake-up comparison of a room and
// the blocked lists of the posting engine.
#include <algorithm>
#include <cctype>

#include "generic/date/xtime.h"
#include "generic/string/xstream.h"
#include "project/automate/wakeupcall.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/room_ref.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

// Seconds in a day. The review days must lie between 1 and kMaxReviewDays. kExpiredSeconds is 15
// minutes.
constexpr int64_t kDay = 86400;
constexpr int32_t kDefaultReviewDays = 7;
constexpr int32_t kMaxReviewDays = 31;
constexpr int64_t kHardLimitDays = 31;
constexpr int64_t kExpiredSeconds = 900;
constexpr int32_t kNightAuditTrigger = 1;
constexpr const char* kDatePattern = "YYYYMMDD";

bool ParseDate(const xstring& text, xtime& date)
{
    // Only exactly eight digits, in the form YYYYMMDD, are parsed. Any other text is rejected
    // before xtime sees it, and so is a parsed date that is not valid.
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    return date.Parse(text, kDatePattern) && date.IsValid();
}

xtime DaysBefore(const xtime& date, int64_t days)
{
    xtime limit = date;
    // Goes back in whole days of seconds. For example, 7 days subtracts 604800 s.
    limit.AddSeconds(-days * kDay);
    return limit;
}

bool WakeupsDiffer(const TWakeupCall& pending, const TWakeupCall& next)
{
    const bool pendingValid = pending.WakeUpTime.IsValid();
    const bool nextValid = next.WakeUpTime.IsValid();
    // Two valid times differ only when they are more than a minute apart. When exactly one is
    // valid they differ, and two invalid times count as equal.
    if (pendingValid && nextValid)
        return !pending.WakeUpTime.IsWithinMinute(next.WakeUpTime);
    return pendingValid != nextValid;
}

} // namespace

void TDispatcher::RefuseNewDay(const xstring& date)
{
    xstream line;
    line << "dispatcher: new day " << date << " refused - more than " << kMaxDayStep
         << " days after the last business date";
    Log(line.str(), 2);
    // Besides the level 2 log line, the refusal is stored as an "alert" error when the generic
    // store exists.
    if (TSQLGeneric* const generic = Instance->GetGeneric())
        generic->AddError("alert", line.str());
}

void TDispatcher::CheckNewDay(const xstring& date)
{
    xtime day;
    // Text that is not a valid date is ignored without any log line.
    if (!ParseDate(date, day))
        return;
    TSQLConfig* const config = Instance->GetConfig();
    const xtime old = config ? config->GetHalvikDate() : xtime(false);
    // A date that is not later than the stored business date is ignored, so repeating a date does
    // nothing.
    if (old.IsValid() && old >= day)
        return;
    // A date far ahead (a PMS clock gone wrong) would purge everything at once.
    xtime latest = old.IsValid() ? old : xtime(true);
    // With no stored date the limit counts from xtime(true).
    latest.AddSeconds(kMaxDayStep * kDay);
    if (day > latest) {
        RefuseNewDay(date);
        return;
    }
    // The work runs in a fixed order: flush the queue, record the end of day, back up, purge the
    // in-house store, purge posted items, notify, send the night-audit trigger, store the date,
    // and vacuum the master connection.
    if (TMessages* const messages = GetMessages())
        messages->Flush();
    TSQLGeneric* const generic = Instance->GetGeneric();
    if (generic)
        generic->AddEndOfDay(date);
    Instance->DailyBackup();
    if (TSQLInhouseState* const store = Instance->GetInhouseState())
        store->Purge();
    if (generic) {
        int32_t reviewDays = kDefaultReviewDays;
        if (config)
            config->Get<int>("PosPosting", "PostedItemsReviewDays", reviewDays, kDefaultReviewDays);
        // A review days value outside 1 to 31 passes an invalid time as the first limit. For
        // example, 7 keeps posted items of the last 7 days for review. The second limit is always
        // 31 days before the new day.
        const bool review = reviewDays >= 1 && reviewDays <= kMaxReviewDays;
        generic->PurgePostedItems(review ? DaysBefore(day, reviewDays) : xtime(false),
                                  DaysBefore(day, kHardLimitDays));
    }
    OnNewDay(day);
    // The night-audit trigger is also sent when there is no config store, and NightAudit defaults
    // to true.
    if (!config || config->GetBool("Communicator", "NightAudit", true))
        Instance->SendTriggerToAll(kNightAuditTrigger);
    // The new business date is written only after the day's work, so it is the date the next call
    // compares against.
    if (config)
        config->SetValue("System", "HalvikDate", day.Format("%Y%m%d"));
    if (TSQLBase* const master = Instance->GetMasterConnection(); master && master->GetConnection())
        master->GetConnection()->Vacuum();
}

void TDispatcher::UpdateWakeupCall(const TRoomRef& room)
{
    scope_lock lock(*this);
    TSQLInhouseState* const store = Instance->GetInhouseState();
    TSQLWakeupCalls* const calls = Instance->GetWakeupCalls();
    if (room.Client == 0 || room.RoomName.empty() || !store || !calls)
        return;
    TWakeupCall pending;
    TWakeupCall next;
    bool performed = false;
    store->GetWakeupGuests(room.Client, room.RoomName, pending);
    calls->GetWakeupCall(room.Client, room.RoomName, performed, next);
    // The handler hears of a change only when the store's pending wake-up and the wake-up store's
    // next call differ.
    if (WakeupsDiffer(pending, next))
        OnWakeupCall(room.RoomName, &pending, performed, &next);
    next.Clear();
    // A next call counts as expired once it is valid and at least 900 s have passed since its
    // time. Fewer seconds, or none found, ends the update here.
    if (!calls->GetWakeupCall(room.Client, room.RoomName, performed, next) || !next.WakeUpTime.IsValid() ||
        next.WakeUpTime.SecondsSince() < kExpiredSeconds)
        return;
    OnWakeupCallExpired(room.RoomName, performed, &next);
    // After the expiry handler both sides are read again and compared once more, so a call that
    // moved on is reported too.
    pending.Clear();
    next.Clear();
    store->GetWakeupGuests(room.Client, room.RoomName, pending);
    calls->GetWakeupCall(room.Client, room.RoomName, performed, next);
    if (WakeupsDiffer(pending, next))
        OnWakeupCall(room.RoomName, &pending, performed, &next);
}

bool TDispatcher::IsBlocked(uint32_t kind, uint32_t code)
{
    // IsBlocked and Block refuse KIND_ALL and anything above it, so a blocked query there reads
    // false.
    return kind < TBlockedLists::KIND_ALL && Blocked.IsBlocked(static_cast<int32_t>(kind), code);
}

void TDispatcher::Block(uint32_t kind, uint32_t code)
{
    if (kind < TBlockedLists::KIND_ALL)
        Blocked.Block(static_cast<int32_t>(kind), code);
}

void TDispatcher::ClearBlocked(uint32_t kind)
{
    // ClearBlocked admits KIND_ALL as well and passes it through to the lists.
    if (kind <= TBlockedLists::KIND_ALL)
        Blocked.ClearBlocked(static_cast<int32_t>(kind));
}
