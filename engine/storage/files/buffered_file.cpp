#include "engine/storage/files/buffered_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <span>

#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// Longest single write of a write-back run; longer runs (a large cache, a
// transaction's grown one) are written in pieces of this size. The system
// may keep a file's pages in units as large as the writes that made them,
// and each later small write into such a unit costs time in proportion to
// its size: a few records written into a file made with 16 MB writes took
// about five times as long as into one made with writes of 128 KB. Larger
// units make large reads somewhat cheaper, by far less than they make the
// small writes of records and pages dearer.
constexpr uint64_t kMaxRunBytes = 128u << 10;
static_assert(kMaxRunBytes <= TCacheMemory::kLargestPiece, "a run of appends is staged in one piece");

// The largest read whose staging bytes a file keeps for its next read.
constexpr uint64_t kKeptStageBytes = 256u << 10;

// Marks a range of bytes as being read for the life of the scope, so that a
// make-room write-back during the read leaves modified buffers in the range
// alone.
class TReadRange {
public:
    TReadRange(int64_t& start, uint64_t& size, int64_t newStart, uint64_t newSize)
        : start_(start), size_(size) {
        start_ = newStart;
        size_ = newSize;
    }
    ~TReadRange() {
        start_ = 0;
        size_ = 0;
    }
    TReadRange(const TReadRange&) = delete;
    TReadRange& operator=(const TReadRange&) = delete;

private:
    int64_t& start_;
    uint64_t& size_;
};

}  // namespace

TBufferedFile::TBufferedFile(TDataEngine& engine, TTableFileOwner& table)
    : TEngineFile(engine), table_(table) {}

TBufferedFile::~TBufferedFile() {
    // The copies beside the cache go first, while the file they came from stands.
    keptAside_.Drop();
    blocks_.Drop();
    window_.Release();
    downWindow_.Release();
    spare_.clear();
    // Buffers go before the handle: the base destructor closes the file.
    buffers_.clear();
    owned_.clear();
    detached_.clear();
    mruHead_ = mruTail_ = nullptr;
}

void TBufferedFile::RaiseFileError(uint16_t code) const {
    Engine().RaiseError(code, table_.DatabaseName(), table_.TableName());
}

void TBufferedFile::OpenFile() {
    if (!IsOpen()) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
    if (!IsOpen() && !HandleKept()) return;
    ClearBuffers();
    TEngineFile::CloseFile();
}

int64_t TBufferedFile::BufferOffset(uint32_t number) const {
    return GetHeaderSize() + static_cast<int64_t>(number - 1) * GetDiskBufferSize();
}

int64_t TBufferedFile::GetEndOffset() {
    return GetHeaderSize() + static_cast<int64_t>(GetBufferCount()) * GetDiskBufferSize();
}

size_t TBufferedFile::LowerBound(uint32_t number) const {
    const auto it = std::lower_bound(buffers_.begin(), buffers_.end(), number,
                                     [](const TListed& e, uint32_t n) { return e.number < n; });
    return static_cast<size_t>(it - buffers_.begin());
}

size_t TBufferedFile::LowerBoundNear(uint32_t number, size_t near) const {
    // The place is the answer when the entry before it is below the number and the entry at it is
    // not: a read places neighbouring numbers one after the other, upward or downward.
    const size_t size = buffers_.size();
    for (const size_t at : {near, near + 1, near - 1}) {
        if (at <= size && (at == size || buffers_[at].number >= number) &&
            (at == 0 || buffers_[at - 1].number < number)) {
            return at;
        }
    }
    return LowerBound(number);
}

void TBufferedFile::ResetCache() {
    lookups_ = readCalls_ = osReads_ = osWrites_ = 0;
    keptAside_.ResetHits();
    blocks_.ResetHits();
    capacity_ = std::max<size_t>(GetMaxBufferCount(), 1);
    readAheadLimit_ = std::max<uint32_t>(GetReadAheadLimit(), 1);
}

// ---- Getting buffers ------------------------------------------------------

bool TBufferedFile::GetBuffer(TCacheClient* cursor, int32_t indexNumber, uint32_t number, bool readAhead,
                              int direction, TBuffer*& buffer) {
    // Most requests find their buffer where the number was last found (the pages of an index walk,
    // the records of a run read ahead): answered here, before the search and the read the full path
    // holds, whose setup costs more than the answer. The number past the last buffer is an append
    // even when cached.
    const size_t at = hints_[number % kHintCount];
    if (at < buffers_.size() && buffers_[at].number == number && number != 0) {
        TBuffer* cached = buffers_[at].buffer;
        if (cached != nullptr && number != GetBufferCount() + 1) {
            MoveToHead(cached);
            ++lookups_;
            cached->Pin();
            buffer = cached;
            return true;
        }
    }
    return FindOrReadBuffer(cursor, indexNumber, number, readAhead, direction, buffer);
}

bool TBufferedFile::FindOrReadBuffer(TCacheClient* cursor, int32_t indexNumber, uint32_t number,
                                     bool readAhead, int direction, TBuffer*& buffer) {
    buffer = nullptr;
    if (number == 0) RaiseCorruptError();
    // A staged append is in the file, or in the cache, before anything else of it is read or appended.
    SettleStagedAppends();
    const uint32_t count = GetBufferCount();

    if (number == count + 1) {
        CheckGrowth();
        TBuffer* appended = ListAppended(number, indexNumber);
        appended->Pin();
        buffer = appended;
        ++lookups_;
        IncBufferCount();
        return true;
    }

    // The place the number was last found at in the sorted list, or the place next to the one of the
    // number before it (records read in file order) or after it (a free chain walked downward): a
    // B-tree walk comes back to the same few pages (the roots and inner pages of every index) once
    // per key, past more recent buffers than the scan below looks at. The entry must still hold the
    // number; any other answer searches.
    const auto found = [&](TBuffer* cached) {
        MoveToHead(cached);
        ++lookups_;
        cached->Pin();
        buffer = cached;
        return true;
    };
    size_t& hint = hints_[number % kHintCount];
    for (const size_t at :
         {hint, hints_[(number - 1) % kHintCount] + 1, hints_[(number + 1) % kHintCount] - 1}) {
        if (at < buffers_.size() && buffers_[at].number == number && buffers_[at].buffer != nullptr) {
            hint = at;
            return found(buffers_[at].buffer);
        }
    }
    uint32_t scanned = 0;
    const uint32_t scanDepth = GetRecentScanDepth();
    for (TBuffer* recent = mruHead_; recent != nullptr && scanned < scanDepth;
         recent = recent->mruNext_, ++scanned) {
        if (recent->number_ == number) return found(recent);
    }
    const size_t index = LowerBound(number);
    if (index < buffers_.size() && buffers_[index].number == number) {
        hint = index;
        return found(buffers_[index].buffer);
    }

    if (cursor != nullptr && !table_.StrictChangeDetection() && cursor->CheckTableChanged()) return false;
    if (!keptAside_.Empty()) {
        if (TBuffer* kept = TakeBack(number, indexNumber)) {
            ++lookups_;
            kept->Pin();
            buffer = kept;
            return true;
        }
    }
    uint32_t readCount = 1;
    if (readAhead && direction != 0) {
        const uint32_t wanted = std::min(GetReadAheadCount(cursor, direction), readAheadLimit_);
        // Forward the range may not pass the last buffer; backward it may
        // not start before the first.
        const uint32_t room = direction == 1 ? (number <= count ? count - number + 1 : 1) : number;
        readCount = std::max<uint32_t>(1, std::min(wanted, room));
    }
    TBuffer* read = ReadBuffers(number, readCount, direction, indexNumber);
    if (read == nullptr || read->number_ != number) RaiseCorruptError();
    read->Pin();
    buffer = read;
    return true;
}

TBufferedFile::TWindowTake TBufferedFile::TakeFromWindow(TCacheClient* cursor, uint32_t number,
                                                         const uint8_t*& bytes) {
    bytes = nullptr;
    // The cheap answers first: most reads that are no part of a walk forward find no window at all.
    // A cache with room places what the walk reads, which then stays cached for the walks that come
    // back (a table the cache holds whole is read once); a full one would only let go of other buffers
    // for it.
    if (!window_.HoldsAny() || number == 0 || stagedCount_ != 0 || !keptAside_.Empty() ||
        buffers_.size() < capacity_) {
        return TWindowTake::kNotHeld;
    }
    const uint32_t diskSize = GetDiskBufferSize();
    const int64_t start = GetHeaderSize() + static_cast<int64_t>(number - 1) * diskSize;
    if (!window_.Holds(start, diskSize, content_) || number > GetBufferCount()) return TWindowTake::kNotHeld;
    // The window holds the file's bytes; a cached buffer marked modified before the window was read
    // holds newer ones (unmodified cached buffers hold the file's bytes too). A walk runs ahead of what
    // the cache holds: mostly the number lies past the highest one listed, and nothing is searched.
    if (!KnownClean() && !buffers_.empty() && number <= buffers_.back().number) {
        const size_t at = hints_[number % kHintCount];
        const size_t index = at < buffers_.size() && buffers_[at].number == number ? at : LowerBound(number);
        if (index < buffers_.size() && buffers_[index].number == number) {
            const TBuffer* cached = buffers_[index].buffer;
            if (cached == nullptr || cached->modified_) return TWindowTake::kNotHeld;
        }
    }
    if (cursor != nullptr && !table_.StrictChangeDetection() && cursor->CheckTableChanged()) {
        return TWindowTake::kChanged;
    }
    // The check drops the cache, and with it the window, when it finds a change; found none, it left
    // both as they were.
    if (!window_.Holds(start, diskSize, content_)) return TWindowTake::kNotHeld;
    window_.NoteTaken(start, diskSize);
    bytes = window_.At(start);
    return TWindowTake::kTaken;
}

TBuffer* TBufferedFile::ListAppended(uint32_t number, int32_t indexNumber) {
    // A buffer of this number can still be cached from before the header's count went back (the
    // header read again while an appended buffer waited to be written): it holds no part of the file,
    // and the new buffer takes its place rather than joining it under one number. Mostly past every
    // listed number: the place is the end, found without a search.
    size_t insertIndex =
        buffers_.empty() || buffers_.back().number < number ? buffers_.size() : LowerBound(number);
    if (insertIndex < buffers_.size() && buffers_[insertIndex].number == number) ForgetBuffer(insertIndex);
    TBuffer* appended = AddBuffer(number, indexNumber, insertIndex, TFor::Append);
    buffers_.insert(buffers_.begin() + static_cast<ptrdiff_t>(insertIndex), TListed{number, appended});
    hints_[number % kHintCount] = insertIndex;
    return appended;
}

void TBufferedFile::FreeDetached(TBuffer* buffer) {
    if (buffer->PinCount() == 0) {
        std::erase_if(detached_, [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
    }
}

TBuffer* TBufferedFile::AddBuffer(uint32_t number, int32_t indexNumber, size_t& insertIndex, TFor use) {
    if (buffers_.size() + pending_.size() >= capacity_)
        return ReuseBuffer(number, indexNumber, insertIndex, use);
    return NewBuffer(number, indexNumber, use);
}

TBuffer* TBufferedFile::NewBuffer(uint32_t number, int32_t indexNumber, TFor use) {
    std::unique_ptr<TBuffer> created;
    if (spare_.empty()) {
        created = CreateBuffer();
    } else {
        created = std::move(spare_.back());
        spare_.pop_back();
    }
    TBuffer* buffer = created.get();
    if (use == TFor::Read) {
        buffer->PrepareRead(indexNumber);
    } else {
        buffer->Clear(indexNumber);
    }
    buffer->number_ = number;
    buffer->diskImageKnown_ = false;
    buffer->ownedIndex_ = owned_.size();
    owned_.push_back(std::move(created));
    LinkAtHead(buffer);
    return buffer;
}

TBuffer* TBufferedFile::FindFreeBuffer() {
    TBuffer* passedFirst = nullptr;
    TBuffer* victim = mruTail_;
    while (victim != nullptr && (victim->modified_ || victim->pinCount_ > 0)) {
        passedFirst = victim;
        victim = victim->mruPrior_;
    }
    // The run of buffers passed moves, in its order, to the recent end of the
    // list, so that the next search does not pass it again. Inside a
    // transaction no modified buffer can leave the cache before the commit,
    // and the cache grows to hold them all; an exclusive table keeps its
    // changed buffers until its flush, so that reads between two flushes
    // meet them at the least recent end. Without the move every search
    // walked past every one of them.
    if (passedFirst != nullptr && victim != nullptr) {
        TBuffer* const passedLast = mruTail_;
        victim->mruNext_ = nullptr;
        mruTail_ = victim;
        passedFirst->mruPrior_ = nullptr;
        passedLast->mruNext_ = mruHead_;
        mruHead_->mruPrior_ = passedLast;
        mruHead_ = passedFirst;
    }
    return victim;
}

TBuffer* TBufferedFile::ReuseBuffer(uint32_t number, int32_t indexNumber, size_t& insertIndex, TFor use) {
    TBuffer* victim = FindFreeBuffer();
    if (victim == nullptr && !table_.KeepsChangesCached() && WriteDirtyBuffers(true))
        victim = FindFreeBuffer();
    if (victim == nullptr) {
        // Every buffer is modified or pinned: a large cache grows by half of
        // itself, so that the searches that find nothing stay a small share
        // of the buffers added (a transaction grows the cache to hold its
        // every change).
        capacity_ += std::max<size_t>(GetCapacityIncrement(), buffers_.size() / 2);
        return NewBuffer(number, indexNumber, use);
    }
    if (use == TFor::Append && !placing_) return EvictForAppend(victim, number, indexNumber, insertIndex);
    size_t index = victimHint_ + 1;
    if (index >= buffers_.size() || buffers_[index].buffer != victim) {
        index = victimHint_ - 1;
        if (index >= buffers_.size() || buffers_[index].buffer != victim) index = LowerBound(victim->number_);
    }
    if (index < buffers_.size() && buffers_[index].buffer == victim) {
        victimHint_ = index;
        if (placing_) {
            // A read is placing its buffers: the entry is left empty, and
            // the read closes every such gap in one pass when it ends.
            buffers_[index].buffer = nullptr;
            gaps_.push_back(index);
        } else {
            buffers_.erase(buffers_.begin() + static_cast<ptrdiff_t>(index));
            if (index < insertIndex) --insertIndex;
        }
        // Kept aside whole, a new buffer taking its place in the cache.
        if (KeepAside(victim)) return NewBuffer(number, indexNumber, use);
    } else {
        // A buffer the read in progress placed, not yet listed.
        const auto placed = std::find(pending_.begin(), pending_.end(), victim);
        if (placed == pending_.end()) RaiseCorruptError();
        pending_.erase(placed);
    }
    MoveToHead(victim);
    if (use == TFor::Read) {
        victim->PrepareRead(indexNumber);
    } else {
        victim->Clear(indexNumber);
    }
    victim->number_ = number;
    victim->diskImageKnown_ = false;
    return victim;
}

TBuffer* TBufferedFile::EvictForAppend(TBuffer* victim, uint32_t number, int32_t indexNumber,
                                       size_t& insertIndex) {
    // The least recently used buffer lies mostly far below the appended one (a table filled at its end
    // drops its oldest records first), and taking its entry out of the sorted list moved every entry
    // after it, once per appended buffer. Up to an eighth of the list goes at once instead, the least
    // recently used free buffers, in one pass over the list: the appends that follow take their
    // buffer objects back until the cache is full again. A modified or pinned buffer never goes.
    const size_t batch = std::max<size_t>(buffers_.size() / 8, 1);
    std::vector<TBuffer*> victims{victim};
    victims.reserve(batch);
    size_t passed = 0;
    for (TBuffer* b = victim->mruPrior_; b != nullptr && victims.size() < batch && passed < 2 * batch;
         b = b->mruPrior_, ++passed) {
        if (!b->modified_ && b->pinCount_ == 0) victims.push_back(b);
    }
    // The victims of a table filled at its end are its oldest records, one after the other in both
    // orders: each place is looked for next to the one before, and together they mostly make one block
    // of the list, which goes with one move of the entries after it.
    std::vector<size_t> places;
    places.reserve(victims.size());
    size_t lowest = buffers_.size();
    size_t highest = 0;
    for (TBuffer* b : victims) {
        const size_t index =
            places.empty() ? LowerBound(b->number_) : LowerBoundNear(b->number_, places.back());
        if (index >= buffers_.size() || buffers_[index].buffer != b) RaiseCorruptError();
        places.push_back(index);
        lowest = std::min(lowest, index);
        highest = std::max(highest, index);
    }
    // The new buffer's place moves down by the entries taken out before it.
    const size_t before = static_cast<size_t>(std::count_if(
        places.begin(), places.end(), [insertIndex](size_t index) { return index < insertIndex; }));
    insertIndex -= before;
    const auto first = buffers_.begin() + static_cast<ptrdiff_t>(lowest);
    if (highest - lowest + 1 == places.size()) {
        // The places are distinct: as many as the block's entries, they are all of them.
        buffers_.erase(first, buffers_.begin() + static_cast<ptrdiff_t>(highest) + 1);
    } else {
        for (size_t index : places) buffers_[index].buffer = nullptr;
        buffers_.erase(
            std::remove_if(first, buffers_.end(), [](const TListed& e) { return e.buffer == nullptr; }),
            buffers_.end());
    }
    // They wait for the next appends rather than going aside (KeepAside): the appended buffer is marked
    // modified next, which moves the content version and makes whatever was kept aside worthless.
    spare_.reserve(spare_.size() + victims.size());
    for (TBuffer* b : victims) spare_.push_back(TakeOwned(b));
    return NewBuffer(number, indexNumber, TFor::Append);
}

TBuffer* TBufferedFile::ReadBuffers(uint32_t first, uint32_t count, int direction, int32_t indexNumber) {
    ++readCalls_;
    const uint32_t diskSize = GetDiskBufferSize();
    const uint64_t rangeSize = static_cast<uint64_t>(count) * diskSize;
    const bool forward = direction == 0 || direction == 1;
    const uint32_t rangeFirst = forward ? first : first - count + 1;
    const int64_t start = BufferOffset(rangeFirst);

    TReadRange range(readRangeStart_, readRangeSize_, start, rangeSize);
    // A run read ahead that starts where the one before it ended is part of a walk in file order: its
    // read takes in more than the run, into the window, and the runs that follow are placed from those
    // bytes without a system call (ReadWindowHolds).
    const bool walk = forward && count > 1 && window_.ContinuesWalk(start, rangeSize);
    // A run read ahead backward that ends where the one before it began walks downward (the free
    // chain of records deleted in ascending order): its read takes in what lies below the run too,
    // into the downward window. That window holds the file's bytes, not the cache's: the records a
    // walk of the free chain takes are marked modified as it goes, which leaves the file as it was,
    // so it is kept under the file's own bytes clock and cut by each write through the file.
    const bool down = !forward && count > 1;
    const bool walkDown = down && downWindow_.ContinuesWalkDown(start, rangeSize);
    std::vector<uint8_t> largeStage;
    const uint8_t* stage = nullptr;
    int32_t got = static_cast<int32_t>(rangeSize);
    const bool allowShort = (Exclusive() || table_.KeepsChangesCached()) && table_.Written();
    const uint64_t wanted =
        walk ? window_.ReadBytes(start, rangeSize, BufferOffset(GetBufferCount() + 1), diskSize) : rangeSize;
    const int64_t runEnd = start + static_cast<int64_t>(rangeSize);
    const uint64_t wantedDown =
        walkDown ? downWindow_.ReadBytesDown(runEnd, rangeSize, BufferOffset(1), diskSize) : rangeSize;
    const bool fromDown = down && (downWindow_.Holds(start, rangeSize, fileBytes_) ||
                                   (wantedDown > rangeSize && ReadDownWindow(runEnd, wantedDown)));
    if (fromDown) {
        stage = downWindow_.At(start);
    } else if (walk && window_.Holds(start, rangeSize, content_)) {
        stage = window_.At(start);
    } else if (wanted > rangeSize) {
        uint8_t* into = window_.Open(wanted);
        got = ReadAt(start, into, static_cast<int32_t>(wanted), true);
        ++osReads_;
        bytesRead_ += static_cast<uint64_t>(got);
        if (static_cast<uint64_t>(got) >= rangeSize) {
            window_.Fill(start, static_cast<uint64_t>(got), wanted, content_);
            got = static_cast<int32_t>(rangeSize);
        } else {
            // The file ends inside the run: read as a run alone is, with its own rule for a short read.
            got = ReadAt(start, into, static_cast<int32_t>(rangeSize), allowShort);
            ++osReads_;
            bytesRead_ += static_cast<uint64_t>(got);
        }
        stage = into;
    } else {
        if (!walk) window_.EndWalk();
        if (down && !walkDown) downWindow_.EndWalk();
        // The read fills what it places, so the stage is never cleared; one of the usual sizes is kept
        // from read to read.
        uint8_t* into = nullptr;
        if (rangeSize <= kKeptStageBytes) {
            if (readStage_.size() < rangeSize) readStage_.resize(rangeSize);
            into = readStage_.data();
        } else {
            largeStage.resize(rangeSize);
            into = largeStage.data();
        }
        if (count != 1 || !ReadThroughBlocks(start, into, diskSize)) {
            got = ReadAt(start, into, static_cast<int32_t>(rangeSize), allowShort);
            ++osReads_;
            bytesRead_ += static_cast<uint64_t>(got);
        }
        stage = into;
    }

    const uint32_t whole = static_cast<uint32_t>(got) / diskSize;
    if (TBuffer* placed = PlaceRun(stage, rangeFirst, whole, first, forward, indexNumber)) return placed;
    // The sorted list changes once, when placing ends, however it ends: the
    // entries of reused buffers go and the new buffers come in one pass
    // each, where changing it buffer by buffer moved the entries after each
    // one every time. The room is made first, so the change cannot fail.
    const size_t needed = buffers_.size() + whole;
    if (buffers_.capacity() < needed) buffers_.reserve(std::max(needed, buffers_.capacity() * 2));
    pending_.reserve(whole);
    gaps_.reserve(whole);
    placing_ = true;
    struct TListOnExit {
        TBufferedFile& file;
        ~TListOnExit() { file.ListPending(); }
    } listOnExit{*this};
    const bool keepImages = KeepsDiskImages();
    size_t near = 0;  // the sorted place of the number placed before
    const auto place = [&](uint32_t number) {
        const uint8_t* raw = stage + static_cast<size_t>(number - rangeFirst) * diskSize;
        size_t index = LowerBoundNear(number, near);
        near = index;
        if (index < buffers_.size() && buffers_[index].number == number &&
            buffers_[index].buffer != nullptr) {
            TBuffer* cached = buffers_[index].buffer;
            if (cached->pinCount_ == 0 && !cached->modified_) cached->ReadFromDisk(raw);
            if (keepImages) CopyDiskImage(*cached, raw, diskSize);
            return;
        }
        TBuffer* added = AddBuffer(number, indexNumber, index, TFor::Read);
        try {
            added->ReadFromDisk(raw);
            if (keepImages) CopyDiskImage(*added, raw, diskSize);
        } catch (...) {
            // A buffer whose image could not be taken must not stay behind
            // under its number.
            DropUnlisted(added);
            throw;
        }
        pending_.push_back(added);
    };
    if (forward) {
        // The wanted buffer goes last, so placing the others cannot push it out.
        for (uint32_t j = whole; j > 0; --j) place(rangeFirst + j - 1);
    } else {
        for (uint32_t j = 0; j < whole; ++j) place(rangeFirst + j);
    }
    ListPending();
    const size_t index = LowerBound(first);
    if (index >= buffers_.size() || buffers_[index].number != first) return nullptr;
    // The next requests of the number (a page read for a walk along it) find it without a search.
    hints_[first % kHintCount] = index;
    return buffers_[index].buffer;
}

bool TBufferedFile::ReadDownWindow(int64_t end, uint64_t bytes) {
    const int64_t from = end - static_cast<int64_t>(bytes);
    uint8_t* into = downWindow_.Open(bytes);
    const int32_t got = ReadAt(from, into, static_cast<int32_t>(bytes), true);
    ++osReads_;
    bytesRead_ += static_cast<uint64_t>(got);
    if (static_cast<uint64_t>(got) != bytes) return false;
    downWindow_.Fill(from, bytes, bytes, fileBytes_);
    return true;
}

TBuffer* TBufferedFile::PlaceRun(const uint8_t* stage, uint32_t rangeFirst, uint32_t whole, uint32_t first,
                                 bool forward, int32_t indexNumber) {
    // A scan's read-ahead and a walk of the free chain read runs of records none of which is cached,
    // into a full cache whose least recently used buffers are the ones the previous run brought in,
    // all read since and free. Placed one by one, each buffer searched its place and its victim's
    // place in the sorted list, left a gap there and waited to be sorted into the list with the
    // others; here the victims' entries go and the run's come in as one block of the list. Any
    // other read (cached numbers in the range, a victim changed or pinned, buffers kept aside, too
    // few old buffers to reuse) is placed one by one, as the rules for those cases are there.
    if (whole < 2 || first - rangeFirst >= whole || GetKeptAsideLimit() != 0) return nullptr;
    const size_t size = buffers_.size();
    const size_t at = LowerBound(rangeFirst);
    if (at < size && buffers_[at].number - rangeFirst < whole) return nullptr;
    // Placed one by one, the first buffers of the run are new as long as the cache has room (the
    // entries of reused buffers count until the placing ends), the others reuse the least recently
    // used free buffer each: here the buffers at the least recent end, which must all be free.
    const size_t fresh = capacity_ > size ? std::min<size_t>(capacity_ - size, whole) : 0;
    const size_t reused = whole - fresh;
    runVictims_.clear();
    runPlaces_.clear();
    for (TBuffer* b = mruTail_; runVictims_.size() < reused; b = b->mruPrior_) {
        if (b == nullptr || b->modified_ || b->pinCount_ > 0) return nullptr;
        // Victims taken from the least recent end lie mostly next to each other in the list.
        size_t index = victimHint_ + 1;
        if (index >= size || buffers_[index].buffer != b) {
            index = victimHint_ - 1;
            if (index >= size || buffers_[index].buffer != b) index = LowerBound(b->number_);
        }
        if (index >= size || buffers_[index].buffer != b) return nullptr;
        victimHint_ = index;
        runVictims_.push_back(b);
        runPlaces_.push_back(index);
    }

    // Room first, so that changing the list cannot fail.
    if (buffers_.capacity() < size - reused + whole)
        buffers_.reserve(std::max(size - reused + whole, size * 2));
    if (reused != 0) {
        // The entries below the lowest victim's stay where they are: only the rest of the list is
        // passed over, and a block of victims next to each other goes with one move.
        const auto [lowest, highest] = std::minmax_element(runPlaces_.begin(), runPlaces_.end());
        const auto first = buffers_.begin() + static_cast<ptrdiff_t>(*lowest);
        if (*highest - *lowest + 1 == runPlaces_.size()) {
            buffers_.erase(first, buffers_.begin() + static_cast<ptrdiff_t>(*highest) + 1);
        } else {
            for (const size_t index : runPlaces_) buffers_[index].buffer = nullptr;
            buffers_.erase(
                std::remove_if(first, buffers_.end(), [](const TListed& e) { return e.buffer == nullptr; }),
                buffers_.end());
        }
    }
    // The run's entries, in number order, each empty until its buffer is placed.
    const size_t insertAt = LowerBound(rangeFirst);
    const auto runBegin = buffers_.begin() + static_cast<ptrdiff_t>(insertAt);
    buffers_.insert(runBegin, whole, TListed{});
    for (uint32_t j = 0; j < whole; ++j) buffers_[insertAt + j].number = rangeFirst + j;

    // A buffer whose image could not be taken must not stay behind under its number, nor the entries
    // of the buffers not placed; the victims not reached go too (they were free: nothing is lost).
    size_t placed = 0;
    TBuffer* placing = nullptr;
    struct TUndoOnFailure {
        TBufferedFile& file;
        const size_t& placed;
        TBuffer*& placing;
        size_t fresh;
        ~TUndoOnFailure() {
            if (placed == file.runVictims_.size() + fresh) return;
            if (placing != nullptr) file.DropUnlisted(placing);
            for (size_t v = placed > fresh ? placed - fresh : 0; v < file.runVictims_.size(); ++v) {
                if (file.runVictims_[v] != placing) file.DropUnlisted(file.runVictims_[v]);
            }
            std::erase_if(file.buffers_, [](const TListed& e) { return e.buffer == nullptr; });
        }
    } undo{*this, placed, placing, fresh};

    const bool keepImages = KeepsDiskImages();
    const uint32_t diskSize = GetDiskBufferSize();
    for (uint32_t j = 0; j < whole; ++j) {
        // The wanted buffer goes last (forward, the run is placed downward from its end), as the
        // recent-use order of buffers placed one by one has it.
        const uint32_t offset = forward ? whole - 1 - j : j;
        const uint32_t number = rangeFirst + offset;
        TBuffer* buffer = nullptr;
        if (j < fresh) {
            buffer = NewBuffer(number, indexNumber, TFor::Read);
            placing = buffer;
        } else {
            buffer = runVictims_[j - fresh];
            placing = buffer;
            MoveToHead(buffer);
            buffer->PrepareRead(indexNumber);
            buffer->number_ = number;
            buffer->diskImageKnown_ = false;
        }
        const uint8_t* raw = stage + static_cast<size_t>(offset) * diskSize;
        buffer->ReadFromDisk(raw);
        if (keepImages) CopyDiskImage(*buffer, raw, diskSize);
        buffers_[insertAt + offset].buffer = buffer;
        // Lookups of the run's numbers find their places without a search.
        hints_[number % kHintCount] = insertAt + offset;
        placing = nullptr;
        ++placed;
    }
    return buffers_[insertAt + (first - rangeFirst)].buffer;
}

bool TBufferedFile::ReadThroughBlocks(int64_t start, uint8_t* out, uint32_t size) {
    const size_t fileBytes = GetBlockCacheBytes();
    if (!TKeptBlocks::Covers(fileBytes, size)) return false;
    switch (blocks_.Serve(start, out, size, content_)) {
        case TKeptBlocks::TServed::kServed:
            return true;
        case TKeptBlocks::TServed::kShort:
            return false;
        case TKeptBlocks::TServed::kMissing:
            break;
    }
    // The blocks holding the bytes come in one read, whichever was missing.
    const TKeptBlocks::TSpan span = TKeptBlocks::SpanOf(start, size);
    const int32_t got =
        ReadAt(span.offset, blocks_.Stage(span.bytes), static_cast<int32_t>(span.bytes), true);
    ++osReads_;
    bytesRead_ += static_cast<uint64_t>(got);
    return blocks_.Keep(start, out, size, got, fileBytes, content_);
}

void TBufferedFile::WriteBytes(const void* buffer, int32_t count) {
    if (!blocks_.Empty()) blocks_.Drop();
    window_.Forget();
    if (downWindow_.HoldsAny()) {
        platform::TSectionGuard guard(FileSection());
        downWindow_.NoteWrite(Seek(kSeekFromCurrent, 0), static_cast<uint64_t>(std::max(count, 0)));
    }
    TEngineFile::WriteBytes(buffer, count);
}

void TBufferedFile::WriteGatherAt(int64_t offset, std::span<const platform::TWritePiece> pieces) {
    if (!blocks_.Empty()) blocks_.Drop();
    window_.Forget();
    if (downWindow_.HoldsAny()) {
        uint64_t bytes = 0;
        for (const platform::TWritePiece& piece : pieces) bytes += static_cast<uint64_t>(piece.size);
        downWindow_.NoteWrite(offset, std::max<uint64_t>(bytes, 1));
    }
    TEngineFile::WriteGatherAt(offset, pieces);
}

void TBufferedFile::ListPending() noexcept {
    placing_ = false;
    if (pending_.size() == 1 && gaps_.size() == 1) {
        // One buffer read in place of one reused (a read of one buffer into
        // a full cache): the entries between the two places move by one.
        TBuffer* buffer = pending_.front();
        const TListed entry{buffer->number_, buffer};
        const size_t gap = gaps_.front();
        const size_t at = LowerBound(entry.number);  // the gap keeps its number, so the order holds
        const auto begin = buffers_.begin();
        if (gap < at) {
            std::copy(begin + static_cast<ptrdiff_t>(gap + 1), begin + static_cast<ptrdiff_t>(at),
                      begin + static_cast<ptrdiff_t>(gap));
            buffers_[at - 1] = entry;
        } else {
            std::copy_backward(begin + static_cast<ptrdiff_t>(at), begin + static_cast<ptrdiff_t>(gap),
                               begin + static_cast<ptrdiff_t>(gap + 1));
            buffers_[at] = entry;
        }
        pending_.clear();
        gaps_.clear();
        return;
    }
    if (!gaps_.empty()) {
        // Each run of entries between two gaps moves down once.
        std::sort(gaps_.begin(), gaps_.end());
        size_t write = gaps_.front();
        for (size_t i = 0; i < gaps_.size(); ++i) {
            const size_t from = gaps_[i] + 1;
            const size_t to = i + 1 < gaps_.size() ? gaps_[i + 1] : buffers_.size();
            std::copy(buffers_.begin() + static_cast<ptrdiff_t>(from),
                      buffers_.begin() + static_cast<ptrdiff_t>(to),
                      buffers_.begin() + static_cast<ptrdiff_t>(write));
            write += to - from;
        }
        buffers_.erase(buffers_.begin() + static_cast<ptrdiff_t>(write), buffers_.end());
        gaps_.clear();
    }
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end(),
              [](const TBuffer* a, const TBuffer* b) { return a->number_ < b->number_; });
    // Cached buffers of the read's range lie between its new ones: the list
    // opens a gap after the range, and the two sorted sequences are merged
    // into it from the back.
    const size_t low = LowerBound(pending_.front()->number_);
    const size_t high = LowerBound(pending_.back()->number_);
    const size_t added = pending_.size();
    buffers_.insert(buffers_.begin() + static_cast<ptrdiff_t>(high), added, TListed{});
    size_t write = high + added;
    size_t listed = high;
    for (size_t next = added; next > 0;) {
        if (listed > low && buffers_[listed - 1].number > pending_[next - 1]->number_) {
            buffers_[--write] = buffers_[--listed];
        } else {
            TBuffer* buffer = pending_[--next];
            buffers_[--write] = TListed{buffer->number_, buffer};
        }
    }
    pending_.clear();
}

void TBufferedFile::NoteDiskImage(TBuffer& buffer, const uint8_t* raw) const {
    if (KeepsDiskImages()) CopyDiskImage(buffer, raw, GetDiskBufferSize());
}

void TBufferedFile::CopyDiskImage(TBuffer& buffer, const uint8_t* raw, uint32_t diskSize) {
    // The image of a buffer read or written before has the size already: its bytes are overwritten.
    if (buffer.diskImage_.size() == diskSize) {
        std::memcpy(buffer.diskImage_.data(), raw, diskSize);
    } else {
        buffer.diskImage_.assign(raw, raw + diskSize);
    }
    buffer.diskImageKnown_ = true;
}

// ---- Buffers kept aside ---------------------------------------------------

bool TBufferedFile::KeepAside(TBuffer* victim) {
    const size_t limit = GetKeptAsideLimit();
    if (limit == 0 || victim->modified_ || victim->pinCount_ > 0) return false;
    if (!keptAside_.MakeRoom(*victim, limit, content_, spare_)) return false;
    keptAside_.Keep(TakeOwned(victim));
    return true;
}

TBuffer* TBufferedFile::TakeBack(uint32_t number, int32_t indexNumber) {
    std::unique_ptr<TBuffer> kept = keptAside_.Take(number, content_);
    if (kept == nullptr) return nullptr;
    // The cache makes room as for a read (letting another buffer go, perhaps aside), and the kept
    // buffer takes the place made for it.
    size_t insertIndex = LowerBound(number);
    // The buffer made for it only holds the place: it goes unread.
    TBuffer* place = AddBuffer(number, indexNumber, insertIndex, TFor::Read);
    TBuffer* back = kept.get();
    const size_t slot = place->ownedIndex_;
    Unlink(place);
    back->ownedIndex_ = slot;
    std::unique_ptr<TBuffer> unused = std::move(owned_[slot]);
    owned_[slot] = std::move(kept);
    if (spare_.empty()) spare_.push_back(std::move(unused));
    LinkAtHead(back);
    buffers_.insert(buffers_.begin() + static_cast<ptrdiff_t>(insertIndex), TListed{number, back});
    return back;
}

// ---- Writing back ---------------------------------------------------------

bool TBufferedFile::WrittenByFlush(const TBuffer& buffer) const {
    if (!buffer.modified_ || buffer.pinCount_ > 0) return false;
    // Outside a read's placing (every flush but a make-room pass during a read) the place is not looked at.
    if (readRangeSize_ == 0) return true;
    const int64_t offset = BufferOffset(buffer.number_);
    return offset + GetDiskBufferSize() <= readRangeStart_ ||
           offset >= readRangeStart_ + static_cast<int64_t>(readRangeSize_);
}

bool TBufferedFile::WriteDirtyBuffers(bool makeRoom) {
    WriteStagedAppends();
    if (KnownClean()) return false;
    // A flush outside a read's placing leaves no buffer modified when it returns: it writes every one
    // or raises.
    const bool leavesClean = !makeRoom && readRangeSize_ == 0;
    const bool placing = readRangeSize_ != 0;
    // One pass gathers what to write; a flush that meets a modified pinned buffer raises in it, before
    // anything is written.
    std::vector<TBuffer*> dirty;
    for (const TListed& e : buffers_) {
        TBuffer* buffer = e.buffer;
        if (buffer == nullptr || !buffer->modified_) continue;
        if (buffer->pinCount_ > 0) {
            if (!makeRoom) RaiseCorruptError();
            continue;
        }
        if (!placing || WrittenByFlush(*buffer)) dirty.push_back(buffer);
    }
    if (dirty.empty()) {
        if (leavesClean) cleanAt_ = TakeContentVersion();
        return false;
    }
    WriteGathered(dirty, leavesClean);
    return true;
}

void TBufferedFile::GatherFlushSet(TFlushSet& set, bool settle) {
    // The header the flush writes counts the staged appends: the write-back writes them first.
    set.StagedOffset = stagedCount_ != 0 ? BufferOffset(stagedFirst_) : 0;
    set.StagedBytes = int64_t{stagedCount_} * GetDiskBufferSize();
    set.Buffers.clear();
    set.PinnedModified = false;
    set.KnownClean = KnownClean();
    if (set.KnownClean) return;
    const uint32_t diskSize = GetDiskBufferSize();
    const bool placing = readRangeSize_ != 0;
    settle = settle && KeepsDiskImages();
    std::vector<uint8_t> image;
    for (const TListed& e : buffers_) {
        TBuffer* buffer = e.buffer;
        if (buffer == nullptr || !buffer->modified_) continue;
        if (buffer->pinCount_ > 0) {
            set.PinnedModified = true;
            continue;
        }
        if (placing && !WrittenByFlush(*buffer)) continue;
        if (settle && buffer->diskImageKnown_ && buffer->diskImage_.size() == diskSize) {
            if (image.empty()) image.resize(diskSize);
            if (buffer->ImageMatches(buffer->diskImage_.data(), image.data())) {
                buffer->modified_ = false;
                continue;
            }
        }
        set.Buffers.push_back(buffer);
    }
}

bool TBufferedFile::WriteDirtyBuffers(const TFlushSet& set) {
    const bool staged = stagedCount_ != 0;
    WriteStagedAppends();
    if (set.KnownClean) return staged;
    if (set.PinnedModified) RaiseCorruptError();
    const bool leavesClean = readRangeSize_ == 0;
    if (set.Buffers.empty()) {
        if (leavesClean) cleanAt_ = TakeContentVersion();
        return staged;
    }
    WriteGathered(set.Buffers, leavesClean);
    return true;
}

void TBufferedFile::WriteGathered(const std::vector<TBuffer*>& dirty, bool leavesClean) {
    // A flush writes no buffer a holder still uses: the holder may be changing it, and the bytes
    // written would be neither the old image nor the new one. The gathering passes left pinned
    // buffers out (or raised); a flush set must not be kept across a GetBuffer.
    assert(std::none_of(dirty.begin(), dirty.end(), [](const TBuffer* b) { return b->pinCount_ > 0; }));
    const uint32_t diskSize = GetDiskBufferSize();
    const size_t maxRun = std::max<size_t>(1, kMaxRunBytes / diskSize);
    const bool cleared = !BuffersFillDiskImage();
    // A file that keeps its buffers' disk images makes each buffer's image in that copy and writes a
    // run's images as they lie, in one system call: the image is made once and copied nowhere.
    if (KeepsDiskImages() && maxRun <= platform::kMaxWritePieces) {
        WriteRunsInPlace(dirty, maxRun, cleared);
        if (leavesClean) cleanAt_ = TakeContentVersion();
        return;
    }
    // Otherwise one stage for every run; it is cleared before each run unless the buffers write every
    // byte of their images.
    const std::unique_ptr<uint8_t[]> stageBytes(new uint8_t[std::min(dirty.size(), maxRun) * diskSize]);
    for (size_t runStart = 0; runStart < dirty.size();) {
        size_t runEnd = runStart + 1;
        while (runEnd < dirty.size() && runEnd - runStart < maxRun &&
               dirty[runEnd]->number_ == dirty[runEnd - 1]->number_ + 1) {
            ++runEnd;
        }
        const size_t runLength = runEnd - runStart;
        const std::span<uint8_t> stage(stageBytes.get(), runLength * diskSize);
        if (cleared) std::memset(stage.data(), 0, stage.size());
        try {
            for (size_t k = 0; k < runLength; ++k)
                dirty[runStart + k]->WriteToDisk(stage.data() + k * diskSize);
            WriteAt(BufferOffset(dirty[runStart]->number_), stage.data(), static_cast<int32_t>(stage.size()));
        } catch (...) {
            // The buffers' images never reached the file (the image of one of
            // them could not even be made): they stay modified, so a later
            // write-back writes them. What the file holds there is no longer
            // known: a write that failed may have written part of the run.
            for (size_t k = runStart; k < runEnd; ++k) {
                dirty[k]->SetModified(true);
                dirty[k]->diskImageKnown_ = false;
            }
            throw;
        }
        for (size_t k = 0; k < runLength; ++k)
            NoteDiskImage(*dirty[runStart + k], stage.data() + k * diskSize);
        table_.MarkWritten();
        ++osWrites_;
        runStart = runEnd;
    }
    if (leavesClean) cleanAt_ = TakeContentVersion();
}

void TBufferedFile::WriteRunsInPlace(const std::vector<TBuffer*>& dirty, size_t maxRun, bool cleared) {
    const uint32_t diskSize = GetDiskBufferSize();
    std::vector<platform::TWritePiece> pieces;
    pieces.reserve(std::min(dirty.size(), maxRun));
    for (size_t runStart = 0; runStart < dirty.size();) {
        size_t runEnd = runStart + 1;
        while (runEnd < dirty.size() && runEnd - runStart < maxRun &&
               dirty[runEnd]->number_ == dirty[runEnd - 1]->number_ + 1) {
            ++runEnd;
        }
        pieces.clear();
        try {
            for (size_t k = runStart; k < runEnd; ++k) {
                TBuffer& buffer = *dirty[k];
                // The copy holds the bytes about to be written, no longer those the file holds, until
                // the write has put them there. The journal took the old ones before the flush began.
                buffer.diskImageKnown_ = false;
                if (buffer.diskImage_.size() != diskSize) buffer.diskImage_.resize(diskSize);
                if (cleared) std::memset(buffer.diskImage_.data(), 0, diskSize);
                buffer.WriteToDisk(buffer.diskImage_.data());
                pieces.push_back({buffer.diskImage_.data(), static_cast<int32_t>(diskSize)});
            }
            WriteGatherAt(BufferOffset(dirty[runStart]->number_), pieces);
        } catch (...) {
            // As in WriteDirtyBuffers: the run stays modified, and what the file holds there is not known.
            for (size_t k = runStart; k < runEnd; ++k) {
                dirty[k]->SetModified(true);
                dirty[k]->diskImageKnown_ = false;
            }
            throw;
        }
        for (size_t k = runStart; k < runEnd; ++k) dirty[k]->diskImageKnown_ = true;
        table_.MarkWritten();
        ++osWrites_;
        runStart = runEnd;
    }
}

// ---- Appends written past the cache -------------------------------------

uint8_t* TBufferedFile::StageAppend(uint32_t& number) {
    const uint32_t diskSize = GetDiskBufferSize();
    const size_t maxRun = std::max<size_t>(1, kMaxRunBytes / diskSize);
    if (stagedCount_ == maxRun) SettleStagedAppends();
    CheckGrowth();
    number = GetBufferCount() + 1;
    // As for an append through the cache: a buffer of the number cached from before the header's
    // count went back holds no part of the file.
    if (!buffers_.empty() && buffers_.back().number >= number) {
        const size_t at = LowerBound(number);
        if (at < buffers_.size() && buffers_[at].number == number) ForgetBuffer(at);
    }
    if (appendStage_ == nullptr) {
        appendStage_.reset(static_cast<uint8_t*>(TCacheMemory::Process().Allocate(kAppendStageBytes)));
    }
    if (stagedCount_ == 0) stagedFirst_ = number;
    uint8_t* image = appendStage_.get() + size_t{stagedCount_} * diskSize;
    ++stagedCount_;
    IncBufferCount();
    // The file's content changes as when an appended buffer is marked modified: what was kept of it
    // under the version before (buffers aside, blocks, a read window) no longer holds.
    NoteContentChange();
    return image;
}

void TBufferedFile::SettleStagedAppends() {
    if (stagedCount_ == 0) return;
    // A transaction writes nothing to the file before its commit, when it holds the write lock: a
    // reader that met the journal such a write starts while nobody holds that lock would take it for
    // the journal of a writer that died, and wait for the lock to put it back. Inside one the staged
    // buffers join the cache as appended ones, modified, and go out with the commit's flush.
    if (table_.KeepsChangesCached()) {
        CacheStage();
    } else {
        WriteStage();
    }
}

void TBufferedFile::CacheStage() {
    const uint32_t diskSize = GetDiskBufferSize();
    uint32_t cachedCount = 0;
    // Should a buffer not be had, the images not cached stay staged, moved to the stage's front.
    platform::TOnExit keepRest([&] {
        if (cachedCount == 0) return;
        stagedCount_ -= cachedCount;
        stagedFirst_ += cachedCount;
        if (stagedCount_ != 0) {
            std::memmove(appendStage_.get(), appendStage_.get() + size_t{cachedCount} * diskSize,
                         size_t{stagedCount_} * diskSize);
        }
    });
    for (; cachedCount < stagedCount_; ++cachedCount) {
        TBuffer* cached = ListAppended(stagedFirst_ + cachedCount, 0);
        cached->ReadFromDisk(appendStage_.get() + size_t{cachedCount} * diskSize);
        cached->SetModified(true);
    }
}

void TBufferedFile::WriteStage() {
    const uint32_t diskSize = GetDiskBufferSize();
    const platform::TWritePiece piece{appendStage_.get(),
                                      static_cast<int32_t>(size_t{stagedCount_} * diskSize)};
    WriteGatherAt(BufferOffset(stagedFirst_), std::span<const platform::TWritePiece>(&piece, 1));
    stagedCount_ = 0;
    table_.MarkWritten();
    ++osWrites_;
}

bool TBufferedFile::MatchesFile(TBuffer& buffer) {
    std::vector<uint8_t> image(GetDiskBufferSize());
    return MatchesFile(buffer, image);
}

bool TBufferedFile::MatchesFile(TBuffer& buffer, std::vector<uint8_t>& image) {
    const uint32_t diskSize = GetDiskBufferSize();
    if (!KeepsDiskImages() || !buffer.diskImageKnown_ || buffer.diskImage_.size() != diskSize) return false;
    return buffer.ImageMatches(buffer.diskImage_.data(), image.data());
}

// ---- Clearing and trimming ------------------------------------------------

void TBufferedFile::FreeBuffer(size_t index) {
    TBuffer* buffer = buffers_[index].buffer;
    buffers_.erase(buffers_.begin() + static_cast<ptrdiff_t>(index));
    DropUnlisted(buffer);
}

void TBufferedFile::ForgetBuffer(size_t index) {
    TBuffer* buffer = buffers_[index].buffer;
    if (buffer->pinCount_ == 0) {
        FreeBuffer(index);
        return;
    }
    // Its holder still uses it: it leaves the cache now and is freed when
    // released, as ClearBuffers does with pinned buffers.
    buffers_.erase(buffers_.begin() + static_cast<ptrdiff_t>(index));
    detached_.push_back(TakeOwned(buffer));
}

void TBufferedFile::DropUnlisted(TBuffer* buffer) { TakeOwned(buffer); }

std::unique_ptr<TBuffer> TBufferedFile::TakeOwned(TBuffer* buffer) {
    Unlink(buffer);
    // The last owned buffer takes the slot, so that owned_ stays dense.
    const size_t slot = buffer->ownedIndex_;
    std::unique_ptr<TBuffer> owned = std::move(owned_[slot]);
    if (slot + 1 != owned_.size()) {
        owned_[slot] = std::move(owned_.back());
        owned_[slot]->ownedIndex_ = slot;
    }
    owned_.pop_back();
    return owned;
}

void TBufferedFile::ClearBuffers() {
    NoteContentChange();
    fileBytes_.NoteChange();
    stagedCount_ = 0;
    appendStage_.reset();
    keptAside_.Drop();
    blocks_.Drop();
    window_.Release();
    downWindow_.Release();
    spare_.clear();
    for (auto& b : owned_) {
        b->mruNext_ = b->mruPrior_ = nullptr;
        if (b->pinCount_ > 0) detached_.push_back(std::move(b));
    }
    owned_.clear();
    buffers_.clear();
    mruHead_ = mruTail_ = nullptr;
    // The pinned buffers set aside above are no longer listed: no listed buffer is modified.
    cleanAt_ = TakeContentVersion();
}

void TBufferedFile::TrimBuffers() {
    spare_.clear();
    const size_t maxCount = std::max<size_t>(GetMaxBufferCount(), 1);
    if (buffers_.size() > maxCount) {
        const size_t excess = buffers_.size() - maxCount;
        // The least recently used free buffers go, all of them in one pass
        // over the sorted list: taking them out one by one moved the rest of
        // the list each time, which after a large transaction's commit cost
        // time in the square of the buffers it had cached.
        std::vector<TBuffer*> victims;
        const auto collect = [this, excess, &victims] {
            victims.clear();
            for (TBuffer* b = mruTail_; b != nullptr && victims.size() < excess; b = b->mruPrior_) {
                if (!b->modified_ && b->pinCount_ == 0) victims.push_back(b);
            }
        };
        collect();
        if (victims.size() < excess && !table_.KeepsChangesCached() && WriteDirtyBuffers(true)) collect();
        std::vector<size_t> places;
        places.reserve(victims.size());
        for (TBuffer* victim : victims) {
            const size_t index = LowerBound(victim->number_);
            if (index >= buffers_.size() || buffers_[index].buffer != victim) RaiseCorruptError();
            places.push_back(index);
        }
        for (size_t index : places) buffers_[index].buffer = nullptr;
        std::erase_if(buffers_, [](const TListed& e) { return e.buffer == nullptr; });
        for (TBuffer* victim : victims) DropUnlisted(victim);
    }
    capacity_ = std::max(buffers_.size(), maxCount);
}

int64_t TBufferedFile::CutPartialTrailingUnit(int64_t headerSize, int64_t unitSize) {
    const int64_t size = GetSize();
    const int64_t remainder = (size - headerSize) % unitSize;
    {
        platform::TSectionGuard guard(FileSection());
        Seek(kSeekFromBeginning, size - remainder);
        WriteBytes(nullptr, 0);
    }
    if (table_.ForceBufferFlush()) Flush();
    table_.MarkWritten();
    return GetSize();
}

void TBufferedFile::EmptyFile() {
    NoteContentChange();
    fileBytes_.NoteChange();
    stagedCount_ = 0;
    {
        platform::TSectionGuard guard(FileSection());
        Seek(kSeekFromBeginning, GetHeaderSize());
        WriteBytes(nullptr, 0);
    }
    if (table_.ForceBufferFlush()) Flush();
    table_.MarkWritten();
}

}  // namespace korvel
