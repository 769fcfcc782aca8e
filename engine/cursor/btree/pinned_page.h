// An index page pinned for a cursor: the guard gives it back to the cache
// when it goes, also when an exception passes, so every page a B-tree step
// reads is released on every path.
#pragma once

#include "engine/cursor/core/cursor_core.h"

namespace korvel {

class TPinnedPage {
public:
    explicit TPinnedPage(TCursorCore& cursor, TPage* page = nullptr) : cursor_(cursor), page_(page) {}
    ~TPinnedPage() { Release(); }
    TPinnedPage(const TPinnedPage&) = delete;
    TPinnedPage& operator=(const TPinnedPage&) = delete;

    // Releases the page held and holds the new one.
    void Reset(TPage* page) {
        Release();
        page_ = page;
    }
    // Hands the page over unreleased; the guard holds nothing afterwards.
    TPage* Take() {
        TPage* page = page_;
        page_ = nullptr;
        return page;
    }
    TPage* Get() const { return page_; }
    TPage* operator->() const { return page_; }
    TPage& operator*() const { return *page_; }
    int32_t Number() const { return static_cast<int32_t>(page_->BufferNumber()); }

private:
    // TIndexPages::ReleasePage without its call: a key insert releases a page per level.
    void Release() {
        if (page_ != nullptr) cursor_.Table()->ReleaseIndexPage(page_);
    }

    TCursorCore& cursor_;
    TPage* page_;
};

}  // namespace korvel
