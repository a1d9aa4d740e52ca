#include "project/main/interface.h"

#include "project/main/project_handler.h"
#include "project/project_dispatcher.h"

void TInterface::CreateProjectObjects()
{
    auto dispatcher = std::make_unique<TProjectDispatcher>(GetDispatcherHost());
    // Sales files are archived under the data folder's logs.
    dispatcher->SetLogPath(GetLogPath());
    UseDispatcher(std::move(dispatcher));
    // The dispatcher makes the posting automates only when this object exists.
    CreatePostingObject();
}

std::shared_ptr<TCommunicationHandler> TInterface::CreateCommunicationHandler(TCommunicationHost& host,
                                                                             const xstring& name, int32_t number,
                                                                             const xstring& config)
{
    return std::make_shared<TProjectCommunicationHandler>(host, name, number, config);
}
