/*
 * Keeps one set of blocked codes for each kind, and every call holds the one mutex while it
 * touches them. A kind outside 0 to 4 reads as not blocked and blocks nothing.
 */
#include "project/automate3/blocked_lists.h"

bool TBlockedLists::IsBlocked(int32_t kind, uint32_t code)
{
    if (kind < 0 || kind >= KIND_ALL)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return lists[static_cast<size_t>(kind)].count(code) != 0;
}

void TBlockedLists::Block(int32_t kind, uint32_t code)
{
    if (kind < 0 || kind >= KIND_ALL)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    lists[static_cast<size_t>(kind)].insert(code);
}

void TBlockedLists::ClearBlocked(int32_t kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    // KIND_ALL matches every index, so each set is emptied; any other kind outside 0 to 4 matches
    // no index and clears nothing.
    for (size_t i = 0; i < lists.size(); ++i)
        if (kind == KIND_ALL || static_cast<int32_t>(i) == kind)
            lists[i].clear();
}
