// The binary table stream: a cursor's records with their field definitions in one block of bytes, and
// that block loaded into a table of any layout whose fields carry the stream's names. Streams come from
// outside: every read of the block is checked against its end first, and a shortage or a value that
// does not fit raises 11312 with the text of what was being read.

#include "engine/cursor/transfer/table_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/handle/progress_meter.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// A BLOB field's slot after its null byte: the reference and the stamp.
constexpr size_t kBlobSlotSize = 8;
constexpr uint16_t kMaxStreamFields = 1024;
// Versions from which field sizes take two bytes and record headers carry the RecordHash.
constexpr int64_t kTwoByteSizesVersion = 40200;
constexpr int64_t kRecordHashVersion = 41800;

constexpr std::string_view kBadSignature = "Invalid signature in stream data";
constexpr std::string_view kBadVersion = "Invalid engine version number in stream data";
constexpr std::string_view kBadFieldCount = "Invalid field count in stream data";
constexpr std::string_view kBadFieldDefinitions = "Invalid field definitions in stream data";
constexpr std::string_view kBadRecordHeader = "Invalid record header in stream data";
constexpr std::string_view kBadNullByte = "Invalid NULL byte in stream data";
constexpr std::string_view kBadDataValue = "Invalid data value in stream data";
constexpr std::string_view kBadBlobSize = "Invalid BLOB field size in stream data";
constexpr std::string_view kBadBlobValue = "Invalid BLOB data value in stream data";

// The output of a save, written field by field.
class TStreamWriter {
public:
    void PutByte(uint8_t value) { bytes_.push_back(value); }
    void PutU16(uint16_t value) { korvel::PutU16(Grow(2), value); }
    void PutU32(uint32_t value) { korvel::PutU32(Grow(4), value); }
    void PutI64(int64_t value) { korvel::PutI64(Grow(8), value); }
    void PutBytes(const uint8_t* data, size_t count) {
        if (count > 0) std::memcpy(Grow(count), data, count);
    }
    // Room for count bytes at the end, filled by the caller.
    uint8_t* Grow(size_t count) {
        bytes_.resize(bytes_.size() + count);
        return bytes_.data() + bytes_.size() - count;
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// A load's view of the caller's block: every read checks that its bytes are there and raises the
// stream error with the text given otherwise.
class TStreamReader {
public:
    TStreamReader(const TDataCursor& cursor, const uint8_t* block, size_t size)
        : cursor_(cursor), block_(block), size_(size) {}

    size_t Consumed() const { return position_; }
    size_t Remaining() const { return size_ - position_; }
    // The next count bytes, consumed.
    const uint8_t* Take(size_t count, std::string_view failure) {
        if (count > Remaining()) Fail(failure);
        const uint8_t* at = block_ + position_;
        position_ += count;
        return at;
    }
    uint8_t TakeByte(std::string_view failure) { return *Take(1, failure); }
    uint16_t TakeU16(std::string_view failure) { return GetU16(Take(2, failure)); }
    uint32_t TakeU32(std::string_view failure) { return GetU32(Take(4, failure)); }
    [[noreturn]] void Fail(std::string_view text) const {
        cursor_.Directory().Engine().RaiseError(kErrLoadStream, cursor_.Directory().GetDisplayName(),
                                                cursor_.TableName(), {}, {}, text);
    }

private:
    const TDataCursor& cursor_;
    const uint8_t* block_;
    size_t size_;
    size_t position_ = 0;
};

// One field definition of a stream, with the cursor field of its name.
struct TStreamField {
    uint8_t Type = 0;
    uint16_t Size = 0;
    uint8_t Scale = 0;
    const TFieldDescriptorBlock* Target = nullptr;
    // The target's cursor field number, for the BLOB calls.
    int32_t TargetNumber = 0;
};

// The record header of modes 1 and 2.
struct TStreamRecordHeader {
    int32_t Number = 0;
    uint32_t RecordID = 0;
    TMd5Digest Hash{};
    bool HasHash = false;
    uint8_t Status = 0;
};

}  // namespace

// ---- Save ------------------------------------------------------------------------------------

std::vector<uint8_t> SaveTableStream(TDataCursor& cursor, uint8_t mode) {
    TStreamWriter out;
    out.PutBytes(cursor.Directory().Engine().SignatureDigest().data(),
                 cursor.Directory().Engine().SignatureDigest().size());
    out.PutI64(kStreamVersion);
    const size_t fieldCount = std::min<size_t>(cursor.CursorFields().size(), kMaxStreamFields);
    out.PutU16(static_cast<uint16_t>(fieldCount));
    for (size_t i = 0; i < fieldCount; ++i) {
        const TFieldDescriptorBlock& field = cursor.CursorFields()[i].Descriptor;
        out.PutByte(field.Type());
        out.PutU16(field.PhysicalSize());
        out.PutByte(field.Scale());
        const std::string name = field.Name().substr(0, 255);
        out.PutByte(static_cast<uint8_t>(name.size()));
        out.PutBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    }

    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    const auto writeRecord = [&] {
        if (mode != kStreamNewRecords) {
            out.PutU32(static_cast<uint32_t>(cursor.GetRecordBufferLink(record.data())));
            out.PutU32(cursor.GetRecordBufferID(record.data()));
            const TMd5Digest hash = cursor.GetRecordBufferHash(record.data());
            out.PutBytes(hash.data(), hash.size());
            out.PutByte(cursor.GetRecordBufferStatus(record.data()));
        }
        for (size_t i = 0; i < fieldCount; ++i) {
            const TFieldDescriptorBlock& field = cursor.CursorFields()[i].Descriptor;
            const auto number = static_cast<int32_t>(i + 1);
            bool isNull = true;
            cursor.Fields().ReadFieldValue(field, record.data(), isNull, nullptr);
            // A deleted slot's BLOB chains went with its record: its BLOB values are saved as null.
            if (field.Type() == kFieldTypeBlob &&
                cursor.GetRecordBufferStatus(record.data()) == kRecordDeleted) {
                isNull = true;
            }
            out.PutByte(isNull ? 0 : 1);
            if (isNull) continue;
            if (field.Type() == kFieldTypeBlob) {
                const auto size =
                    static_cast<uint32_t>(cursor.Blobs().OpenBlob(number, record.data(), false, false, 1));
                platform::TOnExit freeBlob([&] { cursor.Blobs().FreeBlob(number, record.data(), false); });
                out.PutU32(size);
                uint8_t* content = out.Grow(size);
                if (cursor.Blobs().ReadBlob(number, record.data(), false, size, content, 0) != size) {
                    cursor.RaiseEngineError(kErrBlobBuffersCorrupt);
                }
                continue;
            }
            out.PutBytes(record.data() + field.Offset() + 1, field.PhysicalSize());
        }
    };

    TProgressMeter progress(cursor);
    if (mode == kStreamRecordSlots) {
        // Every slot in record order, whatever the active index and range; the cursor goes back to
        // its record afterwards.
        std::vector<uint8_t> bookmark(cursor.GetKeyLength(), 0);
        cursor.Navigation().GetBookmark(bookmark.data());
        const bool wasBefore = cursor.AtBeginning();
        const bool wasAfter = cursor.AtEnd();
        const uint32_t total = cursor.Table()->GetAllocatedRecords();
        for (uint32_t number = 1; number <= total; ++number) {
            cursor.Navigation().LoadRecordByNumber(static_cast<int32_t>(number));
            std::memcpy(record.data(), cursor.CurrentRecord(), cursor.GetRecordBufferLength());
            // The slot is taken as it stands: a linked copy keeps the number of the record it copies in
            // the number bytes.
            if (cursor.GetRecordBufferStatus(record.data()) != 0) writeRecord();
            progress.Report(number, total);
        }
        if (wasBefore) {
            cursor.Navigation().GotoFirst();
        } else if (wasAfter) {
            cursor.Navigation().GotoLast();
        } else {
            cursor.Navigation().GotoBookmark(bookmark.data());
        }
    } else {
        const int32_t total = cursor.Navigation().GetRecordCount();
        int32_t done = 0;
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
            cursor.SetRecordBufferLink(record.data(), cursor.GetCurrentPhysicalRecord());
            writeRecord();
            progress.Report(++done, total);
        }
    }
    progress.Finish();
    return out.Take();
}

// ---- Load ------------------------------------------------------------------------------------

int32_t LoadTableStream(TDataCursor& cursor, const uint8_t* block, size_t size, uint8_t mode) {
    TProgressMeter progress(cursor);
    if (size == 0) {
        progress.Finish();
        return 0;
    }
    TStreamReader in(cursor, block, size);

    // Header: the signature of this engine or of the default one, the version, the field count.
    if (size < 16) in.Fail(kBadSignature);
    TMd5Digest signature{};
    std::memcpy(signature.data(), in.Take(16, kBadSignature), 16);
    static const TMd5Digest kDefaultDigest = Md5DigestString(kDefaultEngineSignature);
    if (!Md5DigestsEqual(signature, cursor.Directory().Engine().SignatureDigest()) &&
        !Md5DigestsEqual(signature, kDefaultDigest)) {
        in.Fail(kBadSignature);
    }
    const int64_t version = GetI64(in.Take(8, kBadVersion));
    const uint16_t fieldCount = in.TakeU16(kBadFieldCount);
    if (fieldCount > kMaxStreamFields) in.Fail(kBadFieldCount);

    std::vector<TStreamField> streamFields(fieldCount);
    for (TStreamField& field : streamFields) {
        field.Type = in.TakeByte(kBadFieldDefinitions);
        field.Size = version < kTwoByteSizesVersion ? in.TakeByte(kBadFieldDefinitions)
                                                    : in.TakeU16(kBadFieldDefinitions);
        field.Scale = in.TakeByte(kBadFieldDefinitions);
        const uint8_t nameLength = in.TakeByte(kBadFieldDefinitions);
        const std::string name(reinterpret_cast<const char*>(in.Take(nameLength, kBadFieldDefinitions)),
                               nameLength);
        field.Target = &cursor.Fields().FindFieldByName(name);
        for (size_t i = 0; i < cursor.CursorFields().size(); ++i) {
            if (&cursor.CursorFields()[i].Descriptor == field.Target)
                field.TargetNumber = static_cast<int32_t>(i + 1);
        }
    }
    progress.Report(static_cast<int64_t>(in.Consumed()), static_cast<int64_t>(size));

    int32_t loaded = 0;
    if (in.Remaining() > 0) {
        const bool keepIdentity = mode != kStreamNewRecords;
        const bool savedKeepRecordID = cursor.Options().KeepRecordID;
        if (mode == kStreamKeepIdentity) cursor.Options().KeepRecordID = true;
        platform::TOnExit restoreOption([&] { cursor.Options().KeepRecordID = savedKeepRecordID; });
        // The cursor is refreshed after the changes of modes 0 and 2, also when a record fails; a
        // failure of that refresh then gives way to the record's own error, which is the one raised.
        platform::TOnExit resyncAfterFailure([&] {
            if (mode == kStreamKeepIdentity) return;
            try {
                cursor.ChangeDetection().ResyncCursor();
            } catch (const std::exception&) {
            }
        });

        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        std::vector<uint8_t> work;
        while (in.Remaining() > 0) {
            TStreamRecordHeader header;
            if (keepIdentity) {
                header.Number = static_cast<int32_t>(in.TakeU32(kBadRecordHeader));
                header.RecordID = in.TakeU32(kBadRecordHeader);
                if (version >= kRecordHashVersion) {
                    std::memcpy(header.Hash.data(), in.Take(16, kBadRecordHeader), 16);
                    header.HasHash = true;
                }
                header.Status = in.TakeByte(kBadRecordHeader);
            }

            cursor.InitNewRecord(record.data());
            // The number goes in first: a BLOB opened for the record belongs to the record of that number.
            if (keepIdentity) cursor.SetRecordBufferLink(record.data(), header.Number);
            // A record that modifies its slot starts from the slot's BLOB values: a BLOB is rewritten
            // from the value it replaces.
            const bool modifiesSlot =
                mode == kStreamRecordSlots && header.Number != 0 && header.Status != kRecordDeleted;
            if (modifiesSlot) {
                cursor.Navigation().LoadRecordByNumber(header.Number);
                for (const TCursorField& field : cursor.CursorFields()) {
                    if (field.Descriptor.Type() != kFieldTypeBlob) continue;
                    std::memcpy(record.data() + field.Descriptor.Offset(),
                                cursor.CurrentRecord() + field.Descriptor.Offset(), 1 + kBlobSlotSize);
                }
            }
            // The record's temporary BLOBs go when it is done with, also when it fails.
            platform::TOnExit freeBlobs([&cursor] { cursor.Blobs().FreeAllBlobs(false); });
            for (const TStreamField& field : streamFields) {
                const TFieldDescriptorBlock& target = *field.Target;
                const uint8_t nullByte = in.TakeByte(kBadNullByte);
                if (nullByte > 1) in.Fail(kBadNullByte);
                const bool blob = field.Type == kFieldTypeBlob || target.Type() == kFieldTypeBlob;
                if (nullByte == 0 && !(blob && modifiesSlot)) {
                    cursor.Fields().WriteFieldValue(target, record.data(), false, true, nullptr);
                    continue;
                }
                if (blob) {
                    if (field.Type != target.Type()) in.Fail(kBadDataValue);
                    // A null value empties the slot's BLOB, which leaves the field null.
                    const uint32_t length = nullByte == 0 ? 0 : in.TakeU32(kBadBlobSize);
                    const uint8_t* content = in.Take(length, kBadBlobValue);
                    cursor.Blobs().OpenBlob(field.TargetNumber, record.data(), false, true, 2);
                    cursor.Blobs().TruncateBlob(field.TargetNumber, record.data(), false, 0);
                    cursor.Blobs().WriteBlob(field.TargetNumber, record.data(), false, length, content, 0);
                    continue;
                }
                const uint8_t* value = in.Take(field.Size, kBadDataValue);
                work.assign(std::max<size_t>({kMaxValueBufferSize, field.Size, target.PhysicalSize()}) + 1,
                            0);
                std::memcpy(work.data(), value, field.Size);
                if ((field.Type != target.Type() || field.Size != target.PhysicalSize()) &&
                    !ConvertFieldValue(field.Type, field.Size, field.Scale, target.Type(),
                                       target.PhysicalSize(), target.Scale(), work)) {
                    in.Fail(kBadDataValue);
                }
                cursor.Fields().WriteFieldValue(target, record.data(), false, true, work.data());
            }

            if (keepIdentity) {
                cursor.SetRecordBufferID(record.data(), header.RecordID);
                cursor.SetRecordBufferHash(
                    record.data(), header.HasHash ? header.Hash : ComputeRecordHash(cursor, record.data()));
            }
            if (mode == kStreamNewRecords) {
                cursor.InsertRecord(record.data());
            } else if (mode == kStreamKeepIdentity || header.Number == 0) {
                // A new record of mode 2 that was deleted again before the save leaves nothing to apply.
                if (mode == kStreamKeepIdentity || header.Status != kRecordDeleted) {
                    cursor.InsertRecord(record.data(), {.KeepNumberBytes = mode == kStreamKeepIdentity,
                                                        .KeepAutoInc = true,
                                                        .KeepHash = true});
                }
            } else if (header.Status == kRecordDeleted) {
                cursor.Navigation().LoadRecordByNumber(header.Number);
                cursor.DeleteRecord(record.data(), false);
            } else {
                std::vector<uint8_t> stored(cursor.CurrentRecord(),
                                            cursor.CurrentRecord() + cursor.GetRecordBufferLength());
                cursor.RaiseEngineError(cursor.Navigation().GetCurrentRecord(stored.data(), true));
                cursor.ModifyRecord(record.data(), true, false, false);
            }
            ++loaded;
            progress.Report(static_cast<int64_t>(in.Consumed()), static_cast<int64_t>(size));
        }
        resyncAfterFailure.Dismiss();
        if (mode != kStreamKeepIdentity) cursor.ChangeDetection().ResyncCursor();
    }
    progress.Finish();
    return loaded;
}

}  // namespace korvel
