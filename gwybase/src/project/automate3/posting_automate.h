#pragma once
// TPostingAutomate: the base of the automates that carry a posting order to the PMS: the
// TAN, reservation and occupation enquiries, the choice among the occupants, the parameter
// text sent with every posting request and the record of a booked item.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "generic/string/xstream.h"
#include "project/automate/automate.h"
#include "project/automate/decimal.h"
#include "project/automate/posteditem.h"
#include "project/automate3/posting_services.h"
#include "project/dispatcher/pending_message.h"

class TFlagsXml;

// A change of a waiting order that follows the finished one (its reservation number, and
// with a command the receipt TAN it takes over), stored in the finish's transaction.
struct TFollowingChange {
    int32_t Ref = 0;
    int32_t ResNo = 0;
    // Null: the reservation number only.
    std::shared_ptr<const TFlagsXml> Command;
};

class TPostingAutomate : public TAutomate {
public:
    static constexpr uint64_t kMainLogChannel = 0x100;
    // A PMS answer is awaited this long; then the order is kept and tried again.
    static constexpr int32_t kAnswerTimeout = 120000;
    // The wait of an order whose code is blocked or whose passer-by account is missing.
    static constexpr int32_t kBlockedDelay = 30000;
    static constexpr int32_t kShortIdleTimeout = 300000;

    TPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber, int32_t automateClass);

    // The reservation chosen from an occupation answer; 0 for none.
    uint32_t FindReservation(const XXML* answer);
    xstring GetParameterText() const;
    // The outlet of the order: "OL" when the order has it, else "UN".
    uint32_t GetOutletNumber() const;

protected:
    using TChildren = std::vector<std::pair<xstring, xstring>>;

    // Each sends and returns true, or sends nothing and returns false (see the callers).
    bool RequestTan();
    void SendGetNewTan();
    bool SendValidResNo();
    bool SendExtensionOccupation();
    bool SendRoomOccupation();
    bool SendPostingReservationCreate();
    void AddGwyInfo();

    // The request document emptied and built anew: root (with text), its children in order.
    void BuildRequest(const xstring& root, const xstring& rootText, const TChildren& children);
    // Sends the built request and waits in the state; a failed send keeps the order for a retry.
    void SendRequest(const xstring& stateName);
    // The answer is the asked call's (for ValidResNo about the asked reservation) or a fault,
    // the PMS's refusal. Otherwise one line and false: in a state that asks nothing it is
    // dropped, in any other it is unusable and the order is tried again under the back-off.
    bool IsUsableAnswer();

    // After a booked charge: fills the posted-items row (stored by FinishBooked, in the order's
    // transaction), reports a charge that may have reached another guest and announces a
    // checked-out guest again. False when no room is known, so nothing is to be stored.
    bool RecordPostedItem(uint32_t halvikRef, TClientRoom& room, TPostedItem& item);
    // A posting order ended without a booking: log (main and failed-postings log) and interface error.
    void FailPosting(const xstring& text);
    // The order is finished together with its follow-ups, the changes of the orders after it
    // and the posted item, in one transaction; then the work ends as done.
    void FinishBooked(const std::vector<TPendingMessage>& followUps, const TPostedItem* item, const TClientRoom& room,
                      const std::vector<TFollowingChange>& changes = {});
    // False while the booking cannot be sent: without an order the work ends as done, without
    // a TAN one is asked for.
    bool ReadyToBook();
    // The answers to the reservation and occupation enquiries of a charging automate: true when
    // the answer was one of them. sendPosting(reservationChanged) sends the booking; kind names
    // the order in the failure line when no reservation is found.
    bool HandleReservationAnswer(const xstring& state, const xstring& root, const xstring& kind,
                                 const std::function<void(bool)>& sendPosting);
    // The order waits in "delay" for the time-out and starts again; the answer is dropped.
    void ServeAgain(int32_t timeout);

    // The outlet's description (hotel: the outlet's client, 0 when unknown).
    xstring OutletDescription(uint32_t outlet, int32_t& hotel);
    // "Reservation 4711 on Room 101" put in front of the additional text.
    void ReservationNote(xstring& additional);
    // A booking text in the form the PMS takes.
    xstring ToPms(const xstring& text) const;
    uint32_t Shift(bool withIntervals);

    // Values of the order's parameters.
    xstring Param(const char* key) const;
    bool HasParam(const char* key) const;
    int64_t ParamInt(const char* key) const;
    TDecimal ParamDecimal(const char* key) const;
    // Text of a child of the answer's root; empty when missing.
    xstring AnswerText(const char* name) const;
    int64_t AnswerInt(const char* name) const;
    int32_t MessageResNo() const;
    int32_t MessageClient() const;
    void StoreParameters();
    void ReportError(const xstring& text);

    template <class... TParts> static xstring Cat(const TParts&... parts)
    {
        xstream text;
        (text << ... << parts);
        return text.str();
    }

    TPostingServices& Services;
    bool HalvikEncoding = false;
    uint64_t FailedChannel = kMainLogChannel;
    uint32_t ChargedReservation = 0;

private:
    bool MakePostedItem(uint32_t halvikRef, TClientRoom& room, TPostedItem& item);

    // The root element of the request sent last.
    xstring AskedCall;
    void ReportPostedItem(uint32_t halvikRef);
};
