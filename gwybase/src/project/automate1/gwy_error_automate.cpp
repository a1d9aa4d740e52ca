/*
 * On message 1, stores parameter EM as a "GwyError" in the generic store and raises GUI event
 * 15100 through the automate instance, if one is attached. Unless Debug/SuppressErrMessage is set,
 * it sends InterfaceError with the hotel, station, trivial name and text, and waits in kSentState.
 * Without a generic store the order throws.
 */
#include "project/automate1/gwy_error_automate.h"

#include "generic/exception/myexception.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate1/automate_instance.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/pms_link.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"

TGwyErrorMessageAutomate::TGwyErrorMessageAutomate(TDispatcher& dispatcher)
    : TPmsAutomate(dispatcher, kNumber, 1)
{
    // Only the presence of the configuration store is checked here; it is looked up again on each
    // order.
    if (!dispatcher.GetInstance().GetConfig())
        throw TMyException("Instance->GetSQLConfig()", __FILE__, __LINE__, "TGwyErrorMessageAutomate");
}

TGwyErrorMessageAutomate::~TGwyErrorMessageAutomate()
{
    Stop(platform::INFINITE);
}

void TGwyErrorMessageAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGwyErrorMessageAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    TDispatcherInstance& instance = Owner.GetInstance();
    TSQLGeneric* const generic = instance.GetGeneric();
    if (!generic)
        throw TMyException("Instance->GetSQLGeneric()", __FILE__, __LINE__, "HandleBufferedMessage");
    const xstring text = GetParameterText("EM");
    generic->AddError("GwyError", text);
    // Without an automate instance there is no GUI event, and TrivialName goes out empty.
    TAutomateInstance* const extra = TAutomateInstance::Of(instance);
    if (extra)
        extra->TriggerGuiEvent(kGuiEvent, xstring());
    TSQLConfig* const config = instance.GetConfig();
    // With suppression the error is still stored and shown; only the PMS report is skipped.
    if (config && config->GetBool("Debug", "SuppressErrMessage", false)) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("InterfaceError");
    Response->AddTag("\\", "GRXHotel", GetClient());
    TPmsLink* const link = instance.GetPmsLink();
    // Without a PMS link the station is sent as 0.
    Response->AddTag("\\", "StationID", link ? link->GetStationNumber() : 0);
    Response->AddTag("\\", "TrivialName", extra ? extra->GetTrivialName() : xstring());
    Response->AddTag("\\", "Message", text);
    SendRequest();
    ChangeState(kSentState, kInfinite);
}
