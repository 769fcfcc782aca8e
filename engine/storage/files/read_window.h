// The bytes a walk in file order read past its run. A scan reads runs ahead, each starting where the
// one before ended; each such read takes in more than its run, twice as far at each read up to
// kReadWindowBytes, into this window, and the runs that follow are placed from those bytes without a
// system call. A walk downward (the free chain of records deleted in ascending order, each run ending
// where the one before began) reads the same way below its run (ContinuesWalkDown, ReadBytesDown).
//
// Contract: the window's bytes were read under one stamp of the file's content clock, and nothing was
// written through the file since (the file forgets the window before any write). Holds answers false
// under any other version, so the bytes are never served after a change. The downward window is
// stamped by the file's clock of its own bytes instead, and a write cuts it (NoteWrite) to the bytes
// below the ones written, which the write left as they were.
//
// Bound: one piece of the cache memory per file, as large as the walk's widest read so far (at most
// kReadWindowBytes), taken at the first walk and given back when the file's cache is cleared. Most
// walks are short (a range of a few records): their windows stay a few KB, and only the files walked
// far hold a large one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/storage/files/cache_memory.h"
#include "engine/storage/files/content_version.h"

namespace korvel {

class TReadWindow {
public:
    static constexpr size_t kReadWindowBytes = TCacheMemory::kLargestPiece;

    // Notes a run read ahead forward, [start, start + size); true when it starts where the last one
    // ended: the walk goes on.
    bool ContinuesWalk(int64_t start, uint64_t size) {
        const bool walk = start == nextRunStart_;
        nextRunStart_ = start + static_cast<int64_t>(size);
        return walk;
    }
    // Notes a run read ahead backward, [start, start + size); true when it ends where the last one
    // began: the walk goes on downward.
    bool ContinuesWalkDown(int64_t start, uint64_t size) {
        const bool walk = start + static_cast<int64_t>(size) == nextRunEnd_;
        nextRunEnd_ = start;
        return walk;
    }
    // The bytes [start, start + size) were taken from the window instead of from a run read ahead: the
    // walk goes on from their end, as it would after such a run.
    void NoteTaken(int64_t start, uint64_t size) { nextRunStart_ = start + static_cast<int64_t>(size); }
    // A read that is no part of a walk: the next walk's reads start small again.
    void EndWalk() { reach_ = 0; }
    // Whether the bytes [start, start + size) lie in the window, read under the clock's present version.
    bool Holds(int64_t start, uint64_t size, const TContentClock& clock) const {
        return bytes_ != 0 && clock.Shows(stamp_) && start >= start_ &&
               static_cast<uint64_t>(start - start_) + size <= bytes_;
    }
    // The window's bytes from start (Holds).
    const uint8_t* At(int64_t start) const { return memory_.get() + (start - start_); }
    // How many bytes from start a walk's read of a run of size bytes takes in, in a file whose buffers
    // of diskSize bytes end at fileEnd: twice the reach of the walk's last read, as the system's own
    // read-ahead grows (a walk that stops after a few runs has read little it did not want), no
    // further than fileEnd, whole buffers only; never less than the run.
    uint64_t ReadBytes(int64_t start, uint64_t size, int64_t fileEnd, uint32_t diskSize) const {
        uint64_t wanted = std::min<uint64_t>(std::max(reach_ * 2, size * 2), kReadWindowBytes);
        if (fileEnd > start) wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(fileEnd - start));
        wanted -= wanted % diskSize;
        return std::max(wanted, size);
    }
    // ReadBytes for a walk downward: how many bytes ending at end (the end of its run of size bytes) a
    // read takes in, in a file whose buffers of diskSize bytes begin at fileStart.
    uint64_t ReadBytesDown(int64_t end, uint64_t size, int64_t fileStart, uint32_t diskSize) const {
        uint64_t wanted = std::min<uint64_t>(std::max(reach_ * 2, size * 2), kReadWindowBytes);
        if (end > fileStart) wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(end - fileStart));
        wanted -= wanted % diskSize;
        return std::max(wanted, size);
    }
    // The memory for a read of bytes (at most kReadWindowBytes) into the window; what the window held
    // is forgotten. The piece grows to the class of the widest read and is kept for the next ones.
    uint8_t* Open(uint64_t bytes) {
        bytes_ = 0;
        if (memory_ == nullptr || memory_.get_deleter().bytes < bytes) {
            memory_.reset();
            memory_ = AllocateCachePiece(static_cast<size_t>(bytes));
        }
        return memory_.get();
    }
    // The got bytes a read put into Open's memory from start are the window, the read having asked for
    // reach bytes.
    void Fill(int64_t start, uint64_t got, uint64_t reach, const TContentClock& clock) {
        stamp_ = clock.Take();
        start_ = start;
        bytes_ = got;
        reach_ = reach;
    }
    // Whether the window holds any bytes, under whatever stamp.
    bool HoldsAny() const { return bytes_ != 0; }
    // Something was written through the file.
    void Forget() { bytes_ = 0; }
    // The bytes [start, start + size) were written through the file (size 0: the file was cut at
    // start): the window keeps the bytes it holds below them, which the write left as they were, and
    // forgets the rest. A walk downward goes on below what its own records' write-back wrote.
    void NoteWrite(int64_t start, uint64_t size) {
        if (bytes_ == 0 || start >= start_ + static_cast<int64_t>(bytes_)) return;
        if (size != 0 && start + static_cast<int64_t>(size) <= start_) return;
        bytes_ = start > start_ ? static_cast<uint64_t>(start - start_) : 0;
    }
    // The cache was cleared: the memory goes back, and the walk ends.
    void Release() {
        memory_.reset();
        bytes_ = 0;
        nextRunStart_ = -1;
        nextRunEnd_ = -1;
    }

private:
    TCachePiece memory_;
    int64_t start_ = 0;
    uint64_t bytes_ = 0;  // 0: none
    TContentVersion stamp_;
    uint64_t reach_ = 0;  // what the walk's last read asked for
    int64_t nextRunStart_ = -1;
    int64_t nextRunEnd_ = -1;  // where a walk downward's next run ends: the start of its last one
};

}  // namespace korvel
