// The instance's maintenance: the daily backup and the log archive, the clean-up, the
// start-up checks, the audit and the self-update, each run with the instance's own
// database, folders, dispatcher and watchdog.
#include <tuple>
#include <utility>

#include "generic/filesystem/filesystem.h"
#include "project/instance/background_worker.h"
#include "project/instance/instance.h"
#include "project/instance/instance_audit.h"
#include "project/instance/instance_backup.h"
#include "project/instance/instance_hygiene.h"
#include "project/instance/instance_update.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// Folder of a path with its trailing "/", and the name after it.
std::pair<xstring, xstring> SplitPath(const xstring& path)
{
    // Without a slash the path is a bare name in the current folder, so "server" gives "./" and
    // "server", while "/opt/gwy/server" gives "/opt/gwy/" and "server".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {xstring("./"), path};
    return {xstring(path.substr(0, slash + 1)), xstring(path.substr(slash + 1))};
}

} // namespace

xstring TInstance::GetProgramFile() const { return XFileSystem().GetApplicationPath(false); }

void TInstance::DailyBackup(bool force)
{
    // The backup gets the instance's stores and folders, plus callbacks for everything it must do
    // to the instance itself.
    TBackupContext context;
    context.log = this;
    context.master = masterStore_.get();
    context.config = configStore_.get();
    context.logFolder = GetLogPath();
    context.instanceName = instanceName_;
    context.startTime = GetStartTime();
    context.buildString = GetBuildString();
    context.cleanup = [this] { Cleanup(); };
    context.pauseQueue = [this] {
        // True only when this call stopped a running queue.
        if (!Dispatcher || !Dispatcher->HasQueue() || !Dispatcher->IsQueueRunning())
            return false;
        Dispatcher->SetQueueRunning(false);
        return true;
    };
    context.resumeQueue = [this] {
        // Restarts the queue whenever one exists, whether or not pauseQueue stopped it.
        if (Dispatcher && Dispatcher->HasQueue())
            Dispatcher->SetQueueRunning(true);
    };
    context.progress = [this] { ReportProgress(); };
    context.needCompress = [this] {
        // The flag is set before the worker is scheduled, so the worker sees the request when it
        // runs.
        NeedCompress = true;
        ScheduleBackgroundWorker();
    };
    ReportProgress();
    ::DailyBackup(context, force);
}

void TInstance::CompressLogArchive()
{
    ::CompressLogArchive(*this, GetLogPath(), [this] {
        // Compression stops when the instance is terminating or its background worker has been
        // terminated.
        return TerminatedEvent.IsSet() || (backgroundWorker_ && backgroundWorker_->IsTerminated());
    });
}

void TInstance::Cleanup()
{
    TCleanupContext context;
    context.log = this;
    context.master = masterStore_.get();
    context.config = configStore_.get();
    context.programPath = GetProgramFile();
    context.logFolder = GetLogPath();
    context.cacheFolder = GetCachePath();
    // The error count is read here, so Cleanup's choice of how far to trim uses the count from
    // before the clean-up.
    context.errorCount = GetErrorCount();
    ::Cleanup(context);
}

void TInstance::CleanupRoomMappings()
{
    // Skipped until the dispatcher is initialised and the database is open, because masterStore_
    // is dereferenced.
    if (Dispatcher && Dispatcher->IsInitialised() && IsDatabaseOpen())
        ::CleanupRoomMappings(*masterStore_);
}

void TInstance::CheckStrangeOrders()
{
    if (Dispatcher && Dispatcher->IsInitialised() && IsDatabaseOpen())
        ::CheckStrangeOrders(*masterStore_, *this);
}

void TInstance::Audit()
{
    // No audit while paused, stopping, inactive or without a dispatcher.
    if (PausedEvent.IsSet() || StopEvent.IsSet() || !Active || !Dispatcher)
        return;
    // Debug/Audit defaults to true, so the audit runs when the setting is missing or there is no
    // config store.
    if (configStore_ && !configStore_->GetBool("Debug", "Audit", true))
        return;
    if (Gui)
        Gui->RemoveInvalidSessions();
    if (TDispatcher* const dispatcher = GetFrameworkDispatcher())
        AuditAutomates(*dispatcher, *this);
}

// An update is pending when the update folder holds a file under the running program's file name.
bool TInstance::IsUpdatePending() const { return ::IsUpdatePending(GetUpdatePath(), SplitPath(GetProgramFile()).second); }

void TInstance::SelfUpdate()
{
    TUpdateContext context;
    context.log = this;
    std::tie(context.programFolder, context.programFileName) = SplitPath(GetProgramFile());
    context.updateFolder = GetUpdatePath();
    context.shutdown = [this] {
        // Browsers get the event with the same code before the function itself is triggered.
        TriggerGuiEvent(11103, 15);
        TriggerFunction(11103);
    };
    context.restartWeb = [this] { TriggerFunction(13000); };
    ::SelfUpdate(context);
}
