#pragma once
// The codes the PMS refused, by kind, shared by every posting automate. Its own mutex is
// taken for one operation only and no other lock is taken under it.
#include <array>
#include <cstdint>
#include <mutex>
#include <set>

class TBlockedLists {
public:
    enum : int32_t { KIND_TAA = 0, KIND_PAYMENT = 1, KIND_REGISTER = 2, KIND_PBX_TAA = 3, KIND_ARTICLE = 4, KIND_ALL = 5 };

    bool IsBlocked(int32_t kind, uint32_t code);
    void Block(int32_t kind, uint32_t code);
    // kind 5: every list.
    void ClearBlocked(int32_t kind);

private:
    std::mutex mutex;
    std::array<std::set<uint32_t>, KIND_ALL> lists;
};
