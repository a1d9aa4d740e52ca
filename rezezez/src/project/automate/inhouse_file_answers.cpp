// The connector's answers to the guest-list writer's open, close and move.
#include <iostream>

#include "generic/xml/xmlwrapper.h"
#include "project/automate/inhouse_file_automate.h"

void TInhouseFileAutomate::HandleDeviceMessage()
{
    if (!Response || !Response->GetRootNode())
        return;
    const XXML& answer = *Response;
    switch (ReadSigned(answer.Get("dc", "id"))) {
    case kOpen:
        HandleOpenAnswer(answer);
        break;
    case kClose:
        HandleCloseAnswer(answer);
        break;
    case kMove:
        HandleMoveAnswer(answer);
        break;
    default:
        RestartTimeout();
        break;
    }
}

void TInhouseFileAutomate::HandleOpenAnswer(const XXML& answer)
{
    if (answer.Get("dc", "file") != RemoteName() || Step != STEP_OPEN) {
        RestartTimeout();
        return;
    }
    // 0 and 4294967295 (-1 as 32 bits) mean that no file was opened.
    const int32_t number = static_cast<int32_t>(ReadSigned(answer.Get("dc", "fileno")));
    if (number == 0 || number == -1) {
        FileNumber = -1;
        Step = STEP_START;
        RequestPending = false;
        Log(GetPrefix() + "open remote file failed, error: " + answer.Get("dc", "err"), 4);
        // The cycle starts again once the state's full time-out has passed.
        ChangeState(GetCurrentState(), kRequestTimeout, true);
        return;
    }
    if (number == FileNumber) {
        RestartTimeout();
        return;
    }
    FileNumber = number;
    Step = STEP_WRITE;
    RequestPending = false;
    NextStep();
}

void TInhouseFileAutomate::HandleCloseAnswer(const XXML& answer)
{
    if (static_cast<int32_t>(ReadSigned(answer.Get("dc", "fileno"))) != FileNumber || Step != STEP_CLOSE) {
        RestartTimeout();
        return;
    }
    FileNumber = -1;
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

void TInhouseFileAutomate::HandleMoveAnswer(const XXML& answer)
{
    if (answer.Get("dc", "source") != RemoteName() || Step != STEP_MOVE) {
        RestartTimeout();
        return;
    }
    const uint32_t error = static_cast<uint32_t>(ReadSigned(answer.Get("dc", "err")));
    switch (error) {
    case 0:
        Log(GetPrefix() + "written new remote file '" + RemoteDataPath + TargetName + "' successful after " +
                CycleStart.FormatDuration(),
            6);
        Step = STEP_START;
        RequestPending = false;
        ChangeToIdleState(REASON_DONE);
        break;
    case kErrorNotFound:
        Log(GetPrefix() + "access remote file '" + RemoteDataPath + kRemoteName + "' failed", 4);
        Step = STEP_START;
        RequestPending = false;
        ChangeToIdleState(REASON_TIMEOUT);
        break;
    case kErrorLocked:
        Log(GetPrefix() + "create new remote file '" + RemoteDataPath + TargetName + "' failed, file is locked", 6);
        RequestPending = false;
        ChangeState(GetCurrentState(), kLockedRetry, true);
        break;
    default:
        std::cerr << "FH_COPY err:" << error << std::endl;
        break;
    }
}
