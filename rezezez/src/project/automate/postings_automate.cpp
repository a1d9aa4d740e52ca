// The postings automate: construction, callbacks, start checks, the steps of the fetch
// cycle and the reading of the local sales file.
#include "project/automate/postings_automate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "generic/filesystem/filesystem.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/timing.h"
#include "project/automate/automate_host.h"
#include "project/automate/postings_fetch_host.h"
#include "project/automate2/connector_restart_time.h"
#include "project/automate2/salesfile_reader.h"
#include "project/communication/communicationhandler.h"
#include "project/automate2/remote_file_command.h"
#include "project/postings/pos_posting.h"
#include "project/rat/rat.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr char kStateMonitor[] = "register remote monitor";
constexpr char kStateRename[] = "rename remote file";
constexpr char kStateOpen[] = "open remote file";
constexpr char kStateDelete[] = "delete remote file";
constexpr char kStateClose[] = "close remote file";
constexpr char kStateRead[] = "read remote file";
constexpr char kStateWaitBytes[] = "wait for pending bytes";
constexpr char kStateLocal[] = "process local postings.pms";
constexpr char kStateList[] = "check remote file";
constexpr char kDelayState[] = "delay";

// Errors are swallowed, so a path that cannot be checked counts as missing.
bool Exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// Takes its argument by value, so the caller's path keeps its case; in this file it serves only
// the folder comparison in OnStart.
xstring Lower(xstring text)
{
    text.ToLower();
    return text;
}

} // namespace

// What the sales file reader needs, answered by the automate and its host.
class TRezezezPostingsAutomate::TReaderHost : public TSalesFileHost {
public:
    explicit TReaderHost(TRezezezPostingsAutomate& owner) : Owner(owner) {}

    void Log(const xstring& text, int32_t level) override { Owner.Log(text, level); }
    TPosPosting* GetPosPosting() override { return Owner.Host.GetPosPosting(); }
    TSQLMappings* GetSQLMappings() override { return Owner.Host.GetMappings(); }
    TSQLBase* GetMasterDatabase() override { return Owner.Host.GetMasterDatabase(); }
    // SendInterfaceError takes a stream, so the text is wrapped in one first.
    void SendInterfaceError(const xstring& text) override
    {
        xstream line;
        line << text;
        Owner.SendInterfaceError(line);
    }

private:
    TRezezezPostingsAutomate& Owner;
};

// The posting object and mapping store are checked before anything else. "DeleteRemotePostings" in
// section "~" is stored inverted as NoDeletePending and written by SetDeletePending, so a sales
// file fetched but not yet deleted is remembered across restarts. Without a config the header
// defaults stay. RegisterCallbacks comes last because it may call OnDeviceState at once.
TRezezezPostingsAutomate::TRezezezPostingsAutomate(TAutomateHost& dispatcher, TPostingsFetchHost& host)
    : TAutomate(dispatcher, kNumber, kClass), TFileExchangeGlobal(host), Host(host),
      ReaderHost(std::make_unique<TReaderHost>(*this))
{
    SetName("TRezezezPostingsAutomate");
    TPosPosting* const posting = host.GetPosPosting();
    if (!posting || !posting->IsActive())
        throw TMyException("missing object 'POSPosting'", __FILE__, __LINE__, "TRezezezPostingsAutomate");
    if (!host.GetMappings())
        throw TMyException("missing object 'SQLMappings'", __FILE__, __LINE__, "TRezezezPostingsAutomate");
    if (TSQLConfig* const config = host.GetConfig()) {
        NoDeletePending = !config->GetBool("~", "DeleteRemotePostings", false);
        BackupPostings = config->GetBool("Config", "BackupPostings", true);
        ForcePolling = config->GetBool("Config", "ForcePolling", false);
    }
    Polling = ForcePolling;
    IdleTimeout = kInfinite;
    RegisterCallbacks();
}

// Callbacks are unregistered before Stop waits without limit for the thread, and only then is any
// half-written "postings.cpy" removed.
TRezezezPostingsAutomate::~TRezezezPostingsAutomate()
{
    // No callback may reach this object once its members start to go.
    UnregisterCallbacks();
    Stop(platform::INFINITE);
    std::error_code ignored;
    std::filesystem::remove(LocalPath(kLocalCopy), ignored);
}

// ---------------------------------------------------------------- callbacks

bool TRezezezPostingsAutomate::RegisterCallbacks()
{
    // The result is whether a communication handler exists; the functors are registered even when
    // it does not.
    if (!TFileExchangeGlobal::RegisterCallbacks())
        return false;
    RegisterFunctor(kAnswerKey,
                    std::make_unique<FunctionPointer::TSpecificFunctor<TRezezezPostingsAutomate, XXML*, void>>(
                        this, &TRezezezPostingsAutomate::OnRemoteAnswer, nullptr));
    RegisterFunctor(kDeviceEventKey,
                    std::make_unique<FunctionPointer::TSpecificFunctor<TRezezezPostingsAutomate, void*, void>>(
                        this, &TRezezezPostingsAutomate::OnDeviceState, nullptr));
    // A device that runs already told so before this automate listened.
    const TCommunicationDevice* const device = handler ? handler->GetDevice() : nullptr;
    if (device && device->IsActive())
        OnDeviceState(reinterpret_cast<void*>(static_cast<intptr_t>(TCommunicationHandler::STATUS_RUNNING)));
    return handler != nullptr;
}

// Runs on the delivering thread and only queues the printed document and signals EVENT_RESPONSE;
// parsing happens later in OnResponse. Documents not addressed to kReference (100 * 256 + 1 =
// 25601) are ignored.
void TRezezezPostingsAutomate::OnRemoteAnswer(XXML* document)
{
    if (!document)
        return;
    XNode* root = nullptr;
    if (!document->GetRoot(&root)) {
        Log(xstring("xml failed"), 7);
        return;
    }
    if (!root || !IsAddressedTo(*document, kReference))
        return;
    PostNotice({false, 0, document->GetText(XXML::PRINT_TREE)});
    Event(EVENT_RESPONSE).Set();
}

void TRezezezPostingsAutomate::OnDeviceState(void* event)
{
    // Device states go through the same notice queue as answers, so OnResponse sees both in
    // arrival order.
    PostNotice({true, static_cast<int32_t>(reinterpret_cast<intptr_t>(event)), {}});
    Event(EVENT_RESPONSE).Set();
}

void TRezezezPostingsAutomate::OnResponse()
{
    if (!Response)
        return;
    // Every queued notice is handled in arrival order: device states are applied, documents are
    // parsed into Response and handed to HandleDeviceMessage.
    for (TExchangeNotice& notice : TakeNotices()) {
        if (notice.DeviceEvent) {
            ApplyDeviceState(notice.Event);
            continue;
        }
        Response->Parse(notice.Document, true);
        HandleDeviceMessage();
    }
    // Leaves Response holding an empty document once the batch is done.
    Response->Parse(std::string(), true);
}

void TRezezezPostingsAutomate::ApplyDeviceState(int32_t event)
{
    // With the connector gone, the open remote file number is forgotten and the thread woken so
    // NextStep can see the loss.
    if (event == TCommunicationHandler::STATUS_NOT_AVAILABLE) {
        ConnectorActive = false;
        FileNumber = -1;
        Event(EVENT_WAKE).Set();
    } else if (event == TCommunicationHandler::STATUS_RUNNING) {
        // A running connector starts over at the monitor step, with Polling back at its configured
        // value so the monitor is tried again.
        ConnectorActive = true;
        Step = STEP_MONITOR;
        RequestPending = false;
        Polling = ForcePolling;
        Event(EVENT_MESSAGE).Set();
    }
}

void TRezezezPostingsAutomate::OnDeviceEvent(int32_t id, uint32_t error, uint32_t connectorId)
{
    // Only invalid-handle errors matter. A failed monitor registration falls back to polling. A
    // failed monitor notice restarts the connector at most once per kRestartSeconds (3599 s)
    // through the shared restart time; otherwise it also falls back to polling.
    if (error != RemoteFile::ERR_INVALID_HANDLE)
        return;
    if (id == RemoteFile::REGISTER_MONITOR) {
        Polling = true;
        return;
    }
    if (id != RemoteFile::MONITOR_NOTICE)
        return;
    if (!Host.GetConnectorRestartTime().TryStart(kRestartSeconds)) {
        Polling = true;
        return;
    }
    const std::shared_ptr<TRAT> rat = handler ? handler->GetHost().GetRAT() : nullptr;
    // Only a sent trigger resets the cycle to the start; if sending fails, nothing changes.
    if (rat && rat->SendTrigger(2, connectorId)) {
        Log(Prefix + "restart communicator (monitor failed)", 6);
        Step = STEP_START;
        RequestPending = false;
        TriggerPending = false;
    }
}

// ---------------------------------------------------------------- thread

void TRezezezPostingsAutomate::Init()
{
    MessageIDs = {0};
    for (const char* state : {kStateMonitor, kStateRename, kStateOpen, kStateDelete, kStateClose, kStateRead,
                              kStateWaitBytes, kStateLocal, kStateList})
        AddState(state);
}

void TRezezezPostingsAutomate::OnStart()
{
    // The lock keeps the path fields steady while they are checked and possibly replaced.
    scope_lock lock(*this);
    const XFileSystem files;
    // Case and form are evened out before the comparison. A match only logs a warning; start-up
    // goes on.
    xstring local = Lower(LocalDataPath);
    xstring remote = Lower(RemoteDataPath);
    files.NormalizePath(local);
    files.NormalizePath(remote);
    if (!local.empty() && local == remote && files.DirectoryExists(LocalDataPath) &&
        Exists(LocalDataPath + "data.gwy"))
        // The wording ("outside from", "pleace") is kept on purpose: log watchers may search for it.
        Log(Prefix + "data exchange path must be outside from gwy path, pleace correct the exchange path", 1);
    const std::string test = LocalPath(kWriteTest);
    // Opening in append mode leaves an existing file of that name intact; the test file is removed
    // again right away.
    if (FILE* const file = std::fopen(test.c_str(), "ab")) {
        std::fclose(file);
        std::remove(test.c_str());
    } else {
        LocalDataPath = Host.GetTempPath();
        Log(Prefix + "change local working directory to '" + LocalDataPath + "', please correct the installation path",
            1);
    }
    // A local sales file left by an earlier run is read before anything is fetched.
    ReadPostings();
    if (!IsIdleNow())
        FinishCycle();
}

void TRezezezPostingsAutomate::Process()
{
    if (IsTerminated()) {
        EndWork(REASON_TIMEOUT);
        return;
    }
    NextStep();
}

void TRezezezPostingsAutomate::Retry() { NextStep(); }

void TRezezezPostingsAutomate::OnTimeout()
{
    if (IsTerminated()) {
        EndWork(REASON_TIMEOUT);
        return;
    }
    // A missing delete answer moves on to the close, and a missing close answer moves on to local
    // reading, so a silent POS machine does not block the local file. Other steps retry through
    // NextStep.
    if (Step == STEP_DELETE) {
        Step = STEP_CLOSE;
        RequestPending = false;
    } else if (Step == STEP_CLOSE) {
        Step = STEP_LOCAL;
        RequestPending = false;
    }
    NextStep();
}

void TRezezezPostingsAutomate::HandleBufferedMessage()
{
    throw TMyException("0", __FILE__, __LINE__, "HandleBufferedMessage");
}

void TRezezezPostingsAutomate::OnException(int32_t level, const xstring& text)
{
    // Callbacks go first so no answer reaches an automate that is failing.
    UnregisterCallbacks();
    TAutomate::OnException(level, text);
}

void TRezezezPostingsAutomate::EndWork(int32_t reason)
{
    // Already idle means nothing to do, so repeated calls are harmless.
    if (!IsIdleNow())
        ChangeToIdleState(reason);
}

// ---------------------------------------------------------------- cycle

void TRezezezPostingsAutomate::Requested(bool sent, const char* state)
{
    // A sent request waits up to 60 s for its answer; a failed send leaves RequestPending false,
    // so the next call after 5 s sends again.
    RequestPending = sent;
    ChangeState(state, sent ? kAnswerTimeout : kSendFailedTimeout);
}

void TRezezezPostingsAutomate::NextStep()
{
    // Local reading runs for the local step and also for delete or close once the connector is
    // gone, since no answer can come then.
    if (Step == STEP_LOCAL || (!ConnectorActive && (Step == STEP_DELETE || Step == STEP_CLOSE))) {
        Step = STEP_LOCAL;
        if (!ReadPostings()) {
            // With RetryCount at 9, the tenth failure reaches kCommitTries (10) and triggers the
            // emergency shutdown; before that, each failure retries after 5 s.
            if (++RetryCount < kCommitTries) {
                Step = STEP_LOCAL;
                RequestPending = false;
                ChangeState(kDelayState, kCommitRetryDelay);
            } else {
                Dispatcher.EmergencyShutdown("exception: local postings.pms failed, due database transaction error");
                EndWork(REASON_CLEANUP);
            }
            return;
        }
    }
    // A connector that was marked down is checked again here; if it is still down, the automate
    // goes idle.
    if (!ConnectorActive) {
        TCommunicationDevice* const device = handler ? handler->GetDevice() : nullptr;
        ConnectorActive = device && device->IsActive();
        if (!ConnectorActive) {
            EndWork(REASON_CLEANUP);
            return;
        }
    }
    if (!handler || handler->GetDeviceType() != kFileDevice) {
        EndWork(REASON_CLEANUP);
        return;
    }
    // Each sending case sends once while RequestPending is false. A case that breaks with a
    // request still outstanding falls through to the no-response handling after the switch.
    switch (Step) {
    case STEP_START:
        // A new export was announced: the transfer state is cleared and the remote file renamed.
        if (TriggerPending) {
            FileNumber = -1;
            BytesPending = 0;
            Step = STEP_RENAME;
            RequestPending = false;
            NextStep();
        } else if (LocalFileExists()) {
            Step = STEP_LOCAL;
            RequestPending = false;
            ChangeState(kDelayState, kLocalFileDelay);
        } else if (LocalFileFound) {
            LocalFileFound = false;
            Step = STEP_LIST;
            RequestPending = false;
            NextStep();
        } else {
            FinishCycle();
        }
        return;
    case STEP_RENAME:
        if (RequestPending)
            break;
        // No rename is sent while the local "postings.pms" exists; it is read first after a 1 s
        // pause.
        if (LocalFileExists()) {
            LocalFileFound = true;
            Step = STEP_LOCAL;
            RequestPending = false;
            ChangeState(kDelayState, kLocalFileDelay);
        } else {
            Requested(RenameRemoteFile(), kStateRename);
        }
        return;
    case STEP_OPEN:
        if (!RequestPending)
            Requested(OpenRemoteFile(), kStateOpen);
        else
            break;
        return;
    case STEP_DELETE:
        if (!RequestPending)
            Requested(DeleteRemoteFile(), kStateDelete);
        else
            break;
        return;
    case STEP_CLOSE:
        if (!RequestPending)
            Requested(CloseRemoteFile(), kStateClose);
        else
            break;
        return;
    case STEP_LIST:
        if (!RequestPending)
            Requested(CheckRemoteFile(), kStateList);
        else
            break;
        return;
    case STEP_MONITOR:
        if (RequestPending)
            break;
        if (Polling)
            FinishCycle();
        else
            Requested(RegisterRemoteMonitor(), kStateMonitor);
        return;
    case STEP_READ:
        // Reading with nothing announced is a value that cannot be. While an answer is
        // outstanding, RetryCount counts the waits; the third wait (more than kReadWaits = 2)
        // abandons the file.
        if (!RequestPending && BytesPending == 0) {
            DropTransfer("read without pending bytes");
        } else if (!RequestPending) {
            Requested(ReadRemoteFile(), kStateRead);
        } else if (++RetryCount > kReadWaits) {
            AbandonTransfer();
        } else {
            ChangeState(kStateWaitBytes, kAnswerTimeout);
        }
        return;
    case STEP_LOCAL:
        return;
    default:
        break;
    }
    // No answer came: the step's state is re-entered by name with RequestPending cleared, so the
    // next call sends the request again.
    const xstring state = GetStateName();
    Log(Prefix + "no response from rBox on state '" + state + "'", 4);
    RequestPending = false;
    if (FindState(state) != 0)
        ChangeState(state, kAnswerTimeout);
}

void TRezezezPostingsAutomate::FinishCycle()
{
    // Without polling the monitor wakes the automate, so the cycle simply ends.
    if (!Polling) {
        EndWork(REASON_DONE);
        return;
    }
    Step = STEP_LIST;
    RequestPending = false;
    // Repeated calls do not restart a 30 s idle wait that is already running, so the next poll is
    // not pushed back.
    if (!(IsIdleNow() && StateTimeout == kPollInterval))
        ChangeState(STATE_IDLE, kPollInterval, false);
}

bool TRezezezPostingsAutomate::ReadPostings()
{
    // No local file counts as success.
    if (!LocalFileExists()) {
        Step = STEP_START;
        RequestPending = false;
        if (!(Polling && IsIdleNow()))
            FinishCycle();
        return true;
    }
    // The state has no time-out while the reader runs.
    ChangeState(kStateLocal, kInfinite);
    // The reader is created on first use. Reader is declared after ReaderHost, so it is destroyed
    // first and never outlives its host.
    if (!Reader) {
        TSalesFileSettings settings;
        settings.LocalFolder = LocalDataPath;
        settings.ArchiveFolder = Host.GetLogPath() + "postings/";
        settings.BackupPostings = BackupPostings;
        settings.LogPrefix = Prefix;
        Reader = std::make_unique<TSalesFileReader>(*ReaderHost, settings);
    }
    // The reader may update the retry count, so it is passed in and copied back.
    uint32_t retries = static_cast<uint32_t>(RetryCount);
    const bool committed = Reader->ReadPostings(retries);
    RetryCount = static_cast<int32_t>(retries);
    Step = STEP_START;
    RequestPending = false;
    // A failed commit leaves the next step to the retry handling in NextStep.
    if (committed && !(Polling && IsIdleNow()))
        FinishCycle();
    return committed;
}

// ---------------------------------------------------------------- files

std::string TRezezezPostingsAutomate::LocalPath(const char* name) const { return LocalDataPath + name; }

// Plain concatenation, so RemoteDataPath must end with a separator.
xstring TRezezezPostingsAutomate::RemotePath(const char* name) const { return RemoteDataPath + name; }

// LocalPath also concatenates, so LocalDataPath must end with a separator, as GetTempPath's value
// does.
bool TRezezezPostingsAutomate::LocalFileExists() const { return XFileSystem().FileExists(LocalPath(kLocalFile)); }

void TRezezezPostingsAutomate::SetDeletePending(bool pending)
{
    NoDeletePending = !pending;
    TSQLConfig* const config = Host.GetConfig();
    if (!config)
        return;
    // Clearing deletes the key, so a later construction falls back to its default of nothing
    // pending.
    if (pending)
        config->SetValue("~", "DeleteRemotePostings", "1");
    else
        config->Delete("~", "DeleteRemotePostings");
}
