// TFilter: one filter of a cursor, either a prepared expression tree or a
// record test the caller supplies, with the bitmap of the records that pass
// it.
//
// Filters are made only by TCursorFilters::AddFilter and held by their creators
// as handles; the cursor owns them and destroys them on DropFilter or close.
// A filter owns its expression tree when it was made with the owns flag.
//
// The bitmap is built from the filter's tree node by node: conditions the
// optimiser marked as answerable through an index become key-range scans of
// that index, bitmaps combine with AND, OR and NOT, and what no index answers
// is tested record by record, over the candidates left by the indexes where
// possible.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/values/records_bitmap.h"

namespace korvel {

class TCursorCore;
class TCursorFilters;

// The caller's record test: called with its data, the cursor's record length,
// the record being tested and its physical record number; true when the
// record passes.
using TFilterCallback = bool (*)(void* data, uint32_t bufferLength, const uint8_t* record,
                                 int32_t recordNumber);

// How a filter's bitmap is built: over the records already set in it (the
// candidates left by the range or earlier filters), or over every record.
enum class TFilterMode { kCandidates, kAllRecords };

// Whether the node is an AND of two bounds on one column (a >= x AND a < y:
// ordering comparisons with constants, both answered through an index, of
// one case sense), which one key range answers (TKeyRanges::MergedBoundsRange).
bool IsFilterBoundsPair(const TExpToken& node);

// An equality of a table field with a constant, in the form the optimiser
// answers through an index (a column, not UPPER or LOWER of one, = a
// constant, as a whole value): the field, the constant and whether the
// equality ignores case.
struct TFieldEquality {
    int32_t FieldNumber = 0;
    const TExpToken* Constant = nullptr;
    bool CaseInsensitive = false;
};

// Whether the prepared node is such an equality; fills it when it is. The
// indexes are not asked.
bool AsFieldEquality(const TExpToken& node, TFieldEquality& equality);

// How a filter is prepared and where it stands among the cursor's filters. One value per filter; both
// rules hold for the filter's whole life.
struct TFilterBuildOptions {
    // The optimiser gives each condition of the expression an estimate of the records it lets through
    // and of the cost of reading them through the indexes, by which plans weigh it. Costs index reads
    // at preparation; no effect on a callback filter.
    bool EstimateCosts = false;
    // Without EstimateCosts: the tree's levels were set by the optimiser on this cursor already and
    // are taken as they stand.
    bool Leveled = false;
    // The filter is evaluated only over the records the active filters before it let through, so it
    // stands after every filter made without this.
    bool AfterEarlierFilters = false;
};

class TFilter {
public:
    // One of the cursor's filters (which reads its records, indexes and text
    // index through them): a callback filter (callback not null: level 0,
    // owns nothing) or an expression filter whose level the cursor's
    // optimiser gives for the tree. The bitmap starts empty and the filter
    // inactive. ownedExpression, when given, is the tree itself (expression
    // points into it): the filter frees it when it goes, and also when the
    // optimiser raises here, since the caller gave it up on the call.
    TFilter(TCursorFilters& filters, TFilterCallback callback, void* callbackData,
            const TFilterBuildOptions& options, std::unique_ptr<TExpToken> ownedExpression,
            TExpToken* expression);
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    TExpToken* Expression() const { return expression_; }
    TFilterCallback Callback() const { return callback_; }
    void* CallbackData() const { return callbackData_; }
    bool IsCallback() const { return callback_ != nullptr; }
    bool Active() const { return active_; }
    void Activate() { active_ = true; }
    void Deactivate() { active_ = false; }
    // 0 none, 1 partly, 2 fully answered through indexes.
    uint8_t OptimizeLevel() const { return optimizeLevel_; }
    // The filter may be evaluated on the records the active filters before
    // it let through only.
    bool AfterEarlierFilters() const { return afterEarlierFilters_; }
    TRecordsBitmap& Bitmap() { return bitmap_; }
    const TRecordsBitmap& Bitmap() const { return bitmap_; }

    // Builds the bitmap from what it holds (the start set by the cursor): an
    // expression filter through EvaluateToBitmap, a callback filter record
    // by record.
    void Evaluate(TFilterMode mode);
    // Whether one record passes, setting or clearing its bit: the bitmap is
    // sized to the allocated records first. A record another user changed
    // meanwhile (8708) fails.
    bool CheckRecord(int32_t recordNumber, const uint8_t* record);
    // Clears the bit of a deleted record.
    void RemoveRecord(int32_t recordNumber) { bitmap_.ClearRecord(recordNumber); }
    // Evaluates again, for a new outer row, every constant that was folded
    // from an expression over that row (a constant carrying its source
    // expression that reads a column); other constants keep their values.
    void RefoldConstants(const uint8_t* outerRow, TColumnValueCallback columnValue, void* query);

    // Whether the filter is one equality of a column (or of the column in
    // UPPER or LOWER) with a constant, answered through an index.
    bool IsIndexedEquality() const;
    // For such a filter: the records whose key on the index serving the
    // column holds the constant's present value (NULL included), in
    // ascending record order, read from the index alone without a bitmap
    // of every record. The records still need the record test
    // (CheckRecord). False, the list empty, when the filter is no such
    // equality or the value has no key form there (every record is then a
    // candidate).
    bool EqualityRecords(std::vector<int32_t>& records);
    // The constant of such a filter's equality, with its present value;
    // null for any other filter.
    const TExpToken* EqualityConstant() const;
    // The table field number of such a filter's column, and whether its
    // equality ignores case; false for any other filter.
    bool EqualityColumn(int32_t& fieldNumber, bool& caseInsensitive) const;

    // Narrows the bitmap to the records for which the node holds. parentCode
    // is kOpAnd when the bitmap holds the candidates already: they are
    // narrowed where they stand, never copied, and no record outside them
    // is added. Any other code: every record is a candidate, whatever the
    // bitmap holds, so that nothing of every record need be built first.
    // Work bitmaps and the index the cursor had active come back on every
    // path.
    void EvaluateToBitmap(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parentCode);

private:
    // Record by record over the node: the set bits under parent AND, every
    // record otherwise.
    void EvaluateRecords(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parentCode);
    // The leaves that read index ranges into the bitmap, on an index the
    // leaf selects for the column. False, the bitmap untouched, when no
    // index serves the column or the constant has no key form there: the
    // node is then tested record by record.
    bool ComparisonLeaf(TRecordsBitmap& bitmap, uint8_t code, int32_t partialLength,
                        const TExpToken* constant, const TExpToken& column, bool caseInsensitive);
    bool ListLeaf(TRecordsBitmap& bitmap, TExpToken& node, const TExpToken& column, bool caseInsensitive);
    bool RangeLeaf(TRecordsBitmap& bitmap, uint8_t code, const TExpToken* lower, const TExpToken* upper,
                   const TExpToken& column, bool caseInsensitive);
    bool TextSearchLeaf(TRecordsBitmap& bitmap, uint8_t code, const TExpToken* constant,
                        const TExpToken& column, const TExpToken& searchText);
    // Two bounds on one column under the AND (a >= x AND a < y) narrowed to
    // the one key range both share, scanned once as BETWEEN is, instead of
    // two half-open ranges. False, the bitmap untouched, when the pair does
    // not qualify or a bound has no key form.
    bool BoundsLeaf(TRecordsBitmap& bitmap, const TExpToken& node);
    // The operands of an AND chain: those the indexes answer, and those
    // tested on the records, in the order the chain visits them.
    // The column, constant and case flag of the filter's one equality.
    bool AsIndexedEquality(const TExpToken*& column, const TExpToken*& constant, bool& caseInsensitive) const;
    void CollectAndTerms(TExpToken& node, std::vector<TExpToken*>& indexed, std::vector<TExpToken*>& records);

    TCursorCore& cursor_;
    TCursorFilters& filters_;
    std::unique_ptr<TExpToken> ownedExpression_;
    TExpToken* expression_ = nullptr;
    void* callbackData_ = nullptr;
    TFilterCallback callback_ = nullptr;
    TRecordsBitmap bitmap_;
    bool active_ = false;
    uint8_t optimizeLevel_ = 0;
    bool afterEarlierFilters_ = false;
};

}  // namespace korvel
