/*
 * Stores each BLOB value as a chain of fixed-size blocks, linked by block numbers, in a file that
 * starts with a header. TBlock lays out and edits one block's header and data; TBlobFile pins
 * blocks through the buffered file, takes new ones from the free chain or the file's end, and
 * pushes released ones back onto that chain. A value is known by its first block and a stamp:
 * writing puts the stamp on its blocks, and a read that meets another stamp reports a change
 * instead of mixing two values. The in-memory header holds the free chain's head, the next block
 * number and the change counter, so it must be read or initialised before blocks are used.
 */
#include "engine/storage/formats/blob_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "engine/storage/formats/table_file_header.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

namespace {

// Header: the common prefix (table_file_header.h), then
//   33   byte   header modified: the in-memory flag stored with the image
//   34   478    reserved, 0
constexpr size_t kBlobHeaderModifiedOffset = 33;

// Block header.
constexpr size_t kBlkPrior = 0;
constexpr size_t kBlkNext = 4;
// An unsigned 16-bit count of data bytes in use. It leaves the two 32-bit fields after it off
// 4-byte boundaries, which is why fields are read and written through the byte codec and not
// through a struct.
constexpr size_t kBlkUsed = 8;
constexpr size_t kBlkStamp = 10;
// The stored length of the whole value, after compression. WriteValue sets it in the chain's first
// block and puts 0 in the blocks that follow; ReadChain reads it from the first block alone.
constexpr size_t kBlkSize = 14;

// A stored value's size is an i32, so no value is longer than this.
constexpr size_t kMaxStoredValueSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Holds one block pinned for the life of the scope.
class TPinnedBlock {
public:
    // Takes over a pin the caller already has; it does not pin the block itself. With no block it
    // starts empty, so ReleaseBlock must accept null here and after Release.
    explicit TPinnedBlock(TBlobFile& file, TBlock* block = nullptr) : file_(file), block_(block) {}
    ~TPinnedBlock() { file_.ReleaseBlock(block_); }
    TPinnedBlock(const TPinnedBlock&) = delete;
    TPinnedBlock& operator=(const TPinnedBlock&) = delete;

    TBlock* operator->() const { return block_; }
    TBlock& operator*() const { return *block_; }
    TBlock* get() const { return block_; }
    // Releases the block held and holds another.
    void Reset(TBlock* block) {
        // The argument was pinned before this call ran, so for a moment both blocks are pinned.
        // WriteValue relies on this when it moves from a linked block to its successor.
        file_.ReleaseBlock(block_);
        block_ = block;
    }
    // Hands the pin over to the caller.
    TBlock* Release() { return std::exchange(block_, nullptr); }

private:
    TBlobFile& file_;
    TBlock* block_;
};

}  // namespace

// ---- TBlock ----------------------------------------------------------------

TBlock::TBlock(TBlobFile& owner) : TBuffer(owner), file_(owner) {}

uint32_t TBlock::DataArea() const { return file_.GetBufferDataSize(); }

// The block header lies outside the base buffer, so it has to be copied here; when the source is
// not a TBlock, this block keeps the header it had.
void TBlock::Assign(const TBuffer& other) {
    TBuffer::Assign(other);
    if (const auto* block = dynamic_cast<const TBlock*>(&other)) header_ = block->header_;
}

void TBlock::Clear(int32_t indexNumber) {
    // An earlier SetUsedSize or WriteData may have sized the data below the full area, so the size
    // is restored before the base class clears it.
    SetDataSize(DataArea());
    TBuffer::Clear(indexNumber);
    header_.fill(0);
}

// Fills header and data from one raw block of GetBlockSize() bytes. The whole area is loaded
// whatever the used count says; a count that is too large is caught later, in ReadData.
void TBlock::ReadFromDisk(const uint8_t* raw) {
    const uint32_t blockSize = file_.GetBlockSize();
    const uint32_t area = DataArea();
    SetDataSize(area);
    if (TCipherKey* key = file_.Cipher()) {
        // The block was enciphered as one buffer, header and data together.
        std::vector<uint8_t>& stage = file_.cipherStage_;
        // Deciphering works in place and raw is read-only, so a copy is deciphered. The staging
        // vector belongs to the file and is overwritten by the next block, so its bytes are copied
        // out before this method returns.
        stage.assign(raw, raw + blockSize);
        file_.Engine().DecryptBuffer(*key, stage);
        raw = stage.data();
    }
    std::memcpy(header_.data(), raw, kBlockHeaderSize);
    std::memcpy(Data(), raw + kBlockHeaderSize, area);
    SetModified(false);
}

// Builds the disk image in raw, which must have room for a full block. Enciphering is done on that
// image, so the block in memory stays readable.
void TBlock::WriteToDisk(uint8_t* raw) {
    const uint32_t blockSize = file_.GetBlockSize();
    const uint32_t area = DataArea();
    std::memcpy(raw, header_.data(), kBlockHeaderSize);
    // Only the used bytes are significant; the rest of the area goes out
    // as zeros so that no bytes of an earlier value linger in the file.
    const uint32_t used = std::min<uint32_t>(GetUsedSize(), area);
    // The used count was limited to the area above, because one loaded from a damaged block could
    // be larger and would make area - used wrap around in the next line.
    std::memcpy(raw + kBlockHeaderSize, Data(), used);
    std::memset(raw + kBlockHeaderSize + used, 0, area - used);
    if (TCipherKey* key = file_.Cipher()) file_.Engine().EncryptBuffer(*key, {raw, blockSize});
    SetModified(false);
}

uint16_t TBlock::GetUsedSize() const { return GetU16(header_.data() + kBlkUsed); }

// Changes how many data bytes count as the block's content, and resizes the data to match. An
// unchanged count returns early, so the block is not marked for writing without need; the other
// setters follow the same rule.
void TBlock::SetUsedSize(uint16_t n) {
    if (n > DataArea()) file_.RaiseError(kErrInvalidBlobLength);
    if (n == GetUsedSize()) return;
    PutU16(header_.data() + kBlkUsed, n);
    SetDataSize(n);
    SetModified(true);
}

int32_t TBlock::GetBlobSize() const { return GetI32(header_.data() + kBlkSize); }

void TBlock::SetBlobSize(int32_t size) {
    if (size == GetBlobSize()) return;
    PutI32(header_.data() + kBlkSize, size);
    SetModified(true);
}

int32_t TBlock::GetBlobStamp() const { return GetI32(header_.data() + kBlkStamp); }

void TBlock::SetBlobStamp(int32_t stamp) {
    if (stamp == GetBlobStamp()) return;
    PutI32(header_.data() + kBlkStamp, stamp);
    SetModified(true);
}

int32_t TBlock::GetPriorBlock() const { return GetI32(header_.data() + kBlkPrior); }

void TBlock::SetPriorBlock(int32_t number) {
    if (number == GetPriorBlock()) return;
    PutI32(header_.data() + kBlkPrior, number);
    SetModified(true);
}

int32_t TBlock::GetNextBlock() const { return GetI32(header_.data() + kBlkNext); }

void TBlock::SetNextBlock(int32_t number) {
    if (number == GetNextBlock()) return;
    PutI32(header_.data() + kBlkNext, number);
    SetModified(true);
}

// Copies up to count bytes from offset and returns how many there were. With 100 bytes used, a
// read of 50 at offset 90 returns 10, and a read at offset 100 returns 0.
uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, uint8_t* out) const {
    const uint32_t area = DataArea();
    if (count > area) file_.RaiseError(kErrInvalidBlobLength);
    const uint32_t used = GetUsedSize();
    if (used > area) file_.RaiseCorruptError();
    if (offset >= used) return 0;
    const uint32_t copied = std::min(count, used - offset);
    if (copied != 0) std::memcpy(out, Data() + offset, copied);
    return copied;
}

// Writes the bytes and makes their end the end of the block's content: writing 10 bytes at offset
// 0 into a block with 100 used leaves 10 used.
uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const uint8_t* in) {
    const uint32_t area = DataArea();
    // The first test guarantees that area - count does not wrap; comparing offset with that
    // difference also avoids an overflow that offset + count could have.
    if (count > area || offset > area - count) file_.RaiseError(kErrInvalidBlobLength);
    // The used count goes first: it sizes the data block to hold the bytes.
    PutU16(header_.data() + kBlkUsed, static_cast<uint16_t>(offset + count));
    SetDataSize(offset + count);
    std::memcpy(Data() + offset, in, count);
    SetModified(true);
    return count;
}

// ---- TBlobFile: life -------------------------------------------------------

TBlobFile::TBlobFile(TDataEngine& engine, TTableFileOwner& table) : TBufferedFile(engine, table) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::RaiseError(uint16_t code) const {
    Engine().RaiseError(code, GetDatabaseName(), GetTableName());
}

void TBlobFile::CheckBlockSize() const {
    // The table's definition refuses other sizes; a header that holds one is
    // damaged, and a block of 0 bytes must never be laid out.
    if (blockSizeValue_ < kMinBlobBlockSize || blockSizeValue_ > kMaxBlobBlockSize) {
        RaiseError(kErrHeaderCorrupt);
    }
}

// Opens the file and loads its header. The size is checked before the file is touched, and the
// cache is reset only once the common header has passed its check.
void TBlobFile::OpenFile() {
    CheckBlockSize();
    TBufferedFile::OpenFile();
    // Closes the file again when reading or checking the header raises. It is set up after the
    // base class's open, so a failure of that open does not lead to a close here.
    struct TCloseOnFailure {
        TBlobFile& file;
        bool done = false;
        ~TCloseOnFailure() {
            if (!done) file.CloseFile();
        }
    } closeOnFailure{*this};

    header_.fill(0);
    ReadHeader();
    CheckCommonHeader(Engine(), header_.data(), GetDatabaseName(), GetTableName());
    ResetCache();
    closeOnFailure.done = true;
}

void TBlobFile::CreateFile() {
    CheckBlockSize();
    TBufferedFile::CreateFile();
    InitCommonHeader(Engine(), header_.data());
    // Nothing is written here by this class: the flag makes a later unforced WriteHeader put the
    // new header into the file.
    SetHeaderModified();
    ResetCache();
}

void TBlobFile::EmptyFile() {
    TBufferedFile::EmptyFile();
    header_[kHeaderVersionOffset] = kCurrentTableVersion;
    // The change counter carries on from where it was: a file emptied and
    // filled again to the same count must not look unchanged to a process
    // that cached it.
    PutI32(header_.data() + kHeaderNextBufferOffset, 1);
    PutI32(header_.data() + kHeaderFreeChainOffset, 0);
    SetHeaderModified();
}

// ---- Header ----------------------------------------------------------------

void TBlobFile::ReadHeader() {
    ReadAt(0, header_.data(), static_cast<int32_t>(header_.size()));
    if (TCipherKey* key = Cipher()) Engine().DecryptBuffer(*key, header_);
    // WriteHeader stores the image while the flag may still be 1, so the flag read from disk says
    // nothing about this copy and is cleared.
    header_[kBlobHeaderModifiedOffset] = 0;
}

// Writes the header if it was modified or if forced, and returns whether it wrote. The change
// counter grows with each write, which is how HeaderChanged and StoredHeaderChanged notice another
// writer.
bool TBlobFile::WriteHeader(bool force) {
    if (!force && !HeaderModified()) return false;
    PutU32(header_.data() + kHeaderChangeCountOffset, GetChangeCount() + 1);
    // Enciphering works in place, so it is done on a copy; header_ has to stay in plain form for
    // the accessors.
    std::array<uint8_t, kBlobHeaderSize> image = header_;
    if (TCipherKey* key = Cipher()) Engine().EncryptBuffer(*key, image);
    WriteAt(0, image.data(), static_cast<int32_t>(image.size()));
    Table().MarkWritten();
    // Cleared only after the write, so that a write that throws leaves the header marked as
    // modified.
    header_[kBlobHeaderModifiedOffset] = 0;
    return true;
}

// Advances the counter without writing. The WriteHeader that follows adds one more, which does no
// harm because counters are only compared for being equal.
void TBlobFile::MarkHeaderChanged() {
    PutU32(header_.data() + kHeaderChangeCountOffset, GetChangeCount() + 1);
    SetHeaderModified();
    Table().MarkWritten();
}

// Loads the stored header over the one in memory, so unwritten header changes are lost. The old
// counter must be taken first. StoredHeaderChanged makes the same comparison but leaves header_
// alone.
bool TBlobFile::HeaderChanged() {
    const uint32_t before = GetChangeCount();
    ReadHeader();
    return GetChangeCount() != before;
}

bool TBlobFile::StoredHeaderChanged() {
    std::array<uint8_t, kBlobHeaderSize> image;
    ReadAt(0, image.data(), static_cast<int32_t>(image.size()));
    if (TCipherKey* key = Cipher()) Engine().DecryptBuffer(*key, image);
    return GetU32(image.data() + kHeaderChangeCountOffset) != GetChangeCount();
}

void TBlobFile::SetHeaderModified() { header_[kBlobHeaderModifiedOffset] = 1; }

bool TBlobFile::HeaderModified() const { return header_[kBlobHeaderModifiedOffset] != 0; }

void TBlobFile::CopyHeader(uint8_t* out) const { std::memcpy(out, header_.data(), header_.size()); }

void TBlobFile::CheckHeader() {
    if (!IsValidBlockNumber(GetI32(header_.data() + kHeaderFreeChainOffset))) RaiseError(kErrHeaderCorrupt);
}

// Checks the header against the file's real size and returns false if there was any finding, even
// one that was fixed. With verifyOnly neither the file nor header_ changes; otherwise the
// corrected header is marked modified and still has to be written.
bool TBlobFile::RepairHeader(const TRepairLog& log, bool verifyOnly) {
    bool sound = true;
    const auto finding = [&](const std::string& line) {
        sound = false;
        log(verifyOnly ? line : line + ", error fixed");
    };
    // The full stored value; CheckBlockSize at open keeps it from being 0.
    const int64_t blockSize = blockSizeValue_ != 0 ? blockSizeValue_ : 1;
    int64_t size = GetSize();
    if (size > kBlobHeaderSize && (size - kBlobHeaderSize) % blockSize != 0) {
        finding("BLOB blocks not aligned on even block size boundaries");
        if (!verifyOnly) size = CutPartialTrailingUnit(kBlobHeaderSize, blockSize);
    }
    // Whole blocks only. With a 512-byte header and 1024-byte blocks, a file of 8000 bytes has
    // 7488 bytes behind the header: 7 blocks and 320 left over, so the next block number should be
    // 8.
    const int64_t blocks = size > kBlobHeaderSize ? (size - kBlobHeaderSize) / blockSize : 0;
    std::array<uint8_t, kBlobHeaderSize> header = header_;
    if (GetI32(header.data() + kHeaderNextBufferOffset) != blocks + 1) {
        finding("Physical BLOB block count not correct");
        if (!verifyOnly) PutI32(header.data() + kHeaderNextBufferOffset, static_cast<int32_t>(blocks + 1));
    }
    const int32_t head = GetI32(header.data() + kHeaderFreeChainOffset);
    // Taken after the count may have been corrected, so a repair judges the free chain's head by
    // the real number of blocks, while a verify judges it by the stored number.
    const int64_t headerBlocks = int64_t{GetI32(header.data() + kHeaderNextBufferOffset)} - 1;
    if (head != 0 && (head < 1 || head > headerBlocks)) {
        finding("Invalid free BLOB block pointer in header");
        if (!verifyOnly) PutI32(header.data() + kHeaderFreeChainOffset, 0);
    }
    if (!verifyOnly) {
        header[kHeaderVersionOffset] = kCurrentTableVersion;
        header[kBlobHeaderModifiedOffset] = 1;
        header_ = header;
    }
    return sound;
}

// ---- Blocks and the free chain ---------------------------------------------

bool TBlobFile::IsValidBlockNumber(int32_t number) const {
    // 0 means no block and is valid as the end of a chain. With 7 blocks, 0 to 7 pass and 8 does
    // not.
    return number == 0 || (number > 0 && static_cast<uint32_t>(number) <= GetBufferCount());
}

// The number of the block TakeBlock would hand out next: the free chain's head or, when the chain
// is empty, the number one past the last block.
int32_t TBlobFile::GetFreeBlockHead() const {
    const int32_t head = GetI32(header_.data() + kHeaderFreeChainOffset);
    if (head == 0) return GetI32(header_.data() + kHeaderNextBufferOffset);
    if (!IsValidBlockNumber(head)) RaiseError(kErrBlobBuffersCorrupt);
    return head;
}

void TBlobFile::SetFreeBlockHead(int32_t number) {
    if (number == GetI32(header_.data() + kHeaderFreeChainOffset)) return;
    PutI32(header_.data() + kHeaderFreeChainOffset, number);
    SetHeaderModified();
}

// Pins a block through the buffered file. It returns false with a null block when GetBuffer does
// not deliver one, and raises for a number out of range.
bool TBlobFile::GetBlock(TCacheClient* cursor, uint32_t number, bool readAhead, TBlock*& block) {
    block = nullptr;
    if (GetBlockSize() < kMinBlobBlockSize) RaiseCorruptError();
    // One number past the count is let through because TakeBlock asks for it to extend the file.
    if (number == 0 || number > GetBufferCount() + 1) RaiseCorruptError();
    TBuffer* buffer = nullptr;
    if (!GetBuffer(cursor, 0, number, readAhead, 1, buffer)) return false;
    // The cast holds because CreateBuffer makes every buffer of this file a TBlock.
    block = static_cast<TBlock*>(buffer);
    return true;
}

// Returns a pinned block that belongs to no chain; the caller must release it. With head 5 and
// block 5 linking to 9, it returns block 5 and the head becomes 9.
TBlock* TBlobFile::TakeBlock() {
    const int32_t head = GetI32(header_.data() + kHeaderFreeChainOffset);
    TBlock* taken = nullptr;
    if (head == 0) {
        GetBlock(nullptr, GetBufferCount() + 1, false, taken);
        return taken;
    }
    if (!IsValidBlockNumber(head)) RaiseCorruptError();
    GetBlock(nullptr, static_cast<uint32_t>(head), false, taken);
    TPinnedBlock block(*this, taken);
    const int32_t next = block->GetNextBlock();
    // A block that links to itself would stay at the head and be handed out again while in use.
    if (!IsValidBlockNumber(next) || next == head) RaiseCorruptError();
    SetFreeBlockHead(next);
    block->SetPriorBlock(0);
    block->SetNextBlock(0);
    block->SetBlobSize(0);
    block->SetBlobStamp(0);
    block->SetUsedSize(0);
    // The setters above mark the block only when a value differs, so it is marked here in any
    // case.
    block->SetModified(true);
    return block.Release();
}

void TBlobFile::FreeBlock(TBlock& block) {
    // The raw header field is used, not GetFreeBlockHead, which would give the number past the
    // last block for an empty chain. The link must be set before the head moves, or the rest of
    // the chain would be lost.
    block.SetNextBlock(GetI32(header_.data() + kHeaderFreeChainOffset));
    block.SetModified(true);
    SetFreeBlockHead(static_cast<int32_t>(block.BufferNumber()));
}

// Pins a block that a chain names. Here 0 is an error, unlike in IsValidBlockNumber, as callers
// must stop at the chain's end themselves. When changed comes back true, the result is null.
TBlock* TBlobFile::PinChainBlock(TCacheClient* cursor, int32_t number, bool& changed) {
    changed = false;
    if (number <= 0 || static_cast<uint32_t>(number) > GetBufferCount()) RaiseCorruptError();
    TBlock* block = nullptr;
    if (!GetBlock(cursor, static_cast<uint32_t>(number), false, block)) {
        changed = true;
        return nullptr;
    }
    // Another holder of the block is in the middle of changing it.
    if (block->PinCount() > 1) {
        ReleaseBlock(block);
        RaiseCorruptError();
    }
    return block;
}

// ---- Values ----------------------------------------------------------------

TBlobFile::TReadResult TBlobFile::ReadChain(TCacheClient* cursor, int32_t firstBlock, int32_t stamp,
                                            std::vector<uint8_t>& stored) {
    // Cleared first, so an empty value and a change found at the first block both leave the output
    // empty.
    stored.clear();
    if (firstBlock == 0) return TReadResult::kRead;
    const uint32_t area = GetBufferDataSize();
    std::unordered_set<int32_t> visited;
    bool changed = false;
    TPinnedBlock block(*this, PinChainBlock(cursor, firstBlock, changed));
    // The order of the two tests matters: when changed is true, no block is held and reading its
    // stamp would go through null.
    if (changed || block->GetBlobStamp() != stamp) return TReadResult::kChanged;
    // A size the file's blocks cannot hold is damage, not a long value:
    // refusing it keeps a damaged size from sizing anything.
    const int32_t size = block->GetBlobSize();
    if (size < 0 || static_cast<uint64_t>(size) > uint64_t{GetBufferCount()} * area) RaiseCorruptError();
    size_t missing = static_cast<size_t>(size);
    // Grown as blocks arrive beyond the first megabyte, so memory follows
    // what the file really holds.
    stored.reserve(std::min<size_t>(missing, size_t{1} << 20));
    int32_t number = firstBlock;
    for (;;) {
        visited.insert(number);
        const size_t at = stored.size();
        // Makes room for a full block's share, then trims it to what the block really had. With
        // 494 data bytes per block, a value of 1000 bytes arrives as 494, 494 and 12; a block
        // filled less simply leaves more for the next ones.
        stored.resize(at + std::min<size_t>(area, missing));
        const uint32_t got =
            block->ReadData(0, static_cast<uint32_t>(stored.size() - at), stored.data() + at);
        stored.resize(at + got);
        missing -= got;
        const int32_t next = block->GetNextBlock();
        // The size decides where the value ends; links after its last byte are not followed. A
        // chain that ends too early leaves missing above 0 and raises below.
        if (missing == 0 || next == 0) break;
        if (next < 0 || static_cast<uint32_t>(next) > GetBufferCount() || visited.count(next) != 0) {
            RaiseCorruptError();
        }
        // An argument is evaluated before Reset runs, so without this line the next block would be
        // pinned while the present one still was.
        block.Reset(nullptr);
        block.Reset(PinChainBlock(cursor, next, changed));
        if (changed || block->GetBlobStamp() != stamp) {
            // The bytes gathered so far belong to a value that has since been replaced, so none
            // are handed out.
            stored.clear();
            return TReadResult::kChanged;
        }
        number = next;
    }
    if (missing != 0) RaiseError(kErrEndOfBlob);
    return TReadResult::kRead;
}

// Reads a value and undoes its compression. An empty one is not decompressed, because WriteValue
// stores no blocks for it and never compresses it.
TBlobFile::TReadResult TBlobFile::ReadValue(TCacheClient* cursor, int32_t firstBlock, int32_t stamp,
                                            uint8_t compressionLevel, std::vector<uint8_t>& value) {
    const TReadResult result = ReadChain(cursor, firstBlock, stamp, value);
    if (result == TReadResult::kRead && compressionLevel != 0 && !value.empty()) {
        value = Engine().DecompressBuffer(value, kMaxStoredValueSize);
    }
    return result;
}

// Replaces the value at firstBlock, or starts a chain when that is 0 and returns its first number
// there. Old blocks are reused in order before new ones are taken, so a non-empty value that had a
// chain keeps its first block.
void TBlobFile::WriteValue(int32_t& firstBlock, int32_t stamp, uint8_t compressionLevel,
                           std::span<const uint8_t> value) {
    if (value.empty()) {
        if (firstBlock != 0) FreeChain(firstBlock, stamp);
        firstBlock = 0;
        return;
    }
    std::vector<uint8_t> compressed;
    if (compressionLevel != 0) {
        compressed = Engine().CompressBuffer(value, compressionLevel);
        // The span now points into compressed, which is why that vector is declared outside the
        // if: it must live until the last block is written.
        value = compressed;
    }
    // Checked after compression, since the stored size is the one that must fit the size field.
    if (value.size() > kMaxStoredValueSize) RaiseError(kErrInvalidBlobLength);
    const uint32_t area = GetBufferDataSize();

    // The blocks this chain holds; a block met twice (a looping old chain,
    // or a free chain running into this one) is damage.
    std::unordered_set<int32_t> chain;
    const auto claim = [&](int32_t number) {
        if (!chain.insert(number).second) RaiseCorruptError();
    };
    bool changed = false;
    // The old chain's next block still to be reused; 0 when it has ended.
    int32_t oldNext = 0;
    TPinnedBlock block(*this);
    if (firstBlock != 0) {
        block.Reset(PinChainBlock(nullptr, firstBlock, changed));
        // The old link is remembered before the loop writes a new one into this block.
        oldNext = block->GetNextBlock();
    } else {
        block.Reset(TakeBlock());
        firstBlock = static_cast<int32_t>(block->BufferNumber());
    }
    claim(firstBlock);
    block->SetPriorBlock(0);
    block->SetBlobStamp(stamp);
    block->SetBlobSize(static_cast<int32_t>(value.size()));

    size_t done = 0;
    // Fills one block per pass. With 494 data bytes per block, 1000 bytes take three blocks; if
    // the old chain had five, the last two are left in oldNext's chain and freed at the end.
    for (;;) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(area, value.size() - done));
        block->WriteData(0, chunk, value.data() + done);
        done += chunk;
        if (done == value.size()) break;
        TBlock* next = nullptr;
        if (oldNext != 0) {
            if (oldNext < 0 || static_cast<uint32_t>(oldNext) > GetBufferCount()) RaiseCorruptError();
            claim(oldNext);
            next = PinChainBlock(nullptr, oldNext, changed);
            oldNext = next->GetNextBlock();
        } else {
            next = TakeBlock();
            claim(static_cast<int32_t>(next->BufferNumber()));
        }
        next->SetPriorBlock(static_cast<int32_t>(block->BufferNumber()));
        next->SetBlobStamp(stamp);
        next->SetBlobSize(0);
        // Both neighbours are pinned here, so the forward and the backward link are set together
        // before the finished block is let go.
        block->SetNextBlock(static_cast<int32_t>(next->BufferNumber()));
        block.Reset(next);
    }
    // A reused last block may still link to the rest of the old chain. Those blocks are about to
    // be freed, so the link must be cut first.
    block->SetNextBlock(0);
    block.Reset(nullptr);
    // What is left of the old chain goes back; a link from there into the
    // new chain would free blocks now in use, so those count as visited.
    if (oldNext != 0) FreeChainFrom(oldNext, stamp, std::move(chain));
}

void TBlobFile::FreeChain(int32_t firstBlock, int32_t stamp) { FreeChainFrom(firstBlock, stamp, {}); }

// Frees the blocks from firstBlock on, front to back, so they end up reversed: freeing 3, 4, 5
// with the free head at 9 gives the free chain 5, 4, 3, 9.
void TBlobFile::FreeChainFrom(int32_t firstBlock, int32_t stamp, std::unordered_set<int32_t> visited) {
    bool changed = false;
    for (int32_t number = firstBlock; number != 0;) {
        if (!visited.insert(number).second) RaiseCorruptError();
        TPinnedBlock block(*this, PinChainBlock(nullptr, number, changed));
        // Read before FreeBlock, which overwrites this link with the free chain's former head.
        number = block->GetNextBlock();
        // A reader looking for an earlier, different stamp then finds that the block no longer
        // belongs to its value.
        block->SetBlobStamp(stamp);
        FreeBlock(*block);
    }
}

// ---- The buffered file's slots ---------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseCorruptError() { RaiseError(kErrBlobBuffersCorrupt); }

// Refuses one more block when the file would pass the size limit. The sum is done in 64 bits: with
// a 512-byte header and 1024-byte blocks, growing from 7 to 8 blocks is checked as 512 + 8 * 1024
// = 8704.
void TBlobFile::CheckGrowth() {
    const uint64_t blocks = uint64_t{GetBufferCount()} + 1;
    const uint64_t end = static_cast<uint64_t>(kBlobHeaderSize) + blocks * GetBlockSize();
    // The next block number is an i32 and must stay one above the count.
    if (end > Engine().StartValues().MaxFileSize ||
        blocks >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        RaiseError(kErrTableFull);
    }
}

void TBlobFile::IncBufferCount() {
    PutI32(header_.data() + kHeaderNextBufferOffset, GetI32(header_.data() + kHeaderNextBufferOffset) + 1);
    SetHeaderModified();
}

// How many blocks may be cached: the memory setting divided by a block's cost, at least 1. At 600
// bytes a block, 65536 bytes allow 109, unless the count setting is lower.
uint32_t TBlobFile::GetMaxBufferCount() {
    const TEngineSettings& settings = Engine().Settings();
    const uint32_t count =
        settings.MaxTableBlobBufferSize / static_cast<uint32_t>(GetBufferDataSize() + sizeof(TBlock));
    // The inner max keeps the upper bound from falling below the lower one when the count setting
    // is 0; std::clamp requires that order.
    return std::clamp<uint32_t>(count, 1, std::max<uint32_t>(settings.MaxTableBlobBufferCount, 1));
}

uint32_t TBlobFile::GetBufferDataSize() const {
    // A block size no larger than the block header gives 0 here, where a plain subtraction would
    // wrap to a huge area.
    return GetBlockSize() > kBlockHeaderSize ? GetBlockSize() - kBlockHeaderSize : 0;
}

uint32_t TBlobFile::GetBufferCount() const {
    const int32_t next = GetI32(header_.data() + kHeaderNextBufferOffset);
    // A zeroed or damaged next number counts as no blocks, so block numbers checked against the
    // count are refused.
    return next < 1 ? 0 : static_cast<uint32_t>(next - 1);
}

uint32_t TBlobFile::GetChangeCount() const { return GetU32(header_.data() + kHeaderChangeCountOffset); }

// Without a cursor, or with one that has no BLOB read-ahead, a single block is read; otherwise the
// cursor's wish is kept between 1 and the limit.
uint32_t TBlobFile::GetReadAheadCount(TCacheClient* cursor, int direction) {
    TBlobReadAhead* readAhead = cursor != nullptr ? cursor->BlobReadAhead() : nullptr;
    if (readAhead == nullptr) return 1;
    return std::clamp<uint32_t>(readAhead->GetBlobReadAheadCount(ReadAheadLimit()), 1, ReadAheadLimit());
}

}  // namespace korvel
