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
#include <vector>

#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/expression_evaluator.h"

namespace korvel {

class IExpressionSource;
class TBlobValues;
class TChangeDetection;
class TCursorCore;
class TExpToken;
class TFilterUpkeep;
class TIndexPages;
class TIndexTree;
class TKeyRanges;
class TNavigation;
class TTextIndex;
class TTextIndexParams;

// How AddFilter makes a filter: from filter text, from a prepared expression tree, or as a callback
// filter. At most one of Text, Expression and Callback is given; with none the add raises 10051.
struct TAddFilterOptions {
    // Compiled, verified, its comparisons put column first and prepared with the two flags below.
    std::optional<std::string_view> Text = std::nullopt;
    // Text only: a string comparison takes the whole value, not its leading characters.
    bool NoPartialCompare = false;
    // Text only: string comparisons ignore case.
    bool CaseInsensitive = false;
    // A prepared tree, used as given.
    TExpToken* Expression = nullptr;
    // The filter takes the tree (Expression only), also when the add fails: it is freed then.
    bool OwnsExpression = false;
    // The caller's record test, called with CallbackData.
    TFilterCallback Callback = nullptr;
    void* CallbackData = nullptr;
    // Each condition of the expression is given an estimate of the records it lets through and of the
    // cost of reading them through the indexes (EstimatedCount, EstimatedCost), by which plans weigh it.
    bool EstimateCosts = false;
    // Expression only, without EstimateCosts: TFilterOptimizer::Optimize has just leveled the tree on
    // this cursor, and the filter takes the levels as they stand rather than working them out again.
    bool Leveled = false;
    // The filter is evaluated over the records the filters before it let through; such filters go to
    // the end of the list, the others before the first of them.
    bool AfterEarlierFilters = false;
};

class TCursorFilters {
public:
    // Works on the core's filter state (core/cursor_state.h). Walks the
    // active index through its pages inside the navigation's range, brackets
    // its reads with the change detection; text searches read the text index
    // over the B-tree, the open BLOBs and the text-index parameters; the
    // source is the one the column nodes it fills read functions from.
    TCursorFilters(TCursorCore& cursor, TFilterState& filtering, TIndexPages& pages, TNavigation& navigation,
                   TChangeDetection& changes, TIndexTree& tree, TBlobValues& blobs,
                   TTextIndexParams& textParams, IExpressionSource& source)
        : cursor_(cursor),
          filtering_(filtering),
          pages_(pages),
          navigation_(navigation),
          changes_(changes),
          tree_(tree),
          blobs_(blobs),
          textParams_(textParams),
          source_(source) {}

    // The core the filters work on.
    TCursorCore& Cursor() const { return cursor_; }

    // A new inactive filter, made as the options say. 9482 when 64 filters
    // exist; 10051 when there is neither text, tree nor callback, or the
    // text does not compile or is not a condition.
    TFilter* AddFilter(const TAddFilterOptions& options);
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
    // Fills a column node from the record buffer (table field numbering) as
    // expressions over the cursor's records read it: the value in the
    // evaluator's form (a BLOB read whole, a memo as a terminated text, so
    // that a null memo reads as the empty text) and the null flag.
    void ReadColumnValue(const uint8_t* buffer, TExpToken& column);

    // Any filter of the cursor is active.
    bool HasActiveFilter() const;
    // An active filter is a callback filter, whose answer may change
    // without the table changing.
    bool HasActiveCallbackFilter() const;
    // Destroys every filter (close).
    void DropAllFilters() noexcept;
    // The upkeep of the visible records over this cursor's range and filters, for one step of a
    // change or a refresh (filters/filter_upkeep.h).
    TFilterUpkeep Upkeep();
    // The key ranges and range scans of the active index (filters/key_ranges.h).
    TKeyRanges KeyRanges();
    // The text index filter text searches read (changes/text_index.h).
    TTextIndex TextIndex();

    // The column callback of filters, with the cursor's filters as its data:
    // ReadColumnValue, the node's source set to the cursor's expression
    // source when it has none. Always true.
    static bool FetchColumnValue(void* filters, const uint8_t* buffer, TExpToken& column);

    // The records whose key on the index serving the equality's field holds the
    // constant's present value (NULL included), in ascending record order, read
    // from the index alone under one read operation, so that a change another
    // process made since the last one is taken in first; the active index comes
    // back. Every record for which the equality holds is among them; they still
    // need the record test. False, the list empty, when no index serves the
    // field or the value has no key form there.
    bool FieldEqualityRecords(const TFieldEquality& equality, std::vector<int32_t>& records);
    // Keeps in the list (record numbers in ascending order) the records for
    // which the prepared expression holds, each read and tested as a filter's
    // record test reads and tests it; deleted records and records changed under
    // the read leave the list.
    void KeepPassingRecords(TExpToken& expression, std::vector<int32_t>& records);

    // Parses filter text (errors 10051 in the context "filter expression").
    std::unique_ptr<TExpToken> CompileFilter(std::string_view text);
    // Types the tree against the table's fields; 10051 when it is no condition.
    void VerifyFilter(TExpToken& tree);
    // The column resolver of filters: true when the name is a table field
    // (RecordID and RecordHash included); fills number, type, sizes, scale.
    bool ResolveFilterColumn(TExpToken& column);

private:
    TCursorCore& cursor_;
    TFilterState& filtering_;
    TIndexPages& pages_;
    TNavigation& navigation_;
    TChangeDetection& changes_;
    TIndexTree& tree_;
    TBlobValues& blobs_;
    TTextIndexParams& textParams_;
    IExpressionSource& source_;
};

}  // namespace korvel
