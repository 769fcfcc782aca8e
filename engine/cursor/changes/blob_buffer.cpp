/*
 * Resizes, compresses and decompresses one BLOB value in memory, and finds or removes a cursor's
 * open values, which record fields name by negated handle.
 */
#include "engine/cursor/changes/blob_buffer.h"

#include <algorithm>

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/data_engine.h"

namespace korvel {

TBlobBuffer::TBlobBuffer(TCursorCore& cursor, const TFieldDescriptorBlock& field)
    : cursor_(cursor), field_(field) {}

void TBlobBuffer::SetSize(int32_t size) {
    if (size < 0) size = 0;
    // An unchanged size leaves the modified flag as it was; callers that overwrite bytes in place
    // set it themselves.
    if (static_cast<size_t>(size) == data_.size()) return;
    data_.resize(static_cast<size_t>(size), 0);
    modified_ = true;
}

void TBlobBuffer::Compress() {
    const uint8_t level = field_.CompressionLevel();
    if (level == 0 || data_.empty()) return;
    data_ = cursor_.Directory().Engine().CompressBuffer(data_, level);
}

void TBlobBuffer::Decompress() {
    const uint8_t level = field_.CompressionLevel();
    if (level == 0 || data_.empty()) return;
    data_ = cursor_.Directory().Engine().DecompressBuffer(data_);
}

TBlobBuffer* TOpenBlobs::Find(int32_t reference) const {
    // Zero or above is a stored block number or no value; handle 3 is found by -3.
    if (reference >= 0) return nullptr;
    for (const auto& blob : List) {
        if (-blob->Handle == reference) return blob.get();
    }
    return nullptr;
}

void TOpenBlobs::Drop(TBlobBuffer& blob) {
    const auto found =
        std::find_if(List.begin(), List.end(), [&blob](const auto& open) { return open.get() == &blob; });
    // Erasing destroys the buffer, so the caller's reference is dead afterwards.
    if (found != List.end()) List.erase(found);
}

}  // namespace korvel
