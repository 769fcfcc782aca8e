// The record file of a table: a 512-byte table header, the field descriptors
// and the record slots.
//
//   offset 0                     table header, 512 bytes, never enciphered
//   offset 512                   field descriptors 1..F, 768 bytes each; when
//                                the table is encrypted the whole block is
//                                enciphered as one buffer
//   offset 512 + 768 x F         record 1, record 2, ... each record length
//                                bytes; enciphered one record at a time
//
// Record n starts at 512 + 768 x F + (n - 1) x record length. The table has
// next record number - 1 slots; a slot is a live record or a deleted one on
// the free chain (status 1, linked through its link field). The file may
// hold whole slots past those: appends whose header never followed them to
// the file. They are no part of the table, and the next append overwrites
// them.
//
// The table header holds the table-wide counters and settings, among them
// the sizes the index file and the BLOB file are laid out with, so it stays
// plain: the encrypted flag and the password check value must be readable
// before a key exists. Its layout is in data_file.cpp.
//
// A record: status byte at 0 (1 = deleted), i32 link at 1 (the next free
// slot in a deleted record), u32 RecordID at 5, 16-byte RecordHash at 9,
// then the stored fields from offset 25 in descriptor order, each a null
// byte (1 = has a value) followed by the value in its physical size, then
// zero padding to the record length, a multiple of 8 below 65535.
//
// TDataFile is owned by the table object, which wraps its accessors for the
// cursors; every record read or written passes through the buffer cache as
// a TRecord. Counts read from the file (field count, record length, next
// record number, chain links, text lengths) are checked before they are used
// to size or address anything, so a damaged file raises the engine's
// "corrupt" errors instead of reading or writing out of bounds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/files/buffered_file.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

constexpr int64_t kDataHeaderSize = 512;
constexpr size_t kFieldDescriptorSize = 768;
constexpr uint16_t kMaxFieldCount = 1024;
constexpr uint16_t kMaxBlobFieldCount = 128;
constexpr uint32_t kRecordFixedPartSize = 25;  // status, link, RecordID, RecordHash
constexpr uint32_t kMaxRecordLength = 65534;
constexpr size_t kMaxFieldNameLength = 60;
constexpr size_t kMaxFieldTextLength = 100;  // description, minimum, maximum and default texts
constexpr size_t kMaxTableDescriptionLength = 100;
// The highest BLOB compression level; only BLOB fields carry one.
constexpr uint8_t kMaxBlobCompressionLevel = 9;
// Stored last-updated values are the local date-time in days since
// 1899-12-30 minus this; readers add it back.
constexpr double kLastUpdatedBias = 693594.0;
// Record status values: 0 is a live record, 1 a free slot, 3 a live record
// that a linked copy wrote. No other value is ever written.
constexpr uint8_t kRecordDeleted = 1;
constexpr uint8_t kRecordLinkedCopy = 3;

// One field descriptor as the record file stores it: 768 bytes.
//
//   0    u16          field number, the 1-based position
//   2    short string field name, at most 60 characters
//   63   short string description, at most 100 characters
//   164  byte         type code            165  byte  subtype code
//   166  u16          declared size        168  byte  decimals (BCD)
//   169  u16          physical size        171  byte  scale
//   172  u16          record offset of the field's null byte
//   174  byte         required             175  byte  character case (0, 1 lower, 2 upper)
//   176  short string minimum value text   277  short string maximum value text
//   378  short string default value text   (each at most 100 characters)
//   479  byte         BLOB compression level 0..9
//   480  byte         calculated (no place in the stored record)
//   481  byte         hidden: an auxiliary column the SQL engine adds to a
//                     result table; never set on a user's field
//   482  286 bytes    reserved: the engine's working values while in
//                     memory; readers ignore them
//
// Lookups of a table's descriptor note its position as a u16 at 589.
// Texts are read with their length byte clamped to the field's capacity.
class TFieldDescriptorBlock {
public:
    static constexpr size_t kReservedOffset = 482;
    static constexpr size_t kPositionOffset = 589;

    std::array<uint8_t, kFieldDescriptorSize> bytes{};

    int16_t Number() const;
    void SetNumber(int16_t number);
    std::string Name() const;
    // Name() without a copy: a view into the block.
    std::string_view NameView() const;
    void SetName(std::string_view name);  // cut to 60 characters
    // The name with its stored length byte taken as it stands (up to 255
    // bytes, all inside the block); a length above 60 marks a damaged name.
    std::string RawName() const;
    std::string Description() const;
    void SetDescription(std::string_view text);
    uint8_t Type() const;
    void SetType(uint8_t type);
    uint8_t Subtype() const;
    void SetSubtype(uint8_t subtype);
    uint16_t Size() const;
    void SetSize(uint16_t size);
    uint8_t Decimals() const;
    void SetDecimals(uint8_t decimals);
    uint16_t PhysicalSize() const;
    void SetPhysicalSize(uint16_t size);
    uint8_t Scale() const;
    void SetScale(uint8_t scale);
    uint16_t Offset() const;
    void SetOffset(uint16_t offset);
    bool Required() const;
    void SetRequired(bool required);
    uint8_t CharCase() const;
    void SetCharCase(uint8_t charCase);
    std::string MinText() const;
    void SetMinText(std::string_view text);
    std::string MaxText() const;
    void SetMaxText(std::string_view text);
    std::string DefaultText() const;
    void SetDefaultText(std::string_view text);
    // The description and the minimum, maximum and default texts set empty, as each setter given ""
    // leaves them.
    void ClearTexts();
    // The type, subtype, size, decimals, physical size, scale and offset set to the source's.
    void CopyTypeFrom(const TFieldDescriptorBlock& source);
    uint8_t CompressionLevel() const;
    void SetCompressionLevel(uint8_t level);
    bool Calculated() const;
    void SetCalculated(bool calculated);
    // A hidden column is left out wherever the table's fields are shown or
    // copied (a copy of the table never carries it).
    bool Hidden() const;
    void SetHidden(bool hidden);
    uint16_t Position() const;
    void SetPosition(uint16_t position);

    // The attributes sizes depend on, and setting them back.
    TFieldDescriptor Sizes() const;
    void SetSizes(const TFieldDescriptor& field);
    // Physical size and scale from type, subtype, declared size and decimals.
    void RecomputeSizes();
};

class TDataFile;

// One record slot in the cache, or an unattached record buffer of the file:
// its data block is one record (record length bytes). The image in memory
// is always plain; it is deciphered when read and enciphered on its way out
// when the table is encrypted.
class TRecord : public TBuffer {
public:
    explicit TRecord(TDataFile& owner);

    void Assign(const TBuffer& other) override;
    void Clear(int32_t indexNumber) override;
    // ReadFromDisk sizes the record and takes each of its bytes: nothing to clear before it.
    void PrepareRead(int32_t /*indexNumber*/) override { SetModified(false); }
    void ReadFromDisk(const uint8_t* raw) override;
    void WriteToDisk(uint8_t* raw) override;
    bool ImageMatches(const uint8_t* image, uint8_t* scratch) override;

    // No checks; the setters mark the record modified.
    uint8_t GetStatus() const { return Data()[0]; }
    void SetStatus(uint8_t status);
    // The link when the record is deleted, else 0.
    int32_t GetNextFree() const;
    void SetNextFree(int32_t number);
    // Writes the link without marking the record modified: the number only
    // reaches the file when the record is written for another reason.
    void StoreRecordNumber(int32_t number);
    uint32_t GetRecordID() const;
    void SetRecordID(uint32_t id);
    TMd5Digest GetRecordHash() const;
    void SetRecordHash(const TMd5Digest& hash);

private:
    TDataFile& file_;
};

class TDataFile : public TBufferedFile {
public:
    // Checks the password check value of an encrypted table when it is
    // opened: installs the matching session password's key as the table's
    // key, or raises 10498.
    using TVerifyPassword = std::function<void(const TMd5Digest& checkValue)>;
    // Whether a default, minimum or maximum text is valid for a field type.
    using TValueTextCheck = std::function<bool(std::string_view text, uint8_t type)>;
    // The local date and time in days since 1899-12-30, the time of day as
    // the fraction.
    using TClock = std::function<double()>;

    TDataFile(TDataEngine& engine, TTableFileOwner& table);
    ~TDataFile() override;

    // ---- Collaborators set by the table object ---------------------------
    // Without a verifier an encrypted table does not open (10498).
    void SetPasswordVerifier(TVerifyPassword verify) { verifyPassword_ = std::move(verify); }
    // The table installs the canonical value-text test here. Without one
    // only the rules that need no text reader apply: an empty text is valid
    // for every type, a non-empty one for every type but BLOB.
    void SetValueTextCheck(TValueTextCheck check) { valueTextCheck_ = std::move(check); }
    // The default clock reads the system's local time.
    void SetClock(TClock clock) { clock_ = std::move(clock); }

    // ---- File life -------------------------------------------------------
    // Opens the file, reads and checks the header (12035 older version,
    // 12036 unknown version or foreign signature, 8961 more than 1024
    // fields, 10498 password refused, 9217 header or descriptors cut short)
    // and the descriptors, and makes the cache ready. A failed open leaves
    // the file closed.
    void OpenFile() override;
    // Frees the descriptors, drops cached records unwritten, closes.
    void CloseFile() override;
    // A new file with a new header: version 6, the engine's signature
    // digest, next record number 1, header modified. The creator then calls
    // InitHeaderInfo and InitFieldDescriptors and writes header and
    // descriptors.
    void CreateFile() override;
    // Cuts the records off and resets the counters (change counter, free
    // head, next record number, RecordID, autoinc, record count); everything
    // else stays. The caller has the table exclusively: the change counter
    // restarts at 0.
    void EmptyFile() override;

    // ---- Header ----------------------------------------------------------
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    void MarkHeaderChanged() override;
    void MarkHeaderChangedTimes(uint32_t times) override;
    bool HeaderChanged() override;
    // The header's bytes as this object last read them from the file or wrote them to it (the file's
    // own bytes, enciphered where the table is), or null when it does not know them: a rollback
    // journal saves them from here instead of reading them again. The table forgets them before
    // anything else puts bytes back into the file.
    const uint8_t* StoredHeader() const { return storedHeaderKnown_ ? storedHeader_.data() : nullptr; }
    void ForgetStoredHeader() { storedHeaderKnown_ = false; }
    // Whether the header in the file carries another change counter than
    // the one held. Reads it into a copy: the held header and the cached
    // buffers stay as they are.
    bool StoredHeaderChanged();
    // Raises 8961 (15878 for a locale that is not installed) at the first
    // inconsistency of header, descriptors and file size (a header counting
    // more slots than the file holds; not fewer).
    void CheckHeader() override;
    // Raises 8961 for a record count below 0 or above the record slots in
    // use (the header's next record number less one). Apart from CheckHeader: a
    // repair checks the header it mended before it counts the records,
    // and sets the count from them last.
    void CheckRecordCount();
    // Verifies (verifyOnly) or repairs header and descriptors in memory,
    // writing one line per finding; the caller writes what was repaired.
    // True when every check passed. Raises nothing of its own.
    bool RepairHeader(const TRepairLog& log, bool verifyOnly);
    // Stores the table-level settings and marks the header modified. Raises
    // 9498 for a BLOB block size outside 64..65535 and 10498 for an
    // encrypted table whose key is not set.
    void InitHeaderInfo(uint32_t localeId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                        bool encrypted, const TMd5Digest& passwordCheckValue, std::string_view description,
                        uint32_t indexPageSize, uint32_t blobBlockSize, int32_t autoIncStart);
    // Takes the descriptors of a new or restructured table and answers the
    // record length. Raises 9492 for more than 1024 fields, 9498 for a 129th
    // BLOB field, 9477 when the record length would pass 65534.
    uint32_t InitFieldDescriptors(std::span<const TFieldDescriptorBlock> descriptors);
    void ReadFieldDescriptors();
    // Writes the descriptors when they changed; true when it wrote.
    bool WriteFieldDescriptors();
    void FreeFieldDescriptors();
    void CopyHeader(uint8_t* out) const;

    // ---- Header values (setters mark the header modified on a change) ----
    int32_t GetRecordCount() const;
    void SetRecordCount(int32_t count);
    void IncRecordCount();
    void DecRecordCount();
    uint16_t GetFieldCount() const;
    uint16_t GetBlobFieldCount() const;
    uint16_t GetRecordLength() const;
    int32_t GetRecordIdCounter() const;
    void SetRecordIdCounter(int32_t value);
    // + 1, wrapping from 2147483647 to 1; the new value.
    int32_t IncRecordIdCounter();
    int32_t GetAutoIncCounter() const;
    void SetAutoIncCounter(int32_t value);
    int32_t GetBlobSequence() const;
    // The next BLOB stamp (same wrap).
    int32_t IncBlobSequence();
    // Carries a converted table's stamp counter over.
    void SetBlobSequence(int32_t value);
    // The low 16 bits of the stored sizes, the ones the files are laid out
    // with; the full stored values for the checks that use them.
    uint16_t GetBlobBlockSize() const;
    uint32_t GetBlobBlockSizeValue() const;
    uint16_t GetIndexPageSize() const;
    uint32_t GetLocaleId() const;
    uint16_t GetUserMajorVersion() const;
    uint16_t GetUserMinorVersion() const;
    std::string GetDescription() const;
    // The local date and time of the last header write, in days since
    // 1899-12-30.
    double GetLastUpdated() const;
    bool IsEncrypted() const;
    TMd5Digest GetPasswordCheckValue() const;
    bool HeaderModified() const;
    bool DescriptorsModified() const { return descriptorsModified_; }

    // ---- Free-record chain -----------------------------------------------
    // The chain head, or the next record number when the chain is empty.
    // Raises 8962 when the head lies outside the file's slots.
    int32_t GetFreeRecordSlot() const;
    void SetFreeRecordSlot(int32_t number);
    // True when no freed slot waits on the chain.
    bool FreeRecordChainEmpty() const;
    // Pins the slot a new record goes to: the chain's head (its link becomes
    // the new head) or a new slot appended at the end, cleared. Raises 8962
    // when the head is not a deleted record or its link leaves the file's
    // slots. False, with no record, when the cursor's change check found the
    // table changed.
    bool TakeRecordSlot(TCacheClient* cursor, TRecord*& record);
    // Puts a pinned record on the free chain: status deleted, linked to the
    // old head. The data stays until the slot is reused.
    void FreeRecordSlot(TRecord& record);

    // ---- Records ---------------------------------------------------------
    // Record n pinned (n = slots + 1 appends a cleared one). Raises 8962 for
    // a number outside 1..slots + 1 or a header whose record length cannot
    // hold a record. False, with no record, as GetBuffer.
    bool GetRecord(TCacheClient* cursor, uint32_t number, bool readAhead, int direction, TRecord*& record);
    void ReleaseRecord(TRecord* record) { ReleaseBuffer(record); }
    // Record n's bytes as the file holds them, taken from the forward read window without placing the
    // record in the cache (TBufferedFile::TakeFromWindow), record length bytes valid until the next use
    // of the file. Only for a table not enciphered: the window holds the stored bytes. kNotHeld, with
    // nothing done, otherwise: read through GetRecord.
    TWindowTake TakeRecordFromWindow(TCacheClient* cursor, uint32_t number, const uint8_t*& bytes);
    // Whether a new record can go past the cache now (TBufferedFile::StageAppend): no freed slot waits
    // on the chain, and the table's records are not enciphered.
    bool AppendsPastCache() const { return FreeRecordChainEmpty() && !IsEncrypted(); }
    // The record length bytes of the next new slot, appended past the cache, for the caller to fill
    // whole before anything else uses the file; number receives the slot. Raises 8962 for a header
    // whose record length cannot hold a record, 9479 as an append through the cache does.
    uint8_t* StageNewRecord(uint32_t& number);
    // Record locks: one byte per record high above the data (record n at
    // the record-lock top - n); false when refused or out of range.
    bool LockRecord(uint32_t number);
    bool UnlockRecord(uint32_t number);
    // Unlocks records first .. first + count - 1, each locked before, with one call.
    bool UnlockRecords(uint32_t first, uint32_t count);
    bool LockAllRecords();
    bool UnlockAllRecords();

    // ---- Field descriptors -----------------------------------------------
    // Position 1..field count, or -1 and -2 for the fixed RecordID and
    // RecordHash descriptors; nullptr otherwise.
    TFieldDescriptorBlock* GetFieldDescriptor(int32_t position);
    // By field number (-1, -2 fixed); notes the position. nullptr if none.
    TFieldDescriptorBlock* FindFieldDescriptor(int32_t number);
    // "RecordID" and "RecordHash" in any letter case give the fixed
    // descriptors; otherwise the first descriptor whose name equals the name
    // ignoring case on the user's locale, its position noted.
    TFieldDescriptorBlock* FindFieldDescriptorByName(std::string_view name);
    // -1, -2, the position, or 0 when unknown.
    int32_t GetFieldNumberByName(std::string_view name);
    // Copies number, name, subtype, description, required flag and the
    // minimum, maximum and default texts; type, sizes, decimals, offset,
    // character case and compression level stay. Marks the descriptors
    // modified. Raises 8961 for a position outside 1..field count.
    void UpdateFieldDescriptor(int32_t position, const TFieldDescriptorBlock& descriptor);

    // ---- The buffered file's slots ---------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseCorruptError() override;
    // 9479 when one more slot would pass the engine's record count or file
    // size limit.
    void CheckGrowth() override;
    void IncBufferCount() override;
    uint32_t GetMaxBufferCount() override;
    uint32_t GetReadAheadLimit() override;
    uint32_t GetDiskBufferSize() const override { return GetRecordLength(); }
    // A record's image is its whole length.
    bool BuffersFillDiskImage() const override { return true; }
    uint32_t GetBufferDataSize() const override { return GetRecordLength(); }
    int64_t GetHeaderSize() const override;
    uint32_t GetBufferCount() const override;
    uint32_t GetChangeCount() const override;
    uint32_t GetRecentScanDepth() const override { return 4; }
    uint32_t GetCapacityIncrement() const override { return 64; }
    // Records are small: a copy of each one's stored bytes spares the journal reading them back.
    bool KeepsDiskImages() const override { return true; }
    uint32_t GetReadAheadCount(TCacheClient* cursor, int direction) override;
    // Records read one at a time (lookups by key) keep the blocks they came in: the next lookup near
    // one, in this statement or a later one, reads nothing. A file in memory reads without a system
    // call anyway.
    size_t GetBlockCacheBytes() const override { return InMemory() ? 0 : kRecordBlockCacheBytes; }
    static constexpr size_t kRecordBlockCacheBytes = size_t{64} << 10;

    // The key records and descriptors are enciphered with; nullptr for a
    // table that is not encrypted.
    TCipherKey* Cipher() const;

private:
    friend class TRecord;  // enciphers and deciphers through the engine

    [[noreturn]] void RaiseError(uint16_t code) const;
    void SetHeaderModified();
    bool IsValidValueText(std::string_view text, uint8_t type) const;
    void CheckPassword();

    std::array<uint8_t, kDataHeaderSize> header_{};
    std::array<uint8_t, kDataHeaderSize> storedHeader_{};
    bool storedHeaderKnown_ = false;
    // The record count in header_ was set by this object (a new or emptied file, a count made from the
    // records), not read from a file, which may be damaged: only such a count is held to the rule that
    // it stays within 0 and the slots in use, where a debug build checks each change of it.
    bool countSetHere_ = false;
    bool descriptorsModified_ = false;
    std::vector<std::unique_ptr<TFieldDescriptorBlock>> descriptors_;
    TFieldDescriptorBlock recordIdDescriptor_;
    TFieldDescriptorBlock recordHashDescriptor_;
    TVerifyPassword verifyPassword_;
    TValueTextCheck valueTextCheck_;
    TClock clock_;
    // The slot the free chain gave last (0: none yet) and whether the slot being taken now reads its
    // neighbours along: freed slots are reused in chain order, which runs mostly through neighbours.
    uint32_t lastChainSlot_ = 0;
    bool chainReadAhead_ = false;
};

// A 512-byte record-file header image held apart from its file: the
// header of a table read without opening it, or one converted from an older
// file version. The layout is the record file's (data_file.cpp).
class TDataHeaderImage {
public:
    std::array<uint8_t, kDataHeaderSize> bytes{};

    uint8_t Version() const;
    void SetVersion(uint8_t version);
    TMd5Digest Signature() const;
    void SetSignature(const TMd5Digest& digest);
    void SetChangeCount(uint32_t count);
    void SetFreeRecordHead(int32_t number);
    void SetNextRecordNumber(int32_t number);
    int32_t RecordCount() const;
    void SetRecordCount(int32_t count);
    int32_t RecordIdCounter() const;
    void SetRecordIdCounter(int32_t value);
    int32_t AutoIncCounter() const;
    void SetAutoIncCounter(int32_t value);
    void SetRecordLength(uint16_t length);
    uint16_t FieldCount() const;
    void SetFieldCount(uint16_t count);
    void SetBlobFieldCount(uint16_t count);
    // The low 16 bits, the size the BLOB file is laid out with.
    uint16_t BlobBlockSize() const;
    void SetBlobBlockSize(uint32_t size);
    void SetBlobSequence(int32_t value);
    uint16_t IndexPageSize() const;
    void SetIndexPageSize(uint32_t size);
    // The stored last-updated value, as the file holds it.
    void SetRawLastUpdated(double value);
    std::string Description() const;
    void SetDescription(std::string_view text);
    bool Encrypted() const;
    void SetEncrypted(bool value);
    TMd5Digest PasswordCheckValue() const;
    uint32_t LocaleId() const;
    void SetLocaleId(uint32_t localeId);
    uint16_t UserMajorVersion() const;
    void SetUserMajorVersion(uint16_t version);
    uint16_t UserMinorVersion() const;
    void SetUserMinorVersion(uint16_t version);
};

// The system's local date and time in days since 1899-12-30.
double CurrentLocalDateTime();

}  // namespace korvel
