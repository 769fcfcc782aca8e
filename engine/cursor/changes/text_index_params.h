// The text index's parameters of one cursor's table: its stop words and its
// space and include character sets. Held by the cursor (TDataCursor::TextParams)
// for its whole life: loaded once while the cursor is open from the table's
// chain of parameter pages (type 4, the chain's data laid out as in
// text_params_chain.h), or the engine defaults when the table stores none,
// and written back at close when they were changed. Closing forgets them.
#pragma once

#include "engine/cursor/core/cursor_state.h"
#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

class TCursorCore;
class TIndexPages;

class TTextIndexParams {
public:
    // Reads and writes the chain through the cursor's index pages.
    TTextIndexParams(TCursorCore& cursor, TIndexPages& pages) : cursor_(cursor), pages_(pages) {}
    TTextIndexParams(const TTextIndexParams&) = delete;
    TTextIndexParams& operator=(const TTextIndexParams&) = delete;

    // Loads them once while open (the engine defaults when the table stores none).
    void LoadTextIndexParams();
    // Replaces the parameters in memory with the stored ones (8965 for a
    // damaged page chain).
    void ReadTextIndexParams();
    // Takes copies (nullptr empties the stop words) and marks them changed.
    void SetTextIndexParams(const TLocaleStringList* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);
    // The parameters in memory are the table's (no load needed), or must be
    // written at close.
    void MarkTextParamsLoaded() { params_.Loaded = true; }
    void MarkTextParamsChanged() { params_.Changed = true; }
    // Writes the page chain when the parameters changed (nothing on a closed cursor).
    void WriteTextIndexParams();
    // Each loads the parameters first.
    const TLocaleStringList& GetStopWords();
    TCharSet GetSpaceChars();
    TCharSet GetIncludeChars();
    // Forgets them without writing (close): the next open loads them again.
    void Forget() {
        params_.StopWords.Clear();
        params_.Loaded = false;
        params_.Changed = false;
    }

private:
    TCursorCore& cursor_;
    TIndexPages& pages_;
    TTextParams params_;
};

}  // namespace korvel
