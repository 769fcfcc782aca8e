/*
 * Does the bookkeeping of an open file without its contents: a size, handles that each have their
 * own position, and a sorted list of disjoint locked ranges. ReadData and WriteData move the
 * position and the size but leave the caller's buffer alone, so a class that has contents must
 * move the bytes itself. Handles and size change under the file section, locked ranges under the
 * lock section. Methods call one another while holding a section, which works because the sections
 * are re-entrant.
 */
#include "engine/storage/files/base_file.h"

#include <algorithm>

namespace korvel {

TBaseFile::TBaseFile(TDataEngine& engine, std::string name) : engine_(engine), name_(std::move(name)) {
    lockedRanges_.reserve(64);
    handles_.reserve(8);
}

int64_t TBaseFile::GetSize() {
    platform::TSectionGuard guard(fileSection_);
    return size_;
}

int32_t TBaseFile::CreateFile() {
    platform::TSectionGuard guard(fileSection_);
    // The qualified call keeps an override of OpenFile from running here. Handles already open
    // keep their positions, which may now lie past the end.
    const int32_t handle = TBaseFile::OpenFile();
    size_ = 0;
    return handle;
}

int32_t TBaseFile::OpenFile() {
    platform::TSectionGuard guard(fileSection_);
    ++openCount_;
    // Ids come from a counter and are not taken from the list index, so a closed handle's id does
    // not come to mean a later one.
    handles_.push_back({++lastHandleId_, 0});
    return lastHandleId_;
}

void TBaseFile::CloseFile(int32_t handle) {
    platform::TSectionGuard guard(fileSection_);
    const int index = FindHandle(handle);
    if (index < 0) return;
    handles_.erase(handles_.begin() + index);
    --openCount_;
}

int TBaseFile::FindHandle(int32_t handle) const {
    if (openCount_ == 0) return -1;
    const auto it =
        std::find_if(handles_.begin(), handles_.end(), [handle](const THandle& h) { return h.id == handle; });
    return it == handles_.end() ? -1 : static_cast<int>(it - handles_.begin());
}

// The pointer leads into handles_, so it holds only until the next open or close; callers keep the
// file section while using it.
TBaseFile::THandle* TBaseFile::HandleEntry(int32_t handle) {
    const int index = FindHandle(handle);
    return index < 0 ? nullptr : &handles_[static_cast<size_t>(index)];
}

int32_t TBaseFile::RenameFile(std::string_view newName) {
    platform::TSectionGuard guard(fileSection_);
    name_.assign(newName);
    return 0;
}

int32_t TBaseFile::DeleteFile() { return 0; }

bool TBaseFile::FlushFile() { return true; }

int32_t TBaseFile::ReadData(int32_t handle, void* buffer, int32_t count) {
    platform::TSectionGuard guard(fileSection_);
    THandle* h = HandleEntry(handle);
    if (h == nullptr || count <= 0 || h->position < 0 || h->position > size_) return 0;
    const int64_t available = size_ - h->position;
    // With size 100, position 90 and count 20, 10 bytes are available: 10 is returned and the
    // position becomes 100.
    const int32_t got = static_cast<int32_t>(std::min<int64_t>(count, available));
    h->position += got;
    return got;
}

int32_t TBaseFile::WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) {
    std::vector<uint8_t> joined;
    for (const platform::TWritePiece& piece : pieces) {
        const auto* bytes = static_cast<const uint8_t*>(piece.data);
        joined.insert(joined.end(), bytes, bytes + piece.size);
    }
    // A count of 0 would make WriteData cut the file at the position, so an empty gather must stop
    // here.
    if (joined.empty()) return 0;
    return WriteData(handle, joined.data(), static_cast<int32_t>(joined.size()));
}

int32_t TBaseFile::WriteData(int32_t handle, const void* buffer, int32_t count) {
    platform::TSectionGuard guard(fileSection_);
    THandle* h = HandleEntry(handle);
    if (h == nullptr || count < 0) return 0;
    // A position before the start (a seek can put it there) is no place to
    // write or truncate at.
    if (h->position < 0) return -1;
    if (count == 0) {
        // The size follows the position both ways: a position past the end grows the file.
        size_ = h->position;
        return 0;
    }
    size_ = std::max(size_, h->position + count);
    h->position += count;
    return count;
}

int64_t TBaseFile::SeekFile(int32_t handle, int origin, int64_t offset) {
    platform::TSectionGuard guard(fileSection_);
    THandle* h = HandleEntry(handle);
    if (h == nullptr) return 0;
    switch (origin) {
        case kSeekFromBeginning:
            h->position = offset;
            break;
        case kSeekFromCurrent:
            h->position += offset;
            break;
        case kSeekFromEnd:
            // The result is not clamped: a position before the start or past the end is stored,
            // and reads and writes check it.
            h->position = GetSize() + offset;
            break;
        default:
            break;
    }
    return h->position;
}

bool TBaseFile::FindLockRange(int64_t start, size_t& index) const {
    const auto it = std::lower_bound(lockedRanges_.begin(), lockedRanges_.end(), start,
                                     [](const TLockedRange& r, int64_t s) { return r.start < s; });
    index = static_cast<size_t>(it - lockedRanges_.begin());
    return it != lockedRanges_.end() && it->start == start;
}

bool TBaseFile::LockRegion(int64_t start, int64_t length) {
    platform::TSectionGuard guard(lockSection_);
    // Comparing against INT64_MAX - (length - 1) keeps the inclusive end from overflowing.
    if (length <= 0 || start < 0 || start > INT64_MAX - (length - 1)) return false;
    const int64_t end = start + (length - 1);
    size_t index;
    if (FindLockRange(start, index)) return false;
    // In a sorted, disjoint list only the two neighbours can overlap. With 10..19 held, a lock at
    // 15 fails here, 5..10 fails on the next check, and one starting at 20 passes.
    if (index > 0 && lockedRanges_[index - 1].end >= start) return false;
    if (index < lockedRanges_.size() && lockedRanges_[index].start <= end) return false;
    if (lockedRanges_.size() == lockedRanges_.capacity()) lockedRanges_.reserve(lockedRanges_.size() + 1024);
    lockedRanges_.insert(lockedRanges_.begin() + static_cast<std::ptrdiff_t>(index), {start, end, length});
    return true;
}

bool TBaseFile::UnlockRegion(int64_t start, int64_t length) {
    platform::TSectionGuard guard(lockSection_);
    size_t index;
    if (!FindLockRange(start, index)) return false;
    lockedRanges_.erase(lockedRanges_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool TBaseFile::ExtendLock(int64_t heldStart, int64_t heldLength, int64_t start, int64_t length) {
    platform::TSectionGuard guard(lockSection_);
    // The last test refuses a held range that ends past the new one, using differences so that no
    // sum overflows. Held 10 with length 5 fits into 8 with length 7 (2 > 2 is false), but not
    // length 6 (2 > 1).
    if (length <= 0 || start < 0 || start > INT64_MAX - (length - 1) || heldStart < start ||
        heldLength <= 0 || heldStart - start > length - heldLength) {
        return false;
    }
    size_t held;
    if (!FindLockRange(heldStart, held)) return false;
    const int64_t end = start + (length - 1);
    // The ranges are sorted and disjoint: only the held one may lie inside the new range.
    if (held > 0 && lockedRanges_[held - 1].end >= start) return false;
    if (held + 1 < lockedRanges_.size() && lockedRanges_[held + 1].start <= end) return false;
    // Replacing in place keeps the order, as the new range ends before the next one and starts
    // after the previous.
    lockedRanges_[held] = {start, end, length};
    return true;
}

bool TBaseFile::UnlockRegionPair(int64_t start1, int64_t length1, int64_t start2, int64_t length2) {
    platform::TSectionGuard guard(lockSection_);
    size_t index;
    // Both starts are looked up before either is removed, so a failure leaves both locked. Equal
    // starts would pass both lookups, yet the second unlock would find nothing.
    if (start1 == start2 || !FindLockRange(start1, index) || !FindLockRange(start2, index)) return false;
    return UnlockRegion(start1, length1) && UnlockRegion(start2, length2);
}

bool TBaseFile::UnlockBytes(int64_t start, int64_t count) {
    bool all = true;
    // UnlockRegion stands before && so that a byte not locked does not stop the rest: for 5..7
    // with 6 free, 5 and 7 are unlocked and the result is false.
    for (int64_t at = start; at < start + count; ++at) all = UnlockRegion(at, 1) && all;
    return all;
}

}  // namespace korvel
