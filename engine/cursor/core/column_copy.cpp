#include "engine/cursor/core/column_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/core/cursor_core.h"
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

// The mask of a word's first count bytes, count at most 8.
uint64_t KeptBytes(size_t count) {
    static constexpr uint64_t kMasks[9] = {0,
                                           0xff,
                                           0xffff,
                                           0xffffff,
                                           0xffffffff,
                                           0xffffffffff,
                                           0xffffffffffff,
                                           0xffffffffffffff,
                                           0xffffffffffffffff};
    return kMasks[count];
}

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
                                             const TFieldDescriptorBlock& target, const TCursorCore& cursor) {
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

namespace {

// A text of 9 to 16 value bytes (its room from 8 characters to 15) stored in two words, the second
// ending where the field ends, without a loop. The terminator is looked for in the room's first and last
// eight bytes; each word is stored masked to the text's bytes in it (the bytes where the two overlap are
// stored twice, the same). Little-endian hosts only.
template <bool kTrim>
[[gnu::always_inline]] inline void StoreShortText(const uint8_t* source, uint8_t* target, size_t size) {
    if (source[0] == 0) {
        // The null byte and the value bytes zero, as two or three words (the last ending with the field).
        Store64(target, 0);
        Store64(target + size + 1u - 8u, 0);
        if (size + 1u > 16u) Store64(target + 8, 0);
        return;
    }
    const uint8_t* value = source + 1;
    uint8_t* area = target + 1;
    const size_t room = size - 1u;
    size_t length = room;
    const uint64_t first = Load64(value);
    if (const uint64_t zeros = ZeroBytes(first); zeros != 0) {
        length = static_cast<size_t>(std::countr_zero(zeros)) / 8;
    } else if (room > 8) {
        if (const uint64_t more = ZeroBytes(Load64(value + room - 8)); more != 0)
            length = room - 8 + static_cast<size_t>(std::countr_zero(more)) / 8;
    }
    if constexpr (kTrim) {
        while (length > 0 && value[length - 1] == ' ') --length;
    }
    // The last word holds at most seven text bytes: its last byte is the terminator's.
    const size_t last = size - 8;
    Store64(area + last, Load64(value + last) & KeptBytes(length > last ? length - last : 0));
    Store64(area, first & KeptBytes(std::min<size_t>(length, 8)));
    // An empty text is NULL.
    target[0] = length > 0 ? 1 : 0;
}

constexpr bool IsShortText(size_t size) {
    return std::endian::native == std::endian::little && size >= 9 && size <= 16;
}

// A text of 17 to 32 value bytes (its room from 16 characters to 31: names, descriptions) stored in four
// words without a loop: the words at 0 and 8, a third at 16 or ending where the field ends when the
// field is shorter than 24 bytes, and a last one ending with the field. The terminator is looked for in
// the room's words in that order, so the first zero met is the first of the text; each word is stored
// masked to the text's bytes in it (overlapping bytes are stored twice, the same). Little-endian hosts
// only.
template <bool kTrim>
[[gnu::always_inline]] inline void StoreMediumText(const uint8_t* source, uint8_t* target, size_t size) {
    if (source[0] == 0) {
        std::memset(target, 0, size + 1u);
        return;
    }
    const uint8_t* value = source + 1;
    uint8_t* area = target + 1;
    const size_t room = size - 1u;
    const size_t third = std::min<size_t>(16, size - 8);
    const size_t last = size - 8;
    const uint64_t w0 = Load64(value);
    const uint64_t w1 = Load64(value + 8);
    const uint64_t w2 = Load64(value + third);
    const uint64_t w3 = Load64(value + last);
    // A zero in the last word's last byte, the terminator's place, leaves the whole room.
    size_t length = room;
    if (const uint64_t zeros = ZeroBytes(w0); zeros != 0) {
        length = static_cast<size_t>(std::countr_zero(zeros)) / 8;
    } else if (const uint64_t more = ZeroBytes(w1); more != 0) {
        length = 8 + static_cast<size_t>(std::countr_zero(more)) / 8;
    } else if (const uint64_t inThird = ZeroBytes(w2); inThird != 0) {
        length = third + static_cast<size_t>(std::countr_zero(inThird)) / 8;
    } else if (const uint64_t inLast = ZeroBytes(w3); inLast != 0) {
        length = last + static_cast<size_t>(std::countr_zero(inLast)) / 8;
    }
    if constexpr (kTrim) {
        while (length > 0 && value[length - 1] == ' ') --length;
    }
    const auto kept = [length](size_t at) {
        return KeptBytes(length > at ? std::min<size_t>(length - at, 8) : 0);
    };
    // The last word holds at most seven text bytes: its last byte is the terminator's.
    Store64(area + last, w3 & kept(last));
    Store64(area + third, w2 & kept(third));
    Store64(area + 8, w1 & kept(8));
    Store64(area, w0 & kept(0));
    // An empty text is NULL.
    target[0] = length > 0 ? 1 : 0;
}

constexpr bool IsMediumText(size_t size) {
    return std::endian::native == std::endian::little && size >= 17 && size <= 32;
}

// The bytes of a run of plain values: a single integer or number with its null byte (5 or 9 bytes, up to
// 16) as two overlapping words, without the call a copy of any size costs.
[[gnu::always_inline]] inline void CopyRunBytes(uint8_t* target, const uint8_t* source, size_t size) {
    if (size >= 8 && size <= 16) {
        const uint64_t head = Load64(source);
        const uint64_t tail = Load64(source + size - 8);
        Store64(target, head);
        Store64(target + size - 8, tail);
    } else if (size >= 4 && size < 8) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, source, sizeof head);
        std::memcpy(&tail, source + size - 4, sizeof tail);
        std::memcpy(target, &head, sizeof head);
        std::memcpy(target + size - 4, &tail, sizeof tail);
    } else {
        std::memcpy(target, source, size);
    }
}

}  // namespace

// Inlined into both Apply functions.
[[gnu::always_inline]] inline void TColumnCopy::Store(const uint8_t* source, uint8_t* target, uint32_t size,
                                                      TKind kind) {
    if (IsShortText(size) && kind == TKind::kText) return StoreShortText<true>(source, target, size);
    if (IsShortText(size) && kind == TKind::kFixedText) return StoreShortText<false>(source, target, size);
    if (IsMediumText(size) && kind == TKind::kText) return StoreMediumText<true>(source, target, size);
    if (IsMediumText(size) && kind == TKind::kFixedText) return StoreMediumText<false>(source, target, size);
    const uint8_t* value = source + 1;
    uint8_t* area = target + 1;
    if (source[0] == 0) {
        // A NULL's value bytes are zero whatever the source holds.
        std::memset(target, 0, size + 1u);
        return;
    }
    switch (kind) {
        case TKind::kBytes:
            std::memcpy(area, value, size);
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
            const bool trim = kind == TKind::kText;
            const size_t room = size - 1u;
            size_t length = room;
            if (std::endian::native == std::endian::little && room >= 8) {
                // Eight bytes at a time, the last word read ending where the room ends (overlapping
                // the one before it, whose bytes held no terminator).
                for (size_t at = 0;; at += 8) {
                    const size_t start = std::min(at, room - 8);
                    const uint64_t zeros = ZeroBytes(Load64(value + start));
                    if (zeros != 0) {
                        length = start + static_cast<size_t>(std::countr_zero(zeros)) / 8;
                        break;
                    }
                    if (start + 8 == room) break;
                }
                if (trim) {
                    while (length > 0 && value[length - 1] == ' ') --length;
                }
                // Word by word: the words wholly within the text as they stand, the word it ends in
                // masked to its bytes, the words after it zero, and a last word ending with the field
                // (overlapping the one before it) masked likewise. Every byte read lies within the
                // source field, which is no narrower than the target's.
                size_t at = 0;
                for (; at + 8 <= length; at += 8) Store64(area + at, Load64(value + at));
                if (at + 8 <= size) {
                    Store64(area + at, Load64(value + at) & KeptBytes(length - at));
                    for (at += 8; at + 8 <= size; at += 8) Store64(area + at, 0);
                }
                if (at < size) {
                    const size_t start = size - 8;
                    Store64(area + start,
                            Load64(value + start) & KeptBytes(length > start ? length - start : 0));
                }
            } else {
                // Texts of fewer than eight characters, and every text on other hosts.
                if (const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, room))) {
                    length = static_cast<size_t>(end - value);
                }
                if (trim) {
                    while (length > 0 && value[length - 1] == ' ') --length;
                }
                std::memcpy(area, value, length);
                std::memset(area + length, 0, size - length);
            }
            // An empty text is NULL.
            target[0] = length > 0 ? 1 : 0;
            break;
        }
    }
}

void TColumnCopy::Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const {
    Store(sourceRecord + from_, targetRecord + to_, size_, kind_);
}

void TRecordCopy::Add(const TColumnCopy& copy) {
    if (copy.kind_ != TColumnCopy::TKind::kBytes) {
        TStepKind kind = TStepKind::kColumn;
        if (IsShortText(copy.size_) && copy.kind_ == TColumnCopy::TKind::kText) kind = TStepKind::kShortText;
        if (IsShortText(copy.size_) && copy.kind_ == TColumnCopy::TKind::kFixedText)
            kind = TStepKind::kShortFixedText;
        if (IsMediumText(copy.size_) && copy.kind_ == TColumnCopy::TKind::kText)
            kind = TStepKind::kMediumText;
        if (IsMediumText(copy.size_) && copy.kind_ == TColumnCopy::TKind::kFixedText)
            kind = TStepKind::kMediumFixedText;
        steps_.push_back({copy.from_, copy.to_, copy.size_, kind, copy.kind_});
        return;
    }
    const uint32_t bytes = copy.size_ + 1u;
    if (!steps_.empty() && steps_.back().kind == TStepKind::kRun) {
        TStep& run = steps_.back();
        if (copy.from_ == run.from + run.size && copy.to_ == run.to + run.size) {
            fields_.push_back({run.size, copy.size_});
            run.size += bytes;
            ++run.fieldCount;
            return;
        }
    }
    steps_.push_back(
        {copy.from_, copy.to_, bytes, TStepKind::kRun, copy.kind_, static_cast<uint32_t>(fields_.size()), 1});
    fields_.push_back({0, copy.size_});
}

void TRecordCopy::Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const {
    for (const TStep& step : steps_) {
        const uint8_t* source = sourceRecord + step.from;
        uint8_t* target = targetRecord + step.to;
        switch (step.kind) {
            case TStepKind::kShortText:
                StoreShortText<true>(source, target, step.size);
                break;
            case TStepKind::kShortFixedText:
                StoreShortText<false>(source, target, step.size);
                break;
            case TStepKind::kMediumText:
                StoreMediumText<true>(source, target, step.size);
                break;
            case TStepKind::kMediumFixedText:
                StoreMediumText<false>(source, target, step.size);
                break;
            case TStepKind::kColumn:
                TColumnCopy::Store(source, target, step.size, step.column);
                break;
            case TStepKind::kRun:
                CopyRunBytes(target, source, step.size);
                // Each field as its own copy leaves it: a NULL's value bytes zero, any other null byte 1.
                for (uint32_t i = step.firstField; i < step.firstField + step.fieldCount; ++i) {
                    const TField& field = fields_[i];
                    if (source[field.at] == 0) {
                        std::memset(target + field.at, 0, field.size + 1u);
                    } else {
                        target[field.at] = 1;
                    }
                }
                break;
        }
    }
}

}  // namespace korvel
