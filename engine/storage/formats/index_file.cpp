/*
 * Keeps the front of a table's index file, a header followed by a block of index descriptors, as
 * byte images in memory and moves them to and from storage. Opening reads and checks the header
 * first, because the number of descriptors to take comes from it; the tree pages behind the block
 * go through the inherited buffers. Setters change only the images and raise one of two modified
 * marks, which WriteHeader and WriteIndexDescriptors test and clear separately. CheckHeader
 * refuses definitions that would misread the pages, while RepairHeader walks the same rules and
 * corrects or removes what breaks them. Both parts pass through the table's cipher when it has a
 * key.
 */
#include "engine/storage/formats/index_file.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/string_routines.h"

namespace korvel {

namespace {

// The largest key the fields of an index may make, before the suffix of a
// non-unique index: 4106 bytes and a third of the page's room for entries,
// so that every page holds at least three keys and a split always leaves
// two non-empty halves.
uint32_t MaxKeyFieldsSize(uint32_t pageSize) {
    // With 4,050 bytes of room for entries the limit is 1,350; the fixed cap takes over once the
    // room passes 12,318 bytes. CheckHeader and RepairHeader both take the limit from here, so a
    // key that repair keeps is one the open check accepts.
    return std::min<uint32_t>(kMaxKeySize, (pageSize - kPageHeaderSize) / 3);
}

// A BLOB field of any subtype other than memo fails here. An ordinary index is stricter and takes
// no BLOB at all, so the two kinds of index need separate tests.
bool IsTextIndexField(const TFieldDescriptor& field) {
    return field.type == kFieldTypeString || (field.type == kFieldTypeBlob && field.subtype == kSubtypeMemo);
}

// Copies what every descriptor-setting operation takes from a definition:
// key length, the four flags, compression, the key fields and their flags.
void CopyKeyDefinition(const TIndexDescriptor& from, TIndexDescriptor& to) {
    // The name, the restructure flag and the reserved tail are left alone, so callers set those
    // themselves. Copying all 128 positions, not just the counted ones, wipes longer field lists
    // that the target held before.
    to.SetKeyLength(from.KeyLength());
    to.SetDescending(from.Descending());
    to.SetCaseInsensitive(from.CaseInsensitive());
    to.SetUnique(from.Unique());
    to.SetNoCounts(from.NoCounts());
    to.SetCompression(from.Compression());
    to.SetKeyFieldCount(from.KeyFieldCount());
    for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
        to.SetFieldNumber(p, from.FieldNumber(p));
        to.SetFieldDescending(p, from.FieldDescending(p));
    }
}

// Removes key field position p: the later positions (number and flag) move
// down one place and position 128 becomes empty.
void RemoveKeyField(TIndexDescriptor& descriptor, uint32_t p) {
    // The key field count is not touched; RepairHeader corrects it afterwards from the number of
    // fields it walked. Removing position 2 from the list 3, 0, 7 gives 3, 7, 0. The bound stops
    // one short because q + 1 must not pass the last position.
    for (uint32_t q = p; q < kMaxIndexKeyFields; ++q) {
        descriptor.SetFieldNumber(q, descriptor.FieldNumber(q + 1));
        descriptor.SetFieldDescending(q, descriptor.FieldDescending(q + 1));
    }
    descriptor.SetFieldNumber(kMaxIndexKeyFields, 0);
    descriptor.SetFieldDescending(kMaxIndexKeyFields, false);
}

// Whether key field position p ends the field list: a 0 whose successor is
// also 0 (or that stands at the last position).
bool EndsKeyFields(const TIndexDescriptor& descriptor, uint32_t p) {
    // In the list 3, 0, 7 position 2 is a gap and not the end, since 7 follows it; in 3, 0, 0 it
    // is the end. The last-position test must come first, because asking for the position after it
    // throws.
    return descriptor.FieldNumber(p) == 0 && (p == kMaxIndexKeyFields || descriptor.FieldNumber(p + 1) == 0);
}

}  // namespace

// ---- TIndexDescriptor -----------------------------------------------------

TIndexDescriptor::TIndexDescriptor(std::span<const uint8_t, kIndexDescriptorSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// IsBuiltInPrimary compares against exactly these values, so a change here needs the same change
// there. The name stays empty, which is how CheckHeader expects the primary index to look. The
// length 5 is also what the key field walks count for the record ID field.
TIndexDescriptor TIndexDescriptor::BuiltInPrimary() {
    TIndexDescriptor d;
    d.SetUnique(true);
    d.SetKeyFieldCount(1);
    d.SetFieldNumber(1, kRecordIdFieldNumber);
    d.SetKeyLength(5);
    return d;
}

// No key fields are set, and CheckHeader accepts the text index in that state as long as its count
// is 0 too. The four values set here are the ones CheckHeader compares and RepairHeader restores.
TIndexDescriptor TIndexDescriptor::TextIndex() {
    TIndexDescriptor d;
    d.SetName(kTextIndexName);
    d.SetKeyLength(kTextIndexKeyLength);
    d.SetCompression(kKeyCompressionFull);
    d.SetNoCounts(true);
    return d;
}

// Reads at most the permitted name length, so an overlong stored name comes back cut. Use FullName
// where the excess itself has to be noticed.
std::string TIndexDescriptor::Name() const { return GetShortString(bytes_.data(), kMaxIndexNameLength); }

// The limit of 255 is the most a length byte can say, so a damaged length shows up in the result's
// size. CheckHeader and RepairHeader rely on that to find names that are too long.
std::string TIndexDescriptor::FullName() const { return GetShortString(bytes_.data(), 255); }

void TIndexDescriptor::SetName(std::string_view name) {
    PutShortString(bytes_.data(), kMaxIndexNameLength, name);
}

void TIndexDescriptor::SetKeyLength(uint16_t length) { PutU16(bytes_.data() + kKeyLengthOffset, length); }

bool TIndexDescriptor::FieldDescending(uint32_t position) const {
    // The bounds test of at() covers the descriptor as a whole and not the range of positions, so
    // callers must pass 1 to kMaxIndexKeyFields.
    return bytes_.at(kFieldDescendingOffset + position) != 0;
}
void TIndexDescriptor::SetFieldDescending(uint32_t position, bool value) {
    bytes_.at(kFieldDescendingOffset + position) = value;
}
int16_t TIndexDescriptor::FieldNumber(uint32_t position) const {
    // Positions count from 1, so the first number lies two bytes past kFieldNumberOffset. A
    // position outside the range would read other parts of the descriptor, hence the exception.
    if (position < 1 || position > kMaxIndexKeyFields) throw std::out_of_range("key field position");
    return GetI16(bytes_.data() + kFieldNumberOffset + 2 * position);
}
void TIndexDescriptor::SetFieldNumber(uint32_t position, int16_t number) {
    if (position < 1 || position > kMaxIndexKeyFields) throw std::out_of_range("key field position");
    PutI16(bytes_.data() + kFieldNumberOffset + 2 * position, number);
}

// True only for an exact match with BuiltInPrimary in name, key length, flags, compression and all
// field positions. SetPrimaryIndex lets such an index be replaced, and DeleteIndexDescriptor
// leaves it as it is.
bool TIndexDescriptor::IsBuiltInPrimary() const {
    if (bytes_[0] != 0 || KeyLength() != 5 || !Unique() || Descending() || CaseInsensitive() ||
        Compression() != 0 || NoCounts() || KeyFieldCount() != 1 || FieldNumber(1) != kRecordIdFieldNumber ||
        FieldDescending(1)) {
        return false;
    }
    // The positions past the first are examined even though the count is already known to be 1, so
    // leftovers there make the descriptor count as a user-defined one.
    for (uint32_t p = 2; p <= kMaxIndexKeyFields; ++p) {
        if (FieldNumber(p) != 0 || FieldDescending(p)) return false;
    }
    return true;
}

// ---- TIndexFile: life -----------------------------------------------------

TIndexFile::TIndexFile(TDataEngine& engine, TTableFileOwner& table, TIndexTableInfo& info)
    : TBufferedFile(engine, table), info_(info) {}

TIndexFile::~TIndexFile() = default;

// Slot 0 is the primary index, the secondary indexes follow from 1, and the text index has the
// last slot. A number outside them is a caller's mistake and not a damaged file, so it raises a
// standard exception instead of an engine error.
void TIndexFile::CheckIndexNumber(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(kIndexDescriptorCount))
        throw std::out_of_range("index number");
}

// Callers depend on this not returning: CheckHeader uses a field pointer directly after the call
// that handles its null case.
void TIndexFile::RaiseHeaderCorrupt() const {
    Engine().RaiseError(kErrHeaderCorrupt, GetDatabaseName(), GetTableName());
}

void TIndexFile::RaiseCorrupt() const {
    Engine().RaiseError(kErrIndexBuffersCorrupt, GetDatabaseName(), GetTableName());
}

void TIndexFile::RaiseCorruptError() { RaiseCorrupt(); }

// Only the low 16 bits count. A stored size of 65,536 therefore reads as 0 and is turned down by
// the minimum tests in OpenFile and CreateFile.
uint32_t TIndexFile::TablePageSize() const { return info_.GetIndexPageSize() & 0xFFFF; }

void TIndexFile::OpenFile() {
    TBufferedFile::OpenFile();
    // Zeroing first means that an open which fails further down leaves a header with no pages and
    // no indexes, not the values of a file opened earlier.
    header_.fill(0);
    ClearIndexDescriptors();
    std::array<uint8_t, kIndexHeaderSize> image;
    ReadHeaderImage(image);
    CheckCommonHeader(Engine(), image.data(), GetDatabaseName(), GetTableName());
    CheckHeaderImage(image);
    // The page size lives in the record file; a value the pages cannot be
    // laid out with makes the table's headers disagree.
    const uint32_t pageSize = TablePageSize();
    if (pageSize < kMinIndexPageSize) RaiseHeaderCorrupt();
    pageSize_ = pageSize;
    // The image is taken over only after the checks have passed, and before the descriptors are
    // read, because ReadIndexDescriptors asks this header how many slots are in use.
    header_ = image;
    // WriteHeader stores the image with its modified byte still set, so a header just read would
    // otherwise look changed and be written again.
    header_[kIndexHeaderModifiedOffset] = 0;
    ReadIndexDescriptors();
    ResetCache();
}

void TIndexFile::CloseFile() {
    storedHeaderKnown_ = false;
    ClearIndexDescriptors();
    TBufferedFile::CloseFile();
}

void TIndexFile::CreateFile() {
    const uint32_t pageSize = TablePageSize();
    // Tested before the base class creates anything, so a page size that is refused leaves no new
    // file behind.
    if (pageSize < kMinIndexPageSize) Engine().RaiseError(kErrIndexLimits, GetDatabaseName(), GetTableName());
    storedHeaderKnown_ = false;
    TBufferedFile::CreateFile();
    pageSize_ = pageSize;
    ClearIndexDescriptors();
    // An empty descriptor block is not treated as a change; the mark is raised once a definition
    // is set. The header is different and is marked below, so the next WriteHeader stores it.
    descriptorsModified_ = false;
    InitCommonHeader(Engine(), header_.data());
    SetHeaderModified();
    ResetCache();
}

void TIndexFile::EmptyFile() {
    TBufferedFile::EmptyFile();
    // The cut took every page; a cached one would stand for a page that is
    // no longer in the file.
    ClearBuffers();
    header_[kHeaderVersionOffset] = kCurrentTableVersion;
    // The change counter carries on from where it was: a file emptied and
    // filled again to the same count must not look unchanged to a process
    // that cached it.
    SetI32At(kHeaderNextBufferOffset, 1);
    SetI32At(kHeaderFreeChainOffset, 0);
    // The definitions stay and only their trees are dropped: a root of 0 means an index without
    // pages. The loop runs over all slots, used or not, and so takes in the text index.
    for (int32_t i = 0; i < static_cast<int32_t>(kIndexDescriptorCount); ++i) {
        SetI32At(kRootPagesOffset + 4 * i, 0);
        SetI32At(kParamsPagesOffset + 4 * i, 0);
    }
    SetHeaderModified();
}

// ---- Header ---------------------------------------------------------------

int32_t TIndexFile::GetI32At(size_t offset) const { return GetI32(header_.data() + offset); }
void TIndexFile::SetI32At(size_t offset, int32_t value) { PutI32(header_.data() + offset, value); }
int32_t TIndexFile::NextPageNumber() const { return GetI32At(kHeaderNextBufferOffset); }

void TIndexFile::ReadHeaderImage(std::array<uint8_t, kIndexHeaderSize>& image) {
    // The mark is down while the read is under way, so a failed read never leaves a half-filled
    // storedHeader_ passing for the file's content.
    storedHeaderKnown_ = false;
    ReadAt(0, image.data(), static_cast<int32_t>(image.size()));
    // Copied before decryption, so storedHeader_ holds the bytes as they stand in the file.
    // WriteHeader keeps to this by storing its encrypted image there.
    storedHeader_ = image;
    storedHeaderKnown_ = true;
    DecryptBuffer(image);
}

// Tests just what later code needs at once: an index count that keeps loops within the slots, and
// a next page number of at least 1, where 1 means no pages. The costlier tests against the table's
// fields are left to CheckHeader.
void TIndexFile::CheckHeaderImage(const std::array<uint8_t, kIndexHeaderSize>& image) const {
    if (image[kIndexCountOffset] > kMaxSecondaryIndexes) RaiseHeaderCorrupt();
    if (GetI32(image.data() + kHeaderNextBufferOffset) < 1) RaiseHeaderCorrupt();
}

void TIndexFile::ReadHeader() {
    std::array<uint8_t, kIndexHeaderSize> image;
    ReadHeaderImage(image);
    CheckHeaderImage(image);
    // Header changes not yet written are overwritten here. The descriptors are not read again, so
    // after another process has changed definitions ReadIndexDescriptors must follow.
    header_ = image;
    header_[kIndexHeaderModifiedOffset] = 0;
}

// Answers whether anything was written. A write moves the change counter, which is how
// HeaderChanged and StoredHeaderChanged in another process notice it; forcing a write moves it
// even when nothing else differs.
bool TIndexFile::WriteHeader(bool force) {
    if (!force && !HeaderModified()) return false;
    PutU32(header_.data(), GetChangeCount() + 1);
    // The image goes out with the modified byte as it stands; the copy keeps
    // the plain image in memory when the table is encrypted.
    std::array<uint8_t, kIndexHeaderSize> image = header_;
    EncryptBuffer(image);
    storedHeaderKnown_ = false;
    WriteAt(0, image.data(), static_cast<int32_t>(image.size()));
    storedHeader_ = image;
    storedHeaderKnown_ = true;
    Table().MarkWritten();
    // Cleared only after the write has gone through, so a write that throws leaves the header
    // marked and a later call tries again.
    header_[kIndexHeaderModifiedOffset] = 0;
    return true;
}

// Moves the counter in memory without writing. WriteHeader adds its own step later, so a counter
// of 10 becomes 11 here and 12 in the file.
void TIndexFile::MarkHeaderChanged() {
    PutU32(header_.data(), GetChangeCount() + 1);
    SetHeaderModified();
    Table().MarkWritten();
}

void TIndexFile::MarkHeaderChangedTimes(uint32_t times) {
    // Without this exit a call with zero would still mark the header and cause a write. Otherwise
    // the result equals that many calls of MarkHeaderChanged; a counter of 4294967295 moved twice
    // ends at 1.
    if (times == 0) return;
    // The counter moves in 32-bit arithmetic, as that many single moves take it.
    PutU32(header_.data(), GetChangeCount() + times);
    SetHeaderModified();
    Table().MarkWritten();
}

bool TIndexFile::HeaderChanged() {
    // The old count has to be saved first, because ReadHeader replaces the header it is taken
    // from. The new header stays in place, so a second call answers false unless the file was
    // written again in between.
    const uint32_t before = GetChangeCount();
    ReadHeader();
    return GetChangeCount() != before;
}

// Compares without adopting the stored header, so the answer stays true until ReadHeader is
// called, and changes waiting in memory survive.
bool TIndexFile::StoredHeaderChanged() {
    std::array<uint8_t, kIndexHeaderSize> image;
    ReadHeaderImage(image);
    return GetU32(image.data() + kHeaderChangeCountOffset) != GetChangeCount();
}

void TIndexFile::CopyHeader(std::span<uint8_t, kIndexHeaderSize> out) const {
    std::copy(header_.begin(), header_.end(), out.begin());
}

// ---- Descriptors ----------------------------------------------------------

void TIndexFile::ReadIndexDescriptors() {
    if (!Encrypted() && InMemory()) {
        // A memory file reads only the used slots and the text index's, the
        // last of the block: a file shorter than the block still fails.
        const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
        // Slots 0 to count come first and the text index is packed right behind them. With 3
        // secondary indexes the buffer has 5 slots: 0 to 3 from the front of the block, and slot 4
        // for the text index.
        std::vector<uint8_t> used(kIndexDescriptorSize * (count + 2));
        ReadAt(kIndexHeaderSize, used.data(), static_cast<int32_t>(kIndexDescriptorSize * (count + 1)));
        ReadAt(kIndexHeaderSize + kTextIndexDescriptorOffset,
               used.data() + kIndexDescriptorSize * (count + 1), static_cast<int32_t>(kIndexDescriptorSize));
        const auto slot = [&](size_t i) {
            return std::span<const uint8_t, kIndexDescriptorSize>(used.data() + kIndexDescriptorSize * i,
                                                                  kIndexDescriptorSize);
        };
        ClearIndexDescriptors();
        for (uint32_t i = 0; i <= count; ++i) descriptors_[i] = TIndexDescriptor(slot(i));
        descriptors_[kTextIndexNumber] = TIndexDescriptor(slot(count + 1));
        descriptorsModified_ = false;
        return;
    }
    // An encrypted block was encrypted as one buffer, so it has to be read and decrypted whole
    // even if few slots are in use.
    std::vector<uint8_t> stage(kIndexDescriptorsSize);
    ReadAt(kIndexHeaderSize, stage.data(), static_cast<int32_t>(stage.size()));
    DecryptBuffer(stage);
    // Done after the read, so a read that throws leaves the descriptors held so far untouched.
    ClearIndexDescriptors();
    // The count was checked when the header was taken, so the slots copied
    // stay within the 31 secondary and primary slots.
    const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
    const auto slot = [&](size_t offset) {
        return std::span<const uint8_t, kIndexDescriptorSize>(stage.data() + offset, kIndexDescriptorSize);
    };
    for (uint32_t i = 0; i <= count; ++i) descriptors_[i] = TIndexDescriptor(slot(kIndexDescriptorSize * i));
    descriptors_[kTextIndexNumber] = TIndexDescriptor(slot(kTextIndexDescriptorOffset));
    descriptorsModified_ = false;
}

bool TIndexFile::WriteIndexDescriptors(bool force) {
    if (!force && !descriptorsModified_) return false;
    // Slots above the index count go out as zeros whatever memory holds there, so a removed index
    // leaves nothing in the file. The count comes from the header, and the two must be written as
    // a pair to agree when read back.
    std::vector<uint8_t> block(kIndexDescriptorsSize, 0);
    const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
    for (uint32_t i = 0; i <= count; ++i) {
        std::copy_n(descriptors_[i].Bytes().begin(), kIndexDescriptorSize,
                    block.begin() + kIndexDescriptorSize * i);
    }
    std::copy_n(descriptors_[kTextIndexNumber].Bytes().begin(), kIndexDescriptorSize,
                block.begin() + kTextIndexDescriptorOffset);
    EncryptBuffer(block);
    WriteAt(kIndexHeaderSize, block.data(), static_cast<int32_t>(block.size()));
    if (Table().ForceBufferFlush()) Flush();
    Table().MarkWritten();
    descriptorsModified_ = false;
    return true;
}

void TIndexFile::WriteNewIndexDescriptors() {
    // Only the memory files of the in-memory database, unencrypted, skip the
    // zero slots: their blocks read as zeros where nothing was written, as
    // the fresh file holds nothing past the header. An encrypted block's
    // zeros go out as other bytes, and a file on disk is written whole so
    // that it holds no gap.
    if (Encrypted() || !InMemory()) {
        WriteIndexDescriptors(true);
        return;
    }
    const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
    std::vector<uint8_t> used(kIndexDescriptorSize * (count + 1));
    for (uint32_t i = 0; i <= count; ++i) {
        std::copy_n(descriptors_[i].Bytes().begin(), kIndexDescriptorSize,
                    used.begin() + kIndexDescriptorSize * i);
    }
    WriteAt(kIndexHeaderSize, used.data(), static_cast<int32_t>(used.size()));
    // The text index's slot, last in the block, makes the file as long as
    // the whole block would.
    WriteAt(kIndexHeaderSize + kTextIndexDescriptorOffset, descriptors_[kTextIndexNumber].Bytes().data(),
            static_cast<int32_t>(kIndexDescriptorSize));
    if (Table().ForceBufferFlush()) Flush();
    Table().MarkWritten();
    descriptorsModified_ = false;
}

void TIndexFile::ClearIndexDescriptors() { descriptors_.fill(TIndexDescriptor()); }

// Looks at the first key field only. A primary index on the record ID followed by further fields
// passes here, though IsBuiltInPrimary rejects it.
bool TIndexFile::HasDefaultPrimaryIndex() const {
    return descriptors_[0].FieldNumber(1) == kRecordIdFieldNumber;
}

// Slot 0 takes part with its empty name, and the text index is not looked at. Names are compared
// without trimming, unlike in AddIndexDescriptor.
bool TIndexFile::IndexNameExists(std::string_view name) const {
    const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
    for (uint32_t i = 0; i <= count; ++i) {
        if (SameNameIgnoringCase(descriptors_[i].Name(), name)) return true;
    }
    return false;
}

// Overwrites a slot in place and leaves the index count alone. The root page is dropped because
// the entries in the old tree were made with the previous key definition.
void TIndexFile::SetIndexDescriptor(int32_t index, const TIndexDescriptor& definition) {
    CheckIndexNumber(index);
    TIndexDescriptor& d = descriptors_[index];
    d.SetName(definition.Name());
    CopyKeyDefinition(definition, d);
    d.SetRestructureFlag(0);
    std::fill(d.Bytes().begin() + TIndexDescriptor::kReservedTailOffset, d.Bytes().end(), uint8_t{0});
    SetI32At(kRootPagesOffset + 4 * index, 0);
    SetHeaderModified();
    descriptorsModified_ = true;
}

// Key length, flags, compression and root page stay, so the existing tree remains in use. It suits
// changes of name or field numbering that leave the stored keys as they are. Nothing in the header
// changes, so only the descriptors are marked.
void TIndexFile::UpdateIndexDescriptor(int32_t index, const TIndexDescriptor& definition) {
    CheckIndexNumber(index);
    TIndexDescriptor& d = descriptors_[index];
    d.SetName(definition.Name());
    for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
        d.SetFieldNumber(p, definition.FieldNumber(p));
        d.SetFieldDescending(p, definition.FieldDescending(p));
    }
    descriptorsModified_ = true;
}

void TIndexFile::CheckNoBlobKeyFields(const TIndexDescriptor& definition, std::string_view indexName) const {
    // The count is a stored byte and may exceed 128, in which case FieldNumber would throw; the
    // cap keeps the loop within the positions.
    const uint32_t count = std::min<uint32_t>(definition.KeyFieldCount(), kMaxIndexKeyFields);
    for (uint32_t p = 1; p <= count; ++p) {
        const int16_t number = definition.FieldNumber(p);
        // Numbers of zero or below do not name table fields and have no type to test. A number
        // without a matching field passes as well; CheckHeader is where that is refused.
        if (number <= 0) continue;
        const TFieldDescriptor* field = info_.FindFieldDescriptor(number);
        if (field != nullptr && field->type == kFieldTypeBlob) {
            Engine().RaiseError(kErrInvalidIndexField, GetDatabaseName(), GetTableName(), field->name,
                                indexName);
        }
    }
}

void TIndexFile::SetPrimaryIndex(const TIndexDescriptor& definition) {
    const TIndexDescriptor& current = descriptors_[0];
    // An empty slot, seen by its zero key length, and the built-in index may both be replaced. A
    // user-defined primary index has to be deleted first.
    if (current.KeyLength() != 0 && !current.IsBuiltInPrimary())
        Engine().RaiseError(kErrPrimaryIndexExists, GetDatabaseName(), GetTableName());
    if (definition.KeyFieldCount() > kMaxIndexKeyFields)
        Engine().RaiseError(kErrIndexLimits, GetDatabaseName(), GetTableName());
    CheckNoBlobKeyFields(definition, "Primary");
    // Building in a fresh descriptor leaves the name empty, as CheckHeader demands of slot 0, and
    // keeps nothing of the index being replaced.
    TIndexDescriptor d;
    CopyKeyDefinition(definition, d);
    d.SetUnique(true);
    descriptors_[0] = d;
    SetI32At(kRootPagesOffset, 0);
    SetI32At(kParamsPagesOffset, 0);
    SetHeaderModified();
    descriptorsModified_ = true;
}

void TIndexFile::AddIndexDescriptor(const TIndexDescriptor& definition) {
    const uint32_t count = GetIndexCount();
    if (count >= kMaxSecondaryIndexes || definition.KeyFieldCount() > kMaxIndexKeyFields)
        Engine().RaiseError(kErrIndexLimits, GetDatabaseName(), GetTableName());
    const std::string name = definition.Name();
    if (name.empty()) Engine().RaiseError(kErrIndexNameMissing, GetDatabaseName(), GetTableName());
    if (!IsIdentStart(static_cast<uint8_t>(name[0])))
        Engine().RaiseError(kErrInvalidIndexName, GetDatabaseName(), GetTableName(), {}, name);
    const std::string trimmed(TrimText(name));
    // Starts at 1 because the primary index has no name to clash with. Trimming both sides makes
    // names that differ only in surrounding blanks or in case count as equal, the same rule
    // CheckHeader applies.
    for (uint32_t j = 1; j <= count; ++j) {
        if (SameNameIgnoringCase(TrimText(descriptors_[j].Name()), trimmed))
            Engine().RaiseError(kErrIndexExists, GetDatabaseName(), GetTableName(), {}, name);
    }
    CheckNoBlobKeyFields(definition, name);
    // All refusals lie above this point, so a rejected definition changes neither header nor
    // descriptors. With 2 secondary indexes the new one takes slot 3 and the count becomes 3.
    const uint32_t slot = count + 1;
    TIndexDescriptor d;
    d.SetName(name);
    CopyKeyDefinition(definition, d);
    descriptors_[slot] = d;
    SetI32At(kRootPagesOffset + 4 * slot, 0);
    SetI32At(kParamsPagesOffset + 4 * slot, 0);
    header_[kIndexCountOffset] = static_cast<uint8_t>(slot);
    SetHeaderModified();
    descriptorsModified_ = true;
}

// Only the header's links and the descriptors change; the pages of the dropped tree are not put on
// the free chain here.
void TIndexFile::DeleteIndexDescriptor(int32_t index, bool remove) {
    CheckIndexNumber(index);
    const int32_t last = static_cast<int32_t>(kMaxSecondaryIndexes);
    if (remove && index >= 1 && index <= last) {
        // Descriptor, root page and parameter page move together, or an index would end up reading
        // another one's tree. Removing slot 2 of 4 moves 3 to 2 and 4 to 3, and the count falls to
        // 3. Numbers above the removed one are stale for callers afterwards.
        for (int32_t j = index; j < last; ++j) {
            descriptors_[j] = descriptors_[j + 1];
            SetI32At(kRootPagesOffset + 4 * j, GetI32At(kRootPagesOffset + 4 * (j + 1)));
            SetI32At(kParamsPagesOffset + 4 * j, GetI32At(kParamsPagesOffset + 4 * (j + 1)));
        }
        descriptors_[last] = TIndexDescriptor();
        SetI32At(kRootPagesOffset + 4 * last, 0);
        SetI32At(kParamsPagesOffset + 4 * last, 0);
        // Only a slot in use counts: removing an empty slot moves nothing
        // that is in use and must not drop the last secondary index.
        if (static_cast<uint32_t>(index) <= GetIndexCount()) --header_[kIndexCountOffset];
    } else if (index >= 1) {
        // Taken when remove is false, and for the text index in either case, as its slot is fixed.
        // The definition and parameter page stay; the index merely becomes empty.
        SetI32At(kRootPagesOffset + 4 * index, 0);
    } else if (!descriptors_[0].IsBuiltInPrimary()) {
        // A table cannot be without a primary index, so the slot falls back to the built-in one.
        // The root goes as well, because its entries follow the old key.
        SetI32At(kRootPagesOffset, 0);
        descriptors_[0] = TIndexDescriptor::BuiltInPrimary();
    }
    SetHeaderModified();
    descriptorsModified_ = true;
}

// ---- Header values --------------------------------------------------------

int32_t TIndexFile::GetRootPage(int32_t index) const {
    CheckIndexNumber(index);
    return GetI32At(kRootPagesOffset + 4 * index);
}

void TIndexFile::SetRootPage(int32_t index, int32_t page) {
    CheckIndexNumber(index);
    // Setting the same page again must not mark the header, which would cost a write and move the
    // change counter for nothing. The other header setters follow the same pattern.
    if (GetRootPage(index) == page) return;
    SetI32At(kRootPagesOffset + 4 * index, page);
    SetHeaderModified();
}

int32_t TIndexFile::GetParamsPage(int32_t index) const {
    CheckIndexNumber(index);
    return GetI32At(kParamsPagesOffset + 4 * index);
}

void TIndexFile::SetParamsPage(int32_t index, int32_t page) {
    CheckIndexNumber(index);
    if (GetParamsPage(index) == page) return;
    SetI32At(kParamsPagesOffset + 4 * index, page);
    SetHeaderModified();
}

// Only tells which page comes next and takes nothing. A page from the chain is used up by moving
// the head with SetFreePage, a new one by IncBufferCount. With an empty chain and a next number of
// 8, the answer is 8, which becomes a valid page once the counter moves to 9.
int32_t TIndexFile::GetFreePage() const {
    const int32_t head = GetI32At(kHeaderFreeChainOffset);
    return head == 0 ? NextPageNumber() : head;
}

void TIndexFile::SetFreePage(int32_t page) {
    if (GetI32At(kHeaderFreeChainOffset) == page) return;
    SetI32At(kHeaderFreeChainOffset, page);
    SetHeaderModified();
}

// Changes the number alone. Slots brought into use by a higher count must be filled separately,
// and those above a lower count are left out by WriteIndexDescriptors.
void TIndexFile::SetIndexCount(uint32_t count) {
    if (count > kMaxSecondaryIndexes) Engine().RaiseError(kErrIndexLimits, GetDatabaseName(), GetTableName());
    if (GetIndexCount() == count) return;
    header_[kIndexCountOffset] = static_cast<uint8_t>(count);
    SetHeaderModified();
}

// Zero is allowed because it stands for no page in roots and chain links. With a next page number
// of 8, the values 0 to 7 pass.
bool TIndexFile::IsValidPageNumber(int64_t page) const {
    return page == 0 || (page >= 1 && page <= static_cast<int64_t>(GetBufferCount()));
}

// Unlike IsValidPageNumber this refuses 0, since it is meant for links about to be followed. The
// 64-bit parameter lets wider values be tested without being cut first.
void TIndexFile::CheckPageNumber(int64_t page) const {
    // Every B-tree step checks a link: the count of this file, without the virtual call.
    if (page < 1 || page > static_cast<int64_t>(TIndexFile::GetBufferCount())) RaiseCorrupt();
}

// ---- Pages and the buffered-file contract ---------------------------------

std::unique_ptr<TPage> TIndexFile::CreatePage(int32_t indexNumber) {
    auto page = std::make_unique<TPage>(*this);
    page->Clear(indexNumber);
    return page;
}

void TIndexFile::EncryptBuffer(std::span<uint8_t> buffer) const {
    // A table without a cipher key gets its buffer back unchanged, so callers need not ask whether
    // the table is encrypted.
    if (TCipherKey* key = Table().CipherKey()) Engine().EncryptBuffer(*key, buffer);
}

void TIndexFile::DecryptBuffer(std::span<uint8_t> buffer) const {
    if (TCipherKey* key = Table().CipherKey()) Engine().DecryptBuffer(*key, buffer);
}

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(*this); }

// Asks whether one more page would still fit, so it belongs before IncBufferCount. With 7 pages of
// 4,096 bytes the end tested is the file header plus 32,768 bytes. The sum is made in 64 bits
// because a 32-bit product could wrap and pass.
void TIndexFile::CheckGrowth() {
    const uint64_t end = static_cast<uint64_t>(kIndexFileHeaderSize) +
                         (static_cast<uint64_t>(GetBufferCount()) + 1) * pageSize_;
    if (end > Engine().StartValues().MaxFileSize)
        Engine().RaiseError(kErrTableFull, GetDatabaseName(), GetTableName());
}

void TIndexFile::IncBufferCount() {
    SetI32At(kHeaderNextBufferOffset, static_cast<int32_t>(static_cast<uint32_t>(NextPageNumber()) + 1));
    SetHeaderModified();
}

// The byte budget divided by the cost of a cached page, data plus its TPage object, held between 1
// and the configured count. A budget of 1,000,000 bytes at 5,000 per page allows 200 buffers, or
// 100 if the count setting says so.
uint32_t TIndexFile::GetMaxBufferCount() {
    const TEngineSettings& settings = Engine().Settings();
    const uint32_t dataSize = GetBufferDataSize();
    if (dataSize == 0) return std::max<uint32_t>(settings.MaxTableIndexBufferCount, 1);
    const uint64_t perPage = uint64_t{dataSize} + sizeof(TPage);
    const uint64_t count = settings.MaxTableIndexBufferSize / perPage;
    // The upper bound is raised to at least 1, because std::clamp is undefined when it lies below
    // the lower bound.
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(count, 1, std::max<uint32_t>(settings.MaxTableIndexBufferCount, 1)));
}

size_t TIndexFile::GetKeptAsideLimit() {
    const uint32_t dataSize = GetBufferDataSize();
    if (dataSize == 0 || !keepsPagesAside_) return 0;
    return kRetiredPageBytes / (size_t{dataSize} + sizeof(TPage));
}

uint32_t TIndexFile::GetBufferDataSize() const {
    return pageSize_ > kPageHeaderSize ? pageSize_ - kPageHeaderSize : 0;
}

// Pages are numbered from 1, so the count is one less than the next number. A next number of 1 or
// below, as in a zeroed header, gives 0 and not a wrapped value.
uint32_t TIndexFile::GetBufferCount() const {
    const int32_t next = NextPageNumber();
    return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
}

uint32_t TIndexFile::GetChangeCount() const { return GetU32(header_.data() + kHeaderChangeCountOffset); }

// ---- Checks after open ----------------------------------------------------

void TIndexFile::CheckHeader() {
    if (!IsValidPageNumber(GetI32At(kHeaderFreeChainOffset))) RaiseHeaderCorrupt();
    const uint32_t count = GetIndexCount();
    // Must come before the loops, which use the count to index the descriptors.
    if (count > kMaxSecondaryIndexes) RaiseHeaderCorrupt();
    const uint32_t maxSize = MaxKeyFieldsSize(pageSize_);

    for (uint32_t i = 0; i <= count; ++i) {
        const TIndexDescriptor& d = descriptors_[i];
        const std::string name = d.FullName();
        if (i >= 1) {
            if (name.empty() || !IsIdentStart(static_cast<uint8_t>(name[0])) ||
                name.size() > kMaxIndexNameLength)
                RaiseHeaderCorrupt();
            // Surrounding blanks and case are ignored, so two names that AddIndexDescriptor would
            // call equal are refused here too.
            const std::string trimmed(TrimText(name));
            for (uint32_t j = 1; j <= count; ++j) {
                if (j != i && SameNameIgnoringCase(TrimText(descriptors_[j].FullName()), trimmed))
                    RaiseHeaderCorrupt();
            }
        } else if (!name.empty() || !d.Unique() || d.FieldNumber(1) == 0) {
            RaiseHeaderCorrupt();
        }
        if (d.KeyFieldCount() < 1 || d.KeyFieldCount() > kMaxIndexKeyFields) RaiseHeaderCorrupt();
        if (d.Compression() > kKeyCompressionFull) RaiseHeaderCorrupt();

        uint32_t size = 0;
        uint32_t fields = 0;
        for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
            const int16_t number = d.FieldNumber(p);
            // The end of the list is tested before the zero, so a 0 that gets past this line is a
            // gap with more fields behind it, and that is refused.
            if (EndsKeyFields(d, p)) break;
            if (number == 0) RaiseHeaderCorrupt();
            if (number == kRecordIdFieldNumber) {
                size += 5;
            } else if (number == kRecordHashFieldNumber) {
                size += 17;
            } else {
                const TFieldDescriptor* field =
                    number > 0 && static_cast<uint32_t>(number) <= info_.GetFieldCount()
                        ? info_.FindFieldDescriptor(number)
                        : nullptr;
                if (field == nullptr || field->type == kFieldTypeBlob) RaiseHeaderCorrupt();
                // A field takes its key size and one byte more. Record ID plus a field of key size
                // 20 makes 5 + 21 = 26, so the stored length must be 26 for a unique index and 30
                // for a non-unique one.
                size += GetFieldKeySize(*field) + 1u;
            }
            ++fields;
        }
        if (size < 1 || size > maxSize) RaiseHeaderCorrupt();
        // The stored length sizes every entry of the index's pages, so it
        // must be the one the key fields make.
        if (d.KeyLength() != size + (d.Unique() ? 0 : 4) || d.KeyFieldCount() != fields) RaiseHeaderCorrupt();
        if (!IsValidPageNumber(GetRootPage(i)) || !IsValidPageNumber(GetParamsPage(i))) RaiseHeaderCorrupt();
    }

    const TIndexDescriptor& text = descriptors_[kTextIndexNumber];
    if (text.KeyFieldCount() > kMaxIndexKeyFields) RaiseHeaderCorrupt();
    if (!SameNameIgnoringCase(text.FullName(), kTextIndexName) || text.KeyLength() != kTextIndexKeyLength ||
        text.Compression() != kKeyCompressionFull || !text.NoCounts()) {
        RaiseHeaderCorrupt();
    }
    uint32_t textFields = 0;
    for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
        const int16_t number = text.FieldNumber(p);
        // No sizes are added up for the text index, as its key length is a constant tested above;
        // only the kind and number of its fields matter.
        if (EndsKeyFields(text, p)) break;
        const TFieldDescriptor* field = number > 0 && static_cast<uint32_t>(number) <= info_.GetFieldCount()
                                            ? info_.FindFieldDescriptor(number)
                                            : nullptr;
        if (field == nullptr || !IsTextIndexField(*field)) RaiseHeaderCorrupt();
        ++textFields;
    }
    if (text.KeyFieldCount() != textFields) RaiseHeaderCorrupt();
    if (!IsValidPageNumber(GetRootPage(kTextIndexNumber)) ||
        !IsValidPageNumber(GetParamsPage(kTextIndexNumber)))
        RaiseHeaderCorrupt();
}

// Answers whether the header was sound when the call began, so a repair that changed something
// returns false as well. With verifyOnly set, problems are logged and the definitions stay as they
// are.
bool TIndexFile::RepairHeader(const TRepairLog& log, bool verifyOnly) {
    bool sound = true;
    const auto report = [&](const std::string& verifyLine, const std::string& repairLine) {
        sound = false;
        log(verifyOnly ? verifyLine : repairLine);
    };
    const auto fixed = [&](const std::string& line) { report(line, line + ", error fixed"); };
    // A key field the open check refuses is removed here too, so that a
    // repaired table opens: a BLOB field in an ordinary index, anything but
    // a string or memo field in the text index.
    const auto validField = [&](int16_t number, bool textIndex) -> const TFieldDescriptor* {
        if (number <= 0 || static_cast<uint32_t>(number) > info_.GetFieldCount()) return nullptr;
        const TFieldDescriptor* field = info_.FindFieldDescriptor(number);
        if (field == nullptr) return nullptr;
        if (textIndex ? !IsTextIndexField(*field) : field->type == kFieldTypeBlob) return nullptr;
        return field;
    };
    // Walks the key fields as CheckHeader does, logging each bad field
    // number; a repair removes it and examines the position again. Answers
    // the key size and the number of fields found.
    const auto walkKeyFields = [&](TIndexDescriptor& d, bool textIndex, uint32_t& fields) -> uint32_t {
        // In the list 3, 0, 7 with a stored count of 3, position 2 is logged as bad. A repair
        // pulls 7 down to position 2 and looks there again; a verify run steps over it. Both find
        // 2 fields, so the count of 3 is reported next. A removal shortens the list, so the loop
        // ends.
        uint32_t size = 0;
        fields = 0;
        uint32_t p = 1;
        while (p <= kMaxIndexKeyFields) {
            const int16_t number = d.FieldNumber(p);
            if (EndsKeyFields(d, p)) break;
            bool bad = number == 0;
            if (!bad && !textIndex && number == kRecordIdFieldNumber) {
                size += 5;
            } else if (!bad && !textIndex && number == kRecordHashFieldNumber) {
                size += 17;
            } else if (!bad) {
                const TFieldDescriptor* field = validField(number, textIndex);
                if (field == nullptr) {
                    bad = true;
                } else {
                    size += GetFieldKeySize(*field) + 1u;
                }
            }
            if (!bad) {
                ++fields;
                ++p;
                continue;
            }
            const std::string line =
                "Invalid field number " + std::to_string(number) + " in index " + d.FullName();
            report(line, line + ", error fixed and field removed from index");
            if (verifyOnly) {
                ++p;
            } else {
                RemoveKeyField(d, p);
            }
        }
        return size;
    };
    const auto checkFieldCount = [&](TIndexDescriptor& d, uint32_t fields) {
        if (d.KeyFieldCount() == fields) return;
        fixed("Invalid key field count of " + std::to_string(d.KeyFieldCount()) + " for index " +
              d.FullName());
        if (!verifyOnly) d.SetKeyFieldCount(static_cast<uint8_t>(fields));
    };
    const auto checkPages = [&](int32_t i) {
        const std::string x = descriptors_[i].Name();
        if (!IsValidPageNumber(GetRootPage(i))) fixed("Invalid root page pointer for index " + x);
        if (!IsValidPageNumber(GetParamsPage(i))) fixed("Invalid data root page pointer for index " + x);
    };

    if (!IsValidPageNumber(GetI32At(kHeaderFreeChainOffset))) fixed("Invalid free index page pointer");

    const uint32_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
    const uint32_t maxSize = MaxKeyFieldsSize(pageSize_);
    for (uint32_t i = 0; i <= count; ++i) {
        TIndexDescriptor& d = descriptors_[i];
        // The mark is only a note for the removal loop at the end, and one left over from earlier
        // would delete a good index.
        d.SetRemoveMark(false);
        if (i >= 1) {
            // Taken once, before any repair of this descriptor.
            std::string upper(TrimText(d.FullName()));
            UpperCaseOnLocale(info_.GetLocaleId(), upper);
            const auto prefixed = [&] {
                std::string name = "_";
                name += d.Name();
                d.SetName(name.substr(0, kMaxIndexNameLength));
            };
            // The check at open takes the name's first byte as it stands, this
            // one its trimmed upper case: a name must pass both, or a repaired
            // table would still not open.
            const std::string raw = d.FullName();
            if (upper.empty() || raw.empty() || !IsIdentStart(static_cast<uint8_t>(upper[0])) ||
                !IsIdentStart(static_cast<uint8_t>(raw[0]))) {
                fixed("Invalid index name for index " + d.Name());
                if (!verifyOnly) prefixed();
            }
            // The length as stored, which the check at open takes: control
            // characters after the name count too.
            if (d.FullName().size() > kMaxIndexNameLength) {
                fixed("Invalid index name (too long) for index " + d.Name());
                if (!verifyOnly) d.SetName(TrimText(d.FullName()).substr(0, kMaxIndexNameLength));
            }
            // The comparison keeps using the name as it was at the start, so one more underscore
            // is added per clash. Three indexes named A become __A, _A and A: the first clashes
            // twice, the second only with the third, and the last with none.
            for (uint32_t j = 1; j <= count; ++j) {
                if (j == i || !SameNameIgnoringCase(TrimText(descriptors_[j].FullName()), upper)) continue;
                fixed("Duplicate index name for index " + d.Name());
                if (!verifyOnly) prefixed();
            }
        } else if (!d.FullName().empty() || !d.Unique() || d.FieldNumber(1) == 0) {
            fixed("Invalid primary index definition");
            if (!verifyOnly) {
                // Without a first field there is no key to keep, so the whole definition is
                // replaced. Otherwise the fields stay and only the name and the unique flag are
                // put right.
                if (d.FieldNumber(1) == 0) {
                    d = TIndexDescriptor::BuiltInPrimary();
                } else {
                    d.SetName("");
                    d.SetUnique(true);
                }
            }
        }
        if (d.Compression() > kKeyCompressionFull) {
            fixed("Invalid key compression of " + std::to_string(d.Compression()) + " for index " +
                  d.FullName());
            if (!verifyOnly) d.SetCompression(kKeyCompressionNone);
        }

        uint32_t fields = 0;
        const uint32_t size = walkKeyFields(d, false, fields);
        bool removed = false;
        // The size is measured after bad fields have been removed, so an index that lost all of
        // them comes out at 0 and is dropped. The mark delays the deletion, because moving slots
        // now would upset this loop.
        if (size == 0 || size > maxSize) {
            const std::string line =
                "Invalid key size of " + std::to_string(size) + " for index " + d.FullName();
            report(line, line + ", error fixed and index removed");
            removed = true;
            if (!verifyOnly) d.SetRemoveMark(true);
        }
        // Worked out after the primary index may have been made unique. A non-unique primary index
        // of size 9 stored with length 13 is now expected to have 9, and the length is corrected
        // with it.
        const uint32_t expected = size + (d.Unique() ? 0 : 4);
        if (!removed && d.KeyLength() != expected) {
            fixed("Invalid key size of " + std::to_string(d.KeyLength()) + " for index " + d.FullName());
            if (!verifyOnly) d.SetKeyLength(static_cast<uint16_t>(expected));
        }
        checkFieldCount(d, fields);
        checkPages(static_cast<int32_t>(i));
    }

    TIndexDescriptor& text = descriptors_[kTextIndexNumber];
    if (!SameNameIgnoringCase(text.FullName(), kTextIndexName) || text.KeyLength() != kTextIndexKeyLength ||
        text.Compression() != kKeyCompressionFull || !text.NoCounts()) {
        fixed("Invalid index definition for index " + text.Name());
        if (!verifyOnly) {
            text.SetName(kTextIndexName);
            text.SetKeyLength(kTextIndexKeyLength);
            text.SetCompression(kKeyCompressionFull);
            text.SetNoCounts(true);
        }
    }
    uint32_t textFields = 0;
    walkKeyFields(text, true, textFields);
    checkFieldCount(text, textFields);
    checkPages(kTextIndexNumber);

    if (!verifyOnly) {
        // Runs from the highest slot down, since a removal moves the later slots. With 2 and 4
        // marked, taking 4 first leaves 2 where it was; the other way round, 4 would have become
        // 3. Slot 0 comes last and turns into the built-in index.
        for (int32_t i = static_cast<int32_t>(count); i >= 0; --i) {
            if (descriptors_[i].RemoveMark()) DeleteIndexDescriptor(i, true);
        }
        header_[kHeaderVersionOffset] = kCurrentTableVersion;
        // Set even when nothing was found, so that after a repair run both parts count as changed
        // and the next unforced writes store them.
        SetHeaderModified();
        descriptorsModified_ = true;
    }
    return sound;
}

}  // namespace korvel
