// The BLOB file of a table with BLOB fields: a 512-byte header, then blocks
// of the table's BLOB block size (the record-file header holds it; only its
// low 16 bits are used, and no file is laid out with fewer than 64 bytes a
// block).
//
//   offset 0                        header, 512 bytes
//   offset 512 + (n - 1) x size     block n (1-based)
//
// When the table is encrypted the header is enciphered as one buffer and
// each block as one buffer; images in memory are always plain.
//
// Header: the common prefix of table-file headers (change counter at 0,
// version 6 at 8, signature digest at 9, free-block head at 25, next block
// number at 29; table_file_header.h), the header-modified byte at 33, zeros
// to the end.
//
// Block:
//   0   i32    prior block of the chain, 0 in the first block
//   4   i32    next block of the chain, 0 in the last; in a free block the
//              next free block (0 = end of the free chain)
//   8   u16    used bytes of the data area
//   10  i32    BLOB stamp of the value the block belongs to
//   14  i32    in the first block the stored size of the whole value, else 0
//   18  ...    data area, block size - 18 bytes; only the used bytes count
//
// A BLOB value is reached from its record field (first block number, stamp;
// first block 0 = empty value, no chain). Chain invariants: the used bytes
// of the blocks in next order add up to the first block's size; every block
// but the last is full; every block carries the value's stamp; prior links
// mirror next links. Each write of a changed value takes a new stamp from
// the record file's BLOB sequence, so a reader holding an older record
// image sees a different stamp and reports the change instead of returning
// mixed data. A compressed field stores its value as one compressed stream;
// the first block's size is then the compressed size.
//
// Links, sizes and used counts read from the file are checked before they
// are followed or used: a link outside the file, a chain that visits a block
// twice or a used count beyond the data area raises 8963; a chain that ends
// before its size 8711.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/storage/files/buffered_file.h"

namespace korvel {

constexpr int64_t kBlobHeaderSize = 512;
constexpr uint32_t kBlockHeaderSize = 18;
constexpr uint32_t kMinBlobBlockSize = 64;
constexpr uint32_t kMaxBlobBlockSize = 65535;

class TBlobFile;

// One block of the BLOB file: the 18-byte block header kept apart, the data
// area as the buffer's data block.
class TBlock : public TBuffer {
public:
    explicit TBlock(TBlobFile& owner);

    void Assign(const TBuffer& other) override;
    void Clear(int32_t indexNumber) override;
    void ReadFromDisk(const uint8_t* raw) override;
    void WriteToDisk(uint8_t* raw) override;

    // The setters mark the block modified when the value changes.
    uint16_t GetUsedSize() const;
    // Also sets the buffer's data size to n. Raises 10029 beyond the data
    // area.
    void SetUsedSize(uint16_t n);
    int32_t GetBlobSize() const;
    void SetBlobSize(int32_t size);
    int32_t GetBlobStamp() const;
    void SetBlobStamp(int32_t stamp);
    int32_t GetPriorBlock() const;
    void SetPriorBlock(int32_t number);
    int32_t GetNextBlock() const;
    void SetNextBlock(int32_t number);
    // Copies the smaller of count and the used bytes after offset; returns
    // the bytes copied. Raises 10029 when count exceeds the data area and
    // 8963 when the block's used count does.
    uint32_t ReadData(uint32_t offset, uint32_t count, uint8_t* out) const;
    // Copies count bytes in at offset, sets the used bytes to offset +
    // count and marks the block modified; returns count. Raises 10029 when
    // offset + count exceeds the data area.
    uint32_t WriteData(uint32_t offset, uint32_t count, const uint8_t* in);

private:
    uint32_t DataArea() const;

    TBlobFile& file_;
    std::array<uint8_t, kBlockHeaderSize> header_{};
};

class TBlobFile : public TBufferedFile {
public:
    TBlobFile(TDataEngine& engine, TTableFileOwner& table);
    ~TBlobFile() override;

    // The BLOB block size as the record-file header stores it; set before
    // the file is opened or created.
    void SetBlockSize(uint32_t headerValue) { blockSizeValue_ = headerValue; }
    uint16_t GetBlockSize() const { return static_cast<uint16_t>(blockSizeValue_); }

    // ---- File life -------------------------------------------------------
    // Opens the file and checks its header (12035 older version, 12036
    // unknown version or foreign signature, 8961 a block size the table
    // cannot have, 9217 a header cut short). A failed open leaves the file
    // closed.
    void OpenFile() override;
    // A new file: version 6, the engine's signature digest, next block 1,
    // header modified. Raises 8961 for a block size outside 64..65535.
    void CreateFile() override;
    // Cuts the blocks off; version 6, change counter 0, next block 1, free
    // head 0, header modified.
    void EmptyFile() override;

    // ---- Header ----------------------------------------------------------
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    void MarkHeaderChanged() override;
    bool HeaderChanged() override;
    // Whether the header in the file carries another change counter than
    // the one held. Reads it into a copy: the held header and the cached
    // buffers stay as they are.
    bool StoredHeaderChanged();
    // Raises 8961 when the free-block head is not a valid block number.
    void CheckHeader() override;
    // Verifies or repairs the header in memory (a partial block at the end
    // of the file is cut off); true when every check passed.
    bool RepairHeader(const TRepairLog& log, bool verifyOnly);
    void CopyHeader(uint8_t* out) const;
    bool HeaderModified() const;

    // ---- Blocks and the free chain ---------------------------------------
    // 0, or 1..blocks.
    bool IsValidBlockNumber(int32_t number) const;
    // The free-block head, or the next block number when the chain is
    // empty. Raises 8963 for a head outside the file.
    int32_t GetFreeBlockHead() const;
    void SetFreeBlockHead(int32_t number);
    // Block n pinned (blocks + 1 appends a cleared one). Raises 8963 for a
    // number outside 1..blocks + 1. False, with no block, when the cursor's
    // change check found the table changed.
    bool GetBlock(TCacheClient* cursor, uint32_t number, bool readAhead, TBlock*& block);
    void ReleaseBlock(TBlock* block) { ReleaseBuffer(block); }
    // Pins a block for a chain: the free chain's head (its next becomes the
    // new head) or a new block appended, its header zeroed. Raises 8963 for
    // a free chain that leaves the file.
    TBlock* TakeBlock();
    // Puts a pinned block on the free chain, linked to the old head; its
    // stamp is the caller's.
    void FreeBlock(TBlock& block);

    // ---- Values ----------------------------------------------------------
    // How a read ended: with the value, or with a block whose stamp is not
    // the record's (the value was rewritten, freed or reused since the
    // record image was read) or a table another process changed.
    enum class TReadResult { kRead, kChanged };
    // The stored bytes of the chain from firstBlock (empty for 0).
    TReadResult ReadChain(TCacheClient* cursor, int32_t firstBlock, int32_t stamp,
                          std::vector<uint8_t>& stored);
    // The value: the chain's bytes, decompressed for a compression level
    // other than 0 (15002 for a damaged stream).
    TReadResult ReadValue(TCacheClient* cursor, int32_t firstBlock, int32_t stamp, uint8_t compressionLevel,
                          std::vector<uint8_t>& value);
    // Writes a value with a new stamp: compressed at the level (an empty
    // value is not), into the value's old chain where it has one, taking
    // blocks from the free chain first and appending after that, giving
    // back what is left of the old chain. firstBlock is the value's first
    // block on entry (0 for none) and on return (0 for an empty value).
    void WriteValue(int32_t& firstBlock, int32_t stamp, uint8_t compressionLevel,
                    std::span<const uint8_t> value);
    // Stamps every block of the chain and gives it back to the free chain.
    void FreeChain(int32_t firstBlock, int32_t stamp);

    // ---- The buffered file's slots ---------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseCorruptError() override;
    // 9479 when one more block would pass the engine's maximum file size.
    void CheckGrowth() override;
    void IncBufferCount() override;
    uint32_t GetMaxBufferCount() override;
    uint32_t GetReadAheadLimit() override { return 1; }
    uint32_t GetDiskBufferSize() const override { return GetBlockSize(); }
    uint32_t GetBufferDataSize() const override;
    int64_t GetHeaderSize() const override { return kBlobHeaderSize; }
    uint32_t GetBufferCount() const override;
    uint32_t GetChangeCount() const override;
    uint32_t GetRecentScanDepth() const override { return 4; }
    uint32_t GetCapacityIncrement() const override { return 32; }
    uint32_t GetReadAheadCount(TCacheClient* cursor, int direction) override;

    // The table's key; nullptr for a table that is not encrypted.
    TCipherKey* Cipher() const { return Table().CipherKey(); }

private:
    friend class TBlock;  // enciphers through the engine and the stage

    [[noreturn]] void RaiseError(uint16_t code) const;
    void CheckBlockSize() const;
    void SetHeaderModified();
    // Pins block n of a chain for the operation named by its error: raises
    // 8963 for a number outside the file or a block another user holds.
    TBlock* PinChainBlock(TCacheClient* cursor, int32_t number, bool& changed);
    // FreeChain, with the blocks already met (a chain reaching one of them
    // is damaged).
    void FreeChainFrom(int32_t firstBlock, int32_t stamp, std::unordered_set<int32_t> visited);

    std::array<uint8_t, kBlobHeaderSize> header_{};
    uint32_t blockSizeValue_ = 0;
    std::vector<uint8_t> cipherStage_;  // one raw block while it is deciphered
};

}  // namespace korvel
