/*
 * Clear resets every field by assigning a default-constructed record.
 */
#include "project/automate/wakeupcall.h"

void TWakeupCall::Clear()
{
    *this = TWakeupCall();
}
