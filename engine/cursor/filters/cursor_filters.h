// TCursorFilters: the cursor's list of filters and the compiling of filter
// text. A cursor keeps up to 64 filters, each an expression or a callback
// with the bitmap of the records that pass it. While any filter is active,
// or the active index is the record order (the filtered state), the cursor
// keeps the visible records (range and every active filter) as a bitmap
// with their count, and, when they are few, their keys in the active
// index's order. Navigation, counts and positioning see only those.
//
// The list and the bitmaps are the cursor's filter state
// (core/cursor_state.h); the bitmaps are kept by TFilterUpkeep
// (filters/filter_upkeep.h). The cursor holds one TCursorFilters and
// callers reach it through the cursor's Filters().
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/expression_evaluator.h"

namespace korvel {

class TDataCursor;
class TExpToken;

class TCursorFilters {
public:
    // Works on the cursor's filter state (core/cursor_state.h).
    TCursorFilters(TDataCursor& cursor, TFilterState& filtering) : cursor_(cursor), filtering_(filtering) {}

    // A new inactive filter: compiled from the text (verified, comparisons
    // put column first, prepared with the two flags), or the prepared tree
    // as given, or a callback filter. After-earlier filters go to the end of
    // the list, the others before the first after-earlier one. 9482 when 64
    // filters exist; 10051 when there is neither text, tree nor callback, or
    // the text does not compile or is not a condition. With owns the filter
    // takes the tree, also when the add fails (it is freed then).
    TFilter* AddFilter(void* callbackData, std::optional<std::string_view> filterText, bool noPartialCompare,
                       bool caseInsensitive, bool estimateCosts, bool afterEarlierFilters,
                       TFilterCallback callback, bool ownsExpression, TExpToken* expression);
    // Each for one filter or, with nullptr, every filter; then the visible
    // records are rebuilt and the cursor repositioned. Activation builds the
    // filters' bitmaps. 10050 for a handle the cursor does not hold (after
    // the filtered state was recomputed, before any bitmap is rebuilt). The
    // table read lock is given back on every path.
    void DropFilter(TFilter* filter);
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    // Folds again the constants of the filter that hang on the outer row
    // (context, read through the column callback and the query), rebuilds
    // the filter's bitmap and the visible records, repositions.
    void RefreshQueryFilter(TFilter* filter, const uint8_t* context, TColumnValueCallback columnValue,
                            void* query);
    // Any filter of the cursor is active.
    bool HasActiveFilter() const;
    // An active filter is a callback filter, whose answer may change
    // without the table changing.
    bool HasActiveCallbackFilter() const;
    // Destroys every filter (close).
    void DropAllFilters() noexcept;

    // Parses filter text (errors 10051 in the context "filter expression").
    std::unique_ptr<TExpToken> CompileFilter(std::string_view text);
    // Types the tree against the table's fields; 10051 when it is no condition.
    void VerifyFilter(TExpToken& tree);
    // The column resolver of filters: true when the name is a table field
    // (RecordID and RecordHash included); fills number, type, sizes, scale.
    bool ResolveFilterColumn(TExpToken& column);

private:
    TDataCursor& cursor_;
    TFilterState& filtering_;
};

}  // namespace korvel
