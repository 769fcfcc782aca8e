#include "engine/storage/formats/data_file.h"

#include <time.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/formats/table_file_header.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"
#include "platform/locale/windows_locale.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Table header layout. Offsets 0 to 32 are the part every table file header
// shares (table_file_header.h): change counter, version, signature digest,
// free-chain head, next record number.
//
//   33   i32          RecordID counter: the last RecordID handed out
//   37   i32          autoinc counter
//   41   i32          record count: live records
//   45   u16          record length
//   47   u16          field count, at most 1024
//   49   u16          BLOB field count, at most 128; 0 = no BLOB file
//   51   u32          BLOB block size (low 16 bits used)
//   55   i32          BLOB sequence counter: the last BLOB stamp handed out
//   59   u32          index page size (low 16 bits used)
//   63   f64          last updated: local date-time in days since
//                     1899-12-30 minus 693594
//   71   short string table description, at most 100 characters
//   172  byte         encrypted
//   173  16 bytes     password check value (zero when not encrypted)
//   189  u32          locale id, 0 for none
//   193  u16          user major version
//   195  u16          user minor version
//   197  byte         header modified: the in-memory flag, stored with the
//                     image; 1 in a header written because it had changed
//   198  314 bytes    reserved, 0
constexpr size_t kRecordIdCounterOffset = 33;
constexpr size_t kAutoIncCounterOffset = 37;
constexpr size_t kRecordCountOffset = 41;
constexpr size_t kRecordLengthOffset = 45;
constexpr size_t kFieldCountOffset = 47;
constexpr size_t kBlobFieldCountOffset = 49;
constexpr size_t kBlobBlockSizeOffset = 51;
constexpr size_t kBlobSequenceOffset = 55;
constexpr size_t kIndexPageSizeOffset = 59;
constexpr size_t kLastUpdatedOffset = 63;
constexpr size_t kDescriptionOffset = 71;
constexpr size_t kEncryptedOffset = 172;
constexpr size_t kPasswordCheckOffset = 173;
constexpr size_t kLocaleIdOffset = 189;
constexpr size_t kUserMajorOffset = 193;
constexpr size_t kUserMinorOffset = 195;
constexpr size_t kHeaderModifiedOffset = 197;

// Field descriptor layout (see TFieldDescriptorBlock in the header).
constexpr size_t kFdNumber = 0;
constexpr size_t kFdName = 2;
constexpr size_t kFdDescription = 63;
constexpr size_t kFdType = 164;
constexpr size_t kFdSubtype = 165;
constexpr size_t kFdSize = 166;
constexpr size_t kFdDecimals = 168;
constexpr size_t kFdPhysicalSize = 169;
constexpr size_t kFdScale = 171;
constexpr size_t kFdOffset = 172;
constexpr size_t kFdRequired = 174;
constexpr size_t kFdCharCase = 175;
constexpr size_t kFdMinText = 176;
constexpr size_t kFdMaxText = 277;
constexpr size_t kFdDefaultText = 378;
constexpr size_t kFdCompression = 479;
constexpr size_t kFdCalculated = 480;
constexpr size_t kFdHidden = 481;

// Record layout.
constexpr size_t kRecStatus = 0;
constexpr size_t kRecLink = 1;
constexpr size_t kRecRecordId = 5;
constexpr size_t kRecRecordHash = 9;

// The smallest record length a table can have: the fixed part rounded up.
constexpr uint32_t kMinRecordLength = 32;

constexpr uint32_t RoundUp8(uint64_t value) { return static_cast<uint32_t>((value + 7) / 8 * 8); }

bool IsSizedType(uint8_t type) {
    return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

// The largest declared size of a string, bytes or varbytes field.
uint16_t MaxDeclaredSize(uint8_t subtype) { return subtype == kSubtypeWideChar ? 256 : 512; }

TFieldDescriptorBlock MakeFixedDescriptor(const TFieldDescriptor& field) {
    TFieldDescriptorBlock block;
    block.SetNumber(field.number);
    block.SetName(field.name);
    block.SetSizes(field);
    return block;
}

// Orders descriptor indexes by their trimmed names, ignoring case on the
// user's locale; a name given as text compares as itself.
struct TNameOrder {
    const std::vector<std::string>& names;
    bool operator()(size_t a, size_t b) const { return CompareShortText(names[a], names[b]) < 0; }
    bool operator()(size_t a, std::string_view b) const { return CompareShortText(names[a], b) < 0; }
    bool operator()(std::string_view a, size_t b) const { return CompareShortText(a, names[b]) < 0; }
};

// Log lines are at most 255 characters.
std::string CutLine(std::string line) {
    if (line.size() > 255) line.resize(255);
    return line;
}

}  // namespace

// ---- TFieldDescriptorBlock -------------------------------------------------

int16_t TFieldDescriptorBlock::Number() const { return GetI16(bytes.data() + kFdNumber); }
void TFieldDescriptorBlock::SetNumber(int16_t number) { PutI16(bytes.data() + kFdNumber, number); }
std::string TFieldDescriptorBlock::Name() const {
    return GetShortString(bytes.data() + kFdName, kMaxFieldNameLength);
}
std::string_view TFieldDescriptorBlock::NameView() const {
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + kFdName + 1),
                            std::min<size_t>(bytes[kFdName], kMaxFieldNameLength));
}
void TFieldDescriptorBlock::SetName(std::string_view name) {
    PutShortString(bytes.data() + kFdName, kMaxFieldNameLength, name);
}
std::string TFieldDescriptorBlock::RawName() const { return GetShortString(bytes.data() + kFdName, 255); }
std::string TFieldDescriptorBlock::Description() const {
    return GetShortString(bytes.data() + kFdDescription, kMaxFieldTextLength);
}
void TFieldDescriptorBlock::SetDescription(std::string_view text) {
    PutShortString(bytes.data() + kFdDescription, kMaxFieldTextLength, text);
}
uint8_t TFieldDescriptorBlock::Type() const { return bytes[kFdType]; }
void TFieldDescriptorBlock::SetType(uint8_t type) { bytes[kFdType] = type; }
uint8_t TFieldDescriptorBlock::Subtype() const { return bytes[kFdSubtype]; }
void TFieldDescriptorBlock::SetSubtype(uint8_t subtype) { bytes[kFdSubtype] = subtype; }
uint16_t TFieldDescriptorBlock::Size() const { return GetU16(bytes.data() + kFdSize); }
void TFieldDescriptorBlock::SetSize(uint16_t size) { PutU16(bytes.data() + kFdSize, size); }
uint8_t TFieldDescriptorBlock::Decimals() const { return bytes[kFdDecimals]; }
void TFieldDescriptorBlock::SetDecimals(uint8_t decimals) { bytes[kFdDecimals] = decimals; }
uint16_t TFieldDescriptorBlock::PhysicalSize() const { return GetU16(bytes.data() + kFdPhysicalSize); }
void TFieldDescriptorBlock::SetPhysicalSize(uint16_t size) { PutU16(bytes.data() + kFdPhysicalSize, size); }
uint8_t TFieldDescriptorBlock::Scale() const { return bytes[kFdScale]; }
void TFieldDescriptorBlock::SetScale(uint8_t scale) { bytes[kFdScale] = scale; }
uint16_t TFieldDescriptorBlock::Offset() const { return GetU16(bytes.data() + kFdOffset); }
void TFieldDescriptorBlock::SetOffset(uint16_t offset) { PutU16(bytes.data() + kFdOffset, offset); }
bool TFieldDescriptorBlock::Required() const { return bytes[kFdRequired] != 0; }
void TFieldDescriptorBlock::SetRequired(bool required) { bytes[kFdRequired] = required ? 1 : 0; }
uint8_t TFieldDescriptorBlock::CharCase() const { return bytes[kFdCharCase]; }
void TFieldDescriptorBlock::SetCharCase(uint8_t charCase) { bytes[kFdCharCase] = charCase; }
std::string TFieldDescriptorBlock::MinText() const {
    return GetShortString(bytes.data() + kFdMinText, kMaxFieldTextLength);
}
void TFieldDescriptorBlock::SetMinText(std::string_view text) {
    PutShortString(bytes.data() + kFdMinText, kMaxFieldTextLength, text);
}
std::string TFieldDescriptorBlock::MaxText() const {
    return GetShortString(bytes.data() + kFdMaxText, kMaxFieldTextLength);
}
void TFieldDescriptorBlock::SetMaxText(std::string_view text) {
    PutShortString(bytes.data() + kFdMaxText, kMaxFieldTextLength, text);
}
std::string TFieldDescriptorBlock::DefaultText() const {
    return GetShortString(bytes.data() + kFdDefaultText, kMaxFieldTextLength);
}
void TFieldDescriptorBlock::SetDefaultText(std::string_view text) {
    PutShortString(bytes.data() + kFdDefaultText, kMaxFieldTextLength, text);
}
void TFieldDescriptorBlock::ClearTexts() {
    // Each text is its length byte and its room; the last three lie side by side.
    static_assert(kFdMaxText == kFdMinText + kMaxFieldTextLength + 1 &&
                  kFdDefaultText == kFdMaxText + kMaxFieldTextLength + 1);
    std::memset(bytes.data() + kFdDescription, 0, kMaxFieldTextLength + 1);
    std::memset(bytes.data() + kFdMinText, 0, 3 * (kMaxFieldTextLength + 1));
}
void TFieldDescriptorBlock::CopyTypeFrom(const TFieldDescriptorBlock& source) {
    // Type to offset lie side by side, before the required flag.
    std::copy(source.bytes.begin() + kFdType, source.bytes.begin() + kFdRequired, bytes.begin() + kFdType);
}
uint8_t TFieldDescriptorBlock::CompressionLevel() const { return bytes[kFdCompression]; }
void TFieldDescriptorBlock::SetCompressionLevel(uint8_t level) { bytes[kFdCompression] = level; }
bool TFieldDescriptorBlock::Calculated() const { return bytes[kFdCalculated] != 0; }
void TFieldDescriptorBlock::SetCalculated(bool calculated) { bytes[kFdCalculated] = calculated ? 1 : 0; }
bool TFieldDescriptorBlock::Hidden() const { return bytes[kFdHidden] != 0; }
void TFieldDescriptorBlock::SetHidden(bool hidden) { bytes[kFdHidden] = hidden ? 1 : 0; }
uint16_t TFieldDescriptorBlock::Position() const { return GetU16(bytes.data() + kPositionOffset); }
void TFieldDescriptorBlock::SetPosition(uint16_t position) {
    PutU16(bytes.data() + kPositionOffset, position);
}

TFieldDescriptor TFieldDescriptorBlock::Sizes() const {
    TFieldDescriptor field;
    field.number = Number();
    field.name = Name();
    field.type = Type();
    field.subtype = Subtype();
    field.size = Size();
    field.decimals = Decimals();
    field.physicalSize = PhysicalSize();
    field.scale = Scale();
    field.offset = Offset();
    return field;
}

void TFieldDescriptorBlock::SetSizes(const TFieldDescriptor& field) {
    SetType(field.type);
    SetSubtype(field.subtype);
    SetSize(field.size);
    SetDecimals(field.decimals);
    SetPhysicalSize(field.physicalSize);
    SetScale(field.scale);
    SetOffset(static_cast<uint16_t>(field.offset));
}

void TFieldDescriptorBlock::RecomputeSizes() {
    TFieldDescriptor field = Sizes();
    ComputeFieldPhysicalSize(field);
    InitFieldScale(field);
    SetPhysicalSize(field.physicalSize);
    SetScale(field.scale);
}

// ---- TRecord ---------------------------------------------------------------
//
// The data block always has the file's current record length. Clear and
// ReadFromDisk size it first, so a buffer made before the length changed
// (by a restructure or a repair in memory) never copies past its block.

TRecord::TRecord(TDataFile& owner) : TBuffer(owner), file_(owner) {}

void TRecord::Assign(const TBuffer& other) { TBuffer::Assign(other); }

void TRecord::Clear(int32_t indexNumber) {
    SetDataSize(file_.GetRecordLength());
    TBuffer::Clear(indexNumber);
}

void TRecord::ReadFromDisk(const uint8_t* raw) {
    const uint32_t length = file_.GetRecordLength();
    SetDataSize(length);
    std::memcpy(Data(), raw, length);
    if (TCipherKey* key = file_.Cipher()) file_.Engine().DecryptBuffer(*key, {Data(), length});
    SetModified(false);
}

void TRecord::WriteToDisk(uint8_t* raw) {
    const uint32_t length = file_.GetRecordLength();
    SetDataSize(length);
    std::memcpy(raw, Data(), length);
    if (TCipherKey* key = file_.Cipher()) file_.Engine().EncryptBuffer(*key, {raw, length});
    SetModified(false);
}

bool TRecord::ImageMatches(const uint8_t* image, uint8_t* scratch) {
    // A record of a table not enciphered is its own image: compared as it stands, with no copy made.
    const uint32_t length = file_.GetRecordLength();
    if (file_.Cipher() == nullptr && DataSize() == length) return std::memcmp(Data(), image, length) == 0;
    return TBuffer::ImageMatches(image, scratch);
}

void TRecord::SetStatus(uint8_t status) {
    Data()[kRecStatus] = status;
    SetModified(true);
}

int32_t TRecord::GetNextFree() const { return GetStatus() == kRecordDeleted ? GetI32(Data() + kRecLink) : 0; }

void TRecord::SetNextFree(int32_t number) {
    PutI32(Data() + kRecLink, number);
    SetModified(true);
}

void TRecord::StoreRecordNumber(int32_t number) { PutI32(Data() + kRecLink, number); }

uint32_t TRecord::GetRecordID() const { return GetU32(Data() + kRecRecordId); }

void TRecord::SetRecordID(uint32_t id) {
    PutU32(Data() + kRecRecordId, id);
    SetModified(true);
}

TMd5Digest TRecord::GetRecordHash() const {
    TMd5Digest hash;
    std::memcpy(hash.data(), Data() + kRecRecordHash, hash.size());
    return hash;
}

void TRecord::SetRecordHash(const TMd5Digest& hash) {
    std::memcpy(Data() + kRecRecordHash, hash.data(), hash.size());
    SetModified(true);
}

// ---- TDataFile: life -------------------------------------------------------

double CurrentLocalDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    const int32_t day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // tm_sec may be 60 at a leap second; the fraction stays below one day.
    const double secondOfDay =
        std::min(86399.999, local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9);
    return (day - kDayNumber18991230) + secondOfDay / 86400.0;
}

TDataFile::TDataFile(TDataEngine& engine, TTableFileOwner& table)
    : TBufferedFile(engine, table),
      recordIdDescriptor_(MakeFixedDescriptor(RecordIdFieldDescriptor())),
      recordHashDescriptor_(MakeFixedDescriptor(RecordHashFieldDescriptor())),
      clock_(CurrentLocalDateTime) {}

TDataFile::~TDataFile() = default;

void TDataFile::RaiseError(uint16_t code) const {
    Engine().RaiseError(code, GetDatabaseName(), GetTableName());
}

TCipherKey* TDataFile::Cipher() const { return IsEncrypted() ? Table().CipherKey() : nullptr; }

void TDataFile::OpenFile() {
    TBufferedFile::OpenFile();
    // A failed open leaves nothing open behind it.
    struct TCloseOnFailure {
        TDataFile& file;
        bool done = false;
        ~TCloseOnFailure() {
            if (!done) file.CloseFile();
        }
    } closeOnFailure{*this};

    header_.fill(0);
    descriptors_.clear();
    ReadHeader();
    CheckCommonHeader(Engine(), header_.data(), GetDatabaseName(), GetTableName());
    if (GetFieldCount() > kMaxFieldCount) RaiseError(kErrHeaderCorrupt);
    if (IsEncrypted()) CheckPassword();
    ReadFieldDescriptors();
    ResetCache();
    closeOnFailure.done = true;
}

void TDataFile::CheckPassword() {
    if (!verifyPassword_) RaiseError(kErrPasswordRequired);
    verifyPassword_(GetPasswordCheckValue());
    // Records are deciphered inside the cache, where nothing may raise: the
    // key must be there before the first record is read.
    if (Table().CipherKey() == nullptr) RaiseError(kErrPasswordRequired);
}

void TDataFile::CloseFile() {
    storedHeaderKnown_ = false;
    FreeFieldDescriptors();
    TBufferedFile::CloseFile();
}

void TDataFile::CreateFile() {
    storedHeaderKnown_ = false;
    TBufferedFile::CreateFile();
    header_.fill(0);
    descriptors_.clear();
    descriptorsModified_ = false;
    InitCommonHeader(Engine(), header_.data());
    countSetHere_ = true;
    SetHeaderModified();
    ResetCache();
}

void TDataFile::EmptyFile() {
    TBufferedFile::EmptyFile();
    // The change counter carries on from where it was: a file emptied and
    // filled again to the same count must not look unchanged to a process
    // that cached it.
    PutI32(header_.data() + kHeaderFreeChainOffset, 0);
    PutI32(header_.data() + kHeaderNextBufferOffset, 1);
    PutI32(header_.data() + kRecordIdCounterOffset, 0);
    PutI32(header_.data() + kAutoIncCounterOffset, 0);
    PutI32(header_.data() + kRecordCountOffset, 0);
    countSetHere_ = true;
    SetHeaderModified();
}

// ---- Header ----------------------------------------------------------------

void TDataFile::ReadHeader() {
    std::array<uint8_t, kDataHeaderSize> image;
    storedHeaderKnown_ = false;
    ReadAt(0, image.data(), static_cast<int32_t>(image.size()));
    storedHeader_ = image;
    storedHeaderKnown_ = true;
    // Field count and record length fix where every record lies and how
    // large the cached buffers are; they change only with exclusive use of
    // the table, never under an open file. A header read again that moves
    // them is damaged: the image in memory stays as it was.
    if (!descriptors_.empty() || GetRecordLength() != 0) {
        if (GetU16(image.data() + kFieldCountOffset) != descriptors_.size() ||
            GetU16(image.data() + kRecordLengthOffset) != GetRecordLength()) {
            RaiseError(kErrHeaderCorrupt);
        }
    }
    header_ = image;
    header_[kHeaderModifiedOffset] = 0;
    countSetHere_ = false;
}

bool TDataFile::WriteHeader(bool force) {
    if (!force && !HeaderModified()) return false;
    PutU32(header_.data() + kHeaderChangeCountOffset, GetChangeCount() + 1);
    const double now = clock_ ? clock_() : CurrentLocalDateTime();
    PutF64(header_.data() + kLastUpdatedOffset, now - kLastUpdatedBias);
    // The modified byte goes out as it stands and is cleared only once the
    // image is in the file, so a failed write leaves the header modified.
    storedHeaderKnown_ = false;
    WriteAt(0, header_.data(), static_cast<int32_t>(header_.size()));
    storedHeader_ = header_;
    storedHeaderKnown_ = true;
    Table().MarkWritten();
    header_[kHeaderModifiedOffset] = 0;
    return true;
}

void TDataFile::MarkHeaderChanged() {
    PutU32(header_.data() + kHeaderChangeCountOffset, GetChangeCount() + 1);
    header_[kHeaderModifiedOffset] = 1;
    Table().MarkWritten();
}

void TDataFile::MarkHeaderChangedTimes(uint32_t times) {
    if (times == 0) return;
    // The counter moves in 32-bit arithmetic, as that many single moves take it.
    PutU32(header_.data() + kHeaderChangeCountOffset, GetChangeCount() + times);
    header_[kHeaderModifiedOffset] = 1;
    Table().MarkWritten();
}

bool TDataFile::HeaderChanged() {
    const uint32_t before = GetChangeCount();
    ReadHeader();
    return GetChangeCount() != before;
}

bool TDataFile::StoredHeaderChanged() {
    // The record file's header is never encrypted: the counter is read alone.
    uint8_t counter[4];
    ReadAt(kHeaderChangeCountOffset, counter, static_cast<int32_t>(sizeof counter));
    return GetU32(counter) != GetChangeCount();
}

void TDataFile::SetHeaderModified() { header_[kHeaderModifiedOffset] = 1; }

bool TDataFile::HeaderModified() const { return header_[kHeaderModifiedOffset] != 0; }

void TDataFile::CopyHeader(uint8_t* out) const { std::memcpy(out, header_.data(), header_.size()); }

void TDataFile::InitHeaderInfo(uint32_t localeId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                               bool encrypted, const TMd5Digest& passwordCheckValue,
                               std::string_view description, uint32_t indexPageSize, uint32_t blobBlockSize,
                               int32_t autoIncStart) {
    // The BLOB file is laid out with the low 16 bits of the block size, so
    // 65536 would give blocks of 0 bytes; below 64 a block holds almost
    // nothing but its own header.
    if (blobBlockSize < 64 || blobBlockSize > 65535) RaiseError(kErrBlobLimits);
    if (encrypted && Table().CipherKey() == nullptr) RaiseError(kErrPasswordRequired);
    PutU32(header_.data() + kLocaleIdOffset, localeId);
    PutU16(header_.data() + kUserMajorOffset, userMajorVersion);
    PutU16(header_.data() + kUserMinorOffset, userMinorVersion);
    header_[kEncryptedOffset] = encrypted ? 1 : 0;
    if (encrypted) {
        std::memcpy(header_.data() + kPasswordCheckOffset, passwordCheckValue.data(), 16);
    } else {
        std::memset(header_.data() + kPasswordCheckOffset, 0, 16);
    }
    PutShortString(header_.data() + kDescriptionOffset, kMaxTableDescriptionLength, description);
    PutU32(header_.data() + kIndexPageSizeOffset, indexPageSize);
    PutU32(header_.data() + kBlobBlockSizeOffset, blobBlockSize);
    PutI32(header_.data() + kAutoIncCounterOffset, autoIncStart);
    SetHeaderModified();
}

// ---- Descriptors -----------------------------------------------------------

uint32_t TDataFile::InitFieldDescriptors(std::span<const TFieldDescriptorBlock> descriptors) {
    if (descriptors.size() > kMaxFieldCount) RaiseError(kErrFieldLimits);
    std::vector<std::unique_ptr<TFieldDescriptorBlock>> taken;
    taken.reserve(descriptors.size());
    uint16_t blobCount = 0;
    uint64_t running = kRecordFixedPartSize;
    for (const TFieldDescriptorBlock& given : descriptors) {
        taken.push_back(std::make_unique<TFieldDescriptorBlock>(given));
        if (given.Type() == kFieldTypeBlob) {
            if (blobCount == kMaxBlobFieldCount) RaiseError(kErrBlobLimits);
            ++blobCount;
        }
        if (!given.Calculated()) running += given.PhysicalSize() + 1u;
    }
    const uint32_t recordLength = RoundUp8(running);
    if (recordLength > kMaxRecordLength) RaiseError(kErrMaxRecordSize);
    // Nothing changes until every descriptor passed, so a refused set
    // leaves the table as it was.
    ClearBuffers();
    descriptors_ = std::move(taken);
    PutU16(header_.data() + kFieldCountOffset, static_cast<uint16_t>(descriptors_.size()));
    PutU16(header_.data() + kBlobFieldCountOffset, blobCount);
    PutU16(header_.data() + kRecordLengthOffset, static_cast<uint16_t>(recordLength));
    SetHeaderModified();
    descriptorsModified_ = true;
    ResetCache();
    return recordLength;
}

void TDataFile::ReadFieldDescriptors() {
    const size_t count = GetFieldCount();
    if (count > kMaxFieldCount) RaiseError(kErrHeaderCorrupt);
    std::vector<uint8_t> stage(count * kFieldDescriptorSize);
    if (!stage.empty()) {
        ReadAt(kDataHeaderSize, stage.data(), static_cast<int32_t>(stage.size()));
        if (TCipherKey* key = Cipher()) Engine().DecryptBuffer(*key, stage);
    }
    std::vector<std::unique_ptr<TFieldDescriptorBlock>> read;
    read.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto block = std::make_unique<TFieldDescriptorBlock>();
        std::memcpy(block->bytes.data(), stage.data() + i * kFieldDescriptorSize, kFieldDescriptorSize);
        read.push_back(std::move(block));
    }
    descriptors_ = std::move(read);
    descriptorsModified_ = false;
}

bool TDataFile::WriteFieldDescriptors() {
    if (!descriptorsModified_) return false;
    if (IsEncrypted() && Table().CipherKey() == nullptr) RaiseError(kErrPasswordRequired);
    std::vector<uint8_t> stage(descriptors_.size() * kFieldDescriptorSize);
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        std::memcpy(stage.data() + i * kFieldDescriptorSize, descriptors_[i]->bytes.data(),
                    kFieldDescriptorSize);
    }
    if (!stage.empty()) {
        if (TCipherKey* key = Cipher()) Engine().EncryptBuffer(*key, stage);
        WriteAt(kDataHeaderSize, stage.data(), static_cast<int32_t>(stage.size()));
        if (Table().ForceBufferFlush()) Flush();
    }
    descriptorsModified_ = false;
    return true;
}

void TDataFile::FreeFieldDescriptors() { descriptors_.clear(); }

TFieldDescriptorBlock* TDataFile::GetFieldDescriptor(int32_t position) {
    if (position == kRecordIdFieldNumber) return &recordIdDescriptor_;
    if (position == kRecordHashFieldNumber) return &recordHashDescriptor_;
    if (position < 1 || static_cast<size_t>(position) > descriptors_.size()) return nullptr;
    return descriptors_[static_cast<size_t>(position) - 1].get();
}

TFieldDescriptorBlock* TDataFile::FindFieldDescriptor(int32_t number) {
    if (number == kRecordIdFieldNumber) return &recordIdDescriptor_;
    if (number == kRecordHashFieldNumber) return &recordHashDescriptor_;
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (descriptors_[i]->Number() == number) {
            descriptors_[i]->SetPosition(static_cast<uint16_t>(i + 1));
            return descriptors_[i].get();
        }
    }
    return nullptr;
}

TFieldDescriptorBlock* TDataFile::FindFieldDescriptorByName(std::string_view name) {
    if (platform::EqualsIgnoringAsciiCase(name, kRecordIdFieldName)) return &recordIdDescriptor_;
    if (platform::EqualsIgnoringAsciiCase(name, kRecordHashFieldName)) return &recordHashDescriptor_;
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (SameNameIgnoringCase(descriptors_[i]->Name(), name)) {
            descriptors_[i]->SetPosition(static_cast<uint16_t>(i + 1));
            return descriptors_[i].get();
        }
    }
    return nullptr;
}

int32_t TDataFile::GetFieldNumberByName(std::string_view name) {
    const TFieldDescriptorBlock* found = FindFieldDescriptorByName(name);
    if (found == &recordIdDescriptor_) return kRecordIdFieldNumber;
    if (found == &recordHashDescriptor_) return kRecordHashFieldNumber;
    return found != nullptr ? found->Position() : 0;
}

void TDataFile::UpdateFieldDescriptor(int32_t position, const TFieldDescriptorBlock& descriptor) {
    if (position < 1 || static_cast<size_t>(position) > descriptors_.size()) RaiseError(kErrHeaderCorrupt);
    TFieldDescriptorBlock& stored = *descriptors_[static_cast<size_t>(position) - 1];
    stored.SetNumber(descriptor.Number());
    stored.SetName(descriptor.Name());
    stored.SetSubtype(descriptor.Subtype());
    stored.SetDescription(descriptor.Description());
    stored.SetRequired(descriptor.Required());
    stored.SetMinText(descriptor.MinText());
    stored.SetMaxText(descriptor.MaxText());
    stored.SetDefaultText(descriptor.DefaultText());
    descriptorsModified_ = true;
}

// ---- Header values ---------------------------------------------------------

int32_t TDataFile::GetRecordCount() const { return GetI32(header_.data() + kRecordCountOffset); }

void TDataFile::SetRecordCount(int32_t count) {
    countSetHere_ = true;
    if (count == GetRecordCount()) return;
    PutI32(header_.data() + kRecordCountOffset, count);
    SetHeaderModified();
}

// The count is read from the file, so it may stand anywhere: it moves in
// 32-bit two's complement, never by an overflowing signed addition.
void TDataFile::IncRecordCount() {
    PutU32(header_.data() + kRecordCountOffset, GetU32(header_.data() + kRecordCountOffset) + 1);
    SetHeaderModified();
    // A sound count is the number of live records, and the record counted now lives in a slot that
    // held none (taken from the free chain or appended): the count stays at most the slots in use,
    // the next record number less one.
    assert(!countSetHere_ ||
           (GetRecordCount() >= 1 && GetRecordCount() <= static_cast<int64_t>(GetBufferCount())));
}

void TDataFile::DecRecordCount() {
    PutU32(header_.data() + kRecordCountOffset, GetU32(header_.data() + kRecordCountOffset) - 1);
    SetHeaderModified();
    // Only a counted record is deleted, so a sound count never falls below 0.
    assert(!countSetHere_ || GetRecordCount() >= 0);
}

uint16_t TDataFile::GetFieldCount() const { return GetU16(header_.data() + kFieldCountOffset); }
uint16_t TDataFile::GetBlobFieldCount() const { return GetU16(header_.data() + kBlobFieldCountOffset); }
uint16_t TDataFile::GetRecordLength() const { return GetU16(header_.data() + kRecordLengthOffset); }
int32_t TDataFile::GetRecordIdCounter() const { return GetI32(header_.data() + kRecordIdCounterOffset); }

void TDataFile::SetRecordIdCounter(int32_t value) {
    if (value == GetRecordIdCounter()) return;
    PutI32(header_.data() + kRecordIdCounterOffset, value);
    SetHeaderModified();
}

int32_t TDataFile::IncRecordIdCounter() {
    const int32_t next = NextSequenceValue(GetRecordIdCounter());
    PutI32(header_.data() + kRecordIdCounterOffset, next);
    SetHeaderModified();
    return next;
}

int32_t TDataFile::GetAutoIncCounter() const { return GetI32(header_.data() + kAutoIncCounterOffset); }

void TDataFile::SetAutoIncCounter(int32_t value) {
    if (value == GetAutoIncCounter()) return;
    PutI32(header_.data() + kAutoIncCounterOffset, value);
    SetHeaderModified();
}

int32_t TDataFile::GetBlobSequence() const { return GetI32(header_.data() + kBlobSequenceOffset); }

void TDataFile::SetBlobSequence(int32_t value) {
    if (value == GetBlobSequence()) return;
    PutI32(header_.data() + kBlobSequenceOffset, value);
    SetHeaderModified();
}

int32_t TDataFile::IncBlobSequence() {
    const int32_t next = NextSequenceValue(GetBlobSequence());
    PutI32(header_.data() + kBlobSequenceOffset, next);
    SetHeaderModified();
    return next;
}

uint16_t TDataFile::GetBlobBlockSize() const { return static_cast<uint16_t>(GetBlobBlockSizeValue()); }
uint32_t TDataFile::GetBlobBlockSizeValue() const { return GetU32(header_.data() + kBlobBlockSizeOffset); }
uint16_t TDataFile::GetIndexPageSize() const {
    return static_cast<uint16_t>(GetU32(header_.data() + kIndexPageSizeOffset));
}
uint32_t TDataFile::GetLocaleId() const { return GetU32(header_.data() + kLocaleIdOffset); }
uint16_t TDataFile::GetUserMajorVersion() const { return GetU16(header_.data() + kUserMajorOffset); }
uint16_t TDataFile::GetUserMinorVersion() const { return GetU16(header_.data() + kUserMinorOffset); }
std::string TDataFile::GetDescription() const {
    return GetShortString(header_.data() + kDescriptionOffset, kMaxTableDescriptionLength);
}
double TDataFile::GetLastUpdated() const {
    return GetF64(header_.data() + kLastUpdatedOffset) + kLastUpdatedBias;
}
bool TDataFile::IsEncrypted() const { return header_[kEncryptedOffset] != 0; }

TMd5Digest TDataFile::GetPasswordCheckValue() const {
    TMd5Digest value;
    std::memcpy(value.data(), header_.data() + kPasswordCheckOffset, value.size());
    return value;
}

// ---- Free-record chain -----------------------------------------------------

int32_t TDataFile::GetFreeRecordSlot() const {
    const int32_t head = GetI32(header_.data() + kHeaderFreeChainOffset);
    if (head == 0) return GetI32(header_.data() + kHeaderNextBufferOffset);
    if (head < 0 || static_cast<uint32_t>(head) > GetBufferCount()) RaiseError(kErrDataBuffersCorrupt);
    return head;
}

bool TDataFile::FreeRecordChainEmpty() const { return GetI32(header_.data() + kHeaderFreeChainOffset) == 0; }

void TDataFile::SetFreeRecordSlot(int32_t number) {
    if (number == GetI32(header_.data() + kHeaderFreeChainOffset)) return;
    PutI32(header_.data() + kHeaderFreeChainOffset, number);
    SetHeaderModified();
}

bool TDataFile::TakeRecordSlot(TCacheClient* cursor, TRecord*& record) {
    record = nullptr;
    const bool fromChain = GetI32(header_.data() + kHeaderFreeChainOffset) != 0;
    const int32_t slot = GetFreeRecordSlot();
    // A chain that records deleted in ascending order made runs downward (each freed slot became the
    // head): a slot not cached brings in the slots the chain reaches next, in the direction it last
    // went, in one read instead of one read each.
    const int direction = lastChainSlot_ != 0 && static_cast<uint32_t>(slot) > lastChainSlot_ ? 1 : -1;
    chainReadAhead_ = fromChain;
    const bool got = GetRecord(cursor, static_cast<uint32_t>(slot), fromChain, direction, record);
    chainReadAhead_ = false;
    if (!got) return false;
    if (fromChain) {
        lastChainSlot_ = static_cast<uint32_t>(slot);
        // A head that is not a deleted record, or whose link leaves the
        // file, would hand out a live record's slot: the chain is damaged
        // (a loop through live records ends here too).
        const int32_t next = record->GetNextFree();
        if (record->GetStatus() != kRecordDeleted || next < 0 ||
            static_cast<uint32_t>(next) > GetBufferCount()) {
            ReleaseRecord(record);
            record = nullptr;
            RaiseCorruptError();
        }
        SetFreeRecordSlot(next);
        record->Clear(0);
        record->SetModified(true);
    }
    return true;
}

void TDataFile::FreeRecordSlot(TRecord& record) {
    record.SetStatus(kRecordDeleted);
    record.SetNextFree(GetI32(header_.data() + kHeaderFreeChainOffset));
    PutI32(header_.data() + kHeaderFreeChainOffset, static_cast<int32_t>(record.BufferNumber()));
    SetHeaderModified();
}

// ---- Records ---------------------------------------------------------------

bool TDataFile::GetRecord(TCacheClient* cursor, uint32_t number, bool readAhead, int direction,
                          TRecord*& record) {
    record = nullptr;
    const uint32_t length = GetRecordLength();
    if (length < kMinRecordLength || length % 8 != 0) RaiseCorruptError();
    if (number == 0 || number > GetBufferCount() + 1) RaiseCorruptError();
    TBuffer* buffer = nullptr;
    if (!GetBuffer(cursor, 0, number, readAhead, direction, buffer)) return false;
    record = static_cast<TRecord*>(buffer);
    return true;
}

TBufferedFile::TWindowTake TDataFile::TakeRecordFromWindow(TCacheClient* cursor, uint32_t number,
                                                           const uint8_t*& bytes) {
    bytes = nullptr;
    const uint32_t length = GetRecordLength();
    if (length < kMinRecordLength || length % 8 != 0 || IsEncrypted()) return TWindowTake::kNotHeld;
    return TakeFromWindow(cursor, number, bytes);
}

uint8_t* TDataFile::StageNewRecord(uint32_t& number) {
    const uint32_t length = GetRecordLength();
    if (length < kMinRecordLength || length % 8 != 0) RaiseCorruptError();
    return StageAppend(number);
}

bool TDataFile::LockRecord(uint32_t number) {
    const TStartValues& limits = Engine().StartValues();
    if (number == 0 || number > static_cast<uint32_t>(limits.MaxRecordCount)) return false;
    return LockRegion(true, static_cast<int64_t>(limits.RecordLockTop - number), 1);
}

bool TDataFile::UnlockRecord(uint32_t number) {
    const TStartValues& limits = Engine().StartValues();
    if (number == 0 || number > static_cast<uint32_t>(limits.MaxRecordCount)) return false;
    return LockRegion(false, static_cast<int64_t>(limits.RecordLockTop - number), 1);
}

bool TDataFile::UnlockRecords(uint32_t first, uint32_t count) {
    const TStartValues& limits = Engine().StartValues();
    const uint64_t last = static_cast<uint64_t>(first) + count - 1;
    if (first == 0 || count == 0 || last > static_cast<uint64_t>(limits.MaxRecordCount)) return false;
    // Record n's byte lies at the top - n: the run's bytes end with the first record's.
    return UnlockBytes(static_cast<int64_t>(limits.RecordLockTop - last), static_cast<int64_t>(count));
}

bool TDataFile::LockAllRecords() {
    const TStartValues& limits = Engine().StartValues();
    return LockRegion(true, static_cast<int64_t>(limits.RecordLockBase),
                      static_cast<int64_t>(limits.RecordLockLength));
}

bool TDataFile::UnlockAllRecords() {
    const TStartValues& limits = Engine().StartValues();
    return LockRegion(false, static_cast<int64_t>(limits.RecordLockBase),
                      static_cast<int64_t>(limits.RecordLockLength));
}

// ---- The buffered file's slots ---------------------------------------------

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseCorruptError() { RaiseError(kErrDataBuffersCorrupt); }

void TDataFile::CheckGrowth() {
    const TStartValues& limits = Engine().StartValues();
    const uint64_t slots = uint64_t{GetBufferCount()} + 1;
    const uint64_t end = static_cast<uint64_t>(GetHeaderSize()) + slots * GetRecordLength();
    if (slots > static_cast<uint64_t>(std::max(limits.MaxRecordCount, 0)) || end > limits.MaxFileSize) {
        RaiseError(kErrTableFull);
    }
}

void TDataFile::IncBufferCount() {
    PutI32(header_.data() + kHeaderNextBufferOffset, GetI32(header_.data() + kHeaderNextBufferOffset) + 1);
    SetHeaderModified();
}

uint32_t TDataFile::GetMaxBufferCount() {
    const TEngineSettings& settings = Engine().Settings();
    const uint32_t length = GetRecordLength();
    if (length == 0) return settings.MaxTableDataBufferCount;
    const uint32_t count = settings.MaxTableDataBufferSize / static_cast<uint32_t>(length + sizeof(TRecord));
    return std::clamp<uint32_t>(count, 1, std::max<uint32_t>(settings.MaxTableDataBufferCount, 1));
}

uint32_t TDataFile::GetReadAheadLimit() {
    return std::max<uint32_t>(static_cast<uint32_t>(Capacity() / 2), 1);
}

int64_t TDataFile::GetHeaderSize() const {
    return kDataHeaderSize +
           static_cast<int64_t>(GetFieldCount()) * static_cast<int64_t>(kFieldDescriptorSize);
}

uint32_t TDataFile::GetBufferCount() const {
    // A damaged next record number below 1 counts as an empty file rather
    // than as four billion slots.
    const int32_t next = GetI32(header_.data() + kHeaderNextBufferOffset);
    return next < 1 ? 0 : static_cast<uint32_t>(next - 1);
}

uint32_t TDataFile::GetChangeCount() const { return GetU32(header_.data() + kHeaderChangeCountOffset); }

uint32_t TDataFile::GetReadAheadCount(TCacheClient* cursor, int direction) {
    if (chainReadAhead_) return ReadAheadLimit();
    TRecordReadAhead* readAhead = cursor != nullptr ? cursor->RecordReadAhead() : nullptr;
    if (readAhead == nullptr) return 1;
    return std::clamp<uint32_t>(readAhead->CountReadAheadRecords(ReadAheadLimit(), direction), 1,
                                ReadAheadLimit());
}

// ---- Check and repair ------------------------------------------------------

bool TDataFile::IsValidValueText(std::string_view text, uint8_t type) const {
    if (valueTextCheck_) return valueTextCheck_(text, type);
    if (text.empty()) return true;
    return type != kFieldTypeBlob;
}

namespace {

// Only BLOB fields are compressed, at levels 1 to 9; every other field has 0.
bool HasValidCompressionLevel(const TFieldDescriptorBlock& field) {
    const uint8_t level = field.CompressionLevel();
    return level == 0 || (field.Type() == kFieldTypeBlob && level <= kMaxBlobCompressionLevel);
}

}  // namespace

void TDataFile::CheckHeader() {
    const auto fail = [this] { RaiseError(kErrHeaderCorrupt); };
    if (!Engine().IsLocaleAvailable(GetLocaleId())) RaiseError(kErrLocaleNotAvailable);

    const size_t count = descriptors_.size();
    if (count != GetFieldCount()) fail();

    // Duplicate numbers and names are found through sorted copies, so a
    // table of 1024 fields costs n log n comparisons, not n squared.
    std::vector<uint16_t> numbers;
    std::vector<std::string> trimmedNames;
    numbers.reserve(count);
    trimmedNames.reserve(count);
    for (const auto& descriptor : descriptors_) {
        numbers.push_back(static_cast<uint16_t>(descriptor->Number()));
        trimmedNames.emplace_back(TrimBlanks(descriptor->RawName()));
    }
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) fail();
    std::vector<size_t> byName(count);
    for (size_t i = 0; i < count; ++i) byName[i] = i;
    std::sort(byName.begin(), byName.end(), TNameOrder{trimmedNames});

    uint64_t running = kRecordFixedPartSize;
    uint16_t blobCount = 0;
    for (size_t i = 0; i < count; ++i) {
        TFieldDescriptorBlock& field = *descriptors_[i];
        field.RecomputeSizes();
        const std::string name = field.RawName();
        if (name.empty() || !IsIdentStart(static_cast<uint8_t>(name[0]))) fail();
        if (name.size() > kMaxFieldNameLength) fail();
        // Another descriptor whose trimmed name equals this name.
        const auto range =
            std::equal_range(byName.begin(), byName.end(), std::string_view(name), TNameOrder{trimmedNames});
        if (std::any_of(range.first, range.second, [i](size_t other) { return other != i; })) fail();

        // A code that names no type leaves the field's size and reading
        // unknown.
        const uint8_t type = field.Type();
        if (GetFieldTypeValueSize(type, field.Subtype()) == 0) fail();
        if (IsSizedType(type)) {
            if (field.Size() > MaxDeclaredSize(field.Subtype())) fail();
        } else if (field.Size() != 0) {
            fail();
        }
        if (!IsValidValueText(field.DefaultText(), type) || !IsValidValueText(field.MinText(), type) ||
            !IsValidValueText(field.MaxText(), type)) {
            fail();
        }
        if (field.Decimals() != 0 && type != kFieldTypeBcd) fail();
        if (!HasValidCompressionLevel(field)) fail();
        // Only a cursor's own fields are calculated; a stored table lays out every field it
        // holds, so a field marked calculated here is damage, which reads would take for a
        // field without a place in the record.
        if (field.Calculated()) fail();
        if (field.Offset() != running) fail();
        running += field.PhysicalSize() + 1u;
        if (field.Number() != static_cast<int64_t>(i + 1)) fail();
        if (type == kFieldTypeBlob) ++blobCount;
    }
    if (RoundUp8(running) != GetRecordLength()) fail();
    // The BLOB file is opened only when the header counts BLOB fields: a
    // count that disagrees with the descriptors would let BLOB fields be
    // used with no BLOB file open.
    if (blobCount != GetBlobFieldCount()) fail();

    const int64_t headerSize = GetHeaderSize();
    const int64_t size = GetSize();
    const int64_t length = GetRecordLength();
    const int64_t slots = size > headerSize ? (size - headerSize) / length : 0;
    if (size > headerSize && (size - headerSize) % length != 0) fail();
    // Whole slots past the header's count are appends whose header never
    // reached the file (a write-back cut short, a process killed between
    // the records and the header): the table is what the header counts, and
    // the next append overwrites them. A header that counts more slots than
    // the file holds is damaged.
    const int32_t next = GetI32(header_.data() + kHeaderNextBufferOffset);
    if (next < 1 || next > slots + 1) fail();
    const int32_t head = GetI32(header_.data() + kHeaderFreeChainOffset);
    if (head < 0 || head >= next) fail();
}

void TDataFile::CheckRecordCount() {
    // The record count answers COUNT(*) and bounds the range of every cursor: a negative one would
    // hide every record from them while a scan still finds each, and one above the slots in use would
    // count records that no scan finds.
    const int32_t count = GetRecordCount();
    const int32_t slots = GetI32(header_.data() + kHeaderNextBufferOffset) - 1;
    if (count < 0 || count > slots) RaiseError(kErrHeaderCorrupt);
}

bool TDataFile::RepairHeader(const TRepairLog& log, bool verifyOnly) {
    bool sound = true;
    const auto finding = [&](const std::string& verifyLine, const std::string& repairLine) {
        sound = false;
        log(CutLine(verifyOnly ? verifyLine : repairLine));
    };
    const auto fixed = [](const std::string& line) { return line + ", error fixed"; };
    const uint32_t userLocale = platform::UserDefaultLocale();

    // A verify pass works on copies, so it changes nothing and, run twice,
    // logs the same lines.
    std::vector<TFieldDescriptorBlock> fields;
    fields.reserve(descriptors_.size());
    for (const auto& descriptor : descriptors_) fields.push_back(*descriptor);

    uint64_t running = kRecordFixedPartSize;
    uint16_t blobCount = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptorBlock& field = fields[i];
        const auto position = static_cast<int64_t>(i + 1);
        field.RecomputeSizes();
        const auto n = [&field] { return field.Name(); };
        const std::string number = std::to_string(static_cast<uint16_t>(field.Number()));
        std::string upper = field.RawName();
        UpperCaseOnLocale(userLocale, upper);
        const bool blank = TrimBlanks(upper).empty();

        if (blank) {
            const std::string line = "Invalid field name (blank) for field # " + number + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) field.SetName("Repaired_Fld" + number);
        } else {
            // The check at open takes the first byte as it stands and this
            // one its upper case; a name must pass both (lower-case y with
            // diaeresis, 255, is no identifier start while its upper case
            // is), or a repaired table would still not open.
            const std::string raw = field.RawName();
            if (!IsIdentStart(static_cast<uint8_t>(upper[0])) ||
                !IsIdentStart(static_cast<uint8_t>(raw[0]))) {
                const std::string line =
                    "Invalid field name (first character) for field " + n() + " in table header";
                finding(line, fixed(line));
                if (!verifyOnly) field.SetName("_" + n());
            }
            if (upper.size() > kMaxFieldNameLength) {
                const std::string line =
                    "Invalid field name (too long) for field " + n() + " in table header";
                finding(line, fixed(line));
                if (!verifyOnly) field.SetName(n());
            }
            // A name made of the field number and the old name would start
            // with a digit, which the check at open refuses: the repaired
            // name starts with an underscore ("_1Qty"), so it opens.
            bool renamed = false;
            for (size_t j = 0; j < fields.size(); ++j) {
                if (j == i || !SameNameIgnoringCase(TrimBlanks(fields[j].RawName()), upper)) continue;
                const std::string line =
                    "Invalid field name (duplicate) for field " + n() + " in table header";
                finding(line, fixed(line));
                if (!verifyOnly && !renamed) {
                    field.SetName("_" + number + n());
                    renamed = true;
                }
            }
        }

        // Any code that names no type is unknown, not only 0: the sizes and
        // BLOB count below would follow it, and a repair would read every
        // record by a layout that is not the one it was written with.
        const uint8_t type = field.Type();
        if (GetFieldTypeValueSize(type, field.Subtype()) == 0) {
            const std::string line =
                "Invalid field data type (Unknown) for field " + n() + " in table header";
            finding(line, line + ", error cannot be fixed");
        }
        if (IsSizedType(type)) {
            const uint16_t limit = MaxDeclaredSize(field.Subtype());
            if (field.Size() > limit) {
                const std::string line = "Invalid field length for field " + n() + " in table header (" +
                                         std::to_string(field.Size()) + ")";
                finding(line, fixed(line));
                if (!verifyOnly) {
                    field.SetSize(limit);
                    field.RecomputeSizes();
                }
            }
            if (field.Size() == 0) {
                const std::string line = "Invalid field length for field " + n() + " in table header (0)";
                finding(line, line + ", error cannot be fixed");
            }
        } else if (field.Size() != 0) {
            const std::string line = "Invalid field length for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) {
                field.SetSize(0);
                field.RecomputeSizes();
            }
        }
        const struct {
            std::string text;
            const char* what;
            void (TFieldDescriptorBlock::*clear)(std::string_view);
        } texts[] = {
            {field.DefaultText(), "default", &TFieldDescriptorBlock::SetDefaultText},
            {field.MinText(), "minimum", &TFieldDescriptorBlock::SetMinText},
            {field.MaxText(), "maximum", &TFieldDescriptorBlock::SetMaxText},
        };
        for (const auto& text : texts) {
            if (IsValidValueText(text.text, type)) continue;
            const std::string line =
                std::string("Invalid ") + text.what + " value for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) (field.*text.clear)("");
        }
        if (field.Decimals() != 0 && type != kFieldTypeBcd) {
            const std::string line = "Invalid field decimals for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) {
                field.SetDecimals(0);
                field.RecomputeSizes();
            }
        }
        // A level no table is created with would have every value of the
        // field decompressed (or compressed) by a level that was never
        // used; the value's own bytes cannot tell which level it had, so
        // the field goes back to stored values as they stand.
        if (!HasValidCompressionLevel(field)) {
            const std::string line = "Invalid field compression level for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) field.SetCompressionLevel(0);
        }
        // A stored field always has its place in the record (only a cursor's own fields are
        // calculated): a field marked calculated would have its stored values passed over by
        // every read, so the mark goes.
        if (field.Calculated()) {
            const std::string line = "Invalid field calculated flag for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) field.SetCalculated(false);
        }
        if (field.Offset() != running) {
            const std::string line = "Invalid field offset for field " + n() + " in table header";
            finding(line, fixed(line));
            // Offsets past 65535 cannot be stored; the record length check
            // below reports such a table.
            if (!verifyOnly) field.SetOffset(static_cast<uint16_t>(std::min<uint64_t>(running, 65535)));
        }
        running += field.PhysicalSize() + 1u;
        if (field.Number() != position) {
            const std::string line = "Invalid field number for field " + n() + " in table header";
            finding(line, fixed(line));
            if (!verifyOnly) field.SetNumber(static_cast<int16_t>(position));
        }
        if (type == kFieldTypeBlob) ++blobCount;
    }

    std::array<uint8_t, kDataHeaderSize> header = header_;
    const uint32_t recordLength = RoundUp8(running);
    if (recordLength != GetRecordLength()) {
        const std::string line = "Invalid physical record length in table header";
        finding(line, fixed(line));
        // A length past 65534 cannot be stored; such a table cannot be
        // repaired in place and keeps its length (the finding stands).
        if (!verifyOnly && recordLength <= kMaxRecordLength) {
            PutU16(header.data() + kRecordLengthOffset, static_cast<uint16_t>(recordLength));
        }
    }
    // With the record length as it now stands (never 0: the computed one
    // stands in for a damaged 0 in a verify pass).
    int64_t length = GetU16(header.data() + kRecordLengthOffset);
    if (length == 0) length = recordLength;
    const int64_t headerSize = GetHeaderSize();
    int64_t size = GetSize();
    if (size > headerSize && (size - headerSize) % length != 0) {
        const std::string line = "Physical records not aligned on even record size boundaries";
        finding(line, fixed(line));
        if (!verifyOnly) size = CutPartialTrailingUnit(headerSize, length);
    }
    // Slots past the header's count are unfinished appends, as the open
    // takes them: they are not records, and the count keeps them out.
    const int64_t slots = size > headerSize ? (size - headerSize) / length : 0;
    const int32_t next = GetI32(header.data() + kHeaderNextBufferOffset);
    if (next < 1 || next > slots + 1) {
        const std::string line = "Physical record count not correct";
        finding(line, fixed(line));
        if (!verifyOnly) PutI32(header.data() + kHeaderNextBufferOffset, static_cast<int32_t>(slots + 1));
    }
    const int32_t head = GetI32(header.data() + kHeaderFreeChainOffset);
    const int64_t counted =
        std::clamp<int64_t>(int64_t{GetI32(header.data() + kHeaderNextBufferOffset)} - 1, 0, slots);
    if (head < 0 || head > counted) {
        const std::string line = "Invalid next free record pointer";
        finding(line, fixed(line));
        if (!verifyOnly) PutI32(header.data() + kHeaderFreeChainOffset, 0);
    }
    if (blobCount != GetBlobFieldCount()) {
        const std::string line = "Invalid BLOB field count in table header";
        finding(line, fixed(line));
        if (!verifyOnly) PutU16(header.data() + kBlobFieldCountOffset, blobCount);
    }

    if (!verifyOnly) {
        // The repair pass rebuilds the free chain from the deleted records
        // it meets.
        header[kHeaderVersionOffset] = kCurrentTableVersion;
        PutI32(header.data() + kHeaderFreeChainOffset, 0);
        header[kHeaderModifiedOffset] = 1;
        if (GetU16(header.data() + kRecordLengthOffset) != GetRecordLength()) ClearBuffers();
        header_ = header;
        for (size_t i = 0; i < fields.size(); ++i) *descriptors_[i] = fields[i];
        descriptorsModified_ = true;
    }
    return sound;
}

// ---- Header images ---------------------------------------------------------

uint8_t TDataHeaderImage::Version() const { return bytes[kHeaderVersionOffset]; }
void TDataHeaderImage::SetVersion(uint8_t version) { bytes[kHeaderVersionOffset] = version; }
TMd5Digest TDataHeaderImage::Signature() const {
    TMd5Digest digest;
    std::memcpy(digest.data(), bytes.data() + kHeaderSignatureOffset, digest.size());
    return digest;
}
void TDataHeaderImage::SetSignature(const TMd5Digest& digest) {
    std::memcpy(bytes.data() + kHeaderSignatureOffset, digest.data(), digest.size());
}
void TDataHeaderImage::SetChangeCount(uint32_t count) {
    PutU32(bytes.data() + kHeaderChangeCountOffset, count);
}
void TDataHeaderImage::SetFreeRecordHead(int32_t number) {
    PutI32(bytes.data() + kHeaderFreeChainOffset, number);
}
void TDataHeaderImage::SetNextRecordNumber(int32_t number) {
    PutI32(bytes.data() + kHeaderNextBufferOffset, number);
}
int32_t TDataHeaderImage::RecordCount() const { return GetI32(bytes.data() + kRecordCountOffset); }
void TDataHeaderImage::SetRecordCount(int32_t count) { PutI32(bytes.data() + kRecordCountOffset, count); }
int32_t TDataHeaderImage::RecordIdCounter() const { return GetI32(bytes.data() + kRecordIdCounterOffset); }
void TDataHeaderImage::SetRecordIdCounter(int32_t value) {
    PutI32(bytes.data() + kRecordIdCounterOffset, value);
}
int32_t TDataHeaderImage::AutoIncCounter() const { return GetI32(bytes.data() + kAutoIncCounterOffset); }
void TDataHeaderImage::SetAutoIncCounter(int32_t value) {
    PutI32(bytes.data() + kAutoIncCounterOffset, value);
}
void TDataHeaderImage::SetRecordLength(uint16_t length) {
    PutU16(bytes.data() + kRecordLengthOffset, length);
}
uint16_t TDataHeaderImage::FieldCount() const { return GetU16(bytes.data() + kFieldCountOffset); }
void TDataHeaderImage::SetFieldCount(uint16_t count) { PutU16(bytes.data() + kFieldCountOffset, count); }
void TDataHeaderImage::SetBlobFieldCount(uint16_t count) {
    PutU16(bytes.data() + kBlobFieldCountOffset, count);
}
uint16_t TDataHeaderImage::BlobBlockSize() const { return GetU16(bytes.data() + kBlobBlockSizeOffset); }
void TDataHeaderImage::SetBlobBlockSize(uint32_t size) { PutU32(bytes.data() + kBlobBlockSizeOffset, size); }
void TDataHeaderImage::SetBlobSequence(int32_t value) { PutI32(bytes.data() + kBlobSequenceOffset, value); }
uint16_t TDataHeaderImage::IndexPageSize() const { return GetU16(bytes.data() + kIndexPageSizeOffset); }
void TDataHeaderImage::SetIndexPageSize(uint32_t size) { PutU32(bytes.data() + kIndexPageSizeOffset, size); }
void TDataHeaderImage::SetRawLastUpdated(double value) { PutF64(bytes.data() + kLastUpdatedOffset, value); }
std::string TDataHeaderImage::Description() const {
    return GetShortString(bytes.data() + kDescriptionOffset, kMaxTableDescriptionLength);
}
void TDataHeaderImage::SetDescription(std::string_view text) {
    PutShortString(bytes.data() + kDescriptionOffset, kMaxTableDescriptionLength, text);
}
bool TDataHeaderImage::Encrypted() const { return bytes[kEncryptedOffset] != 0; }
void TDataHeaderImage::SetEncrypted(bool value) { bytes[kEncryptedOffset] = value ? 1 : 0; }
TMd5Digest TDataHeaderImage::PasswordCheckValue() const {
    TMd5Digest value;
    std::memcpy(value.data(), bytes.data() + kPasswordCheckOffset, value.size());
    return value;
}
uint32_t TDataHeaderImage::LocaleId() const { return GetU32(bytes.data() + kLocaleIdOffset); }
void TDataHeaderImage::SetLocaleId(uint32_t localeId) { PutU32(bytes.data() + kLocaleIdOffset, localeId); }
uint16_t TDataHeaderImage::UserMajorVersion() const { return GetU16(bytes.data() + kUserMajorOffset); }
void TDataHeaderImage::SetUserMajorVersion(uint16_t version) {
    PutU16(bytes.data() + kUserMajorOffset, version);
}
uint16_t TDataHeaderImage::UserMinorVersion() const { return GetU16(bytes.data() + kUserMinorOffset); }
void TDataHeaderImage::SetUserMinorVersion(uint16_t version) {
    PutU16(bytes.data() + kUserMinorOffset, version);
}

}  // namespace korvel
