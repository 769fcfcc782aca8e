/*
 * Builds size, exact transfers and copying on the virtual Read, Write and Seek, and implements
 * those three over a byte vector for the memory stream. The memory stream's position may lie past
 * the end of its data: a read there returns 0, and a write first grows the vector to reach it.
 * Seek refuses a negative position.
 */
#include "platform/data/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/base/exceptions.h"

namespace platform {

int64_t TStream::Size() {
    // Measuring moves the position to the end, so the old one is saved first and restored last.
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
    // When a short read throws, the position has already moved past the bytes that were read.
    if (count != 0 && Read(buffer, count) != count) throw Exception("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw Exception("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // An empty source leaves count at 0 here, so nothing is copied and 0 is returned.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    uint8_t chunk[65536];
    int64_t left = count;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, sizeof chunk));
        source.ReadBuffer(chunk, n);
        WriteBuffer(chunk, n);
        left -= static_cast<int64_t>(n);
    }
    return count;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    const int64_t size = Size();
    if (position_ >= size) return 0;
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - position_));
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    const size_t end = static_cast<size_t>(position_) + count;
    // Writing 2 bytes at position 10 of a 4-byte stream makes end 12; resize zero-fills, so bytes
    // 4 to 9 read as 0.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ = static_cast<int64_t>(end);
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = position_;
    if (origin == soEnd) base = Size();
    const int64_t target = base + offset;
    if (target < 0) throw Exception("Invalid stream position");
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) throw Exception("Invalid stream size");
    data_.resize(static_cast<size_t>(size));
    // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it
    // alone.
    if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

}  // namespace platform
