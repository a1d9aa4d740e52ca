/*
 * Stores one packet's key/value pairs in arrival order and finds them by key. Below kScannedPairs
 * pairs a lookup walks the list and compares fingerprints before texts. From then on, Store builds
 * a set of positions ordered by key and keeps it up to date. Slots past count_ keep their strings
 * so that Append reuses their capacity, and clear drops the index and trims the kept storage.
 */
#include "project/rat/pair_list.h"

#include <algorithm>

namespace RAT {

size_t TPairList::Store(std::string_view key, bool& inserted)
{
    // count_ only grows until clear, so once it reaches kScannedPairs every later Store goes
    // through the index.
    if (count_ < kScannedPairs) {
        const size_t found = Scan(key);
        inserted = found == count_;
        return inserted ? Append(key) : found;
    }
    // The index is built lazily by the first Store past the scanned range; until then Find scans.
    if (index_.empty())
        BuildIndex();
    const auto at = index_.lower_bound(key);
    inserted = at == index_.end() || pairs_[*at].first != key;
    if (!inserted)
        return *at;
    const size_t index = Append(key);
    index_.emplace_hint(at, static_cast<uint32_t>(index));
    return index;
}

const std::string* TPairList::Find(std::string_view key) const
{
    if (index_.empty()) {
        const size_t found = Scan(key);
        return found == count_ ? nullptr : &pairs_[found].second;
    }
    const auto at = index_.find(key);
    return at == index_.end() ? nullptr : &pairs_[*at].second;
}

std::string& TPairList::operator[](std::string_view key)
{
    bool inserted = false;
    return ValueAt(Store(key, inserted));
}

void TPairList::clear()
{
    index_.clear();
    if (pairs_.size() > kSparePairs) {
        pairs_.resize(kSparePairs);
        pairs_.shrink_to_fit();
        tags_.resize(kSparePairs);
        tags_.shrink_to_fit();
    }
    // After trimming, at most kSparePairs slots remain; a pair whose two strings hold more than
    // kSparePairBytes of capacity in total is replaced by an empty pair.
    for (size_t i = 0; i < std::min(count_, pairs_.size()); ++i)
        if (pairs_[i].first.capacity() + pairs_[i].second.capacity() > kSparePairBytes)
            pairs_[i] = TPair();
    count_ = 0;
}

size_t TPairList::Scan(std::string_view key) const
{
    const uint32_t tag = Tag(key);
    size_t i = 0;
    while (i < count_ && (tags_[i] != tag || !SameKey(pairs_[i].first, key)))
        ++i;
    return i;
}

size_t TPairList::Append(std::string_view key)
{
    if (count_ == pairs_.size()) {
        pairs_.emplace_back();
        tags_.push_back(0);
    }
    TPair& pair = pairs_[count_];
    // Steady traffic sends the same keys in the same order: the kept key often fits.
    const uint32_t tag = Tag(key);
    if (tags_[count_] != tag || !SameKey(pair.first, key)) {
        pair.first.assign(key);
        tags_[count_] = tag;
    }
    pair.second.clear();
    return count_++;
}

void TPairList::BuildIndex()
{
    for (size_t i = 0; i < count_; ++i)
        index_.emplace(static_cast<uint32_t>(i));
}

} // namespace RAT
