// PMS answers reaching an automate: invalid data, SOAP faults, busy faults with their
// back-off, and answers with characters that XML does not allow.
#include "generic/string/xstream.h"
#include "generic/xml/xsoap.h"
#include "project/automate/answer_text.h"
#include "project/automate/automate.h"

namespace {

constexpr char kXmlError[] = "<xml_error>illegal characters</xml_error>";

// A parsed document with a root element.
bool HasDocument(const XXML& document)
{
    return !document.GetText(XXML::PRINT_TREE).empty();
}

} // namespace

void TAutomate::ReceivePacket(XSOAP* answer)
{
    scope_lock lock(*this);
    if (!Response)
        return;
    if (!answer || answer->Str(XSOAP::STR_DOCUMENT).empty()) {
        xstream line;
        line << Prefix << "received invalid data (err:" << RetryCount + 1 << ")";
        Log(line.str(), 4);
        Response->Parse(std::string(), true);
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    const xstring faultCode = answer->GetFaultCode();
    const int32_t code = answer_text::ParseFaultCode(faultCode);
    if (answer_text::IsBusyFault(code)) {
        const xstring faultString = answer->GetFaultString();
        xstring line = Prefix + "halvik reported busy state";
        if (!faultString.empty())
            line += " (" + faultString + ")";
        Log(line, 4);
        // Only the order that asked can be busy; a stray fault changes nothing.
        if (!BufferedMessage)
            return;
        RestartStateFor(answer_text::BusyWait(code, answer_text::ThreadRandom()));
        Response->Parse(std::string(), true);
        Events[EVENT_MESSAGE].Set();
        return;
    }
    if (code != 0)
        SetResponseFault(faultCode, answer->GetFaultString());
    else
        SetResponseAnswer(answer->Str(XSOAP::STR_CALL));
    Response->Select("\\", nullptr);
    Events[EVENT_RESPONSE].Set();
}

uint64_t TAutomate::BeginRequest()
{
    const uint64_t request = ++LastRequest;
    AwaitedRequest = request;
    return request;
}

void TAutomate::CancelRequest(uint64_t request)
{
    AwaitedRequest.compare_exchange_strong(request, 0);
}

// Request 0 stands for one sent without a number: its end always wakes.
void TAutomate::EndRequest(uint64_t request)
{
    if (request != 0) {
        if (AwaitedRequest != request) {
            Log(Prefix + "ignored the end of an earlier request", 6);
            return;
        }
        EndedRequest = request;
    }
    Events[EVENT_WAKE].Set();
}

void TAutomate::ReceiveAnswer(XSOAP* answer, uint64_t request)
{
    scope_lock lock(*this);
    if (request != 0 && AwaitedRequest != request) {
        xstream line;
        line << Prefix << "dropped the answer of an earlier request";
        if (answer && answer->SelectMethod())
            line << " '" << answer->GetCurrentName() << "'";
        line << " in state '" << GetStateName() << "'";
        Log(line.str(), 6);
        return;
    }
    AwaitedRequest = 0;
    ReceivePacket(answer);
}

// Wake-ups come from the link (the end of a request), the server-id detection and the audit;
// while a request is under way only its own end may end the waiting.
bool TAutomate::IsStaleWake()
{
    const uint64_t awaited = AwaitedRequest;
    if (awaited == 0 || CurrentState == STATE_IDLE || EndedRequest == awaited)
        return false;
    Log(Prefix + "ignored a wake-up while its request is under way", 6);
    return true;
}

// Built through the document, so a fault text holding "&" or "<" stays a valid document.
void TAutomate::SetResponseFault(const xstring& code, const xstring& text)
{
    Response->Parse("<Fault/>", true);
    XNode* const fault = Response->GetRootNode();
    Response->AddTag(fault, "faultcode", code);
    Response->AddTag(fault, "faultstring", text);
}

void TAutomate::SetResponseAnswer(const xstring& text)
{
    Response->Parse(text, true);
    if (HasDocument(*Response) && !answer_text::HasIllegalCharacters(text))
        return;
    xstring line = Prefix + "detected illegal characters";
    const xstring repaired = answer_text::RepairIllegalCharacters(text);
    Response->Parse(repaired, true);
    if (!HasDocument(*Response)) {
        line += ", ignore packet";
        Response->Parse(kXmlError, true);
    }
    Log(line, 4);
}
