// Key ranges of filter conditions on the active index: the lowest and
// highest keys, keys completed from a byte position, the neighbouring key of
// a value in the index's order, the range of one condition, and the scan of
// a range into a record bitmap or the count of its keys.
//
// Every range is a pair of inclusive full keys. A condition's range selects
// exactly the records that the comparison selects when it is evaluated on
// the record itself, NULL rules included: a NULL text compares as the empty
// text (which no stored text is: a blank text is stored as NULL), so on a
// string field NULL keys belong to the ordering ranges like a lowest value;
// on other fields a NULL satisfies no ordering except >= and <= against a
// NULL.

#include "engine/cursor/filters/key_ranges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/leaf_descent.h"
#include "engine/cursor/navigation/leaf_walk.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_operators.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_utilities.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"
#include "engine/storage/values/string_routines.h"

namespace korvel {

namespace {

// Text-index keys: a 1 byte and the field number, the word, the RecordID.
constexpr uint32_t kTextKeyHeadSize = 3;
constexpr uint32_t kTextKeyWordSize = 61;
constexpr uint32_t kTextKeyWordEnd = kTextKeyHeadSize + kTextKeyWordSize;

bool IsOrdering(uint8_t op) { return op >= kOpGreater && op <= kOpLessEqual; }

// The operator with its operands' order reversed: a < b is b > a.
uint8_t MirrorOrdering(uint8_t op) {
    switch (op) {
        case kOpGreater:
            return kOpLess;
        case kOpLess:
            return kOpGreater;
        case kOpGreaterEqual:
            return kOpLessEqual;
        case kOpLessEqual:
            return kOpGreaterEqual;
        default:
            return op;
    }
}

bool IsIntegerType(uint8_t type) {
    return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeLargeInt ||
           type == kFieldTypeWord;
}

bool IsNumberType(uint8_t type) {
    return IsIntegerType(type) || type == kFieldTypeFloat || type == kFieldTypeBcd;
}

}  // namespace

TKeyForms::TKeyForms(const TCursorCore& cursor) : cursor_(cursor), index_(cursor.ActiveIndexKeys()) {}

TKeyRanges::TKeyRanges(TCursorCore& cursor, TIndexPages& pages, TNavigation& navigation,
                       TChangeDetection& changes)
    : cursor_(cursor),
      pages_(pages),
      navigation_(navigation),
      changes_(changes),
      filtering_(cursor.FilterState()),
      index_(cursor.ActiveIndexKeys()) {}

// ---- Lowest, highest and completed keys ------------------------------------------------------

void TKeyForms::FillKeyFrom(uint8_t* key, uint32_t from, bool highest) const {
    const TSortTable& sortTable = cursor_.Directory().Engine().GetLocaleSortTable(cursor_.LocaleId());
    const uint8_t lowestCharacter = sortTable.front();
    const uint8_t highestCharacter = sortTable.back();
    if (cursor_.ActiveIndex() == kTextIndexNumber) {
        // Head bytes, the word's characters, the RecordID.
        for (uint32_t offset = from; offset < index_.KeyLength; ++offset) {
            const bool word = offset >= kTextKeyHeadSize && offset < kTextKeyWordEnd;
            key[offset] = word ? (highest ? highestCharacter : lowestCharacter) : (highest ? 0xFF : 0x00);
        }
        return;
    }
    uint32_t offset = 0;
    for (const TKeySegment& segment : index_.Segments) {
        const bool up = highest != segment.Descending;
        const uint8_t nullByte = up ? 1 : 0;
        const bool byCharacter = segment.Text && !segment.WideText;
        const uint8_t valueByte =
            byCharacter ? (up ? highestCharacter : lowestCharacter) : (up ? 0xFF : 0x00);
        for (uint32_t i = 0; i <= segment.KeySize; ++i, ++offset) {
            if (offset >= from) key[offset] = i == 0 ? nullByte : valueByte;
        }
    }
    for (; offset < index_.KeyLength; ++offset) {
        if (offset >= from) key[offset] = highest ? 0xFF : 0x00;
    }
}

void TKeyForms::FillLowKeyFrom(uint8_t* key, uint32_t position) const { FillKeyFrom(key, position, false); }

void TKeyForms::FillHighKeyFrom(uint8_t* key, uint32_t position) const { FillKeyFrom(key, position, true); }

void TKeyForms::SetLowestKey(uint8_t* key) const { FillKeyFrom(key, 0, false); }

void TKeyForms::SetHighestKey(uint8_t* key) const { FillKeyFrom(key, 0, true); }

void TKeyForms::SetEmptyRange(uint8_t* lowerKey, uint8_t* upperKey) const {
    SetHighestKey(lowerKey);
    SetLowestKey(upperKey);
}

// ---- Neighbouring characters and keys -------------------------------------------------------------

uint8_t TKeyForms::NextCharacter(uint8_t character) const {
    const TSortTable& sortTable = cursor_.Directory().Engine().GetLocaleSortTable(cursor_.LocaleId());
    const auto at = std::find(sortTable.begin(), sortTable.end(), character);
    for (auto next = at + 1; next < sortTable.end(); ++next) {
        if (CompareLocaleChars(cursor_.LocaleId(), *next, character) != 0) return *next;
    }
    return character;
}

uint8_t TKeyForms::PriorCharacter(uint8_t character) const {
    const TSortTable& sortTable = cursor_.Directory().Engine().GetLocaleSortTable(cursor_.LocaleId());
    const auto at = std::find(sortTable.begin(), sortTable.end(), character);
    for (auto prior = at; prior > sortTable.begin();) {
        --prior;
        if (CompareLocaleChars(cursor_.LocaleId(), *prior, character) != 0) return *prior;
    }
    return character;
}

bool TKeyForms::FirstSegmentOnLocale() const {
    return cursor_.LocaleId() != 0 && !index_.Segments.empty() && index_.Segments[0].Text &&
           !index_.Segments[0].WideText;
}

uint32_t TKeyForms::NeighbourStartPosition(const uint8_t* key, uint32_t prefixLength, bool text) const {
    const uint32_t keySize = index_.Segments[0].KeySize;
    if (prefixLength <= 1) return 0;
    if (!text) return std::min(prefixLength, keySize + 1) - 1;
    const auto length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(key + 1), keySize));
    if (prefixLength < keySize) return std::min(prefixLength - 1, length);
    // A whole text: its terminator, which stays inside the segment.
    return std::min(length + 1, keySize);
}

bool TKeyForms::StepKeyNeighbour(uint8_t* key, uint32_t& position, bool text, bool forward) const {
    const TSortTable& sortTable = cursor_.Directory().Engine().GetLocaleSortTable(cursor_.LocaleId());
    const bool descending = index_.Segments[0].Descending;
    // Whether the step moves the value up in its own order.
    const bool up = forward != descending;
    const uint8_t lowest = text ? sortTable.front() : 0x00;
    const uint8_t highest = text ? sortTable.back() : 0xFF;
    for (uint32_t i = position + 1; i-- > 0;) {
        bool stepped = false;
        if (i == 0) {
            // The null byte: a NULL (0) sorts before every value (1).
            if (key[0] == (up ? 0 : 1)) {
                key[0] = up ? 1 : 0;
                stepped = true;
            }
            if (!stepped) return false;
        } else if (key[i] == (up ? highest : lowest)) {
            key[i] = up ? lowest : highest;
            continue;
        } else if (text) {
            key[i] = up ? NextCharacter(key[i]) : PriorCharacter(key[i]);
        } else {
            key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
        }
        position = i;
        // Everything behind the stepped byte sorts next to the value.
        if (forward) {
            FillLowKeyFrom(key, i + 1);
        } else {
            FillHighKeyFrom(key, i + 1);
        }
        return true;
    }
    return false;
}

void TKeyForms::StepToNeighbour(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength,
                                uint8_t fieldType, bool forward) const {
    const bool text = fieldType == kFieldTypeString && !index_.Segments[0].WideText;
    const uint32_t compared = std::max(prefixLength, FirstSegmentEnd());
    // A locale can rank different characters equal: the byte stepped is
    // stepped again until the key has left the value behind.
    uint32_t position = NeighbourStartPosition(key, prefixLength, text);
    do {
        if (!StepKeyNeighbour(key, position, text, forward)) {
            if (forward) {
                SetHighestKey(key);
            } else {
                SetLowestKey(key);
            }
            return;
        }
    } while (forward ? cursor_.CompareKeys(key, valueKey, compared) <= 0
                     : cursor_.CompareKeys(key, valueKey, compared) >= 0);
}

void TKeyForms::NextKeyAfter(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength,
                             uint8_t fieldType) const {
    StepToNeighbour(key, valueKey, prefixLength, fieldType, true);
}

void TKeyForms::PriorKeyBefore(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength,
                               uint8_t fieldType) const {
    StepToNeighbour(key, valueKey, prefixLength, fieldType, false);
}

bool TKeyRanges::FindIndexNeighbour(uint8_t* key, const uint8_t* valueKey, bool forward) {
    TKeyForms forms(cursor_);
    TLeafWalk walk(cursor_, pages_, navigation_);
    const uint32_t segmentEnd = forms.FirstSegmentEnd();
    // Past (before) every key whose first segment equals the value's.
    std::array<uint8_t, kMaxKeyLength> bound{};
    std::memcpy(bound.data(), valueKey, segmentEnd);
    if (forward) {
        forms.FillHighKeyFrom(bound.data(), segmentEnd);
    } else {
        forms.FillLowKeyFrom(bound.data(), segmentEnd);
    }
    for (;;) {
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        int32_t position = 0;
        bool retry = false;
        bool found = false;
        if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
                return walk.SearchPageCounted(page, bound.data(), forward, pos, found);
            })) {
            if (retry) continue;
            return false;
        }
        bool reached = true;
        while (reached) {
            const int order = cursor_.CompareKeys(leaf->GetEntryKey(entry), valueKey, segmentEnd);
            if (forward ? order > 0 : order < 0) break;
            reached = forward ? walk.StepNextEntry(leaf, entry, position, retry)
                              : walk.StepPriorEntry(leaf, entry, position, retry);
        }
        if (retry) continue;
        if (!reached) return false;
        std::memcpy(key, leaf->GetEntryKey(entry), segmentEnd);
        if (forward) {
            forms.FillLowKeyFrom(key, segmentEnd);
        } else {
            forms.FillHighKeyFrom(key, segmentEnd);
        }
        return true;
    }
}

// ---- The range of a condition ------------------------------------------------------------------------

bool TKeyForms::EncodeConditionValue(uint8_t op, const TExpToken& constant, uint8_t* key) const {
    if (index_.Segments.empty() || cursor_.ActiveIndex() == kTextIndexNumber) return false;
    const TKeySegment& segment = index_.Segments[0];
    const TFieldDescriptor& field = segment.Sizes;
    const uint32_t segmentEnd = 1u + segment.KeySize;
    std::memset(key, 0, segmentEnd);
    const bool text = field.type == kFieldTypeString;
    const bool ordering = IsOrdering(op) || op == kOpBetween || op == kOpNotBetween;
    if (constant.IsNull || constant.Type == 0) return true;
    // The value's bytes as the field holds them; only the field's bytes are encoded, so only they are
    // zeroed.
    std::array<uint8_t, kMaxKeySize> value;
    std::memset(value.data(), 0, std::min<size_t>(field.physicalSize, value.size()));
    if (text) {
        if (constant.Type != kFieldTypeString || segment.WideText) return false;
        const auto* chars = reinterpret_cast<const char*>(constant.Value());
        const size_t length = strnlen(chars, static_cast<size_t>(std::max(constant.Size, 0)));
        // Ordering reads an empty text as a NULL one, and a NULL as the
        // lowest text: the NULL keys stand for it.
        if (length == 0 && ordering) return true;
        // A text longer than the field holds is kept whole by the comparison.
        if (length >= segment.KeySize) return false;
        std::memcpy(value.data(), chars, length);
    } else if (constant.Type == field.type) {
        std::memcpy(value.data(), constant.Value(), std::min<size_t>(field.physicalSize, value.size()));
    } else if (IsIntegerType(field.type) && IsNumberType(constant.Type)) {
        // A number of another type: the integer bound that selects the same
        // values (Qty < 2.9 is Qty < 3, Qty <= 2.9 is Qty <= 2).
        long double number = ValueAsFloat(constant.Type, constant.Value());
        if (number != number) return false;
        if (number != std::floor(number)) {
            const bool roundUp = op == kOpLess || op == kOpGreaterEqual || op == kOpBetween;
            const bool roundDown = op == kOpLessEqual || op == kOpGreater || op == kOpNotBetween;
            if (roundUp) {
                number = std::ceil(number);
            } else if (roundDown) {
                number = std::floor(number);
            } else {
                return false;
            }
        }
        long double minimum = 0;
        long double maximum = 0;
        switch (field.type) {
            case kFieldTypeSmallInt:
                minimum = INT16_MIN;
                maximum = INT16_MAX;
                break;
            case kFieldTypeInteger:
                minimum = INT32_MIN;
                maximum = INT32_MAX;
                break;
            case kFieldTypeWord:
                maximum = UINT16_MAX;
                break;
            default:
                minimum = static_cast<long double>(INT64_MIN);
                maximum = static_cast<long double>(INT64_MAX);
                break;
        }
        if (number < minimum || number > maximum) return false;
        switch (field.type) {
            case kFieldTypeSmallInt:
                PutI16(value.data(), static_cast<int16_t>(number));
                break;
            case kFieldTypeInteger:
                PutI32(value.data(), static_cast<int32_t>(number));
                break;
            case kFieldTypeWord:
                PutU16(value.data(), static_cast<uint16_t>(number));
                break;
            default:
                PutI64(value.data(), static_cast<int64_t>(number));
                break;
        }
    } else if (field.type == kFieldTypeFloat && IsIntegerType(constant.Type) &&
               constant.Type != kFieldTypeLargeInt) {
        PutF64(value.data(), static_cast<double>(ValueAsFloat(constant.Type, constant.Value())));
    } else {
        return false;
    }
    key[0] = 1;
    EncodeKeyValue(field, std::span<const uint8_t>(value.data(), field.physicalSize),
                   std::span<uint8_t>(key, segmentEnd), cursor_.LocaleId(), index_.CaseInsensitive);
    return true;
}

void TKeyRanges::BuildConditionRange(uint8_t op, uint8_t fieldType, uint32_t fieldKeySize,
                                     int32_t partialLength, bool valueIsNull, bool keepNulls,
                                     uint8_t* lowerKey, uint8_t* upperKey) {
    TKeyForms forms(cursor_);
    const bool text = fieldType == kFieldTypeString;
    const bool descending = index_.Segments[0].Descending;
    const uint32_t segmentEnd = 1u + fieldKeySize;
    const auto prefixFor = [&](bool isNull) -> uint32_t {
        if (isNull) return 1;
        return partialLength > 0 ? static_cast<uint32_t>(partialLength) + 1 : segmentEnd;
    };
    // Key order: the null byte that NULL keys carry, and the non-NULL keys
    // as one span next to them.
    const auto excludeNulls = [&](uint8_t* lower, uint8_t* upper) {
        if (!descending && lower[0] == 0) {
            lower[0] = 1;
            forms.FillLowKeyFrom(lower, 1);
        }
        if (descending && upper[0] == 0) {
            upper[0] = 1;
            forms.FillHighKeyFrom(upper, 1);
        }
    };

    if (op == kOpBetween || op == kOpNotBetween) {
        const bool lowNull = lowerKey[0] == 0;
        const bool highNull = upperKey[0] == 0;
        // A NULL bound of a non-string field is met only by NULL values,
        // which the other bound then refuses.
        if (!text && lowNull != highNull) {
            forms.SetEmptyRange(lowerKey, upperKey);
            return;
        }
        bool lowerNull = lowNull;
        bool upperNull = highNull;
        if (descending) {
            // The high bound comes first in key order.
            std::array<uint8_t, kMaxKeyLength> swap{};
            std::memcpy(swap.data(), lowerKey, index_.KeyLength);
            std::memcpy(lowerKey, upperKey, index_.KeyLength);
            std::memcpy(upperKey, swap.data(), index_.KeyLength);
            std::swap(lowerNull, upperNull);
        }
        forms.FillLowKeyFrom(lowerKey, prefixFor(lowerNull));
        forms.FillHighKeyFrom(upperKey, prefixFor(upperNull));
        if (!text && !lowNull && !keepNulls) excludeNulls(lowerKey, upperKey);
        return;
    }

    if (IsOrdering(op)) {
        if (!text && valueIsNull) {
            // Only >= and <= hold between two NULLs.
            if (op == kOpGreater || op == kOpLess) {
                if (!keepNulls) {
                    forms.SetEmptyRange(lowerKey, upperKey);
                    return;
                }
            } else if (!keepNulls) {
                op = kOpEqual;
            }
        }
    }
    if (IsOrdering(op)) {
        const uint8_t keyOrder = descending ? MirrorOrdering(op) : op;
        const uint32_t prefix = prefixFor(valueIsNull);
        // The value's first segment, all that the neighbour search reads of it.
        std::array<uint8_t, kMaxKeyLength> value;
        std::memcpy(value.data(), lowerKey, segmentEnd);
        switch (keyOrder) {
            case kOpGreater:
            case kOpLess: {
                const bool forward = keyOrder == kOpGreater;
                bool found = true;
                if (forms.FirstSegmentOnLocale() && !valueIsNull) {
                    found = FindIndexNeighbour(lowerKey, value.data(), forward);
                } else {
                    uint32_t position = forms.NeighbourStartPosition(lowerKey, prefix, text);
                    found = forms.StepKeyNeighbour(lowerKey, position, text && !index_.Segments[0].WideText,
                                                   forward);
                }
                if (!found) {
                    forms.SetEmptyRange(lowerKey, upperKey);
                    return;
                }
                if (forward) {
                    forms.SetHighestKey(upperKey);
                } else {
                    std::memcpy(upperKey, lowerKey, index_.KeyLength);
                    forms.SetLowestKey(lowerKey);
                }
                break;
            }
            case kOpGreaterEqual:
                forms.FillLowKeyFrom(lowerKey, prefix);
                forms.SetHighestKey(upperKey);
                break;
            default:  // kOpLessEqual in key order
                std::memcpy(upperKey, lowerKey, index_.KeyLength);
                forms.FillHighKeyFrom(upperKey, prefix);
                forms.SetLowestKey(lowerKey);
                break;
        }
        if (!text && !keepNulls) excludeNulls(lowerKey, upperKey);
        return;
    }

    if (op == kOpEqual || op == kOpNotEqual) {
        if (op == kOpNotEqual && valueIsNull) {
            // Every non-NULL key.
            lowerKey[0] = 1;
            forms.SetLowestKey(upperKey);
            upperKey[0] = 1;
            forms.FillLowKeyFrom(lowerKey, 1);
            forms.FillHighKeyFrom(upperKey, 1);
            return;
        }
        std::memcpy(upperKey, lowerKey, segmentEnd);
        forms.FillLowKeyFrom(lowerKey, prefixFor(valueIsNull));
        forms.FillHighKeyFrom(upperKey, prefixFor(valueIsNull));
    }
}

bool TKeyRanges::DescendToKeyFrom(TPinnedPage& leaf, uint32_t& entry, bool& retry, const uint8_t* key) {
    TLeafWalk walk(cursor_, pages_, navigation_);
    int32_t position = 0;
    bool found = false;
    if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
            return walk.SearchPageCounted(page, key, true, pos, found);
        })) {
        return false;
    }
    // The leaf's last key still lies below: the first one of the next leaf.
    if (cursor_.CompareKeys(leaf->GetEntryKey(entry), key, index_.KeyLength) < 0)
        return walk.StepNextEntry(leaf, entry, position, retry);
    return true;
}

// ---- Scanning and counting a range ----------------------------------------------------------------------

template <typename Scan, typename Clear>
void TKeyRanges::ScanRange(const uint8_t* lowerKey, const uint8_t* upperKey, Scan scan, Clear clear) {
    TReadOperation unlock(changes_, false);
    clear();
    if (cursor_.CompareKeys(lowerKey, upperKey, index_.KeyLength) > 0) {
        unlock.Finish();
        return;
    }
    for (;;) {
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        bool retry = false;
        if (DescendToKeyFrom(leaf, entry, retry, lowerKey)) scan(leaf, retry, entry);
        if (retry) {
            // The index changed under the scan: what was collected may be stale.
            clear();
            continue;
        }
        break;
    }
    unlock.Finish();
}

void TKeyRanges::ScanRangeIntoBitmap(const uint8_t* lowerKey, const uint8_t* upperKey,
                                     TRecordsBitmap& bitmap) {
    TWalkedKeys* walk =
        filtering_.WalkedKeys.Records(cursor_.ActiveIndex()) ? &filtering_.WalkedKeys : nullptr;
    ScanRange(
        lowerKey, upperKey,
        [&](TPinnedPage& leaf, bool& retry, uint32_t entry) {
            TLeafWalk(cursor_, pages_, navigation_)
                .ScanKeysToBitmap(leaf, bitmap, retry, entry, upperKey, walk);
        },
        [&] {
            bitmap.ClearAll();
            if (walk != nullptr) walk->Begin();
        });
    if (walk != nullptr) walk->End();
}

void TKeyRanges::ScanRangeIntoList(const uint8_t* lowerKey, const uint8_t* upperKey,
                                   std::vector<int32_t>& records) {
    ScanRange(
        lowerKey, upperKey,
        [&](TPinnedPage& leaf, bool& retry, uint32_t entry) {
            TLeafWalk(cursor_, pages_, navigation_).ScanKeysToList(leaf, records, retry, entry, upperKey);
        },
        [&] { records.clear(); });
}

namespace {

// A bound on a column: an ordering comparison of the column (or the column
// inside UPPER or LOWER) with a constant that is not NULL, answered through
// an index. A prepared compare of a prefix is none.
struct TBound {
    uint8_t code = 0;
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    bool caseInsensitive = false;
};

bool AsBound(const TExpToken& node, TBound& bound) {
    if (node.OptimizeLevel != 2) return false;
    if (node.TokenClass != kTokenBinary && node.TokenClass != kTokenCompare) return false;
    bound.code = node.Code % 128;
    if (bound.code < kOpGreater || bound.code > kOpLessEqual) return false;
    const TExpToken* first = node.FirstOperand();
    if (first == nullptr || IsTextSearchToken(first)) return false;
    bool caseFolded = false;
    if (first->TokenClass == kTokenColumn) {
        bound.column = first;
    } else if (IsCaseFoldedColumn(first)) {
        caseFolded = true;
        bound.column = first->GetArgument(0);
    }
    bound.constant = node.SecondOperand();
    if (bound.column == nullptr || bound.constant == nullptr ||
        bound.constant->TokenClass != kTokenConstant || bound.constant->IsNull) {
        return false;
    }
    if (node.TokenClass == kTokenCompare) {
        // A prepared compare ignores case by its own flag.
        if (node.PartialLength > 0) return false;
        bound.caseInsensitive = node.CaseInsensitive;
    } else {
        bound.caseInsensitive = caseFolded;
    }
    return true;
}

bool AsBoundsPair(const TExpToken& node, TBound& first, TBound& second) {
    if (node.TokenClass != kTokenBinary || node.Code % 128 != kOpAnd) return false;
    const TExpToken* a = node.FirstOperand();
    const TExpToken* b = node.SecondOperand();
    return a != nullptr && b != nullptr && AsBound(*a, first) && AsBound(*b, second) &&
           first.column->FieldNumber == second.column->FieldNumber &&
           first.caseInsensitive == second.caseInsensitive;
}

}  // namespace

bool IsFilterBoundsPair(const TExpToken& node) {
    TBound first;
    TBound second;
    return AsBoundsPair(node, first, second);
}

bool TKeyRanges::SelectFilterIndex(int32_t fieldNumber, bool caseInsensitive, bool anyCase) {
    const TFieldDescriptorBlock* field = cursor_.Fields().FindTableFieldDef(fieldNumber);
    if (field == nullptr) return false;
    const bool text = field->Type() == kFieldTypeString;
    int32_t best = -1;
    uint16_t bestLength = 0;
    for (int32_t number = 0; number <= navigation_.GetIndexCount(); ++number) {
        const TIndexDescriptor& index = cursor_.Table()->IndexFile().GetIndexDescriptor(number);
        if (index.KeyFieldCount() == 0 || index.FieldNumber(1) != fieldNumber) continue;
        if (text && !anyCase && index.CaseInsensitive() != caseInsensitive) continue;
        // The shortest key reads the fewest bytes; on equal lengths the
        // lower number.
        if (best < 0 || index.KeyLength() < bestLength) {
            best = number;
            bestLength = index.KeyLength();
        }
    }
    if (best < 0) return false;
    cursor_.SelectIndexNumber(best);
    return true;
}

bool TKeyRanges::MergedBoundsRange(const TExpToken& node, uint8_t* lowerKey, uint8_t* upperKey) {
    TBound bounds[2];
    if (!AsBoundsPair(node, bounds[0], bounds[1])) return false;
    const int32_t fieldNumber = static_cast<int16_t>(bounds[0].column->FieldNumber);
    const TFieldDescriptorBlock* field = cursor_.Fields().FindTableFieldDef(fieldNumber);
    if (field == nullptr || !SelectFilterIndex(fieldNumber, bounds[0].caseInsensitive, false)) return false;
    // Each bound's range selects exactly the records its comparison does:
    // the records of both lie in the keys both ranges hold. Only the active
    // index's key length is read or written: the rest stays unzeroed.
    std::array<std::array<uint8_t, kMaxKeyLength>, 2> lower;
    std::array<std::array<uint8_t, kMaxKeyLength>, 2> upper;
    const size_t keyBytes = std::min<size_t>(index_.KeyLength + size_t{1}, kMaxKeyLength);
    for (size_t i = 0; i < 2; ++i) {
        std::memset(lower[i].data(), 0, keyBytes);
        std::memset(upper[i].data(), 0, keyBytes);
    }
    for (size_t i = 0; i < 2; ++i) {
        if (!TKeyForms(cursor_).EncodeConditionValue(bounds[i].code, *bounds[i].constant, lower[i].data()))
            return false;
    }
    for (size_t i = 0; i < 2; ++i) {
        BuildConditionRange(bounds[i].code, field->Type(), GetFieldKeySize(field->Sizes()), 0, false, false,
                            lower[i].data(), upper[i].data());
    }
    const uint8_t* low = cursor_.CompareKeys(lower[0].data(), lower[1].data(), index_.KeyLength) >= 0
                             ? lower[0].data()
                             : lower[1].data();
    const uint8_t* high = cursor_.CompareKeys(upper[0].data(), upper[1].data(), index_.KeyLength) <= 0
                              ? upper[0].data()
                              : upper[1].data();
    std::memcpy(lowerKey, low, index_.KeyLength);
    std::memcpy(upperKey, high, index_.KeyLength);
    return true;
}

int32_t TKeyRanges::CountKeysInRange(const uint8_t* lowerKey, const uint8_t* upperKey) {
    TLeafWalk walk(cursor_, pages_, navigation_);
    TReadOperation unlock(changes_, false);
    int32_t count = 0;
    if (cursor_.CompareKeys(lowerKey, upperKey, index_.KeyLength) > 0) {
        unlock.Finish();
        return 0;
    }
    for (;;) {
        bool retry = false;
        count = 0;
        if (index_.NoCounts) {
            // Without subtree counts the keys are walked.
            TPinnedPage leaf(cursor_);
            uint32_t entry = 0;
            int32_t position = 0;
            bool reached = DescendToKeyFrom(leaf, entry, retry, lowerKey);
            while (reached &&
                   cursor_.CompareKeys(leaf->GetEntryKey(entry), upperKey, index_.KeyLength) <= 0) {
                ++count;
                reached = walk.StepNextEntry(leaf, entry, position, retry);
            }
            if (retry) continue;
            break;
        }
        // The position of the first key not below the lower key, and of the
        // last key not above the upper key, from one state of the tree.
        int32_t first = 0;
        int32_t last = 0;
        bool empty = false;
        bool inOneLeaf = false;
        for (const bool upper : {false, true}) {
            if (inOneLeaf) break;
            TPinnedPage leaf(cursor_);
            uint32_t entry = 0;
            int32_t position = 0;
            bool found = false;
            const uint8_t* bound = upper ? upperKey : lowerKey;
            if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
                    return walk.SearchPageCounted(page, bound, !upper, pos, found);
                })) {
                empty = true;
                break;
            }
            const int order = cursor_.CompareKeys(leaf->GetEntryKey(entry), bound, index_.KeyLength);
            if (upper) {
                last = order > 0 ? position - 1 : position;
            } else {
                // The leaf's last key still lies below: the first one of
                // the next leaf follows it.
                first = order < 0 ? position + 1 : position;
                // A key above the upper bound later in the same leaf ends
                // the range there (a short range, an equality): its last
                // key is found in this leaf, without a second descent.
                const uint32_t keys = leaf->GetKeyCount();
                if (order >= 0 &&
                    cursor_.CompareKeys(leaf->GetEntryKey(keys), upperKey, index_.KeyLength) > 0) {
                    bool equal = false;
                    const uint32_t end = walk.SearchPage(*leaf.Get(), upperKey, index_.KeyLength, equal);
                    // SearchPage gives entry 1 also when every key is greater.
                    const bool endInside =
                        cursor_.CompareKeys(leaf->GetEntryKey(end), upperKey, index_.KeyLength) <= 0;
                    last = endInside ? position + static_cast<int32_t>(end) - static_cast<int32_t>(entry)
                                     : first - 1;
                    inOneLeaf = true;
                }
            }
        }
        if (retry) continue;
        if (!empty && last >= first) count = last - first + 1;
        break;
    }
    unlock.Finish();
    return count;
}

}  // namespace korvel
