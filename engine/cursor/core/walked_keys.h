// TWalkedKeys: the entries of one index that the range scans of a filter
// evaluation meet, kept so that the sorted key list of the visible records
// can be taken from them instead of from the records. A walk meets its
// entries in the index's order and holds each key as the tree holds it (the
// key the record's values gave when it was written), so the list needs no
// record read and no sort.
//
// Recording is on only from Start to Stop, which the cursor brackets around
// one evaluation and the key list built from it, inside one read operation:
// what is kept never outlives the bitmaps it was met with. Of the walks
// recorded, the one with the fewest entries is kept; a walk of more entries
// than the limit is dropped as it goes, so that a scan over much of the
// table costs no copy of its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel {

class TWalkedKeys {
public:
    // Records the walks of the index from now on: keys of keyLength bytes,
    // at most limit entries a walk. Drops what was kept before.
    void Start(int32_t index, uint32_t keyLength, size_t limit);
    // Stops recording and frees what was kept.
    void Stop() noexcept;
    // Whether a walk of the index is recorded now.
    bool Records(int32_t index) const { return limit_ > 0 && index == index_; }

    // One walk: Begin (also when a walk starts again from the root, which
    // drops what the one under way met), Add for each entry in the order
    // met, End, which keeps the walk when it stayed within the limit and
    // is shorter than the one kept.
    void Begin();
    void Add(const uint8_t* key, int32_t record);
    void End();

    // The walk kept: its index (-1 when none is kept), its entries in the
    // order met.
    int32_t KeptIndex() const { return kept_ ? index_ : -1; }
    size_t KeptCount() const { return keptRecords_.size(); }
    int32_t KeptRecord(size_t entry) const { return keptRecords_[entry]; }
    const uint8_t* KeptKey(size_t entry) const { return keptKeys_.data() + entry * keyLength_; }

private:
    int32_t index_ = -1;
    uint32_t keyLength_ = 0;
    size_t limit_ = 0;
    bool overflow_ = false;
    bool kept_ = false;
    std::vector<uint8_t> keys_;
    std::vector<int32_t> records_;
    std::vector<uint8_t> keptKeys_;
    std::vector<int32_t> keptRecords_;
};

}  // namespace korvel
