/*
 * Runs queued log searches on the GUI's own thread. AddJob appends under JobLock and signals
 * WorkEvent, Execute wakes on it, and RunNextJob takes the oldest job, searches with a stop check,
 * then writes the answer or closes the connection. StopEvent ends the loop, and Stop sets it
 * before waiting for the thread.
 */
#include "project/gui/gui/gui_background.h"

#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/webserver.h"
#include "platform/timing.h"
#include "project/gui/gui/gui.h"

TBackgroundTask::TBackgroundTask(TGUI& gui) : Gui(gui) { SetName("TBackgroundTask"); }

TBackgroundTask::~TBackgroundTask() { Stop(); }

void TBackgroundTask::Stop()
{
    StopEvent.Set();
    // Terminate waits up to StopWaitMs; if the thread has not ended by then, the wait on its
    // stopped event has no bound.
    if (GetThreadHandle() && !Terminate(StopWaitMs, &StopEvent)) {
        // Never freed under its running thread: wait until the search gives up.
        GetStoppedEvent().Wait();
    }
}

bool TBackgroundTask::AddJob(const TBackgroundJob& job)
{
    {
        std::lock_guard<std::mutex> lock(JobLock);
        if (Jobs.size() >= MaxJobs)
            return false;
        Jobs.push_back(job);
    }
    WorkEvent.Set();
    return true;
}

bool TBackgroundTask::HasRoom()
{
    std::lock_guard<std::mutex> lock(JobLock);
    return Jobs.size() < MaxJobs;
}

void TBackgroundTask::Execute()
{
    while (!IsTerminated()) {
        // StopEvent is the first object, so a stop wins even when work is signalled at the same
        // moment.
        if (platform::TEvent::WaitAny(StopEvent, WorkEvent) == platform::TEvent::WAIT_OBJECT_0 || IsTerminated())
            return;
        WorkEvent.Reset();
        RunNextJob();
    }
}

void TBackgroundTask::RunNextJob()
{
    TBackgroundJob job;
    {
        std::lock_guard<std::mutex> lock(JobLock);
        if (Jobs.empty())
            return;
        job = Jobs.front();
        Jobs.pop_front();
    }
    const Json::Value answer = Gui.SearchLogFiles(job.Query, job.SessionId, [this] { return IsStopping(); });
    TWebServer* server = Gui.GetWebServer();
    // Written or closed by its handle: nothing reaches a later connection on its number.
    if (server) {
        // A search cut short by a stop is not sent as an answer; the connection is closed instead.
        if (IsStopping()) {
            server->CloseConnection(job.Connection);
        } else {
            const THttpOutgoingResponse response(answer, 200);
            server->WriteHttp(job.Connection, &response);
        }
    }
    std::lock_guard<std::mutex> lock(JobLock);
    // Each wake-up runs one job, so WorkEvent is set again while jobs remain.
    if (!Jobs.empty())
        WorkEvent.Set();
}
