/*
 * Measures one statement against a fixed start time. Expired checks the limit, NoticeDue fires
 * only once after the notice delay, and Seconds formats the elapsed time.
 */
#include "project/admin/console/statement_clock.h"

TStatementClock::TStatementClock(uint64_t startMs, uint64_t limitMs, uint64_t noticeMs)
    : StartMs(startMs), LimitMs(limitMs), NoticeMs(noticeMs)
{
}

bool TStatementClock::Expired(uint64_t nowMs) const { return LimitMs != 0 && nowMs - StartMs >= LimitMs; }

bool TStatementClock::NoticeDue(uint64_t nowMs)
{
    if (Notice == TNotice::Told || nowMs - StartMs < NoticeMs)
        return false;
    Notice = TNotice::Told;
    return true;
}

std::string TStatementClock::Seconds(uint64_t nowMs) const
{
    // The time is truncated to tenths, so 3079 ms gives 30 tenths, shown as "3.0".
    const uint64_t tenths = (nowMs - StartMs) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}
