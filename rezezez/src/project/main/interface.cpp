#include "project/main/interface.h"

#include "project/project_dispatcher.h"

void TInterface::CreateProjectObjects()
{
    UseDispatcher(std::make_unique<TProjectDispatcher>(GetDispatcherHost()));
}
