// The one rule for the length of an index key. The table definition rules and the addition of an
// index to an existing table both apply it, so that no index is taken by one and refused by the other
// (an index that the definition rules refuse would stop every later optimize and alter of its table).
#pragma once

#include <cstdint>

#include "engine/storage/formats/index_page.h"

namespace korvel {

// A non-unique key ends in the record number that keeps equal keys apart.
constexpr uint32_t kNonUniqueKeySuffix = 4;

// Whether an index whose key fields take fieldsLength bytes may be defined on index pages of pageSize
// bytes: at least one byte; at most a third of a page's room for entries, so that every page holds
// three keys and a split leaves two non-empty halves; and at most kMaxKeySize bytes as stored, a
// non-unique index's record-number suffix included.
constexpr bool IsAllowedKeyLength(uint32_t fieldsLength, bool unique, int64_t pageSize) {
    const uint32_t stored = fieldsLength + (unique ? 0 : kNonUniqueKeySuffix);
    return fieldsLength >= 1 && int64_t{fieldsLength} <= (pageSize - int64_t{kPageHeaderSize}) / 3 &&
           stored <= kMaxKeySize;
}

}  // namespace korvel
