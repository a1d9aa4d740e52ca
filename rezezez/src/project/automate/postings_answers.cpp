// The postings automate's remote file commands and its handling of their answers.

#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/postings_automate.h"
#include "project/automate/postings_fetch_host.h"
#include "project/automate2/connector_restart_time.h"
#include "project/automate2/remote_file_command.h"
#include "project/communication/communicationhandler.h"

namespace {

// The name of the state used for every timed wait below.
constexpr char kDelayState[] = "delay";

xstring Lower(xstring text)
{
    text.ToLower();
    return text;
}

} // namespace

// ---------------------------------------------------------------- commands

bool TRezezezPostingsAutomate::SendCommand(const std::string& document)
{
    // Sent when the handler reports a nonzero result; without a handler, false.
    if (!handler)
        return false;
    const XXML command(document);
    return handler->SendDeviceCommand(command) != 0;
}

bool TRezezezPostingsAutomate::RegisterRemoteMonitor()
{
    // Registers the monitor on the data directory; its answer reaches OnMonitorAnswer, and later
    // changes arrive as MONITOR_NOTICE.
    return SendCommand(RemoteFile::Build(RemoteFile::REGISTER_MONITOR, kReference,
                                         {{"flg", RemoteFile::kMonitorFilter},
                                          {"dir", RemoteDataPath},
                                          {"regex", RemoteFile::kMonitorPattern},
                                          {"regopt", RemoteFile::kRegexOption}}));
}

bool TRezezezPostingsAutomate::CheckRemoteFile()
{
    // Lists the data directory; OnListAnswer picks the next step from the names it finds.
    return SendCommand(RemoteFile::Build(
        RemoteFile::LIST, kReference,
        {{"regex", RemoteFile::kListPattern}, {"regopt", RemoteFile::kRegexOption}, {"dir", RemoteDataPath}}));
}

// Never with "override": a remote "postings.pms" that is there is fetched first (the move
// fails with 183), since the delete flag cannot tell whether that file was fetched.
bool TRezezezPostingsAutomate::RenameRemoteFile()
{
    return SendCommand(RemoteFile::Build(
        RemoteFile::MOVE, kReference,
        {{"move", "1"}, {"source", RemotePath(kRemoteExport)}, {"target", RemotePath(kRemoteFile)}}));
}

bool TRezezezPostingsAutomate::OpenRemoteFile()
{
    // TransferStart marks the start of the fetch.
    TransferStart = xtime(true);
    return SendCommand(RemoteFile::Build(
        RemoteFile::OPEN, kReference,
        {{"flg", "st_size"}, {"mode", "rb"}, {"file", RemotePath(kRemoteFile)}, {"crc", "1"}}));
}

bool TRezezezPostingsAutomate::ReadRemoteFile()
{
    xstream line;
    line << Prefix << "request remote file, " << BytesPending << " bytes pending";
    Log(line.str(), 7);
    // Asks for all bytes still pending in one request; OnReadAnswer counts each answer's length
    // off.
    return SendCommand(RemoteFile::Build(RemoteFile::READ, kReference,
                                         {{"fileno", std::to_string(FileNumber)},
                                          {"length", std::to_string(static_cast<int64_t>(BytesPending))}}));
}

bool TRezezezPostingsAutomate::DeleteRemoteFile()
{
    return SendCommand(RemoteFile::Build(RemoteFile::DELETE_OPEN, kReference,
                                         {{"fileno", std::to_string(static_cast<uint32_t>(FileNumber))}}));
}

bool TRezezezPostingsAutomate::CloseRemoteFile()
{
    return SendCommand(RemoteFile::Build(RemoteFile::CLOSE, kReference,
                                         {{"fileno", std::to_string(static_cast<uint32_t>(FileNumber))}}));
}

// ---------------------------------------------------------------- answers

void TRezezezPostingsAutomate::HandleDeviceMessage()
{
    // MONITOR_NOTICE returns before the time-out handling, since a notice belongs to no request.
    RemoteFile::TAnswer answer;
    if (!Response || !answer.Read(*Response))
        return;
    bool taken = false;
    switch (answer.Id) {
    case RemoteFile::OPEN: taken = OnOpenAnswer(answer); break;
    case RemoteFile::MOVE: taken = OnMoveAnswer(answer); break;
    case RemoteFile::LIST: taken = OnListAnswer(answer); break;
    case RemoteFile::READ: taken = OnReadAnswer(answer); break;
    case RemoteFile::DELETE_OPEN: taken = OnDeleteAnswer(answer); break;
    case RemoteFile::CLOSE: taken = OnCloseAnswer(answer); break;
    case RemoteFile::REGISTER_MONITOR: taken = OnMonitorAnswer(answer); break;
    case RemoteFile::MONITOR_NOTICE: OnMonitorNotice(answer); return;
    default: break;
    }
    // Counted from the last wake-up on: UpdateTimeout alone would take the time since the
    // state began off again at every answer, and a long transfer would time out early.
    if (!taken)
        RestartTimeout();
}

bool TRezezezPostingsAutomate::OnOpenAnswer(const RemoteFile::TAnswer& answer)
{
    // Only the answer to opening the remote postings file, during the open step, is taken.
    if (Step != STEP_OPEN || answer.File != RemotePath(kRemoteFile))
        return false;
    // A new transfer: the local copy is removed, and both counters start at the reported size.
    Step = STEP_START;
    RequestPending = false;
    RemoveLocalCopy();
    BytesPending = answer.Size;
    BytesLeft = answer.Size;
    RunningCrc = 0;
    ExpectedCrc = 0;
    // No file: Process runs with the step at start.
    if (!answer.HasFile()) {
        FileNumber = -1;
        Process();
        return true;
    }
    // The handle already held is a repeated answer and counts as not taken.
    if (static_cast<int32_t>(answer.FileNo) == FileNumber)
        return false;
    FileNumber = static_cast<int32_t>(answer.FileNo);
    // A zero-size file has nothing to read, so it goes straight to the delete.
    if (answer.Size != 0) {
        Step = STEP_READ;
    } else {
        Log(Prefix + "detected zero size file", 6);
        Step = STEP_DELETE;
    }
    RequestPending = false;
    Process();
    return true;
}

bool TRezezezPostingsAutomate::OnMoveAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_RENAME || answer.Source != RemotePath(kRemoteExport))
        return false;
    // 0 opens the moved file and ends the trigger. ERR_ALREADY_EXISTS opens the file already there
    // and keeps the trigger, so the export is moved later. File not found ends the trigger and
    // goes back to start. Other errors keep STEP_RENAME and wait kRenameRetryDelay.
    RequestPending = false;
    switch (answer.Err) {
    case 0:
        TriggerPending = false;
        Step = STEP_OPEN;
        break;
    case RemoteFile::ERR_ALREADY_EXISTS:
        // An earlier "postings.pms" is fetched first; the new export is moved after it.
        Step = STEP_OPEN;
        break;
    case RemoteFile::ERR_FILE_NOT_FOUND:
        TriggerPending = false;
        Step = STEP_START;
        break;
    default: {
        xstream line;
        line << Prefix << "rename remote file failed, error: " << answer.Err;
        if (answer.Err == RemoteFile::ERR_ACCESS_DENIED && !NoDeletePending)
            line << " (sik pms file access denied)";
        Log(line.str(), 4);
        ChangeState(kDelayState, kRenameRetryDelay);
        return true;
    }
    }
    Process();
    return true;
}

bool TRezezezPostingsAutomate::OnListAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_LIST)
        return false;
    bool guestList = false;
    bool exportFile = false;
    bool remoteFile = false;
    for (const RemoteFile::TListEntry& entry : answer.List) {
        // Names are compared in lower case.
        const xstring name = Lower(entry.Name);
        guestList = guestList || name == "hotel.imp";
        exportFile = exportFile || name == "hotel.exp";
        remoteFile = remoteFile || name == "postings.pms";
    }
    // A missing guest list is requested only when Host reports the inhouse automate as not loaded.
    if (!guestList && !Host.IsAutomateLoaded(kInhouseAutomate, 1))
        PostCommand(kWriteGuestListCommand);
    // A listed "postings.pms" is always fetched: the delete flag says only that some
    // fetched file still waits for its delete, not which. A file already posted is then
    // archived and deleted without posting by the reader.
    if (remoteFile) {
        Step = STEP_OPEN;
        if (exportFile)
            TriggerPending = true;
    } else if (exportFile) {
        Step = STEP_RENAME;
    } else {
        Step = STEP_START;
    }
    RequestPending = false;
    Process();
    return true;
}

bool TRezezezPostingsAutomate::OnReadAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_READ || static_cast<int32_t>(answer.FileNo) != FileNumber)
        return false;
    const uint64_t requested = answer.Length;
    // An answer longer than what is pending ends the transfer.
    if (BytesPending < requested) {
        DropTransfer("read answer with more bytes than pending");
        return true;
    }
    BytesPending -= requested;
    // Bytes still pending: with a remainder reported, the step is armed for another read. Without
    // one, the request stays pending while Process runs. For example, 1000 pending and a 400-byte
    // answer leaves 600.
    if (BytesPending != 0) {
        if (answer.Remain != 0) {
            Step = STEP_READ;
            RequestPending = false;
        }
        Process();
        return true;
    }
    // The last answer carries the CRC of the file.
    ExpectedCrc = answer.Crc;
    if (answer.Remain != 0) {
        DropTransfer("read answer with bytes remaining after the last one");
        return true;
    }
    // FinishTransfer runs only once BytesLeft is also 0. False is returned either way, so the
    // time-out restarts.
    if (BytesLeft == 0)
        FinishTransfer();
    return false;
}

bool TRezezezPostingsAutomate::OnDeleteAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_DELETE || static_cast<int32_t>(answer.FileNo) != FileNumber ||
        answer.File != RemotePath(kRemoteFile))
        return false;
    // Only a successful delete clears the delete flag; a failure is logged, and both go on to the
    // local step.
    if (answer.Err == 0) {
        SetDeletePending(false);
    } else {
        xstream line;
        line << Prefix << "delete remote file failed, error: " << answer.Err;
        Log(line.str(), 4);
    }
    FileNumber = -1;
    Step = STEP_LOCAL;
    RequestPending = false;
    Process();
    return true;
}

bool TRezezezPostingsAutomate::OnCloseAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_CLOSE || static_cast<int32_t>(answer.FileNo) != FileNumber)
        return false;
    FileNumber = -1;
    // A local copy is read before the next round starts.
    if (LocalFileExists())
        ReadPostings();
    // Each close counts one round. After kCloseRetries rounds the counter resets and the automate
    // returns to start; before that it lists the directory again.
    if (++RetryCount > kCloseRetries) {
        RetryCount = 0;
        Step = STEP_START;
    } else {
        Step = STEP_LIST;
    }
    RequestPending = false;
    Process();
    return true;
}

bool TRezezezPostingsAutomate::OnMonitorAnswer(const RemoteFile::TAnswer& answer)
{
    if (Step != STEP_MONITOR)
        return false;
    Step = STEP_START;
    RequestPending = false;
    // On success the automate lists the directory after kMonitorDelay.
    if (answer.Err == 0) {
        Log(Prefix + "remote monitor activated" + ", path: '" + answer.Dir + "'", 7);
        Step = STEP_LIST;
        ChangeState(kDelayState, kMonitorDelay);
        return true;
    }
    xstream line;
    line << Prefix << "remote monitor failed, error: " << answer.Err << ", path: '" << answer.Dir << "'";
    Log(line.str(), 1);
    OnDeviceEvent(RemoteFile::REGISTER_MONITOR, answer.Err, answer.Cid);
    // ERR_PATH_NOT_FOUND leaves the step at start with no delay armed; every other error still
    // lists after the delay.
    if (answer.Err != RemoteFile::ERR_PATH_NOT_FOUND) {
        Step = STEP_LIST;
        ChangeState(kDelayState, kMonitorDelay);
    }
    return true;
}

void TRezezezPostingsAutomate::OnMonitorNotice(const RemoteFile::TAnswer& answer)
{
    if (answer.Err != 0) {
        xstream line;
        line << Prefix << "remote monitor failed, error: " << answer.Err << " - '" << answer.Dir << "'";
        // Logged at level 1 if the connector restarted within kRestartSeconds, otherwise at level
        // 4. The monitor is then registered again after kNoticeErrorDelay.
        Log(line.str(), Host.GetConnectorRestartTime().IsRecent(kRestartSeconds) ? 1 : 4);
        OnDeviceEvent(RemoteFile::MONITOR_NOTICE, answer.Err, answer.Cid);
        Step = STEP_MONITOR;
        RequestPending = false;
        ChangeState(kDelayState, kNoticeErrorDelay);
        return;
    }
    for (const RemoteFile::TListEntry& entry : answer.List) {
        xstring name;
        // Names are taken relative to the data directory. An entry outside it, or an empty
        // RemoteDataPath, leaves the name empty, so it never matches.
        const size_t at = RemoteDataPath.empty() ? xstring::npos : entry.Name.find(RemoteDataPath);
        if (at != xstring::npos)
            name = Lower(entry.Name.substr(at + RemoteDataPath.size()));
        // Only action codes 3 and 5 on the export file set the trigger.
        if (name == "hotel.exp" && (entry.Action == 3 || entry.Action == 5))
            TriggerPending = true;
    }
    // A trigger set now or still pending from before wakes the automate through the message event.
    if (TriggerPending) {
        Log(Prefix + "received trigger for remote file changed (hotel.exp)", 7);
        Event(EVENT_MESSAGE).Set();
    }
}
