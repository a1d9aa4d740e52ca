#include "generic/sqlweb/webdropnotifier.h"

#include <iostream>

#include "platform/time_scale.h"

TWebDropNotifier::TWebDropNotifier(std::function<bool(const TWebConnection&)> deliver)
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

void TWebDropNotifier::DeliverAll(std::vector<TWebConnection>& reports)
{
    std::vector<TWebConnection> left;
    for (const TWebConnection& connection : reports) {
        bool taken = true;
        try {
            taken = Deliver(connection);
        } catch (const std::exception& error) {
            std::cerr << "exception: web server: " << error.what() << std::endl;
        }
        if (!taken)
            left.push_back(connection);
    }
    reports.swap(left);
}

void TWebDropNotifier::Execute()
{
    std::vector<TWebConnection> waiting;
    while (!TerminateFlag) {
        Wake.Wait(waiting.empty() ? platform::INFINITE : platform::ScaledMs(RetryMs));
        if (TerminateFlag)
            break;
        {
            // Reset together with the take, so that a report added later sets it again.
            std::lock_guard<std::mutex> lock(PendingMutex);
            waiting.insert(waiting.end(), Pending.begin(), Pending.end());
            Pending.clear();
            Wake.Reset();
        }
        DeliverAll(waiting);
    }
}
