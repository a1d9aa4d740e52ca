/*
 * Checks one client's in-house state against the PMS on message 12. A check of a client that
 * answered within kOverloadSeconds, or that the PMS link does not know, is dropped after clearing
 * its check flag. Otherwise it sends InhouseInquiry with the dispatcher's flag list. ProcessAnswer
 * records the answer time and merges every listed reservation into the dispatcher. It checks out
 * stored guests that the PMS no longer lists, commits, and calls CheckNewDay. LastAnswer keeps
 * per-client answer times across orders; THeldDispatcher and TOptionalLock are scope guards for
 * the lock set.
 */
#include "project/automate1/inhouse_check_automate.h"

#include <memory>
#include <vector>

#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link.h"
#include "project/dispatcher/queued_message.h"
#include "project/dispatcher/room_ref.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_transaction.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {


// Empty pieces are dropped, so "GF,,RM," yields GF and RM.
std::vector<xstring> Pieces(const xstring& list)
{
    std::vector<xstring> pieces;
    for (const xstring& piece : list.Split(","))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

// The dispatcher thread hands out nothing while the running event is clear; set again on
// every way out.
class THeldDispatcher {
public:
    explicit THeldDispatcher(TMessages* messages) : Messages(messages)
    {
        // With no message queue nothing is paused, and the destructor sets nothing.
        if (!Messages)
            return;
        Messages->PauseHandOut();
    }
    ~THeldDispatcher()
    {
        if (Messages)
            Messages->GetRunningEvent().Set();
    }
    THeldDispatcher(const THeldDispatcher&) = delete;
    THeldDispatcher& operator=(const THeldDispatcher&) = delete;

private:
    TMessages* const Messages;
};

// Enters an optional lock for the scope.
class TOptionalLock {
public:
    // A null owner takes no lock. The lock is released when the object is destroyed, and guards
    // declared in a row unwind in reverse order.
    explicit TOptionalLock(const TSharedLock* owner)
    {
        if (owner)
            lock_ = std::make_unique<scope_lock>(*owner);
    }

private:
    std::unique_ptr<scope_lock> lock_;
};

} // namespace

TInhouseCheckAutomate::TInhouseCheckAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1)
{
    // Read once here, so a later change of Config/AllowFlagSuppression takes effect only with a
    // new automate.
    if (TSQLConfig* const config = dispatcher.GetInstance().GetConfig())
        AllowSuppression = config->GetBool("Config", "AllowFlagSuppression", false);
}

TInhouseCheckAutomate::~TInhouseCheckAutomate()
{
    Stop(platform::INFINITE);
}

void TInhouseCheckAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
    AddState(kForecastState);
}

void TInhouseCheckAutomate::SetCheckInactive(int32_t client)
{
    if (TPmsLink* const link = Owner.GetInstance().GetPmsLink())
        link->SetInhouseCheckActive(client, false);
}

void TInhouseCheckAutomate::Drop(const xstring& line)
{
    // Logged at level 7, then the client's check flag is cleared so a later check can run.
    Log(GetPrefix() + line, 7);
    SetCheckInactive(GetClient());
    ChangeToIdleState(REASON_CLEANUP);
}

void TInhouseCheckAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const int32_t client = GetClient();
    // LastAnswer is only set in ProcessAnswer, so only answered checks count.
    const auto last = LastAnswer.find(client);
    if (last != LastAnswer.end()) {
        const int64_t seconds = last->second.SecondsSince();
        // The absolute value also catches a clock moved backwards. For example, 12 s or -12 s are
        // both under 30, and the check is dropped.
        if ((seconds < 0 ? -seconds : seconds) < kOverloadSeconds) {
            xstream line;
            line << "drop inhouse check, last successful halvik response received before " << seconds
                 << "s (prevent overload)";
            Drop(line.str());
            return;
        }
    }
    TPmsLink* const link = Owner.GetInstance().GetPmsLink();
    if (!link || !link->FindClient(client)) {
        xstream line;
        line << "drop inhouse check for unknown halvik client: " << client;
        Drop(line.str());
        return;
    }
    NewRequestDocument("InhouseInquiry");
    Response->AddTag("\\", "GRXHotel", client);
    Response->AddTag("\\", "StationID", link->GetStationNumber());
    for (const xstring& flag : Pieces(Owner.GetFlagList()))
        Response->AddNode("\\", "Flag", flag.c_str(), true);
    if (AllowSuppression)
        Response->AddTag("\\", "AllowFlagSuppression", "1");
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TInhouseCheckAutomate::HandleDeviceMessage()
{
    LogReceived();
    const xstring root = Response->GetRootName();
    // A root other than InhouseInquiry, or no order: ArrivingReservations with an order ends as
    // done. Any other root while waiting counts as a data error, and otherwise the order just
    // ends.
    if (root != "InhouseInquiry" || !BufferedMessage) {
        const xstring state = GetStateName();
        if (root == "ArrivingReservations" && BufferedMessage)
            ChangeToIdleState(REASON_DONE);
        else if (state == kSentState || state == kForecastState)
            ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        else
            ChangeToIdleState(REASON_DONE);
        return;
    }
    ProcessAnswer();
    // The check flag is cleared only after the answer is merged.
    SetCheckInactive(GetClient());
    ChangeToIdleState(REASON_DONE);
}

void TInhouseCheckAutomate::ProcessAnswer()
{
    const int32_t client = GetClient();
    // Stamped before anything else, so even an answer with no reservations counts against
    // kOverloadSeconds.
    LastAnswer[client] = xtime(true);
    XNode* root = nullptr;
    Response->GetRoot(&root);
    xstring date = Response->Get(root, "GRXDate");
    // GRXDate of the answer wins; parameter DT is the fallback for CheckNewDay.
    if (date.empty())
        date = GetParameterText("DT");
    // A non-zero AllowFlagSuppression in the answer turns the merge into AnnounceGuest without
    // flags.
    const bool flagsWanted = Response->Get(root, "AllowFlagSuppression").ToNumber<int32_t>() == 0;
    const int32_t caller = GetParameterInt("PS");
    TDispatcherInstance& instance = Owner.GetInstance();
    TSQLInhouseState* const store = instance.GetInhouseState();
    std::vector<TReservation> checkedIn;
    // Holds the guests stored for the client. Each listed ResNo removes its entry below, and
    // whatever is left is checked out.
    if (store)
        store->GetClientGuests(client, checkedIn);
    XNode* reservation = nullptr;
    const bool listed = Response->ExistTag(root, "Reservation", &reservation);
    // With nothing listed and nothing stored, no locks or transaction are taken; only CheckNewDay
    // runs.
    if (listed || !checkedIn.empty()) {
        // Every lock a statement inside may need, before the transaction holds the handle.
        const scope_lock dispatcherLock(Owner);
        const THeldDispatcher held(Owner.GetMessages());
        const TOptionalLock queueLock(Owner.GetMessages());
        const scope_lock registryLock = Owner.HoldRegistry();
        const TOptionalLock storeLock(store);
        const TOptionalLock wakeupLock(instance.GetWakeupCalls());
        const TOptionalLock configLock(instance.GetConfig());
        // Without an in-house store the transaction gets a null connection.
        TSQLTransaction transaction(store ? store->GetConnection() : nullptr);
        // The flag list is split once for all reservations.
        const std::vector<xstring> flags = flagsWanted ? Pieces(Owner.GetFlagList()) : std::vector<xstring>();
        // The successor is found before the current tag is handled. With three Reservation tags,
        // ExistTag gives the first, NextTag the second and third, and a failed NextTag on the
        // third ends the loop.
        for (XNode* next = reservation; next;) {
            reservation = next;
            if (!Response->NextTag(reservation, &next, "Reservation"))
                next = nullptr;
            TReservation record;
            record.ResNo = Response->Get(reservation, "ResNo").ToNumber<uint32_t>();
            record.Client = client;
            record.State = -1;
            record.Sequence = 0;
            TRoomRef room;
            room.Client = client;
            room.RoomName = Response->Get(reservation, "Room");
            room.RoomName.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
            int32_t roomType = Response->Get(reservation, "RoomType").ToNumber<int32_t>();
            // RoomType 4 and above is passed on as 1; lower values pass unchanged.
            if (roomType >= 4)
                roomType = 1;
            // Only the first stored entry with this ResNo is removed. A reservation that is not
            // stored removes nothing and is still announced or changed.
            for (auto it = checkedIn.begin(); it != checkedIn.end(); ++it)
                if (it->ResNo == record.ResNo) {
                    checkedIn.erase(it);
                    break;
                }
            if (flagsWanted) {
                TFlagsXml guestFlags;
                for (const xstring& flag : flags) {
                    // Flags that the reservation lacks are left out entirely rather than sent
                    // empty.
                    if (!Response->Exist(reservation, flag.c_str()))
                        continue;
                    const xstring text = Response->Get(reservation, flag.c_str());
                    // Each comma-separated GF or RF value becomes its own child. Empty text still
                    // yields one empty child, so the flag is present but blank.
                    if (flag == "GF" || flag == "RF") {
                        const std::vector<xstring> values = text.SplitEscaped(',', '\\');
                        if (values.empty())
                            guestFlags.AddChild(flag, "");
                        for (const xstring& value : values)
                            guestFlags.AddChild(flag, value);
                    } else {
                        // The RM flag is stored under the name NG; every other flag keeps its
                        // name.
                        guestFlags.AddText(flag == "RM" ? "NG" : flag, text);
                    }
                }
                Owner.ChangeGuest(false, caller, record, room, roomType, guestFlags);
            } else {
                Owner.AnnounceGuest(false, caller, record, room, roomType);
            }
        }
        // Each stored guest that the PMS did not list is checked out with the caller from PS.
        for (const TReservation& left : checkedIn)
            Owner.CheckOutGuest(caller, left);
        // Committed while all locks are still held; CheckNewDay also runs before they are released
        // at scope end.
        transaction.Commit();
        Owner.CheckNewDay(date);
        return;
    }
    Owner.CheckNewDay(date);
}
