// The guest-list writer's cycle: start check, open, write, close, move.
#include "project/automate/inhouse_file_automate.h"

#include <memory>
#include <vector>

#include "generic/callback/functor.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/event.h"
#include "platform/time_scale.h"
#include "project/automate/packet_data.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"

namespace {

constexpr const char* kStateWaitHandler = "wait for comhandler";
constexpr const char* kStateWaitCommunicator = "wait for communicator";
constexpr const char* kStateOpen = "open remote file inhouse.pms";
constexpr const char* kStateClose = "close remote file inhouse.pms";
constexpr const char* kStateWrite = "write remote file inhouse.pms";
constexpr const char* kStateFinalize = "finalize remote file";
constexpr const char* kStateCheck = "check remote file";
constexpr const char* kRawPacket = "raw packet";

} // namespace

// TInhouseExchangeHost comes first among the bases, so InhouseHost exists before
// TFileExchangeGlobal is built on it. Registering may fail here while there is no handler;
// NextStep tries again.
TInhouseFileAutomate::TInhouseFileAutomate(TDispatcher& dispatcher, const xstring& targetName)
    : TInhouseExchangeHost(dispatcher), TDispatcherAutomate(dispatcher, kClass), TFileExchangeGlobal(InhouseHost),
      TargetName(targetName)
{
    RegisterCallbacks();
}

TInhouseFileAutomate::~TInhouseFileAutomate()
{
    // The run is stopped first, so no callback arrives while they are being removed.
    Stop(platform::INFINITE);
    // Before the members the callbacks read go.
    UnregisterCallbacks();
}

void TInhouseFileAutomate::Init()
{
    TDispatcherAutomate::Init();
    for (const char* state : {kStateWaitHandler, kStateWaitCommunicator, kStateOpen, kStateClose, kStateWrite,
                              kStateFinalize, kStateCheck})
        AddState(state);
}

bool TInhouseFileAutomate::RegisterCallbacks()
{
    if (!TFileExchangeGlobal::RegisterCallbacks())
        return false;
    // Answers are only taken from a file device; device state events are registered for every
    // device type.
    if (handler->GetDeviceType() == kFileDevice)
        RegisterFunctor(kAnswerKey,
                        std::make_unique<FunctionPointer::TSpecificFunctor<TInhouseFileAutomate, XXML*, void>>(
                            this, &TInhouseFileAutomate::OnRemoteAnswer, nullptr));
    RegisterFunctor(kDeviceEventKey,
                    std::make_unique<FunctionPointer::TSpecificFunctor<TInhouseFileAutomate, void*, void>>(
                        this, &TInhouseFileAutomate::OnDeviceState, nullptr));
    return true;
}

// ---------------------------------------------------------------- the cycle

void TInhouseFileAutomate::HandleBufferedMessage()
{
    // Without a buffered message the kind is 0, which the base class handles.
    const int32_t kind = BufferedMessage ? BufferedMessage->MessageID : 0;
    if (kind != kAuthorizationMessage && kind != kGuestcardChangeMessage) {
        TDispatcherAutomate::HandleBufferedMessage();
        return;
    }
    // Start check: up to kStartChecks looks, kStartCheckPause ms (scaled) apart, so 9 × 100 ms at
    // most. A newer authorization switch queued meanwhile makes this order give way to it.
    ChangeState(STATE_BUSY, 0, false);
    for (int32_t check = 0; check < kStartChecks; ++check) {
        if (HasNewerOrder()) {
            ChangeToIdleState(REASON_CLEANUP);
            return;
        }
        if (GetStopEvent().Wait(platform::ScaledMs(kStartCheckPause)) || IsTerminated()) {
            ChangeToIdleState(REASON_TIMEOUT); // the order stays for the next start
            return;
        }
    }
    NextStep();
}

bool TInhouseFileAutomate::HasNewerOrder()
{
    TMessages* const messages = Dispatcher.GetMessages();
    // More than one means another switch is queued besides the one being handled.
    return messages && messages->GetTypeCount(kAuthorizationMessage) > 1;
}

bool TInhouseFileAutomate::IsDeviceActive()
{
    const TCommunicationDevice* const device = handler ? handler->GetDevice() : nullptr;
    return device && device->IsActive();
}

void TInhouseFileAutomate::NextStep()
{
    // A missing handler is looked up again through RegisterCallbacks.
    if (!handler && !RegisterCallbacks()) {
        ChangeState(kStateWaitHandler, kWaitForHandler);
        return;
    }
    // Once seen active, the connector stays marked so until HandleDeviceState reports it not
    // available.
    if (!ConnectorActive) {
        ConnectorActive = IsDeviceActive();
        if (!ConnectorActive) {
            ChangeState(kStateWaitCommunicator, kWaitForCommunicator);
            return;
        }
    }
    // No file device means nothing can be written, so the order is dropped.
    if (handler->GetDeviceType() != kFileDevice) {
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    // Each cycle starts here: the counters are reset and the open comes first, so Step is at least
    // STEP_OPEN below.
    if (Step == STEP_START) {
        ResetCycle();
        Step = STEP_OPEN;
    }
    // Indexed by step; slot 0 is never read.
    static const char* const kStates[] = {nullptr, kStateOpen, kStateWrite, kStateClose, kStateFinalize};
    const uint32_t step = Step;
    // Without an outstanding request, the request of the step is sent. If it was sent, the state
    // waits kRequestTimeout for the answer; if not, it retries after kNotSentTimeout.
    if (step <= STEP_MOVE && !RequestPending) {
        const bool sent = SendRequest(step);
        RequestPending = sent;
        ChangeState(kStates[step], sent ? kRequestTimeout : kNotSentTimeout);
        return;
    }
    // Reached when a request was still pending at the time-out, so no answer came in time.
    Log(GetPrefix() + "no response from rBox on state '" + GetStateNameNow() + "'", 4);
    RequestPending = false;
    if (step == STEP_WRITE) {
        // Sent again on the same file, the list would stand in it twice: the file is closed
        // and, unless its bytes have all been reported meanwhile, written anew from the open.
        UnconfirmedCloses = kMaxUnconfirmedCloses;
        Step = STEP_CLOSE;
        NextStep();
        return;
    }
    // With RequestPending cleared, the next time-out sends the same step's request again.
    ChangeState(GetStateNameNow(), kRequestTimeout);
}

void TInhouseFileAutomate::ResetCycle()
{
    FileNumber = -1;
    BytesPending = 0;
    RequestPending = false;
    UnconfirmedCloses = 0;
}

bool TInhouseFileAutomate::SendRequest(uint32_t step)
{
    switch (step) {
    case STEP_OPEN:
        return OpenRemoteFile();
    case STEP_WRITE:
        return BuildFile();
    case STEP_CLOSE:
        return CloseRemoteFile();
    default:
        return FinalizeRemoteFile();
    }
}

bool TInhouseFileAutomate::SendCommand(int32_t id, const RemoteFile::TFields& fields)
{
    if (!handler)
        return false;
    // The command carries this automate's reference, which OnRemoteAnswer checks before taking an
    // answer.
    const XXML command(RemoteFile::Build(id, GetReference(), fields));
    return handler->SendDeviceCommand(command) != 0;
}

bool TInhouseFileAutomate::OpenRemoteFile()
{
    // CycleStart is what the success log of the move measures from.
    BytesPending = 0;
    CycleStart = xtime(true);
    return SendCommand(RemoteFile::OPEN, {{"file", RemoteName()}, {"mode", "wb"}});
}

bool TInhouseFileAutomate::CloseRemoteFile()
{
    // FileNumber is the handle taken from the open answer.
    return SendCommand(RemoteFile::CLOSE, {{"fileno", std::to_string(FileNumber)}});
}

bool TInhouseFileAutomate::FinalizeRemoteFile()
{
    // The temporary file replaces the target name, overwriting any file already there.
    return SendCommand(RemoteFile::MOVE, {{"source", RemoteName()},
                                          {"target", RemoteDataPath + TargetName},
                                          {"override", "1"},
                                          {"move", "1"}});
}

bool TInhouseFileAutomate::WriteRemoteFile(const xstring& content)
{
    if (!handler)
        return false;
    // Set to the full size before sending; OnPacketSent counts it down, and OnUserEvent closes the
    // file at 0.
    BytesPending = content.size();
    // Empty content: the step becomes close and false is returned. NextStep then re-arms the write
    // state for kNotSentTimeout, and the next time-out sends the close.
    if (content.empty()) {
        Step = STEP_CLOSE;
        RequestPending = false;
        return false;
    }
    const TParameters parameters(std::vector<xstring>{content});
    // The file number goes in the high 16 bits and the device number in the low 16: file 3 on
    // device 5 gives 0x00030005.
    const uint32_t device =
        (static_cast<uint32_t>(FileNumber) << 16) | (static_cast<uint32_t>(handler->GetDeviceNumber()) & 0xFFFF);
    return Owner.SendDevicePacket(kNumber, kClass, kRawPacket, &parameters, device, true, kWriteQueueSeconds, false);
}

void TInhouseFileAutomate::OnPacketSent(int32_t /*subdevice*/, uint32_t length)
{
    scope_lock lock(*this);
    // Clamped at 0: a report of 500 with 300 pending leaves 0, not a wrapped value.
    BytesPending = length > BytesPending ? 0 : BytesPending - length;
}

void TInhouseFileAutomate::OnUserEvent()
{
    // Only the write step waits for the transmit reports.
    if (Step != STEP_WRITE || !RequestPending || BytesPending != 0)
        return;
    Step = STEP_CLOSE;
    RequestPending = false;
    NextStep();
}

// ---------------------------------------------------------------- time-outs and events

void TInhouseFileAutomate::OnTimeout()
{
    // Termination, or any buffered message but an authorization switch, ends the run at its
    // time-out.
    if (IsTerminated() || (BufferedMessage && BufferedMessage->MessageID != kAuthorizationMessage)) {
        ChangeToIdleState(REASON_TIMEOUT);
        return;
    }
    // While the connector is inactive, only the wait for it runs. Without a handler no device
    // event can end that wait, so the handler is looked up again.
    if (!ConnectorActive) {
        if (GetStateNameNow() != kStateWaitCommunicator)
            ChangeState(kStateWaitCommunicator, kWaitForCommunicator);
        else if (!handler)
            NextStep(); // no handler sends device events: look for one again
        return;
    }
    // A newer switch cuts the cycle only before the open or at the move, so a file already opened
    // is still closed.
    if (Step == STEP_START || Step == STEP_MOVE) {
        if (HasNewerOrder()) {
            Step = STEP_START;
            RequestPending = false;
            ChangeToIdleState(REASON_CLEANUP);
            return;
        }
    }
    NextStep();
}

void TInhouseFileAutomate::Retry()
{
    Step = STEP_START;
    RequestPending = false;
    NextStep();
}

void TInhouseFileAutomate::OnException(int32_t level, const xstring& text)
{
    // The callbacks are removed before the base handles the exception, so no answers arrive during
    // its handling.
    UnregisterCallbacks();
    TDispatcherAutomate::OnException(level, text);
}

void TInhouseFileAutomate::OnRemoteAnswer(XXML* document)
{
    // Answers are dropped while no cycle runs and when addressed to another reference.
    if (!document || Step == STEP_START || !document->GetRootNode())
        return;
    if (!IsAddressedTo(*document, GetReference()))
        return;
    // This runs on the connector's thread. The answer is queued as text and parsed later in
    // OnResponse, on the automate's thread.
    PostNotice({false, 0, document->GetText(XXML::PRINT_TREE)});
    Event(EVENT_RESPONSE).Set();
}

void TInhouseFileAutomate::OnDeviceState(void* event)
{
    // The event code travels as the pointer's value.
    PostNotice({true, static_cast<int32_t>(reinterpret_cast<intptr_t>(event)), {}});
    Event(EVENT_RESPONSE).Set();
}

void TInhouseFileAutomate::OnResponse()
{
    // Notices are handled in the order they arrived, each answer parsed into the one reused
    // Response.
    for (TExchangeNotice& notice : TakeNotices()) {
        if (notice.DeviceEvent) {
            HandleDeviceState(notice.Event);
            continue;
        }
        if (!Response)
            Response = std::make_unique<XXML>();
        Response->Parse(notice.Document, true);
        HandleDeviceMessage();
    }
}

void TInhouseFileAutomate::HandleDeviceState(int32_t event)
{
    // The connector is gone: the cycle is abandoned, and a busy automate is woken so it sees this.
    if (event == TCommunicationHandler::STATUS_NOT_AVAILABLE) {
        ConnectorActive = false;
        Step = STEP_START;
        RequestPending = false;
        if (GetCurrentState() != STATE_IDLE)
            GetWakeEvent().Set();
    } else if (event == TCommunicationHandler::STATUS_RUNNING) {
        ConnectorActive = true;
        // While the automate waits for the connector, it goes idle as a time-out, so the order can
        // start again.
        if (GetStateNameNow() == kStateWaitCommunicator)
            ChangeToIdleState(REASON_TIMEOUT);
    }
}
