/*
 * Each postings-host lookup is forwarded to the dispatcher. The posting, the mappings and the
 * master connection come from the dispatcher's instance, and the temp path comes from the instance
 * class. An automate counts as loaded when the dispatcher finds one for that number and class.
 */
#include "project/automate/project_postings_host.h"

#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/instance/instance.h"

TProjectPostingsHost::TProjectPostingsHost(TDispatcher& dispatcher, TConnectorRestartTime& restartTime,
                                           xstring logPath)
    : Dispatcher(dispatcher), Exchange(dispatcher), RestartTime(restartTime), LogPath(std::move(logPath))
{
}

TPosPosting* TProjectPostingsHost::GetPosPosting() { return Dispatcher.GetInstance().GetPosPosting(); }

TSQLMappings* TProjectPostingsHost::GetMappings() { return Dispatcher.GetInstance().GetMappings(); }

TSQLBase* TProjectPostingsHost::GetMasterDatabase() { return Dispatcher.GetInstance().GetMasterConnection(); }

xstring TProjectPostingsHost::GetTempPath() { return TInstance::GetTempPath(); }

bool TProjectPostingsHost::IsAutomateLoaded(int32_t number, int32_t automateClass)
{
    return Dispatcher.GetAutomate(number, automateClass) != nullptr;
}
