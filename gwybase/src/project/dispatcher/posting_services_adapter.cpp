/*
 * Implements the posting services by forwarding each call to one of two references held for the
 * adapter's whole life, so both must outlive it. Sending requests, the blocked lists, flag checks
 * and guest announcements go to the dispatcher. The stores, the call calculation, the PMS link and
 * logging come from the dispatcher instance. The adapter keeps no state of its own.
 */
#include "project/dispatcher/posting_services_adapter.h"

#include <string>

#include "project/automate/reservation.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/pms_link.h"
#include "project/dispatcher/room_ref.h"

TPostingServicesAdapter::TPostingServicesAdapter(TDispatcher& dispatcher, TDispatcherInstance& instance)
    : Dispatcher(dispatcher), Instance(instance)
{
}

bool TPostingServicesAdapter::SendPacket(int32_t client, const XXML& request, TAutomate& automate)
{
    return Dispatcher.SendPacket(client, &request, &automate);
}

TBlockedLists& TPostingServicesAdapter::GetBlockedLists()
{
    return Dispatcher.GetBlockedLists();
}

bool TPostingServicesAdapter::IsFlagRegistered(const xstring& flag)
{
    return Dispatcher.IsFlagRegistered(flag);
}

void TPostingServicesAdapter::AnnounceGuest(int32_t client, uint32_t resNo, const TClientRoom& room, int32_t roomType)
{
    // The reservation is built from the number and client, with 0 as its third argument. The room
    // is copied field by field into the TRoomRef form that the dispatcher's announcement takes.
    const TReservation reservation(resNo, client, 0);
    TRoomRef where;
    where.Client = room.Client;
    where.RoomName = room.RoomName;
    // Every announcement made through this adapter passes false and 0 as the two leading
    // arguments.
    Dispatcher.AnnounceGuest(false, 0, reservation, where, roomType);
}

TPosPosting* TPostingServicesAdapter::GetPosPosting()
{
    return Instance.GetPosPosting();
}

TSQLPOS* TPostingServicesAdapter::GetPOS()
{
    return Instance.GetPOS();
}

TSQLInhouseState* TPostingServicesAdapter::GetInhouseState()
{
    return Instance.GetInhouseState();
}

TSQLGeneric* TPostingServicesAdapter::GetGeneric()
{
    return Instance.GetGeneric();
}

TSQLMappings* TPostingServicesAdapter::GetMappings()
{
    return Instance.GetMappings();
}

TSQLConfig* TPostingServicesAdapter::GetConfig()
{
    return Instance.GetConfig();
}

TCallCalculation* TPostingServicesAdapter::GetCallCalculation()
{
    return Instance.GetCallCalculation();
}

xstring TPostingServicesAdapter::GetStationText()
{
    TPmsLink* const link = Instance.GetPmsLink();
    // The station number is written as decimal text, so station 7 gives "7". Without a PMS link
    // the result is an empty string, not a failure.
    return link ? xstring(std::to_string(link->GetStationNumber())) : xstring();
}

// Joins the data path, "logs/" and "failpost.log" with no separator added, so the data path has to
// end in its own separator. AddLogFile's return value is passed back unchanged.
uint64_t TPostingServicesAdapter::AddFailedPostingsLog()
{
    // In the log folder of the data folder, with the instance's other logs.
    return Instance.AddLogFile(Instance.GetDataPath() + kLogFolder + kFailedPostingsLog);
}

void TPostingServicesAdapter::Log(uint64_t channels, const xstring& text, int32_t level)
{
    Instance.LogChannels(channels, text, level);
}
