#include "engine/storage/database/table_journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/crypto/crc32.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"
#include "platform/file/os_file.h"

namespace korvel {

namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'E', 'L', 'J', '1'};
constexpr int64_t kJournalHeaderSize = 12;
constexpr uint32_t kEntryHeaderSize = 20;
constexpr uint8_t kEntrySize = 1;
constexpr uint8_t kEntryBytes = 2;
// Old bytes are saved and put back in pieces of at most this size.
constexpr int64_t kPieceSize = 1 << 20;

uint32_t EntryCrc(const uint8_t* header, const uint8_t* bytes, uint32_t count) {
    const uint32_t crc = Crc32(0, header + 4, kEntryHeaderSize - 4);
    return count > 0 ? Crc32(crc, bytes, count) : crc;
}

}  // namespace

TTableJournal::~TTableJournal() {
    // Entries still there guard writes that never completed: they stay for
    // the next user of the table to put back.
    if (file_ != nullptr) file_->CloseFile();
}

void TTableJournal::SetPath(std::string path) {
    path_ = std::move(path);
    KeepSizes(false);
}

void TTableJournal::KeepSizes(bool keep) {
    keepSizes_ = keep;
    if (!keep) keptSize_.fill(-1);
}

bool TTableJournal::Exists() const { return Enabled() && platform::FileSizeExactOS(path_) > 0; }

void TTableJournal::OpenFile() {
    if (file_ != nullptr) {
        // A handle kept while the table was closed serves again when the name still leads to its file.
        if (!file_->HandleKept() || file_->ReopenKeptHandle()) return;
        file_.reset();
    }
    auto file = std::make_unique<TEngineFile>(engine_);
    file->SetFileName(path_);
    // Made with the table's first change; then held open, shared, by every
    // process that writes the table (the write lock orders their use).
    if (!file->Exists() && file->CreateNewFile()) file->CloseFile();
    file->OpenFile();
    file_ = std::move(file);
}

void TTableJournal::Begin() {
    OpenFile();
    uint8_t header[kJournalHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    pending_.assign(header, header + sizeof header);
    end_ = 0;
    active_ = true;
    unsynced_ = true;
    originalSize_.fill(-1);
    currentSize_.fill(-1);
    for (auto& regions : saved_) regions.clear();
}

void TTableJournal::Append(uint8_t kind, uint8_t type, int64_t value, const uint8_t* bytes, uint32_t count) {
    const size_t at = pending_.size();
    pending_.resize(at + kEntryHeaderSize);
    if (count > 0) pending_.insert(pending_.end(), bytes, bytes + count);
    SealEntry(at, kind, type, value, count);
}

void TTableJournal::SealEntry(size_t at, uint8_t kind, uint8_t type, int64_t value, uint32_t count) {
    uint8_t* entry = pending_.data() + at;
    entry[4] = kind;
    entry[5] = type;
    PutI64(entry + 8, value);
    PutU32(entry + 16, count);
    PutU32(entry, EntryCrc(entry, entry + kEntryHeaderSize, count));
    // Big saves (a file cut short) go out as they come.
    if (pending_.size() >= static_cast<size_t>(kPieceSize)) WritePending();
}

void TTableJournal::AppendFilled(uint8_t kind, int64_t offset, uint32_t count,
                                 const std::function<void(std::vector<uint8_t>&)>& fill) {
    const size_t at = pending_.size();
    pending_.resize(at + kEntryHeaderSize);
    {
        platform::TOnExit drop([this, at] { pending_.resize(at); });
        // Appended, not cleared first and copied over: clearing them was a share of a flush's cost.
        fill(pending_);
        drop.Dismiss();
    }
    SealEntry(at, kind, kEntryBytes, offset, count);
}

void TTableJournal::WritePending() {
    if (pending_.empty()) return;
    file_->WriteAt(end_, pending_.data(), static_cast<int32_t>(pending_.size()));
    end_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    unsynced_ = true;
}

void TTableJournal::SaveRegion(TEngineFile& file, uint8_t kind, int64_t start, int64_t end,
                               const TStoredCopy* stored) {
    for (int64_t at = start; at < end;) {
        const uint32_t piece = static_cast<uint32_t>(std::min(kPieceSize, end - at));
        // The old bytes go straight into the entry, copied from what the caller gave or read there.
        AppendFilled(kind, at, piece, [&](std::vector<uint8_t>& out) {
            if (stored != nullptr) {
                (*stored)(out, at, piece);
                return;
            }
            const size_t end = out.size();
            out.resize(end + piece);
            file.ReadAt(at, out.data() + end, static_cast<int32_t>(piece));
        });
        at += piece;
    }
}

void TTableJournal::Protect(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                            const uint8_t* stored) {
    if (stored == nullptr) {
        ProtectRegion(file, kind, offset, count, nullptr);
        return;
    }
    const TStoredCopy copy = [stored, offset](std::vector<uint8_t>& out, int64_t at, uint32_t n) {
        const uint8_t* from = stored + (at - offset);
        out.insert(out.end(), from, from + n);
    };
    ProtectRegion(file, kind, offset, count, &copy);
}

void TTableJournal::Protect(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                            std::span<const uint8_t* const> pieces, uint32_t pieceSize) {
    const TStoredCopy copy = [pieces, pieceSize, offset](std::vector<uint8_t>& out, int64_t at, uint32_t n) {
        for (int64_t from = at - offset; n > 0;) {
            const size_t piece = static_cast<size_t>(from / pieceSize);
            const uint32_t within = static_cast<uint32_t>(from % pieceSize);
            const uint32_t take = std::min(n, pieceSize - within);
            const uint8_t* bytes = pieces[piece] + within;
            out.insert(out.end(), bytes, bytes + take);
            from += take;
            n -= take;
        }
    };
    ProtectRegion(file, kind, offset, count, &copy);
}

void TTableJournal::ProtectRegion(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count,
                                  const TStoredCopy* stored) {
    if (!Enabled() || restoring_ || kind >= kFileCount) return;
    if (!active_) Begin();
    if (originalSize_[kind] < 0) {
        originalSize_[kind] = keptSize_[kind] >= 0 ? keptSize_[kind] : file.GetSize();
        currentSize_[kind] = originalSize_[kind];
        Append(kind, kEntrySize, originalSize_[kind], nullptr, 0);
    }
    // Only what the file held when the journal began matters: bytes past
    // that go with the cut, bytes already saved hold older contents.
    const int64_t limit = originalSize_[kind];
    int64_t start = std::max<int64_t>(offset, 0);
    const int64_t end = count == 0 ? limit : std::min(limit, offset + count);
    if (start >= end) return;
    std::map<int64_t, int64_t>& regions = saved_[kind];
    // The saved regions are disjoint and not adjacent; walk those that touch
    // [start, end) and save the gaps between them.
    auto it = regions.upper_bound(start);
    if (it != regions.begin() && std::prev(it)->second >= start) --it;
    int64_t newStart = start;
    int64_t newEnd = end;
    while (it != regions.end() && it->first <= end) {
        if (it->first > start) SaveRegion(file, kind, start, it->first, stored);
        start = std::max(start, it->second);
        newStart = std::min(newStart, it->first);
        newEnd = std::max(newEnd, it->second);
        it = regions.erase(it);
    }
    if (start < end) SaveRegion(file, kind, start, end, stored);
    regions[newStart] = newEnd;
}

void TTableJournal::BeforeWrite(TEngineFile& file, uint8_t kind, int64_t offset, int32_t count) {
    if (!Enabled() || restoring_) return;
    Protect(file, kind, offset, count);
    // Every write of a watched file passes here first: the size it leaves is known without asking
    // (a write of no bytes cuts the file there).
    if (kind < kFileCount && currentSize_[kind] >= 0)
        currentSize_[kind] = count == 0 ? offset : std::max(currentSize_[kind], offset + int64_t{count});
    WriteEntries(syncWrites_);
}

void TTableJournal::WriteEntries(bool toDisk) {
    if (!active_) return;
    WritePending();
    if (!toDisk || !unsynced_) return;
    file_->Flush();
    unsynced_ = false;
}

void TTableJournal::Delete() {
    Abandon();
    KeepSizes(false);
    if (!Enabled() || platform::FileSizeExactOS(path_) < 0) return;
    TEngineFile file(engine_);
    file.SetFileName(path_);
    file.DeleteFile();
}

bool TTableJournal::MoveTo(std::string_view dataFileName) {
    Abandon();
    KeepSizes(false);
    if (!Enabled() || platform::FileSizeExactOS(path_) < 0) return false;
    const std::string target = ChangeOrAppendExtension(
        platform::ResolveEngineFileName(std::string(dataFileName)), engine_.Settings().TableDataExtension,
        kJournalExtension);
    TEngineFile file(engine_);
    file.SetFileName(path_);
    file.RenameFile(target);
    return true;
}

void TTableJournal::Cut() {
    platform::TSectionGuard guard(file_->FileSection());
    file_->Seek(kSeekFromBeginning, 0);
    file_->WriteBytes(nullptr, 0);
}

void TTableJournal::Commit() {
    if (!active_) return;
    active_ = false;
    pending_.clear();
    // A file the journal did not see written kept its size (and whether it is known).
    if (keepSizes_) {
        for (uint8_t kind = 0; kind < kFileCount; ++kind) {
            if (currentSize_[kind] >= 0) keptSize_[kind] = currentSize_[kind];
        }
    } else {
        keptSize_.fill(-1);
    }
    Cut();
    if (syncWrites_) file_->Flush();
}

bool TTableJournal::KeepHandle() {
    KeepSizes(false);
    active_ = false;
    pending_.clear();
    if (file_ == nullptr || file_->KeepHandle()) return true;
    Abandon();
    return false;
}

void TTableJournal::Abandon() {
    KeepSizes(false);
    active_ = false;
    pending_.clear();
    if (file_ == nullptr) return;
    file_->CloseFile();
    file_.reset();
}

bool TTableJournal::Rollback(const std::array<TEngineFile*, kFileCount>& files) {
    KeepSizes(false);
    active_ = false;
    pending_.clear();
    if (!Exists()) return false;
    OpenFile();
    restoring_ = true;
    platform::TOnExit restored([this] { restoring_ = false; });
    struct TEntry {
        uint8_t Kind;
        int64_t Offset;
        int64_t Position;  // of the bytes in the journal
        uint32_t Count;
    };
    std::vector<TEntry> entries;
    std::array<int64_t, kFileCount> sizes{-1, -1, -1};
    TEngineFile& journal = *file_;
    const int64_t length = journal.GetSize();
    uint8_t magic[kJournalHeaderSize] = {};
    const bool valid = length >= kJournalHeaderSize &&
                       journal.ReadAt(0, magic, sizeof magic) == sizeof magic &&
                       std::memcmp(magic, kMagic, sizeof kMagic) == 0;
    // Entries are read up to the first one cut short or damaged: it and all
    // after it guard writes that never happened.
    std::vector<uint8_t> bytes;
    for (int64_t at = kJournalHeaderSize; valid && at + kEntryHeaderSize <= length;) {
        uint8_t header[kEntryHeaderSize];
        journal.ReadAt(at, header, kEntryHeaderSize);
        const uint8_t kind = header[4];
        const uint8_t type = header[5];
        const int64_t value = GetI64(header + 8);
        const uint32_t count = GetU32(header + 16);
        if (kind >= kFileCount || (type != kEntrySize && type != kEntryBytes) || value < 0 ||
            count > kPieceSize || (type == kEntrySize && count != 0) ||
            at + kEntryHeaderSize + count > length) {
            break;
        }
        bytes.resize(count);
        if (count > 0) journal.ReadAt(at + kEntryHeaderSize, bytes.data(), static_cast<int32_t>(count));
        if (EntryCrc(header, bytes.data(), count) != GetU32(header)) break;
        if (type == kEntrySize) {
            if (sizes[kind] < 0) sizes[kind] = value;
        } else if (files[kind] != nullptr && files[kind]->IsOpen()) {
            entries.push_back({kind, value, at + kEntryHeaderSize, count});
        }
        at += kEntryHeaderSize + count;
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        bytes.resize(entry->Count);
        journal.ReadAt(entry->Position, bytes.data(), static_cast<int32_t>(entry->Count));
        files[entry->Kind]->WriteAt(entry->Offset, bytes.data(), static_cast<int32_t>(entry->Count));
    }
    for (uint8_t kind = 0; kind < kFileCount; ++kind) {
        TEngineFile* file = files[kind];
        if (file == nullptr || !file->IsOpen() || sizes[kind] < 0) continue;
        if (file->GetSize() > sizes[kind]) {
            platform::TSectionGuard guard(file->FileSection());
            file->Seek(kSeekFromBeginning, sizes[kind]);
            file->WriteBytes(nullptr, 0);
        }
        file->Flush();
    }
    Cut();
    journal.Flush();
    return true;
}

}  // namespace korvel
