// Insert and delete of keys in the B-tree of a cursor's active index.
//
// One object serves one insert or delete: it descends from the root
// recording, per level, the entry taken and the parent page, and works on
// the pages of that path through the cursor's page calls (read, allocate,
// free, root). The cursor's InsertKey, DeleteKey and their kin make one.
#pragma once

#include <array>
#include <cstdint>

#include "engine/cursor/core/cursor_types.h"

namespace korvel {

class TDataCursor;
class TPage;

class TIndexTree {
public:
    explicit TIndexTree(TDataCursor& cursor) : cursor_(cursor) {}

    // Inserts the key with the record number as its link; refuseEqual
    // raises the duplicate-key error, with the tree as it was, when an
    // equal key is there. Splits full pages and grows the root.
    void Insert(const uint8_t* key, int32_t recordNumber, bool refuseEqual);
    // Removes a key that is present (8965 when the leaf reached does not
    // hold it); merges or rebalances thin inner pages, frees empty pages
    // and shrinks the root.
    void Delete(const uint8_t* key);
    // The last entry of the page whose key is not greater than the key; 0
    // when all are.
    uint32_t FindEntryPosition(const TPage& page, const uint8_t* key) const;

private:
    // Steps of insert and delete on the page at the current path level.
    void InsertIntoPage(TPage& page, const uint8_t* key, int32_t keyCount, int32_t link);
    void SplitPage(TPage& page);
    void CarryFirstKeyUp(const uint8_t* key);
    void RemoveFromPage(TPage& page);
    void RemoveEmptyPage(TPage& page);
    void BalanceInnerPage(TPage& page);
    void CollapseRoot(TPage& root);
    // The key length of the active index.
    uint32_t KeyLength() const;
    // The descent path, by level (1 the root).
    uint32_t& PathEntry(uint32_t level) { return pathEntries_[level - 1]; }
    int32_t& PathParent(uint32_t level) { return pathParents_[level - 1]; }

    TDataCursor& cursor_;
    // The level of the path (1 the root, at most kMaxTreeLevels) and per
    // level the entry taken in its page and the number of its parent page
    // (0 at level 1).
    uint32_t pathLevel_ = 0;
    std::array<uint32_t, kMaxTreeLevels> pathEntries_{};
    std::array<int32_t, kMaxTreeLevels> pathParents_{};
};

}  // namespace korvel
