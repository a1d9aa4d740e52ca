#include "platform/critical_section.h"

namespace platform {

TCriticalSection::TCriticalSection(uint32_t /*spinCount*/) {}

} // namespace platform
