// BLOB values of a cursor (TBlobValues, changes/blob_values.h): opening a
// record's BLOB field into an in-memory buffer, reading, writing and
// truncating it, sharing it between users, and writing changed values into the BLOB file when their record is
// inserted or modified (and freeing the chains of a deleted record).
//
// A field holding an open BLOB keeps the buffer's negated handle where the
// first block number was, and the stamp of the value as read after it; the
// buffer keeps the stored first block and stamp, which go back into the
// field when the last user frees it or the record is written.

#include "engine/cursor/changes/blob_values.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/cursor/changes/blob_buffer.h"
#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

namespace {

constexpr size_t kMaxOpenBlobs = 128;
// The field's slot after its null byte: the reference, then the stamp.
constexpr size_t kReferenceOffset = 1;
constexpr size_t kStampOffset = 5;
constexpr uint64_t kMaxBlobSize = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

int32_t SlotReference(const uint8_t* slot) { return GetI32(slot + kReferenceOffset); }
int32_t SlotStamp(const uint8_t* slot) { return GetI32(slot + kStampOffset); }

// The field holds the open buffer: its handle, the null byte set when it
// has content.
void StoreHandle(uint8_t* slot, const TBlobBuffer& blob) {
    slot[0] = blob.Size() > 0 ? 1 : 0;
    PutI32(slot + kReferenceOffset, -blob.Handle);
}

// The field holds the buffer's stored value again.
void StoreReference(uint8_t* slot, const TBlobBuffer& blob) {
    slot[0] = blob.FirstBlock != 0 ? 1 : 0;
    PutI32(slot + kReferenceOffset, blob.FirstBlock);
    PutI32(slot + kStampOffset, blob.Stamp);
}

// The BLOB field of a number (10753 when it is no stored BLOB field).
const TFieldDescriptorBlock& BlobFieldDef(const TCursorCore& cursor, int32_t fieldNumber,
                                          bool tableNumbering) {
    const TFieldDescriptorBlock& field = tableNumbering ? cursor.Fields().GetTableFieldDef(fieldNumber)
                                                        : cursor.Fields().GetCursorFieldDef(fieldNumber);
    // A calculated field lives only in record buffers: it has no chain.
    if (field.Type() != kFieldTypeBlob || field.Calculated())
        cursor.RaiseFieldError(kErrInvalidBlobField, field.Name());
    return field;
}

// The open BLOB a field holds (10030 when none).
TBlobBuffer& ResolveBlob(const TCursorCore& cursor, const TBlobValues& blobs,
                         const TFieldDescriptorBlock& field, const uint8_t* buffer) {
    TBlobBuffer* blob = blobs.FindOpenBlob(SlotReference(buffer + field.Offset()));
    if (blob == nullptr) cursor.RaiseEngineError(kErrInvalidBlobHandle);
    return *blob;
}

// Calls visit(field number, field offset) for every stored BLOB field.
template <typename Visit>
void ForEachBlobField(const TCursorCore& cursor, bool tableNumbering, Visit visit) {
    if (cursor.Table()->GetBlobFieldCount() == 0) return;
    const std::vector<TCursorField>& fields = cursor.CursorFields();
    const int32_t count = tableNumbering ? cursor.GetFieldCount()
                                         : static_cast<int32_t>(fields.size());
    for (int32_t position = 1; position <= count; ++position) {
        const TFieldDescriptorBlock& field = tableNumbering
                                                 ? cursor.Fields().GetTableFieldDef(position)
                                                 : fields[static_cast<size_t>(position - 1)].Descriptor;
        if (field.Type() != kFieldTypeBlob || field.Calculated()) continue;
        // A restructured cursor addresses its fields by stored number.
        const int32_t number = !tableNumbering && cursor.Options().Restructured ? field.Number() : position;
        visit(number, field.Offset());
    }
}

}  // namespace

// ---- One BLOB -----------------------------------------------------------------------------

int32_t TBlobValues::OpenBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, bool temporary,
                              uint8_t mode) {
    // Under the read lock whatever the session's change detection: the
    // lock is what brings another process's new stamps into view.
    TReadOperation operation(changeDetection_, false);
    changeDetection_.ReadLockTable();
    const TFieldDescriptorBlock& field = BlobFieldDef(cursor_, fieldNumber, tableNumbering);
    uint8_t* slot = buffer + field.Offset();
    const int32_t reference = SlotReference(slot);
    if (reference < 0) {
        TBlobBuffer* open = FindOpenBlob(reference);
        if (open == nullptr) cursor_.RaiseEngineError(kErrInvalidBlobOffset);
        // Every user holds a reference, so that no one frees the buffer from
        // under another; an open for writing makes the shared buffer
        // writable rather than dropping the caller's writes.
        if (mode == kBlobModeWrite) {
            open->OpenMode = kBlobModeWrite;
            if (!temporary) open->Temporary = false;
        }
        open->AddRef();
        operation.Finish();
        return open->Size();
    }
    if (blobs_.List.size() >= kMaxOpenBlobs) cursor_.RaiseEngineError(kErrTooManyBlobs);

    auto blob = std::make_unique<TBlobBuffer>(cursor_, field);
    blob->FirstBlock = reference;
    blob->Stamp = SlotStamp(slot);
    blob->RecordNumber = TCursorCore::GetRecordBufferLink(buffer);
    blob->OpenMode = mode;
    blob->Temporary = temporary;
    if (!ReadBlobBlocks(cursor_, *blob)) {
        // The chain was rewritten after this record buffer was read: the
        // stored record, when it is still the caller's, names the value now.
        const int32_t number = blob->RecordNumber;
        if (number < 1 || static_cast<uint32_t>(number) > cursor_.Table()->GetAllocatedRecords()) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
        const std::vector<uint8_t> stored = cursor_.Slots().ReadStoredImage(number);
        if (TCursorCore::GetRecordBufferStatus(stored.data()) == kRecordDeleted ||
            TCursorCore::GetRecordBufferID(stored.data()) != TCursorCore::GetRecordBufferID(buffer)) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
        const uint8_t* storedSlot = stored.data() + field.Offset();
        blob->FirstBlock = SlotReference(storedSlot);
        blob->Stamp = SlotStamp(storedSlot);
        if (!ReadBlobBlocks(cursor_, *blob)) cursor_.RaiseEngineError(kErrBlobBuffersCorrupt);
        PutI32(slot + kStampOffset, blob->Stamp);
    }
    // Handles count up and skip those in use, so a stale handle of a freed
    // buffer does not name a new one until the count wraps.
    do {
        blobs_.LastHandle =
            blobs_.LastHandle == std::numeric_limits<int32_t>::max() ? 1 : blobs_.LastHandle + 1;
    } while (FindOpenBlob(-blobs_.LastHandle) != nullptr);
    blob->Handle = blobs_.LastHandle;
    blob->AddRef();
    const int32_t size = blob->Size();
    StoreHandle(slot, *blob);
    blobs_.List.push_back(std::move(blob));
    operation.Finish();
    return size;
}

void TBlobValues::FreeBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering) {
    const TFieldDescriptorBlock& field = BlobFieldDef(cursor_, fieldNumber, tableNumbering);
    TBlobBuffer& blob = ResolveBlob(cursor_, *this, field, buffer);
    blob.Release();
    if (blob.ReferenceCount() > 0) return;
    StoreReference(buffer + field.Offset(), blob);
    blobs_.Drop(blob);
}

uint32_t TBlobValues::ReadBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t count,
                               void* dest, uint32_t offset) {
    const TBlobBuffer& blob =
        ResolveBlob(cursor_, *this, BlobFieldDef(cursor_, fieldNumber, tableNumbering), buffer);
    const uint64_t size = static_cast<uint64_t>(blob.Size());
    if (offset >= size) return 0;
    const uint32_t copied = static_cast<uint32_t>(std::min<uint64_t>(count, size - offset));
    if (copied > 0) std::memcpy(dest, blob.Data() + offset, copied);
    return copied;
}

void TBlobValues::WriteBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t count,
                            const void* source, uint32_t offset) {
    const TFieldDescriptorBlock& field = BlobFieldDef(cursor_, fieldNumber, tableNumbering);
    TBlobBuffer& blob = ResolveBlob(cursor_, *this, field, buffer);
    if (blob.OpenMode != kBlobModeWrite) cursor_.RaiseEngineError(kErrInvalidBlobHandle);
    const uint64_t end = uint64_t{offset} + count;
    if (end > kMaxBlobSize) cursor_.RaiseEngineError(kErrInvalidBlobLength);
    if (end > static_cast<uint64_t>(blob.Size())) blob.SetSize(static_cast<int32_t>(end));
    if (count > 0) std::memcpy(blob.Data() + offset, source, count);
    blob.SetModified(true);
    StoreHandle(buffer + field.Offset(), blob);
}

void TBlobValues::TruncateBlob(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering, uint32_t newSize) {
    const TFieldDescriptorBlock& field = BlobFieldDef(cursor_, fieldNumber, tableNumbering);
    TBlobBuffer& blob = ResolveBlob(cursor_, *this, field, buffer);
    if (blob.OpenMode != kBlobModeWrite) cursor_.RaiseEngineError(kErrInvalidBlobHandle);
    if (newSize > kMaxBlobSize) cursor_.RaiseEngineError(kErrInvalidBlobLength);
    blob.SetSize(static_cast<int32_t>(newSize));
    blob.SetModified(true);
    StoreHandle(buffer + field.Offset(), blob);
}

int32_t TBlobValues::GetBlobSize(int32_t fieldNumber, uint8_t* buffer, bool tableNumbering) {
    return ResolveBlob(cursor_, *this, BlobFieldDef(cursor_, fieldNumber, tableNumbering), buffer).Size();
}

// ---- The BLOBs of a record ------------------------------------------------------------------

void TBlobValues::OpenAllBlobs(uint8_t* buffer) {
    ForEachBlobField(cursor_, true, [&](int32_t number, uint16_t) {
        OpenBlob(number, buffer, true, false, kBlobModeTriggers);
    });
}

void TBlobValues::CloseRecordBlobs(uint8_t* buffer, bool tableNumbering) {
    ForEachBlobField(cursor_, tableNumbering, [&](int32_t number, uint16_t offset) {
        if (FindOpenBlob(SlotReference(buffer + offset)) != nullptr) {
            FreeBlob(number, buffer, tableNumbering);
        }
    });
}

void TBlobValues::ReleaseRecordBlobs(uint8_t* buffer) {
    ForEachBlobField(cursor_, true, [&](int32_t, uint16_t offset) {
        TBlobBuffer* blob = FindOpenBlob(SlotReference(buffer + offset));
        if (blob == nullptr || (blob->Modified() && !blob->Temporary)) return;
        StoreReference(buffer + offset, *blob);
        blobs_.Drop(*blob);
    });
}

void TBlobValues::FreeAllBlobs(bool all) noexcept {
    for (size_t i = blobs_.List.size(); i > 0; --i) {
        if (all || blobs_.List[i - 1]->Temporary)
            blobs_.List.erase(blobs_.List.begin() + static_cast<long>(i - 1));
    }
}

bool TruncateRecordBlobs(TCursorCore& cursor, uint8_t* buffer) {
    bool freed = false;
    ForEachBlobField(cursor, true, [&](int32_t, uint16_t offset) {
        uint8_t* slot = buffer + offset;
        const int32_t first = SlotReference(slot);
        if (first <= 0) return;
        // Stamped anew, so that a reader still holding the record sees the
        // value changed instead of reading blocks that are free or reused.
        const int32_t stamp = cursor.Slots().IncBlobSequence();
        cursor.Table()->BlobFile().FreeChain(first, stamp);
        slot[0] = 0;
        PutI32(slot + kReferenceOffset, 0);
        PutI32(slot + kStampOffset, stamp);
        freed = true;
    });
    return freed;
}

void TBlobValues::StampModifiedBlobs(uint8_t* buffer, bool tableNumbering) {
    ForEachBlobField(cursor_, tableNumbering, [&](int32_t, uint16_t offset) {
        TBlobBuffer* blob = FindOpenBlob(SlotReference(buffer + offset));
        if (blob == nullptr || !blob->Modified() || blob->OpenMode == kBlobModeTriggers) return;
        blob->Stamp = cursor_.Slots().IncBlobSequence();
        PutI32(buffer + offset + kStampOffset, blob->Stamp);
    });
}

bool TBlobValues::WriteModifiedBlobs(uint8_t* buffer, bool tableNumbering) {
    bool written = false;
    bool first = true;
    int32_t recordNumber = 0;
    ForEachBlobField(cursor_, tableNumbering, [&](int32_t, uint16_t offset) {
        TBlobBuffer* blob = FindOpenBlob(SlotReference(buffer + offset));
        if (blob == nullptr || !blob->Modified() || blob->OpenMode == kBlobModeTriggers) return;
        // The values of one record only: a buffer of another record would
        // be written into that record's chain.
        if (first) recordNumber = blob->RecordNumber;
        first = false;
        if (blob->RecordNumber != recordNumber) cursor_.RaiseEngineError(kErrBlobBuffersCorrupt);
        if (blob->Size() == 0) {
            ReleaseBlobBlocks(cursor_, *blob);
        } else {
            WriteBlobBlocks(cursor_, *blob);
        }
        written = true;
    });
    return written;
}

void TBlobValues::RestoreBlobReferences(uint8_t* buffer, bool tableNumbering) {
    ForEachBlobField(cursor_, tableNumbering, [&](int32_t, uint16_t offset) {
        TBlobBuffer* blob = FindOpenBlob(SlotReference(buffer + offset));
        if (blob != nullptr) StoreReference(buffer + offset, *blob);
    });
}

std::vector<TBlobState> TBlobValues::SaveBlobStates(const uint8_t* image, bool tableNumbering) const {
    std::vector<TBlobState> states;
    ForEachBlobField(cursor_, tableNumbering, [&](int32_t, uint16_t offset) {
        TBlobBuffer* blob = FindOpenBlob(SlotReference(image + offset));
        if (blob != nullptr) states.push_back({blob, blob->FirstBlock, blob->Stamp, blob->Modified()});
    });
    return states;
}

void RestoreBlobStates(const std::vector<TBlobState>& states) noexcept {
    for (const TBlobState& state : states) {
        state.Blob->FirstBlock = state.FirstBlock;
        state.Blob->Stamp = state.Stamp;
        state.Blob->SetModified(state.Modified);
    }
}

// ---- Chains ---------------------------------------------------------------------------------

bool ReadBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob) {
    std::vector<uint8_t> value;
    cursor.Slots().SetBlocksWanted(1);
    // The cursor's cache client: the BLOB file asks it how many blocks to read ahead.
    const TBlobFile::TReadResult result = cursor.Table()->BlobFile().ReadValue(
        &cursor.CacheClient(), blob.FirstBlock, blob.Stamp, blob.Field().CompressionLevel(), value);
    cursor.Slots().SetBlocksWanted(0);
    if (result != TBlobFile::TReadResult::kRead) return false;
    blob.SetSize(static_cast<int32_t>(value.size()));
    if (!value.empty()) std::memcpy(blob.Data(), value.data(), value.size());
    blob.SetModified(false);
    return true;
}

void WriteBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob) {
    // The BLOB file compresses into a copy: the buffer keeps the plain
    // value for users that go on reading it after the write.
    int32_t first = blob.FirstBlock;
    cursor.Table()->BlobFile().WriteValue(
        first, blob.Stamp, blob.Field().CompressionLevel(),
        std::span<const uint8_t>(blob.Data(), static_cast<size_t>(blob.Size())));
    blob.FirstBlock = first;
    blob.SetModified(false);
}

void ReleaseBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob) {
    if (blob.FirstBlock != 0) FreeBlobChain(cursor, blob);
    blob.FirstBlock = 0;
    blob.SetModified(false);
}

void FreeBlobChain(TCursorCore& cursor, TBlobBuffer& blob) {
    cursor.Table()->BlobFile().FreeChain(blob.FirstBlock, blob.Stamp);
}

// ---- Stamps in a record buffer ------------------------------------------------------------

uint32_t GetBlobStamp(const TCursorCore& cursor, int32_t fieldNumber, const uint8_t* buffer,
                      bool tableNumbering) {
    const TFieldDescriptorBlock& field = tableNumbering ? cursor.Fields().GetTableFieldDef(fieldNumber)
                                                        : cursor.Fields().GetCursorFieldDef(fieldNumber);
    return GetU32(buffer + field.Offset() + kStampOffset);
}

void SetBlobStamp(const TCursorCore& cursor, int32_t fieldNumber, uint8_t* buffer, uint32_t stamp,
                  bool tableNumbering) {
    const TFieldDescriptorBlock& field = tableNumbering ? cursor.Fields().GetTableFieldDef(fieldNumber)
                                                        : cursor.Fields().GetCursorFieldDef(fieldNumber);
    PutU32(buffer + field.Offset() + kStampOffset, stamp);
}

// ---- A whole value --------------------------------------------------------------------------

void TBlobValues::ReadValue(const TFieldDescriptorBlock& field, const uint8_t* buffer,
                            std::vector<uint8_t>& value) const {
    const TCursorCore& cursor = cursor_;
    value.clear();
    const int32_t reference = GetI32(buffer + field.Offset() + 1);
    if (reference < 0) {
        // A BLOB open in this cursor: its value as the buffer holds it now.
        const TBlobBuffer* blob = FindOpenBlob(reference);
        if (blob == nullptr) cursor.RaiseEngineError(kErrInvalidBlobHandle);
        value.assign(blob->Data(), blob->Data() + blob->Size());
        return;
    }
    if (reference == 0) return;
    const int32_t stamp = GetI32(buffer + field.Offset() + 5);
    // The value is read as the record image names it; a stamp that no
    // longer matches means the record changed under the caller.
    if (cursor.Table()->BlobFile().ReadValue(nullptr, reference, stamp, field.CompressionLevel(), value) !=
        TBlobFile::TReadResult::kRead) {
        cursor.RaiseEngineError(kErrRecordChanged);
    }
}

}  // namespace korvel
