#include "generic/socket/socketdispatcher.h"

#include "generic/socket/socketbase.h"
#include "platform/timing.h"

TSocketDispatcher::TSocketDispatcher(TSocketBase* owner) : Owner(owner)
{
    SetName("TSocketDispatcher");
}

TSocketDispatcher::~TSocketDispatcher()
{
    StopThread();
}

void TSocketDispatcher::Execute()
{
    // The flag is also read before each wait: GetNextReceived may reset the event right after
    // Terminate has set it.
    while (!TerminateFlag) {
        Owner->ReceiveEvent.Wait(platform::INFINITE);
        if (TerminateFlag)
            break;
        SuspendPoint();
        platform::Sleep(1);
        int32_t id = 0;
        if (Owner->GetNextReceived(id) && !Owner->ProcessReceived(id))
            platform::Sleep(1);
    }
}

void TSocketDispatcher::OnFatalError(int signal, const std::string& text)
{
    Owner->Log(signal, text);
    XThread::OnFatalError(signal, text);
}
