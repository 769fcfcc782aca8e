// Keys of the active index: building a record's key and comparing two keys
// segment by segment, with the index's descending flags and the table's
// locale.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"
#include "platform/locale/windows_locale.h"

namespace korvel {

namespace {

// The RecordID suffix of a non-unique key.
constexpr uint32_t kKeySuffixSize = 4;
// Text-index keys: a 1 byte and the field number, the word, the RecordID.
constexpr uint32_t kTextKeyHeadSize = 3;
constexpr uint32_t kTextKeyWordSize = 61;
constexpr uint32_t kTextKeyWordEnd = kTextKeyHeadSize + kTextKeyWordSize;

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t count) {
    const int result = std::memcmp(a, b, count);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The text of a narrow string segment: up to its terminator, within `room` bytes.
std::string_view NarrowText(const uint8_t* text, size_t room) {
    const auto* chars = reinterpret_cast<const char*>(text);
    return std::string_view(chars, strnlen(chars, room));
}

// The UTF-16 units of a wide string segment (little-endian, as stored): up
// to the first zero unit, within `room` bytes. Keys hold at most 4106
// bytes, so the units fit a buffer on the stack.
class TWideText {
public:
    TWideText(const uint8_t* text, size_t room) {
        const size_t limit = std::min(room / 2, units_.size());
        while (length_ < limit) {
            const uint16_t unit = GetU16(text + 2 * length_);
            if (unit == 0) break;
            units_[length_++] = static_cast<char16_t>(unit);
        }
    }
    std::u16string_view View() const { return std::u16string_view(units_.data(), length_); }

private:
    std::array<char16_t, kMaxKeySize / 2> units_;
    size_t length_ = 0;
};

}  // namespace

void TCursorCore::BuildKey(const uint8_t* record, uint8_t* key) const {
    // Text-index keys are one per word of a record, made by the text index's
    // own code; a record has no single key there.
    if (index_.Number == kTextIndexNumber)
        throw std::logic_error("BuildKey: the text index has no record key");
    std::memset(key, 0, index_.Keys.KeyLength);
    uint32_t offset = 0;
    for (const TKeySegment& segment : index_.Keys.Segments)
        offset += EncodeKeyField(segment, record, key, offset);
    if (!index_.Keys.Unique) EncodeKeyRecordID(record, key, offset);
}

void TCursorCore::SetKeyRecordID(const uint8_t* record, uint8_t* key) const {
    uint32_t offset = 0;
    for (const TKeySegment& segment : index_.Keys.Segments) {
        if (segment.FieldNumber == kRecordIdFieldNumber) {
            offset += EncodeKeyField(segment, record, key, offset);
        } else {
            offset += 1u + segment.KeySize;
        }
    }
    if (!index_.Keys.Unique) EncodeKeyRecordID(record, key, offset);
}

uint32_t TCursorCore::EncodeKeyField(const TKeySegment& segment, const uint8_t* record, uint8_t* key,
                                     uint32_t offset) const {
    // The usual key fields, narrow text with its case kept and the fixed-width numbers, are encoded
    // here from the segment: the bytes EncodeKeySegment writes, without the descriptor lookup, the
    // per-type dispatch and the spans (a statement builds a key or two a row). The field's place and
    // size are the segment's: the index block holds them from the field descriptor it was checked
    // against at the selection. The key is zeroed already.
    const uint32_t width = 1u + segment.KeySize;
    const TFieldDescriptor& sizes = segment.Sizes;
    if (sizes.type == kFieldTypeString) {
        if (sizes.subtype == kSubtypeWideChar || index_.Keys.CaseInsensitive ||
            segment.KeySize != sizes.physicalSize)
            return EncodeKeyFieldByDescriptor(segment, record, key, offset);
        // The null byte, the text up to its terminator cut to leave room for one, then the zero.
        const uint32_t size = sizes.physicalSize;
        if (offset + width > index_.Keys.KeyLength || size > kMaxKeySize)
            RaiseEngineError(kErrIndexBuffersCorrupt);
        const uint8_t* const stored = record + sizes.offset;
        const bool isNull = stored[0] == 0;
        uint8_t* const segmentBytes = key + offset;
        segmentBytes[0] = isNull ? 0 : 1;
        if (segment.KeySize == 0) return width;
        size_t length = 0;
        if (!isNull) {
            const size_t room = std::min<size_t>(size, segment.KeySize - 1u);
            const void* end = std::memchr(stored + 1, 0, room);
            length =
                end == nullptr ? room : static_cast<size_t>(static_cast<const uint8_t*>(end) - (stored + 1));
            std::memcpy(segmentBytes + 1, stored + 1, length);
        }
        segmentBytes[1 + length] = 0;
        return width;
    }
    // A number of its type's own width. RecordID and RecordHash have no null byte: they always hold
    // a value; any other field's value follows its null byte, and a null one is encoded as zero.
    const uint32_t fixed = FixedNumberWidth(sizes.type);
    if (fixed == 0 || segment.KeySize != fixed || sizes.physicalSize != fixed)
        return EncodeKeyFieldByDescriptor(segment, record, key, offset);
    if (offset + width > index_.Keys.KeyLength) RaiseEngineError(kErrIndexBuffersCorrupt);
    const uint8_t* const stored = record + sizes.offset;
    const bool system =
        segment.FieldNumber == kRecordIdFieldNumber || segment.FieldNumber == kRecordHashFieldNumber;
    const bool isNull = !system && stored[0] == 0;
    key[offset] = isNull ? 0 : 1;
    EncodeFixedKeyValue(sizes.type, isNull ? nullptr : (system ? stored : stored + 1), key + offset + 1);
    return width;
}

uint32_t TCursorCore::EncodeKeyFieldByDescriptor(const TKeySegment& segment, const uint8_t* record,
                                                 uint8_t* key, uint32_t offset) const {
    const uint32_t width = 1u + segment.KeySize;
    // A field the table lacks raises 9985 here.
    const TFieldDescriptorBlock& field = fields_.GetTableFieldDef(segment.FieldNumber);
    // Every value is encoded from its whole physical size (a null one too), most from the record itself.
    std::array<uint8_t, kMaxKeySize> value;
    if (offset + width > index_.Keys.KeyLength || field.PhysicalSize() > value.size()) {
        RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    bool isNull = false;
    const uint8_t* const source = fields_.FieldValue(field, record, isNull, value.data());
    EncodeKeySegment(segment.Sizes, std::span<const uint8_t>(source, field.PhysicalSize()), isNull,
                     std::span<uint8_t>(key + offset, width), fieldList_.LocaleId,
                     index_.Keys.CaseInsensitive);
    return width;
}

void TCursorCore::EncodeKeyRecordID(const uint8_t* record, uint8_t* key, uint32_t offset) const {
    if (offset + kKeySuffixSize > index_.Keys.KeyLength) RaiseEngineError(kErrIndexBuffersCorrupt);
    EncodeIntegerKey(static_cast<int32_t>(GetRecordBufferID(record)),
                     std::span<uint8_t, kKeySuffixSize>(key + offset, kKeySuffixSize));
}

bool TCursorCore::KeysCompareAsBytes() const {
    return index_.Number != kTextIndexNumber && !index_.Keys.DescendingSegment &&
           (fieldList_.LocaleId == 0 || !index_.Keys.TextSegment);
}

int TCursorCore::CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const {
    if (index_.Number == kTextIndexNumber) {
        // Field number, then the word on the locale (case-sensitive: the
        // words are upper-cased already), then the RecordID; a shorter
        // length compares only what it covers.
        int result = CompareBytes(a, b, std::min(length, kTextKeyHeadSize));
        if (result != 0 || length <= kTextKeyHeadSize) return result;
        const size_t wordLength = std::min(length, kTextKeyWordEnd) - kTextKeyHeadSize;
        result = CompareTextOnLocale(fieldList_.LocaleId, NarrowText(a + kTextKeyHeadSize, wordLength),
                                     NarrowText(b + kTextKeyHeadSize, wordLength), false, wordLength);
        if (result != 0 || length <= kTextKeyWordEnd) return result;
        return CompareBytes(a + kTextKeyWordEnd, b + kTextKeyWordEnd, length - kTextKeyWordEnd);
    }

    // Every segment and the suffix by their bytes, one after the other: the whole length at once.
    if (KeysCompareAsBytes()) return CompareBytes(a, b, length);
    uint32_t offset = 0;
    for (const TKeySegment& segment : index_.Keys.Segments) {
        if (offset >= length) return 0;
        int result = 0;
        if (fieldList_.LocaleId != 0 && segment.Text) {
            // The null bytes first: a null sorts before every text (after
            // it in a descending field).
            result = CompareBytes(a + offset, b + offset, 1);
            if (result != 0) return segment.Descending ? -result : result;
            const uint32_t textBytes = std::min<uint32_t>(segment.KeySize, length - offset - 1);
            const uint8_t* textA = a + offset + 1;
            const uint8_t* textB = b + offset + 1;
            if (segment.WideText) {
                // UTF-16 text cannot go through the code-page comparison:
                // its zero high bytes would end every text after one letter.
                const TWideText wideA(textA, textBytes);
                const TWideText wideB(textB, textBytes);
                result = platform::CompareWideStringOnLocale(fieldList_.LocaleId, wideA.View(), wideB.View(),
                                                             false);
            } else {
                result = CompareTextOnLocale(fieldList_.LocaleId, NarrowText(textA, textBytes),
                                             NarrowText(textB, textBytes), false, textBytes);
            }
            offset += textBytes + 1;
        } else {
            const uint32_t segmentBytes = std::min<uint32_t>(segment.KeySize + 1u, length - offset);
            result = CompareBytes(a + offset, b + offset, segmentBytes);
            offset += segmentBytes;
        }
        if (result != 0) return segment.Descending ? -result : result;
    }
    // The RecordID suffix of a non-unique key, ascending.
    return offset < length ? CompareBytes(a + offset, b + offset, length - offset) : 0;
}

}  // namespace korvel
