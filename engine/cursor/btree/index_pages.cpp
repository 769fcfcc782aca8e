// Index pages through a cursor: reading pages of the active index and of the
// text index's parameter chain, taking pages from the free-page chain (or
// the end of the file) and giving them back, and the roots of the indexes.

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

bool TDataCursor::ReadPageFor(int32_t indexNumber, int32_t number, TPage*& page, TCacheClient* client) {
    page = nullptr;
    TIndexFile& file = table_->IndexFile();
    // The cache appends a page for the number after the last one; a link
    // read from a page must never do that.
    file.CheckPageNumber(number);
    TBuffer* buffer = nullptr;
    if (!table_->ReadIndexPage(client, indexNumber, number, buffer)) return false;
    page = static_cast<TPage*>(buffer);
    // A cached page keeps the key settings it was read with: one of another
    // index means a link that leads out of this index's tree.
    if (page->KeyLength() != file.GetIndexDescriptor(indexNumber).KeyLength()) {
        ReleasePage(page);
        page = nullptr;
        RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return true;
}

TPage* TDataCursor::AllocatePageFor(int32_t indexNumber) {
    TIndexFile& file = table_->IndexFile();
    const int32_t number = file.GetFreePage();
    const bool fromChain = static_cast<uint32_t>(number) <= file.GetBufferCount();
    TBuffer* buffer = nullptr;
    if (!table_->ReadIndexPage(nullptr, indexNumber, number, buffer))
        RaiseEngineError(kErrIndexBuffersCorrupt);
    auto* page = static_cast<TPage*>(buffer);
    if (fromChain) {
        const int32_t next = page->GetNextPage();
        if (!file.IsValidPageNumber(next) || next == number) {
            ReleasePage(page);
            RaiseEngineError(kErrIndexBuffersCorrupt);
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

bool TDataCursor::ReadRootPage(TPage*& page, bool& retry) {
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
        RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return true;
}

bool TDataCursor::ReadIndexPage(int32_t number, TPage*& page) {
    return ReadPageFor(activeIndex_, number, page);
}

TPage* TDataCursor::ReadTreePage(int32_t number) {
    TPage* page = nullptr;
    if (!ReadIndexPage(number, page)) RaiseEngineError(kErrIndexBuffersCorrupt);
    return page;
}

TPage* TDataCursor::ReadChildPage(const TPage& parent, uint32_t entry) {
    TPage* child = ReadTreePage(parent.GetEntryPointer(entry));
    // Only inner pages and leaves lie below a page: a root, a free or a
    // parameter page there is a broken link (and a cycle back to the root).
    const uint8_t type = child->GetPageType();
    if ((type != kPageInner && type != kPageLeaf) || child->GetKeyCount() == 0) {
        ReleasePage(child);
        RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    return child;
}

void TDataCursor::ReleasePage(TPage* page) {
    if (page != nullptr) table_->ReleaseIndexPage(page);
}

TPage* TDataCursor::AllocateIndexPage() { return AllocatePageFor(activeIndex_); }

void TDataCursor::FreeIndexPage(TPage& page) {
    TIndexFile& file = table_->IndexFile();
    const int32_t head = file.GetFreePage();
    // GetFreePage answers the next new page when the chain is empty.
    page.MakeFreePage(static_cast<uint32_t>(head) > file.GetBufferCount() ? 0 : head);
    file.SetFreePage(static_cast<int32_t>(page.BufferNumber()));
}

int32_t TDataCursor::GetRootPage() const { return table_->IndexFile().GetRootPage(activeIndex_); }

void TDataCursor::SetRootPage(int32_t page) { table_->IndexFile().SetRootPage(activeIndex_, page); }

TPage* TDataCursor::ReadTextParamsPage(int32_t page) {
    TPage* read = nullptr;
    if (!ReadPageFor(kTextIndexNumber, page, read)) RaiseEngineError(kErrIndexBuffersCorrupt);
    return read;
}

TPage* TDataCursor::AllocateTextParamsPage() { return AllocatePageFor(kTextIndexNumber); }

}  // namespace korvel
