// Record slots and BLOB blocks through the files' free chains, records and
// blocks pinned through the cache, and the table's header counters.

#include "engine/cursor/core/table_slots.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// ---- Record slots and records ------------------------------------------------------

bool TTableSlots::AllocateRecord(TRecord*& record) {
    // Cleared before the slot is taken, so that the false return below hands back no record from
    // an earlier call.
    record = nullptr;
    if (!cursor_.Table()->DataFile().TakeRecordSlot(nullptr, record)) return false;
    // The slot's own number travels with it; it reaches the file only when
    // the record is written.
    record->StoreRecordNumber(static_cast<int32_t>(record->BufferNumber()));
    return true;
}

void TTableSlots::FreeRecord(TRecord& record) {
    if (cursor_.Options().LinkedCopy) {
        // A linked copy shares its slots with the original table's cursor,
        // which keeps the chain: only the status changes here.
        record.SetStatus(kRecordDeleted);
        return;
    }
    cursor_.Table()->DataFile().FreeRecordSlot(record);
}

bool TTableSlots::ReadRecord(int32_t number, bool readAhead, bool storeNumber, TRecord*& record,
                             int direction) {
    record = nullptr;
    // Direction 0 switches read-ahead off even when readAhead is true, since there is no side to
    // read ahead on.
    if (!cursor_.Table()->ReadRecordBuffer(&cursor_.CacheClient(), number, readAhead && direction != 0,
                                           direction, record)) {
        return false;
    }
    // A deleted record keeps its link untouched: deleted slots are chained for reuse, and storing
    // the slot's own number there would overwrite that. A linked copy leaves the link of every
    // record as it was read.
    if (storeNumber && !cursor_.Options().LinkedCopy && record->GetStatus() != kRecordDeleted) {
        record->StoreRecordNumber(number);
    }
    return true;
}

void TTableSlots::ReleaseRecord(TRecord* record) {
    if (record != nullptr) cursor_.Table()->ReleaseRecordBuffer(record);
}

// Tries the read window first, then falls back to a pinned read through ReadRecord. Both paths
// copy the smaller of the record's length and `size`, so a longer `out` keeps its old bytes past
// the record.
bool TTableSlots::CopyRecord(int32_t number, bool readAhead, int direction, uint8_t* out, size_t size) {
    // A linked copy leaves the link of the records it reads as the cache holds it, which may differ
    // from the file's bytes: it reads through the cache.
    if (readAhead && direction == 1 && number > 0 && !cursor_.Options().LinkedCopy) {
        TDataFile& file = cursor_.Table()->DataFile();
        const uint8_t* bytes = nullptr;
        switch (file.TakeRecordFromWindow(&cursor_.CacheClient(), static_cast<uint32_t>(number), bytes)) {
            case TBufferedFile::TWindowTake::kTaken:
                std::memcpy(out, bytes, std::min<size_t>(file.GetRecordLength(), size));
                // The link rule of ReadRecord, applied to the caller's copy instead of the
                // window's bytes. Status and link are read and set in `out`, so `size` must cover
                // both.
                if (TCursorCore::GetRecordBufferStatus(out) != kRecordDeleted) {
                    TCursorCore::SetRecordBufferLink(out, number);
                }
                return true;
            // Reported as a read to be repeated, just as a false ReadRecord is; the cache path
            // below is not tried in this call.
            case TBufferedFile::TWindowTake::kChanged:
                return false;
            // Leaves the switch for the ordinary read through the cache.
            case TBufferedFile::TWindowTake::kNotHeld:
                break;
        }
    }
    TRecord* record = nullptr;
    if (!ReadRecord(number, readAhead, true, record, direction)) return false;
    // Set up only after a successful read, when there is a pin to give back; it runs on leaving
    // the function, after the copy below.
    platform::TOnExit release([this, record] { ReleaseRecord(record); });
    std::memcpy(out, record->Data(), std::min<size_t>(record->DataSize(), size));
    return true;
}

bool TTableSlots::NewRecordsPastCache() const { return cursor_.Table()->DataFile().AppendsPastCache(); }

uint8_t* TTableSlots::StageNewRecord(int32_t& number) {
    uint32_t slot = 0;
    uint8_t* bytes = cursor_.Table()->DataFile().StageNewRecord(slot);
    number = static_cast<int32_t>(slot);
    return bytes;
}

void TTableSlots::WriteNewRecords() { cursor_.Table()->DataFile().WriteStagedAppends(); }

std::vector<uint8_t> TTableSlots::ReadStoredImage(int32_t number) {
    // Filled with zeros first, so a record shorter than the cursor's record length leaves a zero
    // tail.
    std::vector<uint8_t> image(cursor_.GetRecordBufferLength(), 0);
    TRecord* record = nullptr;
    // Reads with storeNumber false, so this call does not put the slot's number over the link, and
    // without read-ahead. A read that must be repeated becomes an exception here, not a false
    // return.
    if (!ReadRecord(number, false, false, record, 0)) cursor_.RaiseEngineError(kErrRecordChanged);
    platform::TOnExit release([this, record] { ReleaseRecord(record); });
    std::memcpy(image.data(), record->Data(), std::min<size_t>(record->DataSize(), image.size()));
    return image;
}

int32_t TTableSlots::GetFreeRecordSlot() const { return cursor_.Table()->GetFreeRecordSlot(); }

void TTableSlots::SetFreeRecordSlot(int32_t number) { cursor_.Table()->SetFreeRecordSlot(number); }

void TTableSlots::SetRecordCount(int32_t count) { cursor_.Table()->SetRecordCount(count); }

void TTableSlots::IncRecordCount() { cursor_.Table()->IncRecordCount(); }

void TTableSlots::DecRecordCount() { cursor_.Table()->DecRecordCount(); }

// ---- BLOB blocks ----------------------------------------------------------------

int32_t TTableSlots::GetFreeBlobBlock() const { return cursor_.Table()->BlobFile().GetFreeBlockHead(); }

void TTableSlots::SetFreeBlobBlock(int32_t block) { cursor_.Table()->BlobFile().SetFreeBlockHead(block); }

bool TTableSlots::AllocateBlobBlock(TBlock*& block) {
    // A single block is wanted, which replaces the count left by an earlier BLOB read.
    blocksWanted_ = 1;
    block = cursor_.Table()->BlobFile().TakeBlock();
    return block != nullptr;
}

void TTableSlots::FreeBlobBlock(TBlock& block) { cursor_.Table()->BlobFile().FreeBlock(block); }

bool TTableSlots::ReadBlobBlock(int32_t number, bool readAhead, TBlock*& block, int32_t blocksWanted) {
    // Must be set before the read: the cache may ask for the count while the call below runs, and
    // would otherwise get that of the previous read.
    blocksWanted_ = blocksWanted;
    return cursor_.Table()->ReadBlobBlock(&cursor_.CacheClient(), number, readAhead, block);
}

void TTableSlots::ReleaseBlobBlock(TBlock* block) {
    if (block != nullptr) cursor_.Table()->ReleaseBlobBlock(block);
}

int32_t TTableSlots::GetBlobBlocksForSize(int64_t bytes) const {
    // Subtracts in signed 64 bits, so a block size below the header size gives a negative result
    // that the check catches, and the division below never sees zero.
    const int64_t dataSize = cursor_.Table()->GetBlobBlockSize() - static_cast<int64_t>(kBlockHeaderSize);
    if (dataSize <= 0) cursor_.RaiseEngineError(kErrBlobLimits);
    // Adding dataSize - 1 rounds the division up. With 100 data bytes a block, 100 bytes give 199
    // / 100 = 1 block, 101 give 200 / 100 = 2, and 0 give 99 / 100 = 0, so an empty value takes no
    // block.
    return static_cast<int32_t>((bytes + dataSize - 1) / dataSize);
}

uint32_t TTableSlots::GetAllocatedBlocks() const { return cursor_.Table()->GetAllocatedBlocks(); }

uint16_t TTableSlots::GetBlobBlockDataSize() const {
    return static_cast<uint16_t>(cursor_.Table()->GetBlobBlockSize() - kBlockHeaderSize);
}

// ---- Header counters ------------------------------------------------------------------

int32_t TTableSlots::GetRecordIdCounter() const { return cursor_.Table()->GetRecordIdCounter(); }

// The header counters live in the table; this class keeps no copy that would have to be brought up
// to date.
void TTableSlots::SetRecordIdCounter(int32_t value) { cursor_.Table()->SetRecordIdCounter(value); }

int32_t TTableSlots::IncRecordIdCounter() { return cursor_.Table()->IncRecordIdCounter(); }

void TTableSlots::SetAutoIncCounter(int32_t value) { cursor_.Table()->SetAutoIncCounter(value); }

int32_t TTableSlots::IncBlobSequence() { return cursor_.Table()->IncBlobSequence(); }

}  // namespace korvel
