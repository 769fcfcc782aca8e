// TTableSlots: the record slots, BLOB blocks and header counters of a
// cursor's open table. Every record or block the cursor pins passes here,
// with the cursor as the cache's read-ahead client, so the cache can ask
// the cursor how far to read ahead. Owned by its cursor (Slots()); every
// call needs the cursor open.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

class TCacheClient;
class TCursorCore;
class TRecord;
class TBlock;

class TTableSlots {
public:
    // Reads pass the core's cache client along, which the cache asks before it reads from disk.
    explicit TTableSlots(TCursorCore& cursor) : cursor_(cursor) {}
    TTableSlots(const TTableSlots&) = delete;
    TTableSlots& operator=(const TTableSlots&) = delete;

    // ---- Record slots and records ---------------------------------------
    // Pins the slot an insert takes (the free chain's head, or a new slot at
    // the end), advances the chain and stores the slot's number in its link
    // without marking it modified. False when the read must be repeated.
    bool AllocateRecord(TRecord*& record);
    // Gives a pinned record's slot back: status 1 and, unless the cursor is
    // a linked-copy cursor, chained as the free chain's new head.
    void FreeRecord(TRecord& record);
    // Pins record n (the slot after the last one comes back as a new
    // buffer), with read-ahead in the direction (1 forward, 2 backward) when
    // asked. With storeNumber a live record gets its own number in its link
    // (unless the cursor is a linked-copy cursor), without being marked
    // modified. False when the read must be repeated; callers repeat it once.
    bool ReadRecord(int32_t number, bool readAhead, bool storeNumber, TRecord*& record, int direction);
    // Unpins (nullptr allowed).
    void ReleaseRecord(TRecord* record);
    // Copies record n into out (at most size bytes), as ReadRecord with storeNumber followed by a copy
    // of the pinned record would, and pins nothing. A forward read ahead takes the record's bytes
    // straight from the read window of the record file when it holds them, so that a scan copying
    // each record out once does not place every record in the cache. False as ReadRecord.
    bool CopyRecord(int32_t number, bool readAhead, int direction, uint8_t* out, size_t size);
    // New records past the cache (TDataFile::StageNewRecord): whether the slots inserts take now can
    // go there, the bytes of the next one (record length, filled whole by the caller) with its
    // number, and the write of those staged.
    bool NewRecordsPastCache() const;
    uint8_t* StageNewRecord(int32_t& number);
    void WriteNewRecords();
    // A copy of stored record n as the file holds it now, the cursor's
    // record length long; 8708 when the read must be repeated.
    std::vector<uint8_t> ReadStoredImage(int32_t number);
    // The free chain's head, or the next new record number when it is empty.
    int32_t GetFreeRecordSlot() const;
    void SetFreeRecordSlot(int32_t number);
    // The header's count of live records.
    void SetRecordCount(int32_t count);
    void IncRecordCount();
    void DecRecordCount();

    // ---- BLOB blocks -------------------------------------------------------
    int32_t GetFreeBlobBlock() const;
    void SetFreeBlobBlock(int32_t block);
    // Pins the free chain's head (or a new block), makes its next link the
    // new head and clears it. False when the read must be repeated.
    bool AllocateBlobBlock(TBlock*& block);
    // Makes the pinned block the free chain's head.
    void FreeBlobBlock(TBlock& block);
    // Notes how many blocks the current BLOB read still wants, then pins the
    // block. False when the read must be repeated.
    bool ReadBlobBlock(int32_t number, bool readAhead, TBlock*& block, int32_t blocksWanted);
    // Unpins (nullptr allowed).
    void ReleaseBlobBlock(TBlock* block);
    // Blocks a value of the size takes: the size over the block data size,
    // rounded up. 9498 for a block size that leaves no data.
    int32_t GetBlobBlocksForSize(int64_t bytes) const;
    // Blocks in the BLOB file, free ones included, and the data bytes of one.
    uint32_t GetAllocatedBlocks() const;
    uint16_t GetBlobBlockDataSize() const;
    // Blocks the current BLOB read still wants; the cache's BLOB read-ahead
    // asks the cursor, which answers from here.
    int32_t BlocksWanted() const { return blocksWanted_; }
    void SetBlocksWanted(int32_t blocks) { blocksWanted_ = blocks; }

    // ---- Header counters ------------------------------------------------------
    int32_t GetRecordIdCounter() const;
    void SetRecordIdCounter(int32_t value);
    // + 1, wrapping from 2147483647 to 1; the new value.
    int32_t IncRecordIdCounter();
    void SetAutoIncCounter(int32_t value);
    // The next BLOB stamp.
    int32_t IncBlobSequence();

private:
    TCursorCore& cursor_;
    int32_t blocksWanted_ = 0;
};

}  // namespace korvel
