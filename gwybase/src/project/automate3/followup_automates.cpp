/*
 * Sends one follow-up request to the PMS for a reservation check-out, an accounting amount
 * adjustment or a package summary. Each subclass fixes its automate number, message ID and single
 * state name. HandleBufferedMessage marks the automate busy, takes values from the buffered
 * message or command, and hands a root and its children to Send. Send rebuilds Response from
 * scratch and sends it to the message's client, then waits in the named state for at most the
 * posting answer timeout.
 */
#include "project/automate3/followup_automates.h"

#include "generic/exception/myexception.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/posting_automate.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql/sql_config.h"

// Services is held by reference, so the services object must outlive the automate.
TFollowUpAutomate::TFollowUpAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                                     int32_t messageId, const char* stateName)
    : TAutomate(host, automateNumber, 1), Services(services), MessageId(messageId), StateName(stateName)
{
}

void TFollowUpAutomate::Init()
{
    // The automate takes only its own message ID and adds its single named state.
    MessageIDs = {MessageId};
    AddState(StateName);
}

void TFollowUpAutomate::RequirePostingObject(const char* function)
{
    TPosPosting* const posting = Services.GetPosPosting();
    if (!posting || !posting->IsActive())
        throw TMyException("missing object 'POSPosting'", __FILE__, __LINE__, function);
}

void TFollowUpAutomate::Send(const xstring& root, const std::vector<std::pair<xstring, xstring>>& children)
{
    // Response is reset to an empty document before the root is added; the children follow in
    // vector order under that root.
    Response->Parse(std::string(), true);
    Response->AddNode("", root.c_str(), "", true);
    for (const auto& [name, value] : children)
        Response->AddTag(root, name, value);
    // A failed send with a buffered message ends with REASON_RETRY; with no message there is
    // nothing to retry, so it ends as done.
    if (!BufferedMessage || !Services.SendPacket(BufferedMessage->Client, *Response, *this)) {
        ChangeToIdleState(BufferedMessage ? REASON_RETRY : REASON_DONE);
        return;
    }
    // After a successful send the automate waits in its one state with the posting answer timeout.
    ChangeState(StateName, TPostingAutomate::kAnswerTimeout);
}

TCheckoutReservationAutomate::TCheckoutReservationAutomate(TAutomateHost& host, TPostingServices& services)
    : TFollowUpAutomate(host, services, kNumber, kMessageId, "Checkout reservation requested")
{
}

TCheckoutReservationAutomate::~TCheckoutReservationAutomate()
{
    // Stops the automate with no time limit before its members are destroyed.
    Stop(platform::INFINITE);
}

void TCheckoutReservationAutomate::HandleBufferedMessage()
{
    // The automate is marked busy with no timeout while the request is built.
    ChangeState(STATE_BUSY, kInfinite, false);
    // ResNo is cast to unsigned before it is written as decimal text.
    Send("gwy_PostingReservation_CO", {{"ResNo", std::to_string(static_cast<uint32_t>(BufferedMessage->ResNo))}});
}

TAccountingAmountAdjustingAutomate::TAccountingAmountAdjustingAutomate(TAutomateHost& host,
                                                                       TPostingServices& services)
    : TFollowUpAutomate(host, services, kNumber, kMessageId, "Accounting amount adjustment requested")
{
    // Construction throws when the posting object is missing or inactive.
    RequirePostingObject("TAccountingAmountAdjustingAutomate");
}

TAccountingAmountAdjustingAutomate::~TAccountingAmountAdjustingAutomate()
{
    Stop(platform::INFINITE);
}

void TAccountingAmountAdjustingAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    Response->Parse(std::string(), true);
    TPosPosting* const posting = Services.GetPosPosting();
    // Without a posting object, or with AdjustAccountingAmount off in its settings, nothing is
    // sent and the order ends as done.
    if (!posting || !posting->GetSettings().AdjustAccountingAmount) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    Send("AdjustAccountingAmount", {{"Receipt", BufferedCommand->GetText("PR")}});
}

TPackageCreationAutomate::TPackageCreationAutomate(TAutomateHost& host, TPostingServices& services)
    : TFollowUpAutomate(host, services, kNumber, kMessageId, "Package creation requested")
{
    RequirePostingObject("TPackageCreationAutomate");
    // The encoding flag is read once at construction and stays false when there is no config.
    if (TSQLConfig* const config = Services.GetConfig())
        HalvikEncoding = config->GetBool("Config", "HalvikEncoding", false);
}

TPackageCreationAutomate::~TPackageCreationAutomate()
{
    Stop(platform::INFINITE);
}

void TPackageCreationAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    xstring text = BufferedCommand->GetText("PT");
    // Only the PT text is converted to Latin-1; the PR receipt is sent as it is.
    if (HalvikEncoding)
        text = posting_values::ToLatin1(text);
    Send("SummarizeToPackage", {{"Receipt", BufferedCommand->GetText("PR")}, {"Text", text}});
}
