#include "engine/cursor/core/column_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// Eight bytes in host order (the word paths below run on little-endian hosts only).
uint64_t Load64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void Store64(uint8_t* bytes, uint64_t word) { std::memcpy(bytes, &word, sizeof word); }

// The high bit of the word's lowest zero byte set, and possibly of bytes above it; zero when no byte
// is zero.
uint64_t ZeroBytes(uint64_t word) { return (word - 0x0101010101010101u) & ~word & 0x8080808080808080u; }

}  // namespace

bool TakesStoredValue(const TFieldDescriptorBlock& source, const TFieldDescriptorBlock& target) {
    // RecordID and RecordHash (negative numbers) have no null byte.
    if (source.Number() < 1 || target.Number() < 1) return false;
    if (source.Type() != target.Type() || target.Type() == kFieldTypeBlob) return false;
    const uint16_t size = target.PhysicalSize();
    if (size == 0) return false;
    if (target.Type() != kFieldTypeString) return source.PhysicalSize() == size;
    // The writer reads a text up to the target's room; wide text reads a code unit past it.
    return source.Subtype() != kSubtypeWideChar && target.Subtype() != kSubtypeWideChar &&
           size <= source.PhysicalSize();
}

std::optional<TColumnCopy> TColumnCopy::Plan(const TFieldDescriptorBlock& source,
                                             const TFieldDescriptorBlock& target, const TDataCursor& cursor) {
    if (!TakesStoredValue(source, target)) return std::nullopt;
    if (cursor.HasCalculatedFields() || target.Calculated()) return std::nullopt;
    TKind kind = TKind::kBytes;
    if (target.Type() == kFieldTypeString) {
        // Mapping a character case depends on the cursor's locale: the writer's.
        if (target.CharCase() != 0) return std::nullopt;
        kind = target.Subtype() == kSubtypeFixedChar ? TKind::kFixedText : TKind::kText;
    } else if (target.Type() == kFieldTypeBoolean) {
        if (target.PhysicalSize() != 2) return std::nullopt;
        kind = TKind::kBoolean;
    }
    return TColumnCopy(source.Offset(), target.Offset(), target.PhysicalSize(), kind);
}

void TColumnCopy::Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const {
    const uint8_t* source = sourceRecord + from_;
    uint8_t* target = targetRecord + to_;
    const uint8_t* value = source + 1;
    uint8_t* area = target + 1;
    if (source[0] == 0) {
        // A NULL's value bytes are zero whatever the source holds.
        std::memset(target, 0, size_ + 1u);
        return;
    }
    switch (kind_) {
        case TKind::kBytes:
            std::memcpy(area, value, size_);
            target[0] = 1;
            break;
        case TKind::kBoolean:
            PutU16(area, GetU16(value) != 0 ? 1 : 0);
            target[0] = 1;
            break;
        case TKind::kText:
        case TKind::kFixedText: {
            // The text up to its terminator, within the bytes the target leaves for text; the bytes after
            // it zero, so that equal texts are equal records.
            const size_t room = size_ - 1u;
            size_t length = room;
            if constexpr (std::endian::native == std::endian::little) {
                // Eight bytes at a time, the last few one by one: every value byte lies within the
                // source field, which is no narrower than the target's.
                size_t i = 0;
                for (; i + 8 <= size_; i += 8) {
                    const uint64_t zeros = ZeroBytes(Load64(value + i));
                    if (zeros != 0) {
                        length = i + static_cast<size_t>(std::countr_zero(zeros)) / 8;
                        break;
                    }
                }
                if (length == room) {
                    for (; i < room; ++i) {
                        if (value[i] == 0) {
                            length = i;
                            break;
                        }
                    }
                }
                length = std::min(length, room);
                if (kind_ == TKind::kText) {
                    while (length > 0 && value[length - 1] == ' ') --length;
                }
                for (i = 0; i + 8 <= size_; i += 8) {
                    const size_t kept = length > i ? std::min<size_t>(length - i, 8) : 0;
                    const uint64_t mask = kept == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * kept)) - 1;
                    Store64(area + i, Load64(value + i) & mask);
                }
                for (; i < size_; ++i) area[i] = i < length ? value[i] : 0;
            } else {
                if (const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, room))) {
                    length = static_cast<size_t>(end - value);
                }
                if (kind_ == TKind::kText) {
                    while (length > 0 && value[length - 1] == ' ') --length;
                }
                std::memcpy(area, value, length);
                std::memset(area + length, 0, size_ - length);
            }
            // An empty text is NULL.
            target[0] = length > 0 ? 1 : 0;
            break;
        }
    }
}

void TRecordCopy::Add(const TColumnCopy& copy) {
    if (copy.kind_ != TColumnCopy::TKind::kBytes) {
        steps_.push_back(static_cast<uint32_t>(others_.size()));
        others_.push_back(copy);
        return;
    }
    const uint32_t bytes = copy.size_ + 1u;
    if (!steps_.empty() && (steps_.back() & kRunStep) != 0) {
        TRun& run = runs_.back();
        if (copy.from_ == run.from + run.bytes && copy.to_ == run.to + run.bytes) {
            fields_.push_back({run.bytes, copy.size_});
            run.bytes += bytes;
            ++run.fieldCount;
            return;
        }
    }
    steps_.push_back(kRunStep | static_cast<uint32_t>(runs_.size()));
    runs_.push_back({copy.from_, copy.to_, bytes, static_cast<uint32_t>(fields_.size()), 1});
    fields_.push_back({0, copy.size_});
}

void TRecordCopy::Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const {
    for (const uint32_t step : steps_) {
        if ((step & kRunStep) == 0) {
            others_[step].Apply(sourceRecord, targetRecord);
            continue;
        }
        const TRun& run = runs_[step & ~kRunStep];
        const uint8_t* source = sourceRecord + run.from;
        uint8_t* target = targetRecord + run.to;
        std::memcpy(target, source, run.bytes);
        // Each field as its own copy leaves it: a NULL's value bytes zero, any other null byte 1.
        for (uint32_t i = run.firstField; i < run.firstField + run.fieldCount; ++i) {
            const TField& field = fields_[i];
            if (source[field.at] == 0) {
                std::memset(target + field.at, 0, field.size + 1u);
            } else {
                target[field.at] = 1;
            }
        }
    }
}

}  // namespace korvel
