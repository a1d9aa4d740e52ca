/*
 * Stores the fields of one extension from its arguments, each in its own member.
 */
#include "project/automate/extension.h"

void TExtension::Set(const xstring& extension, bool wakeup, int32_t groups, bool switched, bool lamp, int32_t cct)
{
    Extension = extension;
    Wakeup = wakeup;
    Switch = switched;
    Lamp = lamp;
    Groups = groups;
    CCT = cct;
}
