/*
 * Sets up the recursive pthread mutex behind TCriticalSection, so the owning thread may enter
 * again and must leave as often; spinCount is unused.
 */
#include "platform/critical_section.h"

namespace platform {

TCriticalSection::TCriticalSection(uint32_t /*spinCount*/) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

TCriticalSection::~TCriticalSection() { pthread_mutex_destroy(&mutex_); }

} // namespace platform
