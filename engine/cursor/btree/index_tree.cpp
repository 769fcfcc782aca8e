// Insert and delete in the B-tree of the active index.
//
// Both descend from the root recording, per level, the entry taken and the
// parent page, and adjust the subtree count of every inner entry on the path
// (+1 on insert on the way down, -1 on delete once the leaf holds the key),
// so the counts are right once the leaf has changed. The entry recorded on an inner level is always the entry
// taken, never 0: a key below every key of an inner page goes down entry 1, and the carry-up of a new first
// key and the parent update after a split both work on the recorded entry of each level. Recording 0 there
// would stop the carry-up one level early and put a split page's entry before the entry of the page it came
// from.
//
// Structure kept: the key of an inner entry is the first key of its child's
// subtree; the pages of a level are chained in key order; splits keep the
// larger half in the old page; inner pages below half their capacity merge
// with, or take entries from, a sibling under the same parent; empty pages
// go on the free-page chain; the root grows by a split and shrinks to its
// only child.

#include "engine/cursor/btree/index_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"

namespace korvel {

// The right edge of each index an insert run reached, by index number: its pages from the root down to
// the last leaf, each pinned. An index's edge is taken after an insert that went in at the right edge,
// and forgotten before any other change of that index, which may move or split its pages.
struct TRightEdges {
    explicit TRightEdges(TCursorCore& owner) : cursor(owner) {}
    ~TRightEdges() {
        for (size_t index = 0; index < byIndex.size(); ++index) Forget(static_cast<int32_t>(index));
    }
    TRightEdges(const TRightEdges&) = delete;
    TRightEdges& operator=(const TRightEdges&) = delete;

    std::vector<TPage*>& Of(int32_t index) {
        if (static_cast<size_t>(index) >= byIndex.size()) byIndex.resize(static_cast<size_t>(index) + 1);
        return byIndex[static_cast<size_t>(index)];
    }
    void Forget(int32_t index) {
        if (static_cast<size_t>(index) >= byIndex.size()) return;
        for (TPage* page : byIndex[static_cast<size_t>(index)]) cursor.Table()->ReleaseIndexPage(page);
        byIndex[static_cast<size_t>(index)].clear();
    }

    TCursorCore& cursor;
    std::vector<std::vector<TPage*>> byIndex;
};

namespace {

int32_t TotalCount(const TPage& page) { return static_cast<int32_t>(page.GetTotalKeyCount()); }

int32_t NumberOf(const TPage& page) { return static_cast<int32_t>(page.BufferNumber()); }

// Moves `count` entries of an inner page, starting at entry `first`, into
// another inner page after its first `at` entries, with their links and
// subtree counts.
void MoveInnerEntries(TPage& from, uint32_t first, uint32_t count, TPage& to, uint32_t at) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t position = at + i;
        to.AddEntry(from.GetEntryKey(first + i), from.GetEntryPointer(first + i),
                    from.GetEntryKeyCount(first + i), position);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t position = first;
        from.RemoveEntry(position);
    }
}

// Moves entries between two neighbouring inner pages so that the left one
// holds `leftCount` entries.
void Rebalance(TPage& left, TPage& right, uint32_t leftCount) {
    if (left.GetKeyCount() > leftCount) {
        const uint32_t moved = left.GetKeyCount() - leftCount;
        MoveInnerEntries(left, leftCount + 1, moved, right, 0);
    } else if (left.GetKeyCount() < leftCount) {
        MoveInnerEntries(right, 1, leftCount - left.GetKeyCount(), left, left.GetKeyCount());
    }
}

// The last entry of the page whose key is not greater than the key by `compare`; 0 when all are.
template <class TCompare>
uint32_t LastNotGreater(const TPage& page, const uint8_t* key, const TCompare& compare) {
    uint32_t low = 0;
    uint32_t high = page.GetKeyCount();
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (compare(page.GetEntryKey(middle), key) <= 0) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// One insert or delete: it descends from the root recording, per level, the
// entry taken and the parent page, and works on the pages of that path.
class TTreeChange {
public:
    explicit TTreeChange(TIndexTree& tree)
        : cursor_(tree.Cursor()),
          pages_(tree.Pages()),
          tree_(tree),
          file_(cursor_.Table()->IndexFile()),
          indexNumber_(cursor_.ActiveIndex()),
          keyLength_(cursor_.ActiveIndexKeys().KeyLength),
          byBytes_(cursor_.KeysCompareAsBytes()),
          edges_(tree.RightEdges()) {}

    // Inserts the key with the record number as its link; refuseEqual
    // raises the duplicate-key error, with the tree as it was, when an
    // equal key is there.
    void Insert(const uint8_t* key, int32_t recordNumber, bool refuseEqual);
    // Removes a key that is present (8965 when the leaf reached does not hold it).
    void Delete(const uint8_t* key);

private:
    // The pages of an insert's descent, read as TIndexPages reads them (ReadRootPage and
    // ReadChildPage, with every check they make) without their layers of calls: each key insert
    // reads a page per level. The page cached for another index (its key length differs from the
    // descriptor's) raises 8965, as do a root that is not a root with entries and a child that is
    // not an inner page or a leaf with entries. ReadRoot answers nullptr for an empty index.
    TPage* ReadRoot();
    TPage* ReadChild(const TPage& parent, uint32_t entry);
    TPage* ReadPage(int32_t number);
    // In an insert run: the key after every key of the index goes in along the pinned right edge,
    // changing each page as the descent would; false, with nothing changed, for any other key or
    // when the edge is not known.
    bool AppendAtRightEdge(const uint8_t* key, int32_t recordNumber, bool refuseEqual);
    // Pins the pages of the index's right edge for the run: the root and each last child down to the
    // last leaf, read with the descent's checks.
    void TakeRightEdge();
    // Steps of insert and delete on the page at the current path level.
    void InsertIntoPage(TPage& page, const uint8_t* key, int32_t keyCount, int32_t link);
    void SplitPage(TPage& page);
    void CarryFirstKeyUp(const uint8_t* key);
    void RemoveFromPage(TPage& page);
    void RemoveEmptyPage(TPage& page);
    void BalanceInnerPage(TPage& page);
    void CollapseRoot(TPage& root);
    // The key length of the active index.
    uint32_t KeyLength() const { return keyLength_; }
    // CompareKeys over the key length, by sign; memcmp itself where the keys compare as bytes (a
    // change compares several keys on every page of its path).
    int Compare(const uint8_t* a, const uint8_t* b) const {
        return byBytes_ ? std::memcmp(a, b, keyLength_) : cursor_.CompareKeys(a, b, keyLength_);
    }
    // TIndexTree::FindEntryPosition by Compare.
    uint32_t FindEntryPosition(const TPage& page, const uint8_t* key) const {
        return LastNotGreater(page, key,
                              [this](const uint8_t* a, const uint8_t* b) { return Compare(a, b); });
    }
    // FindEntryPosition, with the page's last entry tried first: keys that arrive in ascending order
    // (a copy of a table in key order, new keys taken from a counter) go after every entry of each
    // page on their path, which one comparison shows where the search takes several.
    uint32_t FindInsertPosition(const TPage& page, const uint8_t* key) const {
        const uint32_t count = page.GetKeyCount();
        if (count > 0 && Compare(page.GetEntryKey(count), key) <= 0) return count;
        return FindEntryPosition(page, key);
    }
    // The descent path, by level (1 the root).
    uint32_t& PathEntry(uint32_t level) { return pathEntries_[level - 1]; }
    int32_t& PathParent(uint32_t level) { return pathParents_[level - 1]; }

    TCursorCore& cursor_;
    TIndexPages& pages_;
    TIndexTree& tree_;
    // The table's index file and the active index's number, key length, and whether its keys compare
    // as their bytes: the index stays active for the whole change.
    TIndexFile& file_;
    const int32_t indexNumber_;
    const uint32_t keyLength_;
    const bool byBytes_;
    // The insert run's right edges (nullptr outside a run), and whether the change split a page.
    TRightEdges* const edges_;
    bool split_ = false;
    // The level of the path (1 the root, at most kMaxTreeLevels) and per
    // level the entry taken in its page and the number of its parent page
    // (0 at level 1). Only the levels down to pathLevel_ are ever read, each
    // written by the descent first: the rest is left as it is (zeroing both
    // arrays on every key cost as much as a key comparison).
    uint32_t pathLevel_ = 0;
    std::array<uint32_t, kMaxTreeLevels> pathEntries_;
    std::array<int32_t, kMaxTreeLevels> pathParents_;
};

}  // namespace

// ---- Search within a page --------------------------------------------------------

uint32_t TIndexTree::FindEntryPosition(const TPage& page, const uint8_t* key) const {
    const uint32_t keyLength = cursor_.ActiveIndexKeys().KeyLength;
    return LastNotGreater(page, key, [this, keyLength](const uint8_t* a, const uint8_t* b) {
        return cursor_.CompareKeys(a, b, keyLength);
    });
}

// ---- Pages of the descent ----------------------------------------------------------

TPage* TTreeChange::ReadPage(int32_t number) {
    // The cache appends a page for the number after the last one; a link
    // read from a page must never do that.
    file_.CheckPageNumber(number);
    TBuffer* buffer = nullptr;
    // Without a cache client the read never asks to be repeated: the table's write lock is held.
    if (!file_.GetBuffer(nullptr, indexNumber_, static_cast<uint32_t>(number), false, 0, buffer)) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    auto* page = static_cast<TPage*>(buffer);
    if (page->KeyLength() != file_.GetIndexDescriptor(indexNumber_).KeyLength()) {
        file_.ReleaseBuffer(page);
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return page;
}

TPage* TTreeChange::ReadRoot() {
    const int32_t number = file_.GetRootPage(indexNumber_);
    if (number == 0) return nullptr;
    TPage* root = ReadPage(number);
    const uint8_t type = root->GetPageType();
    if ((type != kPageRootInner && type != kPageRootLeaf) || root->GetKeyCount() == 0) {
        file_.ReleaseBuffer(root);
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return root;
}

TPage* TTreeChange::ReadChild(const TPage& parent, uint32_t entry) {
    TPage* child = ReadPage(parent.GetEntryPointer(entry));
    // Only inner pages and leaves lie below a page: a root, a free or a
    // parameter page there is a broken link (and a cycle back to the root).
    const uint8_t type = child->GetPageType();
    if ((type != kPageInner && type != kPageLeaf) || child->GetKeyCount() == 0) {
        file_.ReleaseBuffer(child);
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return child;
}

// ---- Insert ------------------------------------------------------------------------

void TTreeChange::Insert(const uint8_t* key, int32_t recordNumber, bool refuseEqual) {
    if (edges_ != nullptr) {
        if (AppendAtRightEdge(key, recordNumber, refuseEqual)) return;
        edges_->Forget(indexNumber_);
    }
    TPage* root = ReadRoot();
    if (root == nullptr) {
        TPinnedPage page(cursor_, pages_.AllocateIndexPage());
        page->SetPageType(kPageRootLeaf);
        uint32_t position = 0;
        page->AddEntry(key, recordNumber, 0, position);
        pages_.SetRootPage(page.Number());
        return;
    }
    TPinnedPage page(cursor_, root);
    pathLevel_ = 1;
    PathEntry(1) = 0;
    PathParent(1) = 0;
    // Whether the path goes through the last entry of every page: the key goes in at the right edge.
    bool atEdge = true;
    for (;;) {
        const uint32_t position = FindInsertPosition(*page, key);
        atEdge = atEdge && position == page->GetKeyCount();
        if (page->IsLeaf()) {
            // An equal key would be the entry the new one goes after: the
            // descent FindKeyExact makes ends on the same entry.
            if (refuseEqual && position > 0 && Compare(page->GetEntryKey(position), key) == 0) {
                page.Reset(nullptr);
                // The counts raised on the way down go back first.
                for (uint32_t level = pathLevel_; level-- > 1;) {
                    TPinnedPage inner(cursor_, pages_.ReadTreePage(PathParent(level + 1)));
                    inner->DecEntryKeyCount(PathEntry(level));
                }
                tree_.RaiseDuplicateKey();
            }
            // The new key goes after this entry (first when it is 0).
            PathEntry(pathLevel_) = position;
            break;
        }
        const uint32_t taken = std::max(position, 1u);
        PathEntry(pathLevel_) = taken;
        page->IncEntryKeyCount(taken);
        if (pathLevel_ >= kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        ++pathLevel_;
        PathParent(pathLevel_) = page.Number();
        page.Reset(ReadChild(*page, taken));
    }
    atEdge = atEdge && page->GetNextPage() == 0;
    InsertIntoPage(*page, key, 0, recordNumber);
    if (edges_ != nullptr && atEdge) {
        page.Reset(nullptr);
        TakeRightEdge();
    }
}

bool TTreeChange::AppendAtRightEdge(const uint8_t* key, int32_t recordNumber, bool refuseEqual) {
    std::vector<TPage*>& edge = edges_->Of(indexNumber_);
    if (edge.empty()) return false;
    TPage& leaf = *edge.back();
    const uint32_t count = leaf.GetKeyCount();
    if (count == 0) return false;
    // A key not after the last one, or an equal one a unique index refuses, takes the descent.
    const int order = Compare(leaf.GetEntryKey(count), key);
    if (order > 0 || (order == 0 && refuseEqual)) return false;
    // The path the descent takes: the last entry of every page, each inner one counting the new key.
    pathLevel_ = static_cast<uint32_t>(edge.size());
    for (uint32_t level = 1; level <= pathLevel_; ++level) {
        TPage& page = *edge[level - 1];
        PathParent(level) = level == 1 ? 0 : NumberOf(*edge[level - 2]);
        PathEntry(level) = page.GetKeyCount();
        if (level < pathLevel_) page.IncEntryKeyCount(page.GetKeyCount());
    }
    InsertIntoPage(leaf, key, 0, recordNumber);
    // A split gave the edge a new last leaf, and perhaps new pages above it.
    if (split_) {
        edges_->Forget(indexNumber_);
        TakeRightEdge();
    }
    return true;
}

void TTreeChange::TakeRightEdge() {
    std::vector<TPage*>& edge = edges_->Of(indexNumber_);
    TPage* page = ReadRoot();
    while (page != nullptr) {
        edge.push_back(page);
        if (page->IsLeaf()) return;
        if (edge.size() >= kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        page = ReadChild(*page, page->GetKeyCount());
    }
}

void TTreeChange::InsertIntoPage(TPage& page, const uint8_t* key, int32_t keyCount, int32_t link) {
    uint32_t position = PathEntry(pathLevel_);
    const bool overfull = page.AddEntry(key, link, keyCount, position);
    PathEntry(pathLevel_) = position;
    if (position == 1) CarryFirstKeyUp(page.GetEntryKey(1));
    if (overfull) SplitPage(page);
}

void TTreeChange::CarryFirstKeyUp(const uint8_t* key) {
    // A copy: the pages written below may be the ones the key came from.
    const std::vector<uint8_t> first(key, key + KeyLength());
    uint32_t level = pathLevel_;
    while (level > 1 && PathEntry(level) == 1) {
        const int32_t parentNumber = PathParent(level);
        --level;
        TPinnedPage parent(cursor_, pages_.ReadTreePage(parentNumber));
        const uint32_t entry = std::max(PathEntry(level), 1u);
        if (entry > parent->GetKeyCount()) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        parent->SetEntryKey(entry, first.data());
    }
}

void TTreeChange::SplitPage(TPage& page) {
    split_ = true;
    const bool wasRoot = page.GetPageType() == kPageRootInner || page.GetPageType() == kPageRootLeaf;
    TPinnedPage right(cursor_, pages_.AllocateIndexPage());
    page.SplitInto(*right);
    if (right->GetNextPage() != 0) {
        TPinnedPage next(cursor_, pages_.ReadTreePage(right->GetNextPage()));
        next->SetPriorPage(right.Number());
    }

    if (wasRoot) {
        // Only the page at level 1 can be the root; anything else is a path
        // that went round in a circle.
        if (pathLevel_ != 1) cursor_.RaiseEngineError(kErrTableFull);
        TPinnedPage root(cursor_, pages_.AllocateIndexPage());
        root->SetPageType(kPageRootInner);
        uint32_t position = 0;
        root->AddEntry(page.GetEntryKey(1), NumberOf(page), TotalCount(page), position);
        root->AddEntry(right->GetEntryKey(1), right.Number(), TotalCount(*right), position);
        pages_.SetRootPage(root.Number());
        return;
    }

    const int32_t parentNumber = PathParent(pathLevel_);
    if (parentNumber == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPinnedPage parent(cursor_, pages_.ReadTreePage(parentNumber));
    --pathLevel_;
    parent->SetEntryKeyCount(PathEntry(pathLevel_), TotalCount(page));
    InsertIntoPage(*parent, right->GetEntryKey(1), TotalCount(*right), right.Number());
    ++pathLevel_;
}

// ---- Delete ------------------------------------------------------------------------

void TTreeChange::Delete(const uint8_t* key) {
    if (edges_ != nullptr) edges_->Forget(indexNumber_);
    TPage* root = nullptr;
    bool retry = false;
    if (!pages_.ReadRootPage(root, retry)) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPinnedPage page(cursor_, root);
    pathLevel_ = 1;
    PathEntry(1) = 0;
    PathParent(1) = 0;
    for (;;) {
        const uint32_t position = std::max(FindEntryPosition(*page, key), 1u);
        PathEntry(pathLevel_) = position;
        if (page->IsLeaf()) break;
        if (pathLevel_ >= kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        ++pathLevel_;
        PathParent(pathLevel_) = page.Number();
        page.Reset(pages_.ReadChildPage(*page, position));
    }
    if (Compare(page->GetEntryKey(PathEntry(pathLevel_)), key) != 0) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    // The key is there: one key fewer below every inner entry taken. The
    // counts change only now, so a key that is missing changes nothing.
    for (uint32_t level = pathLevel_; level-- > 1;) {
        TPinnedPage inner(cursor_, pages_.ReadTreePage(PathParent(level + 1)));
        inner->DecEntryKeyCount(PathEntry(level));
    }
    RemoveFromPage(*page);
}

void TTreeChange::RemoveFromPage(TPage& page) {
    uint32_t position = PathEntry(pathLevel_);
    const bool wasFirst = position == 1;
    // A mode-3 leaf can grow by a removal: the successor of the removed
    // entry may share less with its new predecessor.
    const bool overfull = page.RemoveEntry(position);
    const bool isRoot = pathLevel_ == 1;
    if (page.GetKeyCount() == 0) {
        if (isRoot) {
            pages_.FreeIndexPage(page);
            pages_.SetRootPage(0);
        } else {
            RemoveEmptyPage(page);
        }
        return;
    }
    if (wasFirst) CarryFirstKeyUp(page.GetEntryKey(1));
    if (overfull) {
        SplitPage(page);
        return;
    }
    if (!page.IsInner()) return;
    if (isRoot) {
        if (page.GetKeyCount() == 1) CollapseRoot(page);
        return;
    }
    if (page.GetKeyCount() < page.GetEntryCapacity() / 2) BalanceInnerPage(page);
}

void TTreeChange::RemoveEmptyPage(TPage& page) {
    const int32_t prior = page.GetPriorPage();
    const int32_t next = page.GetNextPage();
    if (next != 0) {
        TPinnedPage nextPage(cursor_, pages_.ReadTreePage(next));
        nextPage->SetPriorPage(prior);
    }
    if (prior != 0) {
        TPinnedPage priorPage(cursor_, pages_.ReadTreePage(prior));
        priorPage->SetNextPage(next);
    }
    pages_.FreeIndexPage(page);

    const int32_t parentNumber = PathParent(pathLevel_);
    if (parentNumber == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPinnedPage parent(cursor_, pages_.ReadTreePage(parentNumber));
    --pathLevel_;
    RemoveFromPage(*parent);
    ++pathLevel_;
}

void TTreeChange::BalanceInnerPage(TPage& page) {
    const int32_t parentNumber = PathParent(pathLevel_);
    if (parentNumber == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPinnedPage parent(cursor_, pages_.ReadTreePage(parentNumber));
    const uint32_t d = PathEntry(pathLevel_ - 1);
    const uint32_t parentCount = parent->GetKeyCount();
    if (d < 1 || d > parentCount || parent->GetEntryPointer(d) != NumberOf(page)) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    // The sibling shares the parent: the prior page unless the page is the
    // parent's first child. A parent with one child (possible on pages that
    // hold only two or three inner entries) leaves the page as it is.
    if (parentCount == 1) return;
    const bool withPrior = d > 1;
    const int32_t siblingNumber = parent->GetEntryPointer(withPrior ? d - 1 : d + 1);
    if (siblingNumber != (withPrior ? page.GetPriorPage() : page.GetNextPage())) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    TPinnedPage sibling(cursor_, pages_.ReadTreePage(siblingNumber));
    if (sibling->GetPageType() != kPageInner) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    TPage& left = withPrior ? *sibling : page;
    TPage& right = withPrior ? page : *sibling;
    const uint32_t total = left.GetKeyCount() + right.GetKeyCount();

    if (total < page.GetEntryCapacity()) {
        // Merge: the page's entries join the sibling, the page is freed and
        // its parent entry removed.
        if (withPrior) {
            MoveInnerEntries(page, 1, page.GetKeyCount(), *sibling, sibling->GetKeyCount());
            sibling->SetNextPage(page.GetNextPage());
            if (page.GetNextPage() != 0) {
                TPinnedPage next(cursor_, pages_.ReadTreePage(page.GetNextPage()));
                next->SetPriorPage(siblingNumber);
            }
            parent->SetEntryKeyCount(d - 1, TotalCount(*sibling));
        } else {
            MoveInnerEntries(page, 1, page.GetKeyCount(), *sibling, 0);
            sibling->SetPriorPage(page.GetPriorPage());
            if (page.GetPriorPage() != 0) {
                TPinnedPage prior(cursor_, pages_.ReadTreePage(page.GetPriorPage()));
                prior->SetNextPage(siblingNumber);
            }
            parent->SetEntryKey(d + 1, sibling->GetEntryKey(1));
            parent->SetEntryKeyCount(d + 1, TotalCount(*sibling));
        }
        pages_.FreeIndexPage(page);
        --pathLevel_;
        RemoveFromPage(*parent);
        ++pathLevel_;
        return;
    }

    // Redistribute: the prior page keeps the larger half, or the next page
    // receives it.
    Rebalance(left, right, withPrior ? total - total / 2 : total / 2);
    if (withPrior) {
        parent->SetEntryKey(d, page.GetEntryKey(1));
        parent->SetEntryKeyCount(d, TotalCount(page));
        parent->SetEntryKeyCount(d - 1, TotalCount(*sibling));
    } else {
        parent->SetEntryKeyCount(d, TotalCount(page));
        parent->SetEntryKey(d + 1, sibling->GetEntryKey(1));
        parent->SetEntryKeyCount(d + 1, TotalCount(*sibling));
    }
}

void TTreeChange::CollapseRoot(TPage& root) {
    // The only child becomes the root, and so on while the new root is an
    // inner page with one entry.
    TPinnedPage child(cursor_, pages_.ReadChildPage(root, 1));
    pages_.FreeIndexPage(root);
    for (;;) {
        child->SetPageType(child->IsLeaf() ? kPageRootLeaf : kPageRootInner);
        child->SetPriorPage(0);
        child->SetNextPage(0);
        pages_.SetRootPage(child.Number());
        if (!child->IsInner() || child->GetKeyCount() != 1) return;
        TPinnedPage grandchild(cursor_, pages_.ReadChildPage(*child, 1));
        pages_.FreeIndexPage(*child);
        child.Reset(grandchild.Take());
    }
}

// ---- Key changes ------------------------------------------------------------------------

TIndexTree::TIndexTree(TCursorCore& cursor, TIndexPages& pages) : cursor_(cursor), pages_(pages) {}

TIndexTree::~TIndexTree() = default;

TIndexTree::TInsertRun::TInsertRun(TIndexTree& tree) : tree_(tree) {
    tree_.edges_ = std::make_unique<TRightEdges>(tree_.cursor_);
}

void TIndexTree::TInsertRun::End() { tree_.edges_.reset(); }

void TIndexTree::InsertKey(const uint8_t* key, int32_t recordNumber) {
    TTreeChange(*this).Insert(key, recordNumber, false);
}

void TIndexTree::InsertUniqueKey(const uint8_t* key, int32_t recordNumber) {
    TTreeChange(*this).Insert(key, recordNumber, true);
}

void TIndexTree::DeleteKey(const uint8_t* key) { TTreeChange(*this).Delete(key); }

void TIndexTree::RemoveKey(const uint8_t* key) {
    if (!KeyExists(key)) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    DeleteKey(key);
}

void TIndexTree::UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
    if (!KeyExists(oldKey)) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    DeleteKey(oldKey);
    InsertKey(newKey, recordNumber);
}

}  // namespace korvel
