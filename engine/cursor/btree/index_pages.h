// The index pages of one cursor's table as the cursor's B-tree work sees
// them: pages of the active index read pinned (each given back with
// ReleasePage), pages taken from and given back to the free-page chain, the
// active index's root, and the pages of the text index's parameter chain.
// Held by the cursor (TDataCursor::Pages), on the cursor's core, for its whole life; every call
// needs the cursor open.
#pragma once

#include <cstdint>

namespace korvel {

class TCacheClient;
class TCursorCore;
class TPage;

class TIndexPages {
public:
    explicit TIndexPages(TCursorCore& cursor) : cursor_(cursor) {}
    TIndexPages(const TIndexPages&) = delete;
    TIndexPages& operator=(const TIndexPages&) = delete;

    // False when the index is empty, or, with retry set, when the read must
    // be repeated. 8965 unless the root is of type 0 or 3 with entries.
    bool ReadRootPage(TPage*& page, bool& retry);
    // False when the read must be repeated; 8965 for a number outside the
    // file or a page cached for another index.
    bool ReadIndexPage(int32_t number, TPage*& page);
    // A page of the active index read for a search: false when the read
    // must be repeated because another process changed the table.
    bool ReadSearchPage(int32_t number, TPage*& page);
    // Unpins; nullptr is ignored.
    void ReleasePage(TPage* page);
    // A page of the active index that must be read now (8965 otherwise).
    TPage* ReadTreePage(int32_t number);
    // The child of an inner entry: an inner page or a leaf with entries (8965 otherwise).
    TPage* ReadChildPage(const TPage& parent, uint32_t entry);
    // Takes the head of the free-page chain (its next link becomes the new
    // head) or, when the chain is empty, a new page at the end of the file,
    // and sets it up empty for the active index.
    TPage* AllocateIndexPage();
    // Makes the page the head of the free-page chain; the caller still
    // releases it.
    void FreeIndexPage(TPage& page);
    // The active index's root page; 0 for an empty index.
    int32_t GetRootPage() const;
    void SetRootPage(int32_t page);
    // The same for the text index's parameter pages, whatever index is active.
    TPage* ReadTextParamsPage(int32_t page);
    TPage* AllocateTextParamsPage();

private:
    // A page read and set up for an index number. With a cache client, a
    // page missing from the cache is read only after the client's change
    // check (false: the read must be repeated).
    bool ReadPageFor(int32_t indexNumber, int32_t number, TPage*& page, TCacheClient* client = nullptr);
    TPage* AllocatePageFor(int32_t indexNumber);

    TCursorCore& cursor_;
};

}  // namespace korvel
