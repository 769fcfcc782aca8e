// Questions about the B-tree of a cursor's active index that change
// nothing (whether a key is there, whether a subtree is sound), and freeing
// a whole tree. One object serves one question (TIndexTree makes one); it
// reads pages through the cursor's index pages (TIndexPages,
// btree/index_pages.h), which raise 8965 for a read that must be repeated.
#pragma once

#include <cstdint>

#include "engine/cursor/core/cursor_state.h"

namespace korvel {

class TCursorCore;
class TIndexPages;
class TIndexTree;
class TPage;

class TTreeChecks {
public:
    explicit TTreeChecks(const TIndexTree& tree);

    // Whether a key equal to this one (CompareKeys over the key length) is
    // in the active index.
    bool FindKeyExact(const uint8_t* key);
    // Whether the key is found with the record number as its leaf link, and
    // every inner entry on the way holds its child's first key.
    bool KeyExistsForRecord(const uint8_t* key, int32_t recordNumber);
    // The check of a subtree for verify: the page has entries; its first key
    // is firstKey (unless nullptr); entries ascend; leaf links are record
    // numbers 1 to the allocated slots; every child is an inner page or a
    // leaf that passes the same check with its entry's key and count; and,
    // when the index keeps counts, the page's keys number expectedCount.
    bool VerifySubtree(int32_t page, const uint8_t* firstKey, int64_t expectedCount);
    // Puts the page and, for an inner page, every page below it on the
    // free-page chain.
    void FreeIndexTree(int32_t page);

private:
    // Descends to the leaf entry of the key (the last one not greater);
    // `visit` sees each inner page with its entry and the child read from it
    // and may stop the descent (false). nullptr when the index is empty or
    // the key lies below every key.
    template <typename Visit>
    TPage* DescendExact(const uint8_t* key, uint32_t& position, Visit visit);
    // VerifySubtree at a depth, with the key every key of the subtree lies
    // below (nullptr: none).
    bool VerifySubtreeAt(int32_t page, const uint8_t* firstKey, const uint8_t* boundKey,
                         int64_t expectedCount, uint32_t level);
    void FreeIndexTreeAt(int32_t page, uint32_t level);

    TCursorCore& cursor_;
    TIndexPages& pages_;
    const TIndexTree& tree_;
    const TIndexKeys& index_;
};

}  // namespace korvel
