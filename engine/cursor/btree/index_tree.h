// The keys of one cursor's active index as a B-tree: inserting, deleting and
// replacing keys, the questions that change nothing (whether a key is there,
// whether a subtree is sound), freeing a whole tree, and the duplicate-key
// error. Held by the cursor (TDataCursor::Tree) for its whole life.
//
// Index pages (type 0 root inner page, 1 inner page, 2 leaf, 3 root leaf)
// hold entries in key order; an inner entry carries the first key of its
// child's subtree and, unless the index has the no-counts flag, the number
// of keys below it (a leaf entry counts 1). The pages of a level are chained
// through their prior and next links. These operations need an open cursor
// whose active index is an index (0 to 31); a page read that must be
// repeated raises 8965 in them, as they run under the table's write lock.
#pragma once

#include <cstdint>
#include <memory>

namespace korvel {

class TCursorCore;
class TIndexPages;
class TPage;
struct TRightEdges;

class TIndexTree {
public:
    // Works on the core's active index through its index pages.
    TIndexTree(TCursorCore& cursor, TIndexPages& pages);
    ~TIndexTree();
    TIndexTree(const TIndexTree&) = delete;
    TIndexTree& operator=(const TIndexTree&) = delete;

    // A run of inserts into the cursor's indexes that nothing else changes or reads meanwhile (a batch
    // of inserts under the table's write lock). While it lasts, a key that sorts after every key of
    // its index goes into the index's last leaf through the pages of its right edge, kept pinned from
    // one insert to the next, instead of through a descent from the root: the pages change exactly as
    // the descent changes them (the same counts, entries and splits). End, or the guard going, gives
    // the pages back; nothing of the run is left in the tree object after it.
    class TInsertRun {
    public:
        explicit TInsertRun(TIndexTree& tree);
        ~TInsertRun() { End(); }
        TInsertRun(const TInsertRun&) = delete;
        TInsertRun& operator=(const TInsertRun&) = delete;
        void End();

    private:
        TIndexTree& tree_;
    };

    // Inserts the key with the record number as its link; the caller has
    // checked uniqueness. Splits full pages and grows the root.
    void InsertKey(const uint8_t* key, int32_t recordNumber);
    // InsertKey for a unique index in one descent: raises the duplicate-key
    // error, with the tree as it was, when an equal key is there.
    void InsertUniqueKey(const uint8_t* key, int32_t recordNumber);
    // Removes a key that is present (8965 when the leaf reached does not
    // hold it); merges or rebalances thin inner pages, frees empty pages
    // and shrinks the root.
    void DeleteKey(const uint8_t* key);
    // DeleteKey after checking the key is present; 8965 when it is not.
    void RemoveKey(const uint8_t* key);
    // Replaces the old key, which must be present (else 8965), by the new one.
    void UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);

    // Whether a key equal to this one (CompareKeys over the key length) is
    // in the active index.
    bool KeyExists(const uint8_t* key);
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

    // The unique flag of the index's descriptor.
    bool IsIndexUnique(int32_t indexNumber) const;
    // 9729 "Duplicate key found in the index '%s' of the table '%s'" with
    // the active index's name ("Primary" for the unnamed primary index).
    [[noreturn]] void RaiseDuplicateKey() const;

    // The last entry of the page whose key is not greater than the key; 0
    // when all are.
    uint32_t FindEntryPosition(const TPage& page, const uint8_t* key) const;

    // The core and the index pages the tree works on.
    TCursorCore& Cursor() const { return cursor_; }
    TIndexPages& Pages() const { return pages_; }

    // The pinned right edges of the insert run under way; nullptr outside a run.
    TRightEdges* RightEdges() const { return edges_.get(); }

private:
    TCursorCore& cursor_;
    TIndexPages& pages_;
    std::unique_ptr<TRightEdges> edges_;
};

}  // namespace korvel
