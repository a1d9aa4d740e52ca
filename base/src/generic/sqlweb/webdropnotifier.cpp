#include "generic/sqlweb/webdropnotifier.h"

#include <iostream>

TWebDropNotifier::TWebDropNotifier(std::function<void(const TWebConnection&)> deliver)
    : Deliver(std::move(deliver))
{
    SetName("TWebDropNotifier");
}

TWebDropNotifier::~TWebDropNotifier()
{
    Stop();
    StopThread();
}

void TWebDropNotifier::Add(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(PendingMutex);
    Pending.push_back(connection);
    Wake.Set();
}

void TWebDropNotifier::Stop()
{
    if (GetState() == STATE_RUNNING || GetState() == STATE_SUSPENDED)
        Terminate(StopWaitMs, &Wake);
}

void TWebDropNotifier::Execute()
{
    while (!TerminateFlag) {
        Wake.Wait(platform::INFINITE);
        if (TerminateFlag)
            break;
        std::vector<TWebConnection> ended;
        {
            // Reset together with the take, so that a report added later sets it again.
            std::lock_guard<std::mutex> lock(PendingMutex);
            ended.swap(Pending);
            Wake.Reset();
        }
        for (const TWebConnection& connection : ended) {
            try {
                Deliver(connection);
            } catch (const std::exception& error) {
                std::cerr << "exception: web server: " << error.what() << std::endl;
            }
        }
    }
}
