// One cached buffer of a table file: a record of the record file, a page of
// the index file or a block of the BLOB file, numbered from 1 in file order.
// The file classes derive their record, page and block classes from it to
// handle per-buffer headers and the table's cipher; the generic buffer
// copies exactly the owner's buffer data size to and from the file.
//
// A pinned buffer is in use by a holder: it is never reused, freed or
// written by a make-room pass. A modified buffer differs from the file and
// must be written back before it may be reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "engine/storage/files/cache_memory.h"

namespace korvel {

class TBufferedFile;

class TBuffer {
public:
    // Data size: the owner's buffer data size.
    explicit TBuffer(TBufferedFile& owner);
    // Data size 0, with room held for the owner's buffer data size: the first growth takes it in
    // (zeroed, or unfilled with SetDataSizeForOverwrite). For buffers that size their data themselves.
    struct TRoomOnly {};
    TBuffer(TBufferedFile& owner, TRoomOnly);
    virtual ~TBuffer() = default;
    // Buffers and their bytes live in the cache memory, packed together.
    static void* operator new(size_t bytes) { return TCacheMemory::Process().Allocate(bytes); }
    static void operator delete(void* buffer, size_t bytes) { TCacheMemory::Process().Free(buffer, bytes); }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // Takes the other buffer's modified flag, number and as much of its
    // data as both data sizes hold.
    virtual void Assign(const TBuffer& other);
    // Copies data-size bytes in and marks the buffer modified.
    virtual void SetData(const void* data);
    // Copies data-size bytes out.
    virtual void GetData(void* data) const;
    // Zero-fills the data and clears modified. A page buffer sets itself up
    // for the index number here; other buffers ignore it.
    virtual void Clear(int32_t indexNumber);
    // Makes the buffer ready for the ReadFromDisk that follows: Clear, unless ReadFromDisk takes every
    // byte of the data and every field of the buffer from the file's bytes (a record's does).
    virtual void PrepareRead(int32_t indexNumber) { Clear(indexNumber); }
    // Takes the buffer's image from the file's bytes; clears modified.
    virtual void ReadFromDisk(const uint8_t* raw);
    // Puts the buffer's image into the file's bytes; clears modified.
    virtual void WriteToDisk(uint8_t* raw);
    // Whether the image WriteToDisk would put into the file now equals image (the owner's disk
    // buffer size bytes); the image may be made in scratch, as large. Modified stays as it was.
    virtual bool ImageMatches(const uint8_t* image, uint8_t* scratch);
    // Whether the other buffer's data, or the caller's bytes, equal this
    // buffer's data over this data size.
    virtual bool SameData(const TBuffer& other) const;
    virtual bool SameAsData(const void* data) const;

    void Pin() { ++pinCount_; }
    void Unpin() {
        if (pinCount_ > 0) --pinCount_;
    }
    uint16_t PinCount() const { return pinCount_; }
    bool Modified() const { return modified_; }
    // Marking a buffer modified moves its file's content version.
    void SetModified(bool value) {
        modified_ = value;
        if (value) NoteChange();
    }
    uint32_t BufferNumber() const { return number_; }
    void SetBufferNumber(uint32_t number) {
        number_ = number;
        diskImageKnown_ = false;
    }
    // The bytes the file holds at the buffer's place, as its owner last read or wrote them there
    // (nullptr when unknown, or when the owner keeps no such copy): the disk image, enciphered when
    // the file is. They are as true as the cached data itself: whatever changes the file behind the
    // cache drops the cache with them.
    const uint8_t* DiskImage() const { return diskImageKnown_ ? diskImage_.data() : nullptr; }
    uint8_t* Data() { return data_.data(); }
    const uint8_t* Data() const { return data_.data(); }
    uint32_t DataSize() const { return dataSize_; }
    // Resizes the data block when the size differs; it grows with zero
    // bytes and keeps its allocation when it shrinks. A size within the block
    // held is only noted (an index page grows by one entry per key insert),
    // zeroing first the bytes of the block no size has reached yet.
    void SetDataSize(uint32_t size) {
        if (size == dataSize_) return;
        if (size <= data_.size()) {
            if (size > filled_) FillTo(size);
            dataSize_ = size;
        } else {
            ResizeData(size);
        }
    }
    // SetDataSize for a caller that writes every byte below the new size before anything reads one: a
    // growth leaves those bytes as they are instead of zeroing them first. Nothing past the size is
    // touched either: a page read from disk fills what it holds and no more.
    void SetDataSizeForOverwrite(uint32_t size) {
        if (size == dataSize_) return;
        if (size <= data_.size()) {
            if (size > filled_) filled_ = size;
            dataSize_ = size;
        } else {
            ResizeData(size, false);
        }
    }
    TBufferedFile& Owner() const { return owner_; }

private:
    friend class TBufferedFile;
    friend class TKeptAsidePages;

    // A list of buffers through their MRU links, from head to tail (the cache's order of recent use,
    // or the order the buffers kept aside were let go in).
    static void LinkAtHead(TBuffer*& head, TBuffer*& tail, TBuffer* buffer) {
        buffer->mruPrior_ = nullptr;
        buffer->mruNext_ = head;
        if (head != nullptr) head->mruPrior_ = buffer;
        head = buffer;
        if (tail == nullptr) tail = buffer;
    }
    static void UnlinkFrom(TBuffer*& head, TBuffer*& tail, TBuffer* buffer) {
        if (buffer->mruPrior_ != nullptr) {
            buffer->mruPrior_->mruNext_ = buffer->mruNext_;
        } else {
            head = buffer->mruNext_;
        }
        if (buffer->mruNext_ != nullptr) {
            buffer->mruNext_->mruPrior_ = buffer->mruPrior_;
        } else {
            tail = buffer->mruPrior_;
        }
        buffer->mruNext_ = buffer->mruPrior_ = nullptr;
    }

    // The cache allocator without the zeroing of a growth's new bytes: ResizeData decides what it fills.
    template <typename T>
    struct TUnfilledAllocator : TCacheAllocator<T> {
        template <typename U>
        struct rebind {
            using other = TUnfilledAllocator<U>;
        };
        TUnfilledAllocator() = default;
        template <typename U>
        TUnfilledAllocator(const TUnfilledAllocator<U>&) {}
        template <typename U>
        void construct(U* place) {
            ::new (static_cast<void*>(place)) U;
        }
        template <typename U, typename... Args>
        void construct(U* place, Args&&... args) {
            ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
        }
    };

    void NoteChange();
    // Grows the block to the size (at least); new bytes below the size are zeroed with fill only.
    void ResizeData(uint32_t size, bool fill = true);
    // Zeroes the bytes of the block from filled_ up to the size.
    void FillTo(uint32_t size);

    TBufferedFile& owner_;
    bool modified_ = false;
    uint16_t pinCount_ = 0;
    uint32_t number_ = 0;
    std::vector<uint8_t, TUnfilledAllocator<uint8_t>> data_;
    uint32_t dataSize_ = 0;
    // The bytes of the block from here on were never inside the data size: they hold nothing yet, and
    // a growth over them zeroes them (SetDataSize) or leaves them to its caller (SetDataSizeForOverwrite).
    uint32_t filled_ = 0;
    TCacheBytes diskImage_;
    bool diskImageKnown_ = false;
    TBuffer* mruNext_ = nullptr;  // towards the least recently used end
    TBuffer* mruPrior_ = nullptr;
    size_t ownedIndex_ = 0;  // place in the owner's list of the buffers it owns
};

}  // namespace korvel
