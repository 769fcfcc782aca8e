// TBlobBuffer: one BLOB value of one record opened by a cursor and held in
// memory while it is read or changed. The cursor keeps its open buffers in a
// list and hands out their negated references in record buffers; several
// users may share one buffer (reference counted). The value is kept as the
// BLOB file stores it: compressed when its field asks for compression, until
// Decompress; a saved copy of the value as read lets a post tell whether it
// changed.
//
// The life of an open BLOB (TBlobValues, changes/blob_values.h): a BLOB field of a
// record buffer is opened into a TBlobBuffer holding its whole value; the
// field then holds the buffer's negated handle until the last user frees it.
// Reads, writes and truncation work on the buffer; a changed value reaches
// the BLOB file only when the record is inserted or modified
// (changes/blob_chains.h). An open of a field already holding a handle of
// the cursor shares that buffer (one more reference; an open for writing
// makes it writable and not temporary when the caller is not); 9998 for a
// handle the cursor does not know, 9494 beyond 128 open BLOBs. When the
// value was rewritten since the record buffer was read, the stored record's
// current value is taken into the buffer (8708 when the record is gone or
// another one, 8963 when it still does not match).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/core/safe_object.h"
#include "engine/storage/formats/data_file.h"

namespace korvel {

class TCursorCore;

class TBlobBuffer : public TSafeObject {
public:
    // Not modified, empty, for the cursor's field (which gives the
    // compression level).
    TBlobBuffer(TCursorCore& cursor, const TFieldDescriptorBlock& field);

    TCursorCore& Cursor() const { return cursor_; }
    const TFieldDescriptorBlock& Field() const { return field_; }

    // When n differs from the size: the data becomes exactly n bytes (new
    // bytes zero) and the buffer is marked modified.
    void SetSize(int32_t size);
    int32_t Size() const { return static_cast<int32_t>(data_.size()); }
    uint8_t* Data() { return data_.data(); }
    const uint8_t* Data() const { return data_.data(); }
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    void AddRef() { ++referenceCount_; }
    // One user less; never below 0.
    void Release() {
        if (referenceCount_ > 0) --referenceCount_;
    }
    uint16_t ReferenceCount() const { return referenceCount_; }

    // The saved copy := the data as it is now.
    void SaveCopy() { savedCopy_ = data_; }
    const std::vector<uint8_t>& SavedCopy() const { return savedCopy_; }
    int32_t SavedCopySize() const { return static_cast<int32_t>(savedCopy_.size()); }

    // With the field's compression level above 0 and data present, the data
    // is replaced by its compressed (decompressed) form; 15001 (15002) when
    // that fails, the data unchanged.
    void Compress();
    void Decompress();

    // Where the value lives and what the open asked for.
    int32_t Stamp = 0;
    int32_t FirstBlock = 0;
    int32_t RecordNumber = 0;
    uint8_t OpenMode = 0;
    bool OpenFlag = false;
    // The cursor's handle (its negation is what record buffers hold), and
    // whether the buffer goes when the cursor frees its temporary BLOBs.
    int32_t Handle = 0;
    bool Temporary = false;

private:
    TCursorCore& cursor_;
    TFieldDescriptorBlock field_;
    bool modified_ = false;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> savedCopy_;
    uint16_t referenceCount_ = 0;
};

// What a change may alter of an open BLOB, kept to be put back when the
// change fails.
struct TBlobState {
    TBlobBuffer* Blob;
    int32_t FirstBlock;
    int32_t Stamp;
    bool Modified;
};
// Puts each BLOB's first block, stamp and modified flag back as saved.
void RestoreBlobStates(const std::vector<TBlobState>& states) noexcept;

// The BLOBs a cursor holds open, in the order opened; a record buffer holds
// the negated handle of one. Handles count up from 1 and skip those in use.
struct TOpenBlobs {
    std::vector<std::unique_ptr<TBlobBuffer>> List;
    int32_t LastHandle = 0;

    // The open BLOB of a field reference; nullptr when it is none.
    TBlobBuffer* Find(int32_t reference) const;
    // Removes the buffer from the list (and so frees it).
    void Drop(TBlobBuffer& blob);
};

}  // namespace korvel
