#pragma once
// Reservation records passed between the in-house store, the dispatcher and the automates.
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/flagsxml.h"

class TReservation {
public:
    TReservation() = default;
    TReservation(uint32_t resNo, int32_t client, int32_t sequence)
        : ResNo(resNo), Client(client), Sequence(sequence) {}
    TReservation(const TReservation&) = default;
    TReservation& operator=(const TReservation&) = default;
    virtual ~TReservation() = default;

    uint32_t ResNo = 0;
    int32_t Client = 0;
    // State the PMS sends with a check-out; -1 = none.
    int32_t State = -1;
    int32_t Sequence = 0;
};

// One guest row with its data. Copies never take the other record's State.
class TReservationData : public TReservation {
public:
    TReservationData();
    explicit TReservationData(const xstring& flags);
    TReservationData(const TReservationData& other);
    TReservationData& operator=(const TReservationData& other);
    ~TReservationData() override;

    // Flags becomes a copy of other's document (empty when other has no root element);
    // the root name Flags remembers stays.
    void CopyFlags(const TFlagsXml& other);

    xstring RoomName;
    xstring DisplayName;
    bool CheckedIn = false;
    bool Master = false;
    int32_t WakeTries = 0;
    int32_t WakeNumber = 0;
    // Invalid when no wake-up call is pending.
    xtime WakeUpTime;
    int32_t Caller = 0;
    TFlagsXml Flags;

private:
    void CopyData(const TReservationData& other);
};
