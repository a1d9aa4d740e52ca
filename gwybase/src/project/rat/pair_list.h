#pragma once
// The key/value pairs of one packet: a flat list in the order the keys came, kept from packet
// to packet so that steady traffic stores its pairs without allocating.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RAT {

class TPairList {
public:
    using TPair = std::pair<std::string, std::string>;

    TPairList() = default;
    // The index compares through a pointer to this list.
    TPairList(const TPairList&) = delete;
    TPairList& operator=(const TPairList&) = delete;

    // Position of key; a new key is stored with an empty value and inserted is set.
    size_t Store(std::string_view key, bool& inserted);
    // Value of the pair at a position Store gave.
    std::string& ValueAt(size_t index) { return pairs_[index].second; }
    // Value of key; nullptr when absent.
    const std::string* Find(std::string_view key) const;
    // Value of key, stored with an empty value when new.
    std::string& operator[](std::string_view key);

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const TPair* begin() const { return pairs_.data(); }
    const TPair* end() const { return pairs_.data() + count_; }
    // The pairs as an ordered map, for callers that compare whole packets.
    operator std::map<std::string, std::string>() const { return {begin(), end()}; }

    // Empties the list; the storage of a few small pairs stays for the next packet.
    void clear();

private:
    // Up to this many pairs a key is looked for pair by pair; past it through the index, so a
    // packet with very many keys costs n log n and not n squared.
    static constexpr size_t kScannedPairs = 16;
    // Pairs kept for reuse; few and small ones only.
    static constexpr size_t kSparePairs = 64;
    static constexpr size_t kSparePairBytes = 4096;

    // Orders positions by their keys; finds a key given as text.
    struct TByKey {
        using is_transparent = void;
        const std::vector<TPair>* pairs;
        std::string_view Key(uint32_t index) const { return (*pairs)[index].first; }
        std::string_view Key(std::string_view key) const { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return Key(a) < Key(b);
        }
    };

    // A cheap fingerprint of a key: its length, first, middle and last byte. A scan compares
    // the texts of equal fingerprints only; up to three bytes the fingerprint is the text.
    static uint32_t Tag(std::string_view key)
    {
        if (key.empty())
            return 0;
        const auto byte = [&key](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(key[at])); };
        return static_cast<uint32_t>(key.size()) << 24 ^ byte(0) << 16 ^ byte(key.size() / 2) << 8 ^
               byte(key.size() - 1);
    }
    // True for keys of equal fingerprints that are the same text (the fingerprint keeps only the
    // low byte of a length).
    static bool SameKey(std::string_view stored, std::string_view key)
    {
        return key.size() <= 3 ? stored.size() == key.size() : stored == key;
    }
    size_t Scan(std::string_view key) const;
    size_t Append(std::string_view key);
    void BuildIndex();

    // [0, count_) are the packet's pairs; the rest is storage kept for later ones.
    std::vector<TPair> pairs_;
    // Tag of each key in pairs_.
    std::vector<uint32_t> tags_;
    size_t count_ = 0;
    // Positions ordered by key, while more than kScannedPairs pairs are stored.
    std::set<uint32_t, TByKey> index_{TByKey{&pairs_}};
};

} // namespace RAT
