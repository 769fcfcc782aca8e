// Index pages through a cursor: reading pages of the active index and of the
// text index's parameter chain, taking pages from the free-page chain (or
// the end of the file) and giving them back, and the roots of the indexes.

#include "engine/cursor/btree/index_pages.h"

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

bool TIndexPages::ReadPageFor(int32_t indexNumber, int32_t number, TPage*& page, TCacheClient* client) {
    page = nullptr;
    TIndexFile& file = cursor_.Table()->IndexFile();
    // The cache appends a page for the number after the last one; a link
    // read from a page must never do that.
    file.CheckPageNumber(number);
    TBuffer* buffer = nullptr;
    // The index file itself rather than the table's forwarding call: every B-tree step reads pages.
    if (!file.GetBuffer(client, indexNumber, static_cast<uint32_t>(number), false, 0, buffer)) return false;
    page = static_cast<TPage*>(buffer);
    // A cached page keeps the key settings it was read with: one of another
    // index means a link that leads out of this index's tree.
    if (page->KeyLength() != file.GetIndexDescriptor(indexNumber).KeyLength()) {
        ReleasePage(page);
        page = nullptr;
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return true;
}

TPage* TIndexPages::AllocatePageFor(int32_t indexNumber) {
    TIndexFile& file = cursor_.Table()->IndexFile();
    const int32_t number = file.GetFreePage();
    const bool fromChain = static_cast<uint32_t>(number) <= file.GetBufferCount();
    TBuffer* buffer = nullptr;
    if (!cursor_.Table()->ReadIndexPage(nullptr, indexNumber, number, buffer))
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    auto* page = static_cast<TPage*>(buffer);
    if (fromChain) {
        const int32_t next = page->GetNextPage();
        if (!file.IsValidPageNumber(next) || next == number) {
            ReleasePage(page);
            cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        }
        file.SetFreePage(next);
    } else {
        // An appended page: the chain stays empty.
        file.SetFreePage(0);
    }
    page->Clear(indexNumber);
    page->SetModified(true);
    return page;
}

bool TIndexPages::ReadRootPage(TPage*& page, bool& retry) {
    page = nullptr;
    retry = false;
    const int32_t root = GetRootPage();
    if (root == 0) return false;
    if (!ReadIndexPage(root, page)) {
        retry = true;
        return false;
    }
    const uint8_t type = page->GetPageType();
    if ((type != kPageRootInner && type != kPageRootLeaf) || page->GetKeyCount() == 0) {
        ReleasePage(page);
        page = nullptr;
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return true;
}

bool TIndexPages::ReadIndexPage(int32_t number, TPage*& page) {
    return ReadPageFor(cursor_.ActiveIndex(), number, page);
}

TPage* TIndexPages::ReadTreePage(int32_t number) {
    TPage* page = nullptr;
    if (!ReadIndexPage(number, page)) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    return page;
}

TPage* TIndexPages::ReadChildPage(const TPage& parent, uint32_t entry) {
    TPage* child = ReadTreePage(parent.GetEntryPointer(entry));
    // Only inner pages and leaves lie below a page: a root, a free or a
    // parameter page there is a broken link (and a cycle back to the root).
    const uint8_t type = child->GetPageType();
    if ((type != kPageInner && type != kPageLeaf) || child->GetKeyCount() == 0) {
        ReleasePage(child);
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return child;
}

void TIndexPages::ReleasePage(TPage* page) {
    if (page != nullptr) cursor_.Table()->ReleaseIndexPage(page);
}

TPage* TIndexPages::AllocateIndexPage() { return AllocatePageFor(cursor_.ActiveIndex()); }

void TIndexPages::FreeIndexPage(TPage& page) {
    TIndexFile& file = cursor_.Table()->IndexFile();
    const int32_t head = file.GetFreePage();
    // GetFreePage answers the next new page when the chain is empty.
    page.MakeFreePage(static_cast<uint32_t>(head) > file.GetBufferCount() ? 0 : head);
    file.SetFreePage(static_cast<int32_t>(page.BufferNumber()));
}

int32_t TIndexPages::GetRootPage() const {
    return cursor_.Table()->IndexFile().GetRootPage(cursor_.ActiveIndex());
}

void TIndexPages::SetRootPage(int32_t page) {
    cursor_.Table()->IndexFile().SetRootPage(cursor_.ActiveIndex(), page);
}

bool TIndexPages::ReadSearchPage(int32_t number, TPage*& page) {
    // A page not in the cache makes the cache ask this cursor first whether
    // another process changed the table: the read must then be repeated.
    return ReadPageFor(cursor_.ActiveIndex(), number, page, &cursor_.CacheClient());
}

TPage* TIndexPages::ReadTextParamsPage(int32_t page) {
    TPage* read = nullptr;
    if (!ReadPageFor(kTextIndexNumber, page, read)) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    return read;
}

TPage* TIndexPages::AllocateTextParamsPage() { return AllocatePageFor(kTextIndexNumber); }

}  // namespace korvel
