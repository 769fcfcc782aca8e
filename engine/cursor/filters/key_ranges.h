// Keys of the active index for ranges and filter conditions: keys completed
// low or high from a byte position, the neighbouring key of a value, the key
// form of a condition's constant (TKeyForms, which reads the cursor only),
// and the range of a condition with the scans and counts of a key range
// (TKeyRanges, which walks the index).
//
// Every range is a pair of inclusive full keys. A condition's range selects
// exactly the records that the comparison selects when it is evaluated on
// the record itself, NULL rules included.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/core/cursor_state.h"

namespace korvel {

class TChangeDetection;
class TCursorCore;
class TIndexPages;
class TNavigation;
class TExpToken;
class TPinnedPage;
class TRecordsBitmap;

class TKeyForms {
public:
    explicit TKeyForms(const TCursorCore& cursor);

    // The lowest (highest) possible key of the active index in its order.
    void SetLowestKey(uint8_t* key) const;
    void SetHighestKey(uint8_t* key) const;
    // Completes the key from the byte position on with the lowest (highest)
    // values of its segments in the index's order (null bytes of later
    // segments included), so that it sorts before (after) every key that
    // shares the bytes before the position. The text index fills the word
    // from that position and the record number. Ranges, partial seeks and
    // conditions all pad keys with these.
    void FillLowKeyFrom(uint8_t* key, uint32_t position) const;
    void FillHighKeyFrom(uint8_t* key, uint32_t position) const;
    // An empty range: the lower key above the upper key.
    void SetEmptyRange(uint8_t* lowerKey, uint8_t* upperKey) const;
    // The key's first prefixLength bytes (null byte and value of the first
    // field) become the nearest prefix after (before) the value key in the
    // index's order, stepping with carry (borrow) towards the null byte; the
    // result compares greater (less) than the value key.
    void NextKeyAfter(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength, uint8_t fieldType) const;
    void PriorKeyBefore(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength,
                        uint8_t fieldType) const;
    // The next (prior) character in the table's collation that does not
    // compare equal to the character; the character itself at the end.
    uint8_t NextCharacter(uint8_t character) const;
    uint8_t PriorCharacter(uint8_t character) const;
    // Whether the active index's first segment is a narrow text compared on a locale.
    bool FirstSegmentOnLocale() const;
    // The active index's first segment: null byte and key bytes.
    uint32_t FirstSegmentEnd() const { return index_.Segments.empty() ? 0 : 1u + index_.Segments[0].KeySize; }
    // Writes the key form of a condition's constant into the first segment
    // of the key (null byte and key bytes of the active index's first
    // field), upper-cased for a case-insensitive index. A constant of
    // another type is converted so that the key range of the operator
    // selects what the comparison selects (Qty < 2.9 as Qty < 3, Qty <= 2.9
    // as Qty <= 2). False when that cannot be done (a fraction under = or
    // <>, a value outside the field's range, a type pair without a key
    // form): the condition is then tested record by record. A NULL gives
    // the NULL key (null byte 0); so does an empty text under an ordering
    // or BETWEEN, which compares a NULL text as the empty one.
    bool EncodeConditionValue(uint8_t op, const TExpToken& constant, uint8_t* key) const;

    // The key-order position that NextKeyAfter and PriorKeyBefore step
    // first: the null byte for a NULL value, the terminator of a whole text
    // (so that every longer text with the same start lies beyond the
    // step), the last character of a prefix, the last key byte otherwise.
    uint32_t NeighbourStartPosition(const uint8_t* key, uint32_t prefixLength, bool text) const;
    // One step of the key to its neighbour in key order (forward: after),
    // with carry towards the null byte from the byte at the position, the
    // bytes behind the stepped one completed so that the key sorts next to
    // the value; the position becomes the byte stepped. False when the
    // value has no neighbour in that direction (the key is then undefined).
    bool StepKeyNeighbour(uint8_t* key, uint32_t& position, bool text, bool forward) const;

private:
    void FillKeyFrom(uint8_t* key, uint32_t from, bool highest) const;
    // NextKeyAfter (forward) and PriorKeyBefore.
    void StepToNeighbour(uint8_t* key, const uint8_t* valueKey, uint32_t prefixLength, uint8_t fieldType,
                         bool forward) const;

    const TCursorCore& cursor_;
    const TIndexKeys& index_;
};

class TKeyRanges {
public:
    // Walks the core's active index through its pages, inside the navigation's
    // range; its scans end their read operation through the change detection.
    TKeyRanges(TCursorCore& cursor, TIndexPages& pages, TNavigation& navigation, TChangeDetection& changes);

    // Makes active the index that serves conditions on the table field:
    // its first key field is the field and, for a string field, its
    // case-insensitive flag is caseInsensitive (any flag with anyCase). The
    // shortest key wins, then the lower number; never the text index. False,
    // the active index unchanged, when none serves.
    bool SelectFilterIndex(int32_t fieldNumber, bool caseInsensitive, bool anyCase);
    // The key range of a condition on the active index's first field. On
    // entry the lower key holds the comparison value in its first segment
    // (for BETWEEN and NOT BETWEEN the low bound; the upper key then holds
    // the high bound); on return both keys are full keys, inclusive bounds.
    // partialLength > 0 makes the value a prefix of that many characters.
    // keepNulls keeps NULL keys in the ranges of < and <= (and > and >= on a
    // descending field) of a non-string field, as x <> v and x NOT BETWEEN
    // need them. A range that holds nothing comes back with the lower key
    // above the upper key. On a table with a locale, the range of a text
    // prefix holds every text with the prefix, and may hold others.
    void BuildConditionRange(uint8_t op, uint8_t fieldType, uint32_t fieldKeySize, int32_t partialLength,
                             bool valueIsNull, bool keepNulls, uint8_t* lowerKey, uint8_t* upperKey);
    // Clears the bitmap, then sets the record of every key of the active
    // index from the lower to the upper key (both included). Starts again
    // from the root when the index changes under the scan; records beyond
    // the bitmap's count are left out. Gives the table read lock back at the
    // end, also on failure.
    void ScanRangeIntoBitmap(const uint8_t* lowerKey, const uint8_t* upperKey, TRecordsBitmap& bitmap);
    // As ScanRangeIntoBitmap, into a list: the records of the keys from the
    // lower to the upper key, in key order, without those beyond the
    // allocated records. For ranges of few keys, where a bitmap of every
    // record would cost more than the keys themselves.
    void ScanRangeIntoList(const uint8_t* lowerKey, const uint8_t* upperKey, std::vector<int32_t>& records);
    // The number of keys from the lower to the upper key, from the subtree
    // counts of the inner pages: two descents whatever the range's size.
    // Restarts and gives the read lock back as ScanRangeIntoBitmap. An index
    // without counts is walked instead.
    int32_t CountKeysInRange(const uint8_t* lowerKey, const uint8_t* upperKey);
    // The one key range of two bounds on one column under an AND (a >= x AND
    // a < y, each a comparison with a constant the optimiser answers through
    // an index): the keys both bounds' ranges hold, on the index chosen for
    // the column, which is left active (the caller keeps its own index with a
    // guard). False when the node is no such pair, no index serves the
    // column or a bound has no key form.
    bool MergedBoundsRange(const TExpToken& node, uint8_t* lowerKey, uint8_t* upperKey);

private:
    // The first (forward) or last key of the index whose first segment
    // compares greater (less) than the value's, its first segment copied
    // into the key and the rest completed low (high). False when there is
    // none. Exact for every collation, where stepping characters is not:
    // a locale may sort texts between a text and any text made by stepping
    // one of its characters (other letter cases, ignorable characters).
    bool FindIndexNeighbour(uint8_t* key, const uint8_t* valueKey, bool forward);
    // To the leaf entry of the first key not less than the key. False when
    // there is none, or with retry when a read must be repeated.
    bool DescendToKeyFrom(TPinnedPage& leaf, uint32_t& entry, bool& retry, const uint8_t* key);
    // The walk the range scans share: scan(leaf, retry, entry) collects from the lower key's leaf
    // entry up to the upper key; when the index changes under it, clear() drops what was collected
    // and the walk starts again from the root. Gives the table read lock back at the end, also on
    // failure.
    template <typename Scan, typename Clear>
    void ScanRange(const uint8_t* lowerKey, const uint8_t* upperKey, Scan scan, Clear clear);

    TCursorCore& cursor_;
    TIndexPages& pages_;
    TNavigation& navigation_;
    TChangeDetection& changes_;
    TFilterState& filtering_;
    const TIndexKeys& index_;
};

}  // namespace korvel
