#include "engine/storage/files/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/files/buffered_file.h"
#include "platform/base/scope_exit.h"

namespace korvel {

TBuffer::TBuffer(TBufferedFile& owner) : owner_(owner) { SetDataSize(owner.GetBufferDataSize()); }

TBuffer::TBuffer(TBufferedFile& owner, TRoomOnly) : owner_(owner) {
    data_.reserve(owner.GetBufferDataSize());
}

void TBuffer::ResizeData(uint32_t size, bool fill) {
    // The block takes in the whole allocation it has, unfilled: the growths that follow (a page taking
    // one entry after another) stay inside it and zero only what they reach. Without fill the new
    // bytes below the size are left to the caller, who writes them all.
    if (size > data_.size()) {
        const size_t block = std::max<size_t>(size, data_.capacity());
        data_.resize(block);
    }
    if (fill) {
        FillTo(size);
    } else if (size > filled_) {
        filled_ = size;
    }
    dataSize_ = size;
}

void TBuffer::FillTo(uint32_t size) {
    if (size <= filled_) return;
    std::memset(data_.data() + filled_, 0, size - filled_);
    filled_ = size;
}

void TBuffer::NoteChange() { owner_.NoteContentChange(); }

void TBuffer::Assign(const TBuffer& other) {
    SetModified(other.modified_);
    number_ = other.number_;
    diskImageKnown_ = false;
    std::memcpy(data_.data(), other.data_.data(), std::min(dataSize_, other.dataSize_));
}

void TBuffer::SetData(const void* data) {
    std::memcpy(data_.data(), data, dataSize_);
    SetModified(true);
}

void TBuffer::GetData(void* data) const { std::memcpy(data, data_.data(), dataSize_); }

void TBuffer::Clear(int32_t /*indexNumber*/) {
    std::fill(data_.begin(), data_.begin() + dataSize_, uint8_t{0});
    modified_ = false;
}

void TBuffer::ReadFromDisk(const uint8_t* raw) {
    std::memcpy(data_.data(), raw, owner_.GetBufferDataSize());
    modified_ = false;
}

void TBuffer::WriteToDisk(uint8_t* raw) {
    std::memcpy(raw, data_.data(), owner_.GetBufferDataSize());
    modified_ = false;
}

bool TBuffer::ImageMatches(const uint8_t* image, uint8_t* scratch) {
    // Making the image clears the mark: it goes back as it was.
    const bool modified = modified_;
    platform::TOnExit restore([this, modified] { modified_ = modified; });
    WriteToDisk(scratch);
    return std::memcmp(scratch, image, owner_.GetDiskBufferSize()) == 0;
}

bool TBuffer::SameData(const TBuffer& other) const {
    return other.dataSize_ >= dataSize_ && std::memcmp(data_.data(), other.data_.data(), dataSize_) == 0;
}

bool TBuffer::SameAsData(const void* data) const { return std::memcmp(data_.data(), data, dataSize_) == 0; }

}  // namespace korvel
