/*
 * Copying a TReservationData goes through CopyData, which copies the fields one by one and
 * rebuilds Flags by parsing the other record's printed flag text. The base part of a
 * copy-constructed record is built by default, so its State is -1; assignment leaves the target's
 * own State unchanged.
 */
#include "project/automate/reservation.h"

TReservationData::TReservationData() : Flags(xstring()) {}

TReservationData::TReservationData(const xstring& flags) : Flags(flags) {}

TReservationData::TReservationData(const TReservationData& other) : TReservation(), Flags(xstring())
{
    CopyData(other);
}

TReservationData& TReservationData::operator=(const TReservationData& other)
{
    if (this != &other)
        CopyData(other);
    return *this;
}

TReservationData::~TReservationData() = default;

void TReservationData::CopyData(const TReservationData& other)
{
    ResNo = other.ResNo;
    Client = other.Client;
    Sequence = other.Sequence;
    RoomName = other.RoomName;
    DisplayName = other.DisplayName;
    CheckedIn = other.CheckedIn;
    Master = other.Master;
    Caller = other.Caller;
    WakeTries = other.WakeTries;
    WakeNumber = other.WakeNumber;
    WakeUpTime = other.WakeUpTime;
    CopyFlags(other.Flags);
}

void TReservationData::CopyFlags(const TFlagsXml& other)
{
    if (&other == &Flags)
        return;
    Flags.Parse(other.GetRootNode() ? other.ToString() : std::string(), true);
}
