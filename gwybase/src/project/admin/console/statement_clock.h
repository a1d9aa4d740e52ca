#pragma once
// TStatementClock: the time of one console statement: its time limit, and the one moment it
// has held the database long enough to be told.
#include <cstdint>
#include <string>

class TStatementClock {
public:
    // Times in milliseconds of one steady clock; limitMs 0: no limit.
    TStatementClock(uint64_t startMs, uint64_t limitMs, uint64_t noticeMs);

    // The limit has passed.
    bool Expired(uint64_t nowMs) const;
    // True once: at the first call after noticeMs.
    bool NoticeDue(uint64_t nowMs);
    // The time since the start in seconds with one decimal, such as "3.0".
    std::string Seconds(uint64_t nowMs) const;

private:
    enum class TNotice { Waiting, Told };

    const uint64_t StartMs;
    const uint64_t LimitMs;
    const uint64_t NoticeMs;
    TNotice Notice = TNotice::Waiting;
};
