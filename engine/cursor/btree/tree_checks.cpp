// Questions about the B-tree of the active index that change nothing
// (whether a key is there, whether a subtree is sound), freeing a whole
// tree, and the duplicate-key error.

#include "engine/cursor/btree/tree_checks.h"

#include <cstring>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/index_tree.h"
#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

// cursor_ is declared before index_, so it is already bound when ActiveIndexKeys is called here;
// the key description is taken once, for the index active at that moment.
TTreeChecks::TTreeChecks(const TIndexTree& tree)
    : cursor_(tree.Cursor()), pages_(tree.Pages()), tree_(tree), index_(cursor_.ActiveIndexKeys()) {}

bool TIndexTree::KeyExists(const uint8_t* key) { return TTreeChecks(*this).FindKeyExact(key); }

bool TIndexTree::KeyExistsForRecord(const uint8_t* key, int32_t recordNumber) {
    return TTreeChecks(*this).KeyExistsForRecord(key, recordNumber);
}

bool TIndexTree::VerifySubtree(int32_t page, const uint8_t* firstKey, int64_t expectedCount) {
    return TTreeChecks(*this).VerifySubtree(page, firstKey, expectedCount);
}

void TIndexTree::FreeIndexTree(int32_t page) { TTreeChecks(*this).FreeIndexTree(page); }

// Hands the leaf back still pinned, so the caller must put it under a guard of its own; position
// counts entries from 1 and means something only when a page is returned.
template <typename Visit>
TPage* TTreeChecks::DescendExact(const uint8_t* key, uint32_t& position, Visit visit) {
    TPage* root = nullptr;
    bool retry = false;
    // A failed read without the retry flag means there is no root to descend from: the index is
    // empty, which is an answer and not an error.
    if (!pages_.ReadRootPage(root, retry)) {
        if (retry) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        return nullptr;
    }
    TPinnedPage page(cursor_, root);
    const TIndexTree& tree = tree_;
    for (uint32_t level = 1;; ++level) {
        // An inner entry holds the first key of its subtree: a key below
        // entry 1 is below every key of the index.
        position = tree.FindEntryPosition(*page, key);
        // With entries 10, 20 and 30, key 25 gives position 2 and the descent goes on below 20;
        // key 5 gives 0 and cannot be in the tree.
        if (position == 0) return nullptr;
        if (page->IsLeaf()) return page.Take();
        // Ends the loop when damaged child links lead round in a circle.
        if (level >= kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        // The parent stays pinned while visit compares the two pages; only then does Reset release
        // it and take over the child's pin.
        TPinnedPage child(cursor_, pages_.ReadChildPage(*page, position));
        if (!visit(*page, position, *child)) return nullptr;
        page.Reset(child.Take());
    }
}

bool TTreeChecks::FindKeyExact(const uint8_t* key) {
    uint32_t position = 0;
    TPinnedPage leaf(cursor_,
                     DescendExact(key, position, [](const TPage&, uint32_t, const TPage&) { return true; }));
    // The descent stops at the last key not greater than the one sought, so 25 may land on 20;
    // only this comparison tells a hit from a near miss.
    return leaf.Get() != nullptr &&
           cursor_.CompareKeys(leaf->GetEntryKey(position), key, index_.KeyLength) == 0;
}

// A mismatch on the way ends the descent with no leaf, so a damaged path answers false just as a
// missing key does.
bool TTreeChecks::KeyExistsForRecord(const uint8_t* key, int32_t recordNumber) {
    uint32_t position = 0;
    // Every inner entry on the way must hold its child's first key.
    TPinnedPage leaf(
        cursor_, DescendExact(key, position, [this](const TPage& page, uint32_t entry, const TPage& child) {
            return std::memcmp(child.GetEntryKey(1), page.GetEntryKey(entry), index_.KeyLength) == 0;
        }));
    return leaf.Get() != nullptr &&
           cursor_.CompareKeys(leaf->GetEntryKey(position), key, index_.KeyLength) == 0 &&
           leaf->GetEntryPointer(position) == recordNumber;
}

bool TTreeChecks::VerifySubtree(int32_t page, const uint8_t* firstKey, int64_t expectedCount) {
    // The top page has no parent entry here, hence no upper bound.
    return VerifySubtreeAt(page, firstKey, nullptr, expectedCount, 1);
}

// For parent entries 10 (count 3) and 50 (count 2), the first child must start with exactly 10,
// ascend, end below 50 and total 3; the parent then totals 5.
bool TTreeChecks::VerifySubtreeAt(int32_t pageNumber, const uint8_t* firstKey, const uint8_t* boundKey,
                                  int64_t expectedCount, uint32_t level) {
    // Checked before the read, so that a damaged link gives false instead of a read of an
    // impossible page; the level limit stops circular links.
    if (level > kMaxTreeLevels || pageNumber < 1 ||
        !cursor_.Table()->IndexFile().IsValidPageNumber(pageNumber)) {
        return false;
    }
    TPinnedPage page(cursor_, pages_.ReadTreePage(pageNumber));
    const uint32_t count = page->GetKeyCount();
    const uint8_t type = page->GetPageType();
    // Below the top only inner pages and leaves; at the top any tree page.
    const bool typeFits = level == 1 ? (type <= kPageRootLeaf) : (type == kPageInner || type == kPageLeaf);
    if (!typeFits || count == 0) return false;
    if (firstKey != nullptr && std::memcmp(page->GetEntryKey(1), firstKey, index_.KeyLength) != 0)
        return false;
    // Equal neighbours fail too: keys must ascend strictly, also in an index that is not unique.
    for (uint32_t n = 2; n <= count; ++n) {
        if (cursor_.CompareKeys(page->GetEntryKey(n - 1), page->GetEntryKey(n), index_.KeyLength) >= 0)
            return false;
    }
    // Every key of the subtree lies below the parent's next entry.
    if (boundKey != nullptr && cursor_.CompareKeys(page->GetEntryKey(count), boundKey, index_.KeyLength) >= 0)
        return false;

    int64_t total = 0;
    if (page->IsLeaf()) {
        const int64_t slots = cursor_.Table()->GetAllocatedRecords();
        for (uint32_t n = 1; n <= count; ++n) {
            const int32_t link = page->GetEntryPointer(n);
            if (link < 1 || link > slots) return false;
        }
        total = count;
    } else {
        for (uint32_t n = 1; n <= count; ++n) {
            const int32_t entryCount = page->GetEntryKeyCount(n);
            // The last entry has no right neighbour and inherits the page's own bound: entries 10,
            // 20, 30 under bound 40 give their children the bounds 20, 30 and 40.
            const uint8_t* bound = n < count ? page->GetEntryKey(n + 1) : boundKey;
            if (!VerifySubtreeAt(page->GetEntryPointer(n), page->GetEntryKey(n), bound, entryCount,
                                 level + 1)) {
                return false;
            }
            total += entryCount;
        }
    }
    // Without counts the stored numbers mean nothing, so the total is ignored at every level.
    return index_.NoCounts || total == expectedCount;
}

bool TIndexTree::IsIndexUnique(int32_t indexNumber) const {
    return cursor_.Table()->IndexFile().GetIndexDescriptor(indexNumber).Unique();
}

void TTreeChecks::FreeIndexTree(int32_t page) { FreeIndexTreeAt(page, 1); }

// Children go before their parent: the page is kept pinned and unfreed while its entries are still
// needed to reach them.
void TTreeChecks::FreeIndexTreeAt(int32_t pageNumber, uint32_t level) {
    if (level > kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPinnedPage page(cursor_, pages_.ReadTreePage(pageNumber));
    if (page->IsInner()) {
        for (uint32_t n = 1; n <= page->GetKeyCount(); ++n)
            FreeIndexTreeAt(page->GetEntryPointer(n), level + 1);
    }
    pages_.FreeIndexPage(*page);
}

void TIndexTree::RaiseDuplicateKey() const {
    // The built-in primary index has no name of its own; a result or source
    // table is named as its statement shows it.
    const std::string& name = cursor_.ActiveIndexName();
    cursor_.Directory().Engine().RaiseError(kErrDuplicateKey, cursor_.Directory().GetDisplayName(),
                                            cursor_.GetMessageTableName(), {},
                                            name.empty() ? std::string("Primary") : name);
}

}  // namespace korvel
