#include "platform/critical_section.h"

namespace platform {

TCriticalSection::TCriticalSection(uint32_t /*spinCount*/) {}

void TCriticalSection::Enter() { mutex_.lock(); }

void TCriticalSection::Leave() { mutex_.unlock(); }

bool TCriticalSection::TryEnter() { return mutex_.try_lock(); }

} // namespace platform
