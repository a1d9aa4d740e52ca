/*
 * Finds an instance's automate interface by a cross-cast; dynamic_cast returns null when the
 * object does not implement it.
 */
#include "project/automate1/automate_instance.h"

#include "project/dispatcher/dispatcher_instance.h"

TAutomateInstance* TAutomateInstance::Of(TDispatcherInstance& instance)
{
    return dynamic_cast<TAutomateInstance*>(&instance);
}
