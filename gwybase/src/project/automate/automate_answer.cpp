// PMS answers reaching an automate: invalid data, SOAP faults, busy faults with their
// back-off, and answers with characters that XML does not allow.
#include <utility>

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
    HoldAnswer(answer, 0);
}

void TAutomate::HoldAnswer(XSOAP* answer, uint64_t request)
{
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
        // The request is answered: nothing is awaited until the order asks again.
        if (request != 0)
            AwaitedRequest.compare_exchange_strong(request, 0);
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
    AnsweredRequest = request;
    Events[EVENT_RESPONSE].Set();
}

uint64_t TAutomate::AwaitNewRequest()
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
    HoldAnswer(answer, request);
}

uint32_t TAutomate::AnswerFirst(uint32_t result)
{
    const bool wake = result == platform::TEvent::WAIT_OBJECT_0 + EVENT_WAKE;
    if (AnsweredRequest == 0 || !Events[EVENT_RESPONSE].IsSet() || !(wake || result == platform::TEvent::WAIT_TIMEOUT))
        return result;
    // The wake-up or time-out was for the waiting that the answer ends.
    if (wake)
        Events[EVENT_WAKE].Reset();
    Log(Prefix + "took the answer before the " + (wake ? "wake-up" : "time-out") + " beside it", 6);
    return platform::TEvent::WAIT_OBJECT_0 + EVENT_RESPONSE;
}

bool TAutomate::TakeHeldAnswer()
{
    const uint64_t answered = std::exchange(AnsweredRequest, 0);
    if (answered == 0)
        return true;
    uint64_t awaited = answered;
    if (AwaitedRequest.compare_exchange_strong(awaited, 0))
        return true;
    DropAnswer("the answer of an earlier request");
    return false;
}

void TAutomate::DropHeldAnswer()
{
    if (std::exchange(AnsweredRequest, 0) == 0)
        return;
    Events[EVENT_RESPONSE].Reset();
    DropAnswer("the answer it held");
}

void TAutomate::DropAnswer(const char* what)
{
    xstream line;
    line << Prefix << "dropped " << what;
    if (Response && !Response->GetRootName().empty())
        line << " '" << Response->GetRootName() << "'";
    line << " in state '" << GetStateName() << "'";
    Log(line.str(), 6);
    if (Response)
        Response->Parse(std::string(), true);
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
