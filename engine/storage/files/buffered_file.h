// A table file with its own cache of fixed-size buffers: the record, index
// and BLOB files of a table derive from it and fill in the sizes, the
// header and the buffer class.
//
// File layout: a header of GetHeaderSize() bytes whose first four bytes are
// a change counter, then buffer 1, 2, ... each GetDiskBufferSize() bytes:
// buffer n lies at header size + (n - 1) x disk buffer size.
//
// The cache keeps every cached buffer in two orders: by number (for lookup
// and for writing runs of neighbours with one write) and by recent use (for
// choosing the buffer to reuse). Lookups scan a few most recently used
// buffers, then binary-search by number. A buffer is pinned from GetBuffer
// to ReleaseBuffer. Write-back writes the modified buffers in ascending
// runs, one write per run of consecutive numbers (a very long run in pieces
// of 128 KB); inside a transaction or a batch of inserts nothing is written to make room: the
// cache grows instead. A read that brings in many buffers changes the
// sorted order once, when it has placed them all. An append to a full cache lets go up to an eighth
// of it at once, its least recently used free buffers, whose objects the following appends take.
//
// Beside the cache a file keeps three copies of its bytes, each in a class of its own that states its
// rule and bound: the buffers let go to make room, kept aside (kept_aside_pages.h, as many as
// GetKeptAsideLimit), the 4 KB blocks reads of single buffers went through (kept_blocks.h, up to
// GetBlockCacheBytes) and the window a walk in file order read past its run (read_window.h). Each is
// stamped with the file's content clock (content_version.h) and serves nothing once the clock moved
// on: a buffer marked modified, the cache dropped for a change another process made, an emptying and a
// close all move it. The blocks and the window are also forgotten before any write through the file.
// A walk downward has a window of its own, of the file's bytes alone: marking a buffer modified leaves
// it, and a write through the file cuts it to the bytes below what was written.
//
// Faults the cache guards against: a buffer stays modified until the write
// that carries it has succeeded, so a failed write loses nothing and a later
// flush writes it; a buffer still pinned when the cache is cleared is taken
// out of the cache but kept alive until its holder releases it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/files/buffer.h"
#include "engine/storage/files/content_version.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/kept_aside_pages.h"
#include "engine/storage/files/kept_blocks.h"
#include "engine/storage/files/read_window.h"

namespace korvel {

// Receives the findings of a verify or repair pass of a table file, one
// line each; the record, index and BLOB files take the same handler, so one
// log serves the three.
using TRepairLog = std::function<void(const std::string& line)>;

// What a buffered file needs of the table that owns it.
class TTableFileOwner {
public:
    virtual ~TTableFileOwner() = default;
    virtual std::string TableName() const = 0;
    virtual std::string DatabaseName() const = 0;
    // Inside a transaction nothing may be written back to make room.
    virtual bool InTransaction() const = 0;
    // Whether changed buffers stay cached until the next flush, the cache growing to hold them: inside
    // a transaction, and while a batch of inserts holds the table.
    virtual bool KeepsChangesCached() const { return InTransaction(); }
    // Set whenever anything of the table reaches its files; stays set until
    // the files are closed.
    virtual void MarkWritten() = 0;
    virtual bool Written() const = 0;
    // The session's settings that the cache obeys.
    virtual bool ForceBufferFlush() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    // The key that enciphers the table's files; nullptr when the table is
    // not encrypted.
    virtual TCipherKey* CipherKey() const { return nullptr; }
};

// What the record file asks of the reader of records: how many records
// after (direction 1) or before the wanted one one read may bring in, at
// most maximum.
class TRecordReadAhead {
public:
    virtual ~TRecordReadAhead() = default;
    virtual uint32_t CountReadAheadRecords(uint32_t maximum, int direction) = 0;
};

// What the BLOB file asks of the reader of blocks: how many blocks one read
// may bring in, at most maximum.
class TBlobReadAhead {
public:
    virtual ~TBlobReadAhead() = default;
    virtual uint32_t GetBlobReadAheadCount(uint32_t maximum) = 0;
};

// What a buffered file needs of the cursor asking for a buffer.
class TCacheClient {
public:
    virtual ~TCacheClient() = default;
    // Checks whether another process changed the table since the cursor
    // last looked, dropping cached buffers when it did; true when it did.
    virtual bool CheckTableChanged() = 0;
    // Who answers the record and BLOB files' read-ahead questions for this
    // client; without one a read brings in one record or block.
    virtual TRecordReadAhead* RecordReadAhead() { return nullptr; }
    virtual TBlobReadAhead* BlobReadAhead() { return nullptr; }
};

class TBufferedFile : public TEngineFile {
public:
    TBufferedFile(TDataEngine& engine, TTableFileOwner& table);
    ~TBufferedFile() override;

    std::string GetDisplayName() const override { return table_.TableName(); }
    // Opens when not open.
    void OpenFile() override;
    // Frees every cached buffer without writing it, then closes (a kept
    // handle too). KeepHandle leaves the cached buffers as they are: they
    // stay valid for ReopenKeptHandle while the file's change counter stays.
    void CloseFile() override;

    // The buffer of the number, pinned. Asking for buffer count + 1 appends
    // a cleared buffer (after CheckGrowth; it replaces a stale cached one of
    // that number) and advances the header's next number. A buffer not in the cache is read, with read-ahead
    // in the direction (1 forward, any other non-zero value backward) when asked. False, with no buffer, when
    // the change check that precedes a read (without strict change detection) finds the table changed by
    // another process. Number 0 and any inconsistency raise the corrupt error.
    bool GetBuffer(TCacheClient* cursor, int32_t indexNumber, uint32_t number, bool readAhead, int direction,
                   TBuffer*& buffer);
    // ---- Bytes taken straight from the read window ------------------------
    // A forward walk that wants each buffer's bytes once (a scan copying every record out) need not
    // place every buffer in the cache: the bytes the window read past the last run are handed out as
    // they lie in the file. Served only when the cache is full (one with room places the walk's
    // buffers, to keep them), the window holds the buffer's bytes under the present content version,
    // nothing is staged or kept aside, and no cached buffer of the number is
    // modified (known without looking when the cache is known clean); the change check that precedes
    // a read runs first, as on a cache miss. The walk then goes on past the buffer, as after a run
    // read ahead. Nothing is placed in the cache and no buffer is pinned.
    enum class TWindowTake { kTaken, kNotHeld, kChanged };
    // The GetDiskBufferSize() bytes of buffer number, as the file holds them (enciphered when the file
    // is), in bytes, valid until the next use of the file. kNotHeld: nothing was done, read through
    // GetBuffer. kChanged: the change check found the table changed by another process (GetBuffer's
    // false).
    TWindowTake TakeFromWindow(TCacheClient* cursor, uint32_t number, const uint8_t*& bytes);

    // Unpins; nullptr is ignored.
    void ReleaseBuffer(TBuffer* buffer) {
        if (buffer == nullptr) return;
        buffer->Unpin();
        if (!detached_.empty()) FreeDetached(buffer);
    }
    // Writes the modified buffers back; true when it wrote any. A flush
    // (makeRoom false) that meets a modified pinned buffer raises the
    // corrupt error and writes nothing. A failed write raises and leaves the
    // buffers of the failed run modified.
    bool WriteDirtyBuffers(bool makeRoom);
    // Whether writing the buffer now would put into the file the very bytes the file holds under it:
    // false when its disk image is not known. Its modified mark stays as it was.
    bool MatchesFile(TBuffer& buffer);
    // The file regions [offset, offset + size) that WriteDirtyBuffers(false)
    // would write now, each with the bytes the file holds there (the buffer's
    // DiskImage, nullptr when not known).
    template <typename Visit>
    void ForEachDirtyRegion(Visit visit) const;
    // The buffers a flush writes back, gathered in file order by one pass over the cache, for the
    // passes of that flush that follow (saving their regions, writing them) while nothing else uses
    // the cache: each looks at these buffers alone instead of at every cached one.
    struct TFlushSet {
        std::vector<TBuffer*> Buffers;
        bool KnownClean = false;      // nothing was looked at (KnownClean)
        bool PinnedModified = false;  // a modified buffer is pinned: the write-back raises
        // The file region of the appends staged when the set was gathered (StagedBytes 0: none). The
        // write-back writes them before the buffers, so that a journal saving the set's regions
        // saves theirs in the same go, instead of their write saving its own first.
        int64_t StagedOffset = 0;
        int64_t StagedBytes = 0;
    };
    // With settle, the pass also takes back the modified mark of each buffer a flush would write with
    // the very bytes the file holds under it (its disk image), and leaves it out: writing it would
    // change nothing. Only files that keep disk images have any.
    void GatherFlushSet(TFlushSet& set, bool settle);
    // ForEachDirtyRegion and WriteDirtyBuffers(false) over a set gathered since; the staged appends
    // are not among the regions visited (see TFlushSet), and WriteDirtyBuffers writes them first,
    // returning true when it wrote them or any buffer.
    template <typename Visit>
    void ForEachDirtyRegion(const TFlushSet& set, Visit visit) const;
    bool WriteDirtyBuffers(const TFlushSet& set);
    // Frees every cached buffer, modified or not (pinned ones when released), and drops the appends
    // staged and not yet written.
    void ClearBuffers();
    // A stamp of what the cache holds, unique among every file object of the process: it differs from
    // every later version once a buffer has been marked modified or the cache dropped since (which
    // every change of the file seen from outside, an emptying and a close do). Unchanged, every
    // buffer read since holds the bytes it held then, so that a copy of them kept elsewhere is still
    // true.
    TContentVersion TakeContentVersion() const { return content_.Take(); }
    // A change of what the cache holds.
    void NoteContentChange() { content_.NoteChange(); }
    // Whether no cached buffer is modified, known without looking: none was left modified by the last
    // write-back that went through the whole cache, and none has been marked since (marking one moves
    // the content version). The write-back and the passes over modified buffers then look at none.
    bool KnownClean() const { return content_.Shows(cleanAt_); }
    // Shrinks the cache back to GetMaxBufferCount().
    void TrimBuffers();
    // Header size + buffer count x disk buffer size.
    int64_t GetEndOffset();

    std::string GetTableName() const { return table_.TableName(); }
    std::string GetDatabaseName() const { return table_.DatabaseName(); }
    TTableFileOwner& Table() const { return table_; }

    // ---- Appends written past the cache --------------------------------
    // New buffers that nobody reads before they are written (the records a run of inserts appends to
    // a temporary table) can go to the file without a cache buffer each: each one's disk image is
    // staged here, one after the other, and the stage is written with one write per run of 128 KB,
    // instead of a lookup, an eviction and a write-back per buffer. A staged buffer is part of the
    // file as an appended one is: the header counts it, and a flush, a read that misses the cache and
    // a write-back write the stage before they do anything else; a drop of the cache (a failed change
    // reading its headers again) drops it. Inside a transaction nothing reaches the file before the
    // commit's flush: a full stage, or one a read meets, moves into the cache instead.
    //
    // The disk image of the next buffer past the last one, GetDiskBufferSize() bytes that the caller
    // fills whole before anything else uses the file. The header's count advances (after CheckGrowth)
    // as for an append through GetBuffer, a stale cached buffer of the number goes, and number
    // receives it. A full stage is settled first (SettleStagedAppends).
    uint8_t* StageAppend(uint32_t& number);
    // Writes the staged buffers, if any. A failed write raises and keeps them staged.
    void WriteStagedAppends() {
        if (stagedCount_ != 0) WriteStage();
    }

    // ---- What each file class fills in ---------------------------------
    virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
    // Raises the file's "buffers corrupt" error.
    [[noreturn]] virtual void RaiseCorruptError() = 0;
    // Raises 9479 when one more buffer would pass the file's limits.
    virtual void CheckGrowth() = 0;
    // Advances the header's next buffer number and marks the header modified.
    virtual void IncBufferCount() = 0;
    virtual uint32_t GetMaxBufferCount() = 0;
    virtual uint32_t GetReadAheadLimit() = 0;
    virtual uint32_t GetDiskBufferSize() const = 0;
    virtual uint32_t GetBufferDataSize() const = 0;
    virtual int64_t GetHeaderSize() const = 0;
    virtual uint32_t GetBufferCount() const = 0;
    virtual uint32_t GetChangeCount() const = 0;
    virtual uint32_t GetRecentScanDepth() const = 0;
    virtual uint32_t GetCapacityIncrement() const = 0;
    // How many buffers let go to make room the file keeps aside for a later request; 0 keeps none.
    virtual size_t GetKeptAsideLimit() { return 0; }
    // Whether each buffer keeps a copy of the bytes the file holds at its place (TBuffer::DiskImage),
    // so that a journal need not read them back before they are overwritten.
    virtual bool KeepsDiskImages() const { return false; }
    // Whether every buffer's WriteToDisk writes each byte of the disk buffer size, so that the image
    // a write-back makes needs no clearing first.
    virtual bool BuffersFillDiskImage() const { return false; }
    // How many bytes of blocks read for single buffers the file keeps; 0 keeps none.
    virtual size_t GetBlockCacheBytes() const { return 0; }
    // How many buffers from the requested one on to read at once.
    virtual uint32_t GetReadAheadCount(TCacheClient* cursor, int direction) { return 1; }
    // Zeroes the counters, sets the cache's capacity to GetMaxBufferCount()
    // and takes the read-ahead limit. Each file class calls it at open.
    virtual void ResetCache();
    virtual void ReadHeader() = 0;
    // Increments the change counter and writes the header when forced or
    // modified; true when it wrote.
    virtual bool WriteHeader(bool force) = 0;
    // Increments the change counter and marks the header modified and the
    // table written, without writing.
    virtual void MarkHeaderChanged() = 0;
    // As many MarkHeaderChanged calls at once: the change counter moves on by times (none for 0).
    virtual void MarkHeaderChangedTimes(uint32_t times) {
        for (uint32_t i = 0; i < times; ++i) MarkHeaderChanged();
    }
    // Cuts the file right after the header (flushing when the session
    // forces buffer flushes); each file class then resets its header fields.
    virtual void EmptyFile();
    virtual void CheckHeader() = 0;
    // Re-reads the header; true when its change counter differs from the
    // one held before.
    virtual bool HeaderChanged() = 0;

    // ---- Statistics ------------------------------------------------------
    uint32_t Lookups() const { return lookups_; }
    uint32_t ReadCalls() const { return readCalls_; }
    uint32_t OSReads() const { return osReads_; }
    uint64_t BytesRead() const { return bytesRead_; }
    uint32_t OSWrites() const { return osWrites_; }
    size_t CachedCount() const { return buffers_.size(); }
    // The buffers kept aside and the blocks kept, with the hits they had since the file was opened.
    const TKeptAsidePages& KeptAside() const { return keptAside_; }
    const TKeptBlocks& Blocks() const { return blocks_; }
    size_t Capacity() const { return capacity_; }

    // Drops the blocks kept before the bytes reach the file.
    void WriteBytes(const void* buffer, int32_t count) override;
    void WriteGatherAt(int64_t offset, std::span<const platform::TWritePiece> pieces) override;

protected:
    [[noreturn]] void RaiseFileError(uint16_t code) const override;
    // The repair step for an append cut short, once the caller has found that the bytes after a
    // header of headerSize make no whole number of units of unitSize (records, blocks): cuts the
    // partial unit at the end, flushes when the session forces buffer flushes and marks the table
    // written. Returns the file's new size.
    int64_t CutPartialTrailingUnit(int64_t headerSize, int64_t unitSize);
    uint32_t ReadAheadLimit() const { return readAheadLimit_; }

private:
    // GetBuffer past the place the number was last found at: the search, the append, the read.
    bool FindOrReadBuffer(TCacheClient* cursor, int32_t indexNumber, uint32_t number, bool readAhead,
                          int direction, TBuffer*& buffer);
    // Buffer positions and the buffers list.
    int64_t BufferOffset(uint32_t number) const;
    // Whether a flush writes the buffer now: modified, not pinned, not
    // inside the range a read is placing.
    bool WrittenByFlush(const TBuffer& buffer) const;
    // Index of the first cached buffer whose number is not below number.
    size_t LowerBound(uint32_t number) const;
    // LowerBound, trying first the places next to near (the answer for a neighbouring number).
    size_t LowerBoundNear(uint32_t number, size_t near) const;
    // Frees the buffer if it was cleared from the cache while pinned and is pinned no more.
    void FreeDetached(TBuffer* buffer);
    // The buffer for number, linked at the MRU head but not yet in the
    // buffers list; insertIndex is where the caller will put it and moves
    // down when reuse takes out an earlier entry.
    // An append (a buffer past the end of the file) into a full cache makes room for the appends that
    // follow too (EvictForAppend). A buffer for a read is made ready for ReadFromDisk (PrepareRead),
    // any other one cleared.
    enum class TFor { Read, Append };
    TBuffer* AddBuffer(uint32_t number, int32_t indexNumber, size_t& insertIndex, TFor use);
    TBuffer* ReuseBuffer(uint32_t number, int32_t indexNumber, size_t& insertIndex, TFor use);
    // The reuse of a buffer for an append: the victim and the free buffers next to it at the least
    // recent end leave the sorted list together, in one pass, and wait in spare_ for the appends that
    // follow; the appended buffer is the first of them.
    TBuffer* EvictForAppend(TBuffer* victim, uint32_t number, int32_t indexNumber, size_t& insertIndex);
    // The least recently used buffer that is neither modified nor pinned;
    // nullptr when there is none.
    TBuffer* FindFreeBuffer();
    TBuffer* NewBuffer(uint32_t number, int32_t indexNumber, TFor use);
    // Reads count buffers ending (backward) or starting (forward) with first
    // in one read and places the whole ones received; returns first's buffer.
    TBuffer* ReadBuffers(uint32_t first, uint32_t count, int direction, int32_t indexNumber);
    // Places the whole buffers of a read (stage holds buffers rangeFirst, rangeFirst + 1, ...) as one
    // run when none of their numbers is cached and the buffers they reuse are the least recently used
    // ones, all free, none kept aside: the cache ends as placing them one by one would leave it (the
    // same buffers reused, the same order of recent use), the sorted list changed once. Returns
    // first's buffer; nullptr, with nothing changed, when the read does not qualify.
    TBuffer* PlaceRun(const uint8_t* stage, uint32_t rangeFirst, uint32_t whole, uint32_t first, bool forward,
                      int32_t indexNumber);
    // Reads the bytes bytes ending at end into the downward window; false, the window holding nothing,
    // when fewer came back (the caller then reads its run alone).
    bool ReadDownWindow(int64_t end, uint64_t bytes);
    // Copies the size bytes at start (inside one block or two neighbours) into out from the blocks
    // kept, reading the blocks not kept in one read first; false when the file keeps no blocks, the
    // bytes are more than a block or reach past the file's end: the caller reads them itself.
    bool ReadThroughBlocks(int64_t start, uint8_t* out, uint32_t size);
    // Ends a read's placing: closes the gaps it left in the sorted list and
    // puts its new buffers there, all at once; the read has made the room.
    void ListPending() noexcept;
    void FreeBuffer(size_t index);
    // Takes the buffer at index out of the cache: freed now, or when its
    // holder releases it while it is pinned.
    void ForgetBuffer(size_t index);
    // Unlinks and frees a buffer that is not in the sorted list (swapping the
    // last owned buffer into its place).
    void DropUnlisted(TBuffer* buffer);
    // Unlinks a buffer from the MRU list and takes it out of owned_ (swapping the last owned buffer
    // into its place), handing it to the caller.
    std::unique_ptr<TBuffer> TakeOwned(TBuffer* buffer);
    // The file holds raw at the buffer's place now (read or just written there).
    void NoteDiskImage(TBuffer& buffer, const uint8_t* raw) const;
    // WriteDirtyBuffers' writing for a file that keeps disk images: each buffer's image is made in its
    // copy of the disk image, and each run of neighbours is written from those copies at once.
    void WriteRunsInPlace(const std::vector<TBuffer*>& dirty, size_t maxRun, bool cleared);
    // Writes the gathered buffers (not empty) back, in runs of neighbours.
    void WriteGathered(const std::vector<TBuffer*>& dirty, bool leavesClean);
    // NoteDiskImage for a file that keeps disk images, of diskSize bytes.
    static void CopyDiskImage(TBuffer& buffer, const uint8_t* raw, uint32_t diskSize);
    // MatchesFile with a buffer of the disk buffer size to make the image in.
    bool MatchesFile(TBuffer& buffer, std::vector<uint8_t>& image);

    // Keeps the victim (unmodified, unpinned, already out of the sorted list) aside instead of
    // reusing it, when the file keeps any and the bounds allow; it leaves the MRU list and owned_.
    // False when it stays where it is, to be reused.
    bool KeepAside(TBuffer* victim);
    // The buffer of the number kept aside, put back into the cache at the MRU head; nullptr when none
    // is kept for the present content version.
    TBuffer* TakeBack(uint32_t number, int32_t indexNumber);
    // Writes the stagedCount_ appends staged (not none) in one write.
    void WriteStage();
    // Settles the staged buffers: written (WriteStage), or, while the table keeps its changes cached
    // (a transaction), placed in the cache as modified appended buffers (CacheStage).
    void SettleStagedAppends();
    // A new buffer of the number, taking the place of a stale cached one, listed where its number
    // goes: the cache side of an append.
    TBuffer* ListAppended(uint32_t number, int32_t indexNumber);
    void CacheStage();

    // MRU list: head is the most recently used.
    void LinkAtHead(TBuffer* buffer) { TBuffer::LinkAtHead(mruHead_, mruTail_, buffer); }
    void Unlink(TBuffer* buffer) { TBuffer::UnlinkFrom(mruHead_, mruTail_, buffer); }
    void MoveToHead(TBuffer* buffer) {
        if (mruHead_ == buffer) return;
        Unlink(buffer);
        LinkAtHead(buffer);
    }

    TTableFileOwner& table_;
    int64_t readRangeStart_ = 0;
    uint64_t readRangeSize_ = 0;  // 0 when no read is in progress
    TBuffer* mruHead_ = nullptr;
    TBuffer* mruTail_ = nullptr;
    // The cached buffers sorted by number. They are owned by owned_, in no
    // order (each buffer knows its place there), so that the sorted list
    // moves small entries when it changes. Each entry keeps its buffer's
    // number beside the pointer: a search reads the list alone instead of
    // one buffer, somewhere on the heap, per probe.
    struct TListed {
        uint32_t number = 0;
        TBuffer* buffer = nullptr;
    };
    std::vector<TListed> buffers_;
    // Per number modulo kHintCount, the index in buffers_ where GetBuffer last found it by search: only
    // a hint, taken when the entry there still holds the number.
    static constexpr size_t kHintCount = 64;
    std::array<size_t, kHintCount> hints_{};
    // While a read places its buffers (placing_), the new ones wait in
    // pending_, not yet in buffers_ (they count against the capacity and
    // may be reused by the same read), and the entry of a buffer reused for
    // one of them stays in buffers_ with no buffer, its index in gaps_. The
    // read's end closes the gaps and lists the new buffers.
    bool placing_ = false;
    std::vector<TBuffer*> pending_;
    std::vector<size_t> gaps_;
    // Where reuse last found a victim's entry: the read's victims were mostly placed together, by
    // one read, and lie next to each other.
    size_t victimHint_ = 0;
    // The buffers a run placed at once reuses, least recently used first, and their places in
    // buffers_ (PlaceRun); kept from run to run.
    std::vector<TBuffer*> runVictims_;
    std::vector<size_t> runPlaces_;
    std::vector<std::unique_ptr<TBuffer>> owned_;
    std::vector<std::unique_ptr<TBuffer>> detached_;  // cleared while pinned; freed on release
    size_t capacity_ = 1;
    TContentClock content_;
    // The content version at which no listed buffer was modified. An empty cache is clean: the
    // constructor and ClearBuffers take it, so that a cache that only reads is never walked for
    // modified buffers (a walk over every cached buffer at each statement's end).
    TContentVersion cleanAt_ = content_.Take();
    TKeptAsidePages keptAside_;
    // Buffer objects out of every list, taken by the next new buffers instead of making them: the free
    // buffers an append took out of a full cache together, the place a buffer taken back from aside
    // did not need, the oldest one aside when it is dropped. Emptied when the cache is trimmed or
    // cleared.
    std::vector<std::unique_ptr<TBuffer>> spare_;
    // The bytes of the read in progress (ReadBuffers), kept for the next read.
    std::vector<uint8_t> readStage_;
    // The disk images of the appends staged (StageAppend): stagedCount_ buffers from stagedFirst_ on,
    // in a piece of the cache memory, given back when the cache is cleared.
    static constexpr size_t kAppendStageBytes = TCacheMemory::kLargestPiece;
    TLargestPiece appendStage_;
    uint32_t stagedFirst_ = 0;
    uint32_t stagedCount_ = 0;
    TReadWindow window_;
    // The window of a walk downward (ReadBuffers), stamped by fileBytes_: the clock of the file's own
    // bytes, which moves when they may have changed other than by a write through this object (the
    // cache dropped for a change another process made, a close, an emptying), not when a cached
    // buffer is marked modified. Writes through the file cut the window (TReadWindow::NoteWrite).
    TReadWindow downWindow_;
    TContentClock fileBytes_;
    TKeptBlocks blocks_;
    uint32_t lookups_ = 0;
    uint32_t readCalls_ = 0;
    uint32_t osReads_ = 0;
    uint64_t bytesRead_ = 0;
    uint32_t osWrites_ = 0;
    uint32_t readAheadLimit_ = 1;
};

template <typename Visit>
void TBufferedFile::ForEachDirtyRegion(Visit visit) const {
    if (KnownClean()) return;
    const uint32_t diskSize = GetDiskBufferSize();
    const int64_t headerSize = GetHeaderSize();
    const bool placing = readRangeSize_ != 0;
    for (const TListed& e : buffers_) {
        const TBuffer* buffer = e.buffer;
        if (buffer == nullptr || !buffer->modified_ || buffer->pinCount_ > 0 ||
            (placing && !WrittenByFlush(*buffer))) {
            continue;
        }
        // A copy taken before the file's buffer size changed covers no whole region.
        const uint8_t* image = buffer->diskImage_.size() == diskSize ? buffer->DiskImage() : nullptr;
        visit(headerSize + static_cast<int64_t>(buffer->number_ - 1) * diskSize,
              static_cast<int64_t>(diskSize), image);
    }
}

template <typename Visit>
void TBufferedFile::ForEachDirtyRegion(const TFlushSet& set, Visit visit) const {
    const uint32_t diskSize = GetDiskBufferSize();
    const int64_t headerSize = GetHeaderSize();
    for (const TBuffer* buffer : set.Buffers) {
        const uint8_t* image = buffer->diskImage_.size() == diskSize ? buffer->DiskImage() : nullptr;
        visit(headerSize + static_cast<int64_t>(buffer->number_ - 1) * diskSize,
              static_cast<int64_t>(diskSize), image);
    }
}

}  // namespace korvel
