// The plain types a cursor is opened, described and reported through: its
// options, its field list entries, the parameters of a new table, the record
// header offsets and the handlers long operations report through. Rooms that
// only name these need not include the whole cursor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

class TExpToken;

// Index numbers beside 0 (primary), 1 to 30 (secondary) and 31 (text).
constexpr int32_t kRecordOrder = 255;      // no index: physical record order
constexpr int32_t kNoIndexSelected = 128;  // between open and the first selection
// The most levels an index B-tree descent goes through before the tree counts as broken.
constexpr uint32_t kMaxTreeLevels = 64;
// Longest table name a cursor keeps.
constexpr size_t kMaxTableNameLength = 60;

// The modes a record's BLOB is opened in (TBlobValues::OpenBlob): for reading, for writing, and for
// the trigger handlers, which open every BLOB of the record at once.
constexpr uint8_t kBlobModeRead = 1;
constexpr uint8_t kBlobModeWrite = 2;
constexpr uint8_t kBlobModeTriggers = 3;
// Longest source name and source folder kept with a cursor field.
constexpr size_t kMaxSourceNameLength = 100;

// Record buffer of a cursor (the cursor's record length, GetRecordBufferLength):
//
//   offset 0    byte      status: 1 deleted (a slot on the free chain); any
//                         other value is a live record, written as 0 (3 by
//                         a linked-copy cursor)
//   offset 1    u32       link: the next free slot of a deleted record; a
//                         live record read for the cursor holds its own
//                         record number here
//   offset 5    u32       RecordID (field number -1), never null
//   offset 9    16 bytes  RecordHash (field number -2), never null
//   offset 25             the table's fields, each at its descriptor's offset:
//                         a null byte (1 value, 0 null) and the value in the
//                         field's physical size
//   table record length   calculated fields, laid out the same way; they
//                         never reach the record file
//
// A BLOB field's value is 8 bytes: an i32 reference (0 empty, above 0 the
// first block of the stored value, below 0 the negated handle of a BLOB open
// in this cursor) and the u32 stamp the value was last written with.
//
// The record header every record begins with: status, link, RecordID, RecordHash.
constexpr uint32_t kRecordHeaderSize = kRecordFixedPartSize;
// Record-buffer offsets of the header fields.
constexpr size_t kRecordStatusOffset = 0;
constexpr size_t kRecordLinkOffset = 1;
constexpr size_t kRecordIdOffset = 5;
constexpr size_t kRecordHashOffset = 9;

// The options a cursor is opened with. They are set while the cursor is
// closed and keep their values across close and open.
struct TCursorOptions {
    // The table is opened for this cursor alone: no table locks, no change
    // detection. The open is refused while another cursor holds the table.
    bool Exclusive = false;
    // No changes through this cursor. Forced on by an open whose table files
    // could only be opened for reading.
    bool ReadOnly = false;
    // The cursor holds an SQL result. With QuerySource as well it is a live
    // result (the source's own cursor); alone, a canned result table that
    // does not join the database's transaction.
    bool QueryResult = false;
    // The cursor reads an SQL source table: it starts in record order.
    bool QuerySource = false;
    // The table's files use the engine's temporary extensions; an exclusive,
    // writable temporary table closed with discard drops its buffers.
    bool TemporaryTable = false;
    // The cursor takes the table object without opening its files again and
    // without counting as a user.
    bool UncountedOpen = false;
    // Freed records are not chained; records read keep their stored link.
    bool LinkedCopy = false;
    // The open skips the descriptor checks and selects no index (repair).
    bool RepairOpen = false;
    // Fields are addressed by their stored numbers instead of positions, and
    // the open skips the descriptor checks (alter table).
    bool Restructured = false;
    // Inserted records keep the RecordID they carry.
    bool KeepRecordID = false;
    // Record changes do not call the engine's trigger hooks.
    bool SkipTriggers = false;
};

// Text that copies share rather than duplicate: every field of a table carries the same folder,
// and a field list copied from the one kept with its table then copies no text. Shared text never
// changes: assigning other text writes over it only where no other copy holds it (so a value set
// again and again keeps its memory, as a string does) and gives this copy text of its own otherwise.
class TSharedText {
public:
    TSharedText() = default;
    TSharedText(std::string_view text) { assign(text); }  // NOLINT: converts like a string does
    TSharedText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    void assign(std::string_view text) {
        if (text == view()) return;
        if (text_ != nullptr && text_.use_count() == 1) {
            text_->assign(text);
        } else {
            text_ = std::make_shared<std::string>(text);
        }
    }
    std::string_view view() const { return text_ != nullptr ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }  // NOLINT: reads like a string does
    bool empty() const { return view().empty(); }
    friend bool operator==(const TSharedText& a, const TSharedText& b) { return a.view() == b.view(); }
    friend bool operator==(const TSharedText& a, std::string_view b) { return a.view() == b; }
    friend std::string operator+(std::string_view a, const TSharedText& b) {
        std::string text(a);
        text += b.view();
        return text;
    }

private:
    std::shared_ptr<std::string> text_;
};

// One field of the cursor's field list: a copy of the table's 768-byte
// descriptor (its reserved bytes stay zero, so a copy handed back to the
// table writes deterministic files) and what the cursor keeps beside it.
struct TCursorField {
    TFieldDescriptorBlock Descriptor;
    // The expression of a calculated field; not owned (its creator, the SQL
    // engine, keeps it alive while the cursor is open).
    TExpToken* Expression = nullptr;
    // Table name + "." + field name, the table's field number and folder.
    std::string SourceName;
    uint16_t SourceFieldNumber = 0;
    TSharedText SourceFolder;
};

// Everything a new table is made from, as CreateTable takes it. The field
// and index descriptors are checked and completed in place (names trimmed,
// record offsets, key lengths).
struct TCreateTableParams {
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    // The value the autoinc counter starts from; -1 is stored as 0.
    int32_t LastAutoIncValue = 0;
    // Replaces the default stop words when given.
    const TLocaleStringList* StopWords = nullptr;
    // A set that is not empty replaces the default one.
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool Overwrite = false;
    std::vector<TFieldDescriptorBlock> Fields;
    uint8_t SecondaryIndexCount = 0;
    // Slot 0 the primary index (no key fields: the built-in RecordID
    // index), 1 to SecondaryIndexCount the secondary ones, 31 the text index
    // (no key fields: no text index).
    std::array<TIndexDescriptor, kIndexDescriptorCount> Indexes{};
};

// Causes a data-lost handler is told about.
enum TDataLostCause : int32_t {
    kDataLostUnknown = 0,
    kDataLostKeyViolation = 1,
    kDataLostValidityCheck = 2,
    kDataLostFieldDeleted = 3,
    kDataLostFieldConversion = 4,
};

// The handlers long operations report through. Each gets back the data
// pointer it was installed with.
using TProgressHandler = void (*)(void* data, int32_t percent);
using TSteppedProgressHandler = void (*)(void* data, std::string_view stepText, int32_t percent);
using TLogHandler = void (*)(void* data, std::string_view line);
// Answers through the two flags: continueOperation false stops the
// operation, stopAsking true keeps the handler from being asked again.
using TDataLostHandler = void (*)(void* data, int32_t cause, std::string_view context, bool& stopAsking,
                                  bool& continueOperation);

// The handlers installed on a cursor, each with the data pointer it gets
// back; a close clears them all.
struct TCursorHandlers {
    TSteppedProgressHandler SteppedProgress = nullptr;
    void* SteppedProgressData = nullptr;
    TLogHandler Log = nullptr;
    void* LogData = nullptr;
    TProgressHandler Progress = nullptr;
    void* ProgressData = nullptr;
    TDataLostHandler DataLost = nullptr;
    void* DataLostData = nullptr;
};

}  // namespace korvel
