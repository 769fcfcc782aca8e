// TBlobValues: the BLOB values a cursor holds open, and the calls that open,
// read, write, truncate and free them. How an open BLOB lives is described
// in changes/blob_buffer.h; the chain steps of a change are in
// changes/blob_chains.h. The cursor holds one; callers reach it through
// the cursor's Blobs(). An open takes the table's read lock through the
// cursor's change detection.
//
// Fields are taken by table numbering when asked, else by cursor numbering;
// 10753 for a field that is no stored BLOB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/changes/blob_buffer.h"

namespace korvel {

class TCursorCore;
class TChangeDetection;

class TBlobValues {
public:
    // Works on the core's record buffers and table; opens lock through the change detection.
    TBlobValues(TCursorCore& cursor, TChangeDetection& changeDetection)
        : cursor_(cursor), changeDetection_(changeDetection) {}
    TBlobValues(const TBlobValues&) = delete;
    TBlobValues& operator=(const TBlobValues&) = delete;

    // Opens the field's BLOB (mode 1 read, 2 write, 3 for trigger handlers,
    // sharing a buffer the field already names) and returns its size.
    int32_t OpenBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, bool temporary, uint8_t mode);
    // One reference less; the last one gives the field its stored reference
    // back and drops the buffer with any unwritten change. 10030 when the
    // field holds no open BLOB (also for the operations below).
    void FreeBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering);
    // Copies up to count bytes from the offset; returns the bytes copied (0
    // from an offset at or past the end).
    uint32_t ReadBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t count, void* dest,
                      uint32_t offset);
    // Writes count bytes at the offset, growing the value. Both raise 10030
    // on a BLOB not opened for writing (a write is never dropped silently)
    // and 10029 for a size past 2 GB; the field's null byte follows the size.
    void WriteBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t count,
                   const void* source, uint32_t offset);
    void TruncateBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t newSize);
    int32_t GetBlobSize(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering);
    // Opens every BLOB field of the record (table numbering) in mode 3.
    void OpenAllBlobs(uint8_t* buffer);
    // Frees one reference of each open BLOB the record buffer holds.
    void CloseRecordBlobs(uint8_t* buffer, bool tableNumbering);
    // Drops, whatever their references, the record's open BLOBs that are
    // not modified or are temporary (a cancelled edit).
    void ReleaseRecordBlobs(uint8_t* buffer);
    // Drops every open BLOB, or only the temporary ones, last opened first.
    void FreeAllBlobs(bool all) noexcept;
    // Puts each open BLOB's stored reference and stamp in place of its
    // handle in the record.
    void RestoreBlobReferences(uint8_t* buffer, bool tableNumbering);
    // Insert and modify, before RestoreBlobReferences: each modified open BLOB
    // of the record (not in mode 3) takes the next BLOB stamp, stored in the
    // record; then those BLOBs are written (an empty one gives its chain back),
    // true when one was; 8963 when they belong to different records.
    void StampModifiedBlobs(uint8_t* buffer, bool tableNumbering);
    bool WriteModifiedBlobs(uint8_t* buffer, bool tableNumbering);
    // What a change may alter of the open BLOBs that the image refers to, to
    // be put back by RestoreBlobStates (changes/blob_buffer.h) when it fails.
    std::vector<TBlobState> SaveBlobStates(const uint8_t* image, bool tableNumbering) const;
    // The open BLOBs.
    size_t OpenBlobCount() const { return blobs_.List.size(); }
    // The open BLOB of a field reference; nullptr when it is none.
    TBlobBuffer* FindOpenBlob(int32_t reference) const { return blobs_.Find(reference); }
    // The whole value of a BLOB field of a record buffer: an open BLOB's as it
    // is now (10030 for a handle the cursor does not know), else the stored one
    // (8708 when its stamp no longer matches).
    void ReadValue(const TFieldDescriptorBlock& field, const uint8_t* buffer,
                   std::vector<uint8_t>& value) const;

private:
    TCursorCore& cursor_;
    TChangeDetection& changeDetection_;
    TOpenBlobs blobs_;
};

}  // namespace korvel
