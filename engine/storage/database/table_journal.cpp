#include "engine/storage/database/table_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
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
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, header + 4, kEntryHeaderSize - 4);
    if (count > 0) crc = crc32(crc, bytes, count);
    return static_cast<uint32_t>(crc);
}

}  // namespace

TTableJournal::~TTableJournal() {
    // A journal still open here guards writes that never completed: it stays
    // for the next user of the table to put back.
    if (file_ != nullptr) file_->CloseFile();
}

void TTableJournal::SetPath(std::string path) { path_ = std::move(path); }

bool TTableJournal::Exists() const { return Enabled() && platform::FileExistsExactOS(path_); }

void TTableJournal::Open() {
    auto file = std::make_unique<TEngineFile>(engine_);
    file->SetFileName(path_);
    file->CreateFile();
    uint8_t header[kJournalHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    file->WriteAt(0, header, sizeof header);
    file_ = std::move(file);
    end_ = kJournalHeaderSize;
    unsynced_ = true;
    originalSize_.fill(-1);
    for (auto& regions : saved_) regions.clear();
}

void TTableJournal::Append(uint8_t kind, uint8_t type, int64_t value, const uint8_t* bytes, uint32_t count) {
    std::vector<uint8_t> entry(kEntryHeaderSize + count);
    entry[4] = kind;
    entry[5] = type;
    PutI64(entry.data() + 8, value);
    PutU32(entry.data() + 16, count);
    if (count > 0) std::memcpy(entry.data() + kEntryHeaderSize, bytes, count);
    PutU32(entry.data(), EntryCrc(entry.data(), entry.data() + kEntryHeaderSize, count));
    file_->WriteAt(end_, entry.data(), static_cast<int32_t>(entry.size()));
    end_ += static_cast<int64_t>(entry.size());
    unsynced_ = true;
}

void TTableJournal::SaveRegion(TEngineFile& file, uint8_t kind, int64_t start, int64_t end) {
    std::vector<uint8_t> bytes;
    for (int64_t at = start; at < end;) {
        const int64_t piece = std::min(kPieceSize, end - at);
        bytes.resize(static_cast<size_t>(piece));
        file.ReadAt(at, bytes.data(), static_cast<int32_t>(piece));
        Append(kind, kEntryBytes, at, bytes.data(), static_cast<uint32_t>(piece));
        at += piece;
    }
}

void TTableJournal::Protect(TEngineFile& file, uint8_t kind, int64_t offset, int64_t count) {
    if (!Enabled() || restoring_ || kind >= kFileCount) return;
    if (file_ == nullptr) Open();
    if (originalSize_[kind] < 0) {
        originalSize_[kind] = file.GetSize();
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
        if (it->first > start) SaveRegion(file, kind, start, it->first);
        start = std::max(start, it->second);
        newStart = std::min(newStart, it->first);
        newEnd = std::max(newEnd, it->second);
        it = regions.erase(it);
    }
    if (start < end) SaveRegion(file, kind, start, end);
    regions[newStart] = newEnd;
}

void TTableJournal::BeforeWrite(TEngineFile& file, uint8_t kind, int64_t offset, int32_t count) {
    if (!Enabled() || restoring_) return;
    Protect(file, kind, offset, count);
    if (syncWrites_) Sync();
}

void TTableJournal::Sync() {
    if (file_ == nullptr || !unsynced_) return;
    file_->Flush();
    unsynced_ = false;
}

void TTableJournal::Commit() {
    if (file_ == nullptr) return;
    file_->CloseFile();
    file_->DeleteFile();
    file_.reset();
}

void TTableJournal::Abandon() {
    if (file_ == nullptr) return;
    file_->CloseFile();
    file_.reset();
}

bool TTableJournal::Rollback(const std::array<TEngineFile*, kFileCount>& files) {
    if (file_ != nullptr) Abandon();
    if (!Exists()) return false;
    restoring_ = true;
    struct TEntry {
        uint8_t Kind;
        int64_t Offset;
        int64_t Position;  // of the bytes in the journal
        uint32_t Count;
    };
    std::vector<TEntry> entries;
    std::array<int64_t, kFileCount> sizes{-1, -1, -1};
    try {
        TEngineFile journal(engine_);
        journal.SetFileName(path_);
        journal.SetExclusive(true);
        journal.OpenFile();
        const int64_t length = journal.GetSize();
        uint8_t magic[kJournalHeaderSize] = {};
        const bool valid = length >= kJournalHeaderSize &&
                           journal.ReadAt(0, magic, sizeof magic) == sizeof magic &&
                           std::memcmp(magic, kMagic, sizeof kMagic) == 0;
        // Entries are read up to the first one cut short or damaged: it and
        // all after it guard writes that never happened.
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
            if (file == nullptr || !file->IsOpen()) continue;
            if (sizes[kind] >= 0 && file->GetSize() > sizes[kind]) {
                platform::TSectionGuard guard(file->FileSection());
                file->Seek(kSeekFromBeginning, sizes[kind]);
                file->WriteBytes(nullptr, 0);
            }
            if (sizes[kind] >= 0) file->Flush();
        }
        journal.CloseFile();
        journal.DeleteFile();
    } catch (...) {
        restoring_ = false;
        throw;
    }
    restoring_ = false;
    return true;
}

}  // namespace korvel
