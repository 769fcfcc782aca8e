// TIndexBulkLoad: the B-tree of a cursor's active index built from the bottom up out of keys given in
// index order, where inserting them one by one would descend from the root for each key and split every
// page it fills. Each leaf is filled until the next key would make it overfull, the leaves are chained
// as they are made, and every level above is made from the first keys and subtree counts of the level
// below, until one page is left: the root.
//
// The tree is the one that inserts of the same keys in the same order would leave, page fill apart: the
// same keys in the same leaf order with the same links, each inner entry holding its child's first key
// and subtree count, the levels chained, the root of type 0 or 3 and the pages below of types 1 and 2.
// Inner pages are full, except that the last page of a level takes entries from the one before it
// until it holds half of a page, as a split would leave it. Every reader and every later insert or
// delete works on it as on any other tree.
//
// The index must be empty (no root) when the load starts, and its cursor keeps it active until Finish;
// the root is set only by Finish, so that an index whose load failed part-way stays empty (the pages
// the load took are then not in the tree; emptying the table takes them back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel {

class TCursorCore;
class TIndexPages;
class TIndexTree;
class TPinnedPage;

class TIndexBulkLoad {
public:
    // 8965 when the active index is not an empty index.
    explicit TIndexBulkLoad(TIndexTree& tree);
    TIndexBulkLoad(const TIndexBulkLoad&) = delete;
    TIndexBulkLoad& operator=(const TIndexBulkLoad&) = delete;

    // Adds the key (the index's key length) with the record number as its link. A key equal to the last
    // goes after it, as an insert puts it, or raises the duplicate-key error in a unique index; 8965 for
    // a key below the last, or after Finish.
    void Add(const uint8_t* key, int32_t recordNumber);
    // Adds count keys in their order, as count calls of Add would; the keys before one that is
    // refused stay added.
    void Add(const uint8_t* const* keys, const int32_t* recordNumbers, size_t count);
    // Makes the levels above the leaves and sets the root; an index given no key stays empty.
    void Finish();
    // The keys added so far.
    int64_t Count() const { return count_; }

private:
    // One page of a level as the level above sees it: its first key, number and subtree count.
    struct TLevel {
        std::vector<uint8_t> keys;
        std::vector<int32_t> pages;
        std::vector<int64_t> counts;
    };

    // Ends the leaf being filled: its entry goes to the leaf level.
    void CloseLeaf();
    // Adds a full leaf's entry to the leaf level.
    void NoteLeaf(const TPinnedPage& leaf);
    // The pages of the level above the given one; nothing above a level of one page.
    TLevel BuildInnerLevel(const TLevel& below);

    TCursorCore& cursor_;
    TIndexTree& tree_;
    TIndexPages& pages_;
    uint32_t keyLength_ = 0;
    int32_t leaf_ = 0;  // the leaf being filled, 0 before the first key
    int64_t count_ = 0;
    bool finished_ = false;
    TLevel leaves_;
};

}  // namespace korvel
