// The rollback journal of a table: what a writer's changes replaced in the
// record, index and BLOB files, kept until the files hold a whole consistent
// state again.
//
// A table's files are written in many separate writes (the buffers of three
// files, their headers and descriptors), so a writer that dies part-way
// (killed, crashed, or its disk failing) would leave records without their
// index keys, half-split index pages or a header that counts what was never
// written. The journal closes that gap. Before any byte of a watched file is
// overwritten or cut away, its old contents go to the journal; once a flush
// has written everything, the journal is deleted. A journal that exists
// while nobody holds the table's write lock is therefore the trace of a
// writer that stopped part-way: whoever finds it takes the write lock, puts
// the old bytes back, cuts each file to its old size and deletes the
// journal, which leaves the table as of the writer's last complete flush.
//
// The journal lives beside the record file, under the record file's name as
// it is on disk with the extension ".jnl". It is empty while the files hold
// a whole state, and every process that writes the table keeps it open
// (shared) while the table is open: a commit only cuts it to nothing.
// Format (little-endian):
//
//   offset 0   8 bytes  "KORVELJ1"
//   offset 8   u32      0 (reserved)
//   then entries, each:
//     u32  CRC-32 of the rest of the entry
//     u8   file: 0 record file, 1 index file, 2 BLOB file
//     u8   kind: 1 the file's size before the writer touched it (no bytes),
//               2 old bytes at the offset
//     u16  0
//     i64  the size (kind 1) or the offset (kind 2)
//     u32  byte count n (0 for kind 1)
//     n bytes
//
// Each entry is written before the write it protects (a flush writes the
// entries of all its regions in one go first), so an entry cut short or
// damaged (its CRC differs) guards a write that never happened: reading
// stops there. Entries are put back last first, then each file is cut to its
// first recorded size. Only bytes inside a file's first size are saved, and
// each once: what lies past it disappears with the cut.
//
// Against a killed process the order of the writes is enough, since the
// system keeps what a process wrote. When the session forces its writes
// through to the disk, the journal is forced to the disk before the file
// writes it protects, and the files before the journal is cut.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/files/engine_file.h"

namespace korvel {

inline constexpr std::string_view kJournalExtension = ".jnl";

class TTableJournal final : public IWriteJournal {
public:
    static constexpr uint8_t kFileCount = 3;

    explicit TTableJournal(TDataEngine& engine) : engine_(engine) {}
    ~TTableJournal() override;
    TTableJournal(const TTableJournal&) = delete;
    TTableJournal& operator=(const TTableJournal&) = delete;

    // The journal's name; empty switches journaling off (tables in memory
    // and temporary tables, which do not outlive their process).
    void SetPath(std::string path);
    const std::string& Path() const { return path_; }
    bool Enabled() const { return !path_.empty(); }
    // Whether a journal with entries is on disk now (one system call; it
    // may have been left by another process).
    bool Exists() const;
    // Whether this object is journaling: writes since the last commit.
    bool Active() const { return active_; }
    // Each journal write is forced to the disk before the file write it
    // protects.
    void SetSyncWrites(bool value) { syncWrites_ = value; }

    // Saves what [offset, offset + count) of the file holds before it is
    // written (count 0: everything from the offset on, before a cut),
    // starting a journal when none is open. Nothing while restoring.
    void BeforeWrite(TEngineFile& file, uint8_t kind, int64_t offset, int32_t count) override;
    // The same for a region a flush is about to write, gathering the entry
    // (WriteEntries writes those of the whole flush in one go). Stored, when
    // given, holds the count bytes the file holds at the offset: they are
    // saved without reading the file.
    void Protect(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                 const uint8_t* stored = nullptr);
    // The same with the count bytes the file holds at the offset given in pieces of pieceSize bytes
    // laid one after the other (the disk images of neighbouring buffers): they go straight into the
    // entries, with no copy of the whole run first.
    void Protect(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                 std::span<const uint8_t* const> pieces, uint32_t pieceSize);
    // Writes the gathered entries; with toDisk forces the journal to the disk.
    void WriteEntries(bool toDisk);
    // Deletes the journal file (the table's files were replaced or deleted).
    void Delete();
    // Renames the journal file, when there is one, to the journal of a table renamed to the record file
    // name given, so that a journal still to be put back stays with the files it belongs to. Returns
    // whether a file was renamed.
    bool MoveTo(std::string_view dataFileName);
    // The files hold a complete state again (and were forced to the disk
    // when the session asks for that): the journal is cut to nothing.
    void Commit();
    // With keep, the next commit leaves each file's size after it known, and the journal begun after
    // it takes that as the file's first size instead of asking the file (one system call a file).
    // Only for a caller that keeps every other writer out of the files from that commit until the
    // next one (a transaction's byte): a write elsewhere would leave the size untrue. Without keep,
    // and whenever the journal is put back, abandoned, moved or deleted, the sizes are forgotten.
    void KeepSizes(bool keep);
    // Puts the old bytes of the journal file (this object's own or one
    // another process left) back into the files, indexed by file number,
    // cuts them to their old sizes, forces them to the disk and cuts the
    // journal. The caller holds the table exclusively (its write lock).
    // Returns whether there was a journal to put back.
    bool Rollback(const std::array<TEngineFile*, kFileCount>& files);
    // The table closes with its handles kept (TEngineFile::KeepHandle): the journal, cut to nothing,
    // keeps its handle too, which its next use takes again when the name still leads to the same file.
    // False, the journal closed, when the handle cannot be kept.
    bool KeepHandle();
    // Stops journaling and closes the journal file, leaving what it holds
    // (after a failure that may have left the files half-written, or when
    // the table closes).
    void Abandon();

private:
    // Opens the journal file (creating it when missing), shared with the
    // other processes that write the table.
    void OpenFile();
    // Starts journaling: the file's header, nothing saved yet.
    void Begin();
    // Appends to out the count bytes the file holds from a file offset on, from what a caller gave.
    using TStoredCopy = std::function<void(std::vector<uint8_t>& out, int64_t at, uint32_t count)>;
    void ProtectRegion(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                       const TStoredCopy* stored);
    void Append(uint8_t kind, uint8_t type, int64_t value, const uint8_t* bytes, uint32_t count);
    // An entry of count bytes at the end of the gathered ones, whose bytes fill appends to the
    // gathered ones (it may raise: the entry then goes again).
    void AppendFilled(uint8_t kind, int64_t offset, uint32_t count,
                      const std::function<void(std::vector<uint8_t>&)>& fill);
    // Fills in the header of the entry whose count bytes follow it from at on in the gathered ones.
    void SealEntry(size_t at, uint8_t kind, uint8_t type, int64_t value, uint32_t count);
    // Writes the entries gathered so far in one go.
    void WritePending();
    void SaveRegion(TEngineFile& file, uint8_t kind, int64_t start, int64_t end, const TStoredCopy* stored);
    void Cut();

    TDataEngine& engine_;
    std::string path_;
    std::unique_ptr<TEngineFile> file_;
    bool active_ = false;
    int64_t end_ = 0;
    std::vector<uint8_t> pending_;
    bool syncWrites_ = false;
    bool unsynced_ = false;
    bool restoring_ = false;
    // Per file: the size when first touched (-1: not yet), and the saved
    // regions of it as start -> end, merged.
    std::array<int64_t, kFileCount> originalSize_{-1, -1, -1};
    std::array<std::map<int64_t, int64_t>, kFileCount> saved_;
    // Per file: the size the writes journaled since it was first touched left it at (-1: not touched);
    // and the size the last commit left it at, while KeepSizes holds (-1: to be asked of the file).
    std::array<int64_t, kFileCount> currentSize_{-1, -1, -1};
    std::array<int64_t, kFileCount> keptSize_{-1, -1, -1};
    bool keepSizes_ = false;
};

}  // namespace korvel
