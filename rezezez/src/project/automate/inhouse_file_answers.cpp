// The connector's answers to the guest-list writer's open, close and move.

#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/inhouse_file_automate.h"

// An unreadable response is ignored; an answer of an unknown kind only restarts the time-out.
void TInhouseFileAutomate::HandleDeviceMessage()
{
    RemoteFile::TAnswer answer;
    if (!Response || !Response->GetRootNode() || !answer.Read(*Response))
        return;
    switch (answer.Id) {
    case RemoteFile::OPEN:
        HandleOpenAnswer(answer);
        break;
    case RemoteFile::CLOSE:
        HandleCloseAnswer(answer);
        break;
    case RemoteFile::MOVE:
        HandleMoveAnswer(answer);
        break;
    default:
        RestartTimeout();
        break;
    }
}

void TInhouseFileAutomate::HandleOpenAnswer(const RemoteFile::TAnswer& answer)
{
    // An answer for another file, or one arriving outside the open step, is ignored, and the
    // time-out restarts.
    if (answer.File != RemoteName() || Step != STEP_OPEN) {
        RestartTimeout();
        return;
    }
    // No file handle: the cycle falls back to start, and after the full request time-out OnTimeout
    // calls NextStep, which begins again at the open.
    if (!answer.HasFile()) {
        FileNumber = -1;
        Step = STEP_START;
        RequestPending = false;
        Log(GetPrefix() + "open remote file failed, error: " + Response->Get("dc", "err"), 4);
        // The cycle starts again once the state's full time-out has passed.
        ChangeState(GetCurrentState(), kRequestTimeout, true);
        return;
    }
    const int32_t number = static_cast<int32_t>(answer.FileNo);
    // The same handle as before is a repeated answer and changes nothing.
    if (number == FileNumber) {
        RestartTimeout();
        return;
    }
    FileNumber = number;
    Step = STEP_WRITE;
    RequestPending = false;
    NextStep();
}

void TInhouseFileAutomate::HandleCloseAnswer(const RemoteFile::TAnswer& answer)
{
    if (static_cast<int32_t>(answer.FileNo) != FileNumber || Step != STEP_CLOSE) {
        RestartTimeout();
        return;
    }
    // The file is closed, so its number is dropped on every path below.
    FileNumber = -1;
    // Every written byte has been reported, so the temporary file can be moved over the target.
    if (BytesPending == 0) {
        Step = STEP_MOVE;
        RequestPending = false;
        NextStep();
        return;
    }
    // Unconfirmed bytes: wait for their reports, a few times, then write the file anew.
    if (++UnconfirmedCloses > kMaxUnconfirmedCloses) {
        Log(GetPrefix() + "closed remote file with " + xstring(static_cast<unsigned long>(BytesPending)) +
                " unconfirmed bytes, writing it again",
            4);
        Step = STEP_START;
        NextStep();
        return;
    }
    ChangeState(STATE_DELAY, kCloseDelay, false);
}

void TInhouseFileAutomate::HandleMoveAnswer(const RemoteFile::TAnswer& answer)
{
    if (answer.Source != RemoteName() || Step != STEP_MOVE) {
        RestartTimeout();
        return;
    }
    // 0 finishes the cycle. File not found goes idle as a time-out. A locked target keeps
    // STEP_MOVE and re-arms the state for kLockedRetry, after which NextStep sends the move again.
    // Other errors are only logged and wait for the time-out.
    switch (answer.Err) {
    case 0:
        Log(GetPrefix() + "written new remote file '" + RemoteDataPath + TargetName + "' successful after " +
                CycleStart.FormatDuration(),
            6);
        Step = STEP_START;
        RequestPending = false;
        ChangeToIdleState(REASON_DONE);
        break;
    case RemoteFile::ERR_FILE_NOT_FOUND:
        Log(GetPrefix() + "access remote file '" + RemoteDataPath + kRemoteName + "' failed", 4);
        Step = STEP_START;
        RequestPending = false;
        ChangeToIdleState(REASON_TIMEOUT);
        break;
    case RemoteFile::ERR_ACCESS_DENIED:
        Log(GetPrefix() + "create new remote file '" + RemoteDataPath + TargetName + "' failed, file is locked", 6);
        RequestPending = false;
        ChangeState(GetCurrentState(), kLockedRetry, true);
        break;
    default:
        {
            xstream line;
            line << "FH_COPY err:" << answer.Err;
            Log(xstring(line.str()), 7);
        }
        break;
    }
}
