#pragma once
// Gives the heap's free memory back to the system, so that the peak of a burst of large
// requests or of many sessions does not stay resident.

namespace platform {

void GiveFreeMemoryBack();

} // namespace platform
