#include "engine/cursor/core/walked_keys.h"

namespace korvel {

void TWalkedKeys::Start(int32_t index, uint32_t keyLength, size_t limit) {
    Stop();
    index_ = index;
    keyLength_ = keyLength;
    limit_ = keyLength > 0 ? limit : 0;
}

void TWalkedKeys::Stop() noexcept {
    limit_ = 0;
    kept_ = false;
    overflow_ = false;
    index_ = -1;
    // The capacity stays for the next evaluation: it is bounded by the
    // limit, the size of the key list the cursor may hold anyway.
    keys_.clear();
    records_.clear();
    keptKeys_.clear();
    keptRecords_.clear();
}

void TWalkedKeys::Begin() {
    keys_.clear();
    records_.clear();
    overflow_ = false;
}

void TWalkedKeys::Add(const uint8_t* key, int32_t record) {
    if (overflow_) return;
    if (records_.size() >= limit_) {
        overflow_ = true;
        keys_.clear();
        records_.clear();
        return;
    }
    keys_.insert(keys_.end(), key, key + keyLength_);
    records_.push_back(record);
}

void TWalkedKeys::End() {
    if (overflow_ || (kept_ && keptRecords_.size() <= records_.size())) return;
    keptKeys_.swap(keys_);
    keptRecords_.swap(records_);
    kept_ = true;
}

}  // namespace korvel
