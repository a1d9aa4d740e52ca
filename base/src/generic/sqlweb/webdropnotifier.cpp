/*
 * Runs a thread that delivers reports of ended connections through the deliver callback. Add, from
 * any thread, appends to Pending under PendingMutex and sets Wake. Execute waits on Wake, moves
 * Pending into its own list stamped with the current tick, and lets DeliverAll try each report.
 * Reports the callback refuses stay in that list and are tried again every RetryMs, and CheckLate
 * tells each one to the late hook at most once. Stop ends the thread.
 */
#include "generic/sqlweb/webdropnotifier.h"

#include <iostream>

#include "platform/time_scale.h"
#include "platform/timing.h"

TWebDropNotifier::TWebDropNotifier(std::function<bool(const TWebConnection&)> deliver,
                                   std::function<void(const TWebConnection&, uint64_t)> late)
    : Deliver(std::move(deliver)), Late(std::move(late))
{
    SetName("TWebDropNotifier");
}

TWebDropNotifier::~TWebDropNotifier()
{
    // Stop sets Wake as it terminates, so a thread that waits without a time-out ends too before
    // StopThread.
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

void TWebDropNotifier::DeliverAll(std::vector<TReport>& reports)
{
    std::vector<TReport> left;
    for (TReport& report : reports) {
        bool taken = true;
        try {
            // taken starts true, so a report whose delivery throws is dropped, not retried.
            taken = Deliver(report.Connection);
        } catch (const std::exception& error) {
            std::cerr << "exception: web server: " << error.what() << std::endl;
        }
        if (!taken) {
            CheckLate(report, platform::GetTickCount64());
            left.push_back(report);
        }
    }
    reports.swap(left);
}

void TWebDropNotifier::CheckLate(TReport& report, uint64_t now)
{
    const uint32_t patience = PatienceMs;
    // Example: with Since 1000, now 1300 and a scaled patience of 200, 300 ms exceed it and the
    // hook hears of the report. A report that was already told, or a patience of 0, returns at
    // once.
    if (report.ToldLate || patience == 0 || now - report.Since <= platform::ScaledMs(patience))
        return;
    report.ToldLate = true;
    if (Late)
        Late(report.Connection, now - report.Since);
}

void TWebDropNotifier::Execute()
{
    std::vector<TReport> waiting;
    while (!TerminateFlag) {
        // With nothing to retry, the thread sleeps until Add sets Wake.
        Wake.Wait(waiting.empty() ? platform::INFINITE : platform::ScaledMs(RetryMs));
        if (TerminateFlag)
            break;
        {
            // Reset together with the take, so that a report added later sets it again.
            std::lock_guard<std::mutex> lock(PendingMutex);
            const uint64_t now = platform::GetTickCount64();
            for (const TWebConnection& connection : Pending)
                waiting.push_back({connection, now, false});
            Pending.clear();
            Wake.Reset();
        }
        DeliverAll(waiting);
    }
}
