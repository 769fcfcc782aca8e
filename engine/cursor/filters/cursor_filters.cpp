// The cursor's filters (TCursorFilters, filters/cursor_filters.h): the list
// of filter handles, compiling filter text, and the bitmaps built from them
// (TFilterUpkeep, filters/filter_upkeep.h): the visible records (range and every
// active filter), their count, and the sorted keys of the visible records
// when they are few.
//
// The bitmaps reflect the table as it was when they were built. Another
// process's changes make the next read operation rebuild them
// (RecomputeRangeAndFilters); changes made through this cursor update them
// record by record.

#include "engine/cursor/filters/cursor_filters.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "engine/cursor/changes/blob_values.h"
#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_preparation.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"
#include "platform/system/system_info.h"

namespace korvel {

namespace {

constexpr size_t kMaxFilters = 64;
constexpr const char* kFilterContext = "filter expression";

// The verifier's column resolver for a cursor's filter.
class TFilterColumnResolver : public IColumnResolver {
public:
    explicit TFilterColumnResolver(TCursorFilters& filters) : filters_(filters) {}
    bool ResolveColumn(TExpToken& column) override { return filters_.ResolveFilterColumn(column); }

private:
    TCursorFilters& filters_;
};

bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessEqual; }

// A comparison at the root, or below unary operators only, whose constant
// side comes first is turned round (5 < Price becomes Price > 5), so that
// the optimiser finds the column where it looks for it.
void PutColumnFirst(TExpToken& tree) {
    TExpToken* node = &tree;
    while (node->TokenClass == kTokenUnary && node->FirstOperand() != nullptr) node = node->FirstOperand();
    if (node->TokenClass != kTokenBinary || !IsComparisonCode(node->Code % 128)) return;
    if (ReferencesColumn(node->FirstOperand()) || !ReferencesColumn(node->SecondOperand())) return;
    SwapCompareOperands(*node);
}

// The filter's position in the list; -1 when it is not there.
int32_t FindFilter(const TFilterState& filtering, const TFilter* filter) {
    for (size_t i = 0; i < filtering.Filters.size(); ++i) {
        if (filtering.Filters[i].get() == filter) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

// ---- The list of filters ---------------------------------------------------------------

TFilter* TCursorFilters::AddFilter(const TAddFilterOptions& options) {
    // One source; the comparison flags and the ownership belong to theirs.
    assert(options.Text.has_value() + (options.Expression != nullptr) + (options.Callback != nullptr) <= 1);
    assert(options.Text.has_value() || (!options.NoPartialCompare && !options.CaseInsensitive));
    assert(options.Expression != nullptr || !options.OwnsExpression);
    std::unique_ptr<TExpToken> owned(options.OwnsExpression ? options.Expression : nullptr);
    if (filtering_.Filters.size() >= kMaxFilters) cursor_.RaiseEngineError(kErrTooManyFilters);
    TExpToken* tree = options.Expression;
    TFilterCallback callback = options.Callback;
    if (options.Text.has_value()) {
        std::unique_ptr<TExpToken> parsed = CompileFilter(*options.Text);
        VerifyFilter(*parsed);
        PutColumnFirst(*parsed);
        // The prepared copy is the filter's own: nobody else holds it.
        owned = PrepareFilter(*parsed, this, &TCursorFilters::FetchColumnValue, options.NoPartialCompare,
                              options.CaseInsensitive, cursor_.LocaleId());
        tree = owned.get();
        callback = nullptr;
    } else if (tree == nullptr && callback == nullptr) {
        cursor_.Directory().Engine().RaiseError(kErrFilter, cursor_.Directory().GetDisplayName(),
                                                cursor_.TableName(), {}, {}, "invalid filter specified", 0,
                                                0);
    }
    if (tree != nullptr) callback = nullptr;
    // The tree passes to the filter here and only here: when the optimiser
    // raises inside the constructor (a damaged index page, a failed read),
    // the filter's own member frees it, and nothing is left here to free it
    // a second time.
    auto filter =
        std::make_unique<TFilter>(*this, callback, options.CallbackData,
                                  TFilterBuildOptions{.EstimateCosts = options.EstimateCosts,
                                                      .Leveled = options.Leveled,
                                                      .AfterEarlierFilters = options.AfterEarlierFilters},
                                  std::move(owned), tree);
    // Filters that stand alone are evaluated before those that build on
    // the ones before them.
    auto place = filtering_.Filters.end();
    if (!options.AfterEarlierFilters) {
        place = std::find_if(filtering_.Filters.begin(), filtering_.Filters.end(),
                             [](const std::unique_ptr<TFilter>& f) { return f->AfterEarlierFilters(); });
    }
    TFilter* handle = filter.get();
    filtering_.Filters.insert(place, std::move(filter));
    return handle;
}

void TCursorFilters::DropFilter(TFilter* filter) {
    bool found = true;
    if (filter == nullptr) {
        filtering_.Filters.clear();
    } else {
        const int32_t at = FindFilter(filtering_, filter);
        found = at >= 0;
        if (found) filtering_.Filters.erase(filtering_.Filters.begin() + at);
    }
    Upkeep().FinishFilterChange(found, false, nullptr);
}

void TCursorFilters::ActivateFilter(TFilter* filter) {
    const bool found = filter == nullptr || FindFilter(filtering_, filter) >= 0;
    for (const std::unique_ptr<TFilter>& f : filtering_.Filters) {
        if (filter == nullptr || f.get() == filter) f->Activate();
    }
    Upkeep().FinishFilterChange(found, true, filter);
}

void TCursorFilters::DeactivateFilter(TFilter* filter) {
    const bool found = filter == nullptr || FindFilter(filtering_, filter) >= 0;
    for (const std::unique_ptr<TFilter>& f : filtering_.Filters) {
        if (filter == nullptr || f.get() == filter) f->Deactivate();
    }
    Upkeep().FinishFilterChange(found, false, nullptr);
}

void TFilterUpkeep::FinishFilterChange(bool found, bool evaluate, TFilter* filter) {
    TFilterUpkeep& upkeep = *this;
    upkeep.UpdateFilteredState();
    if (!found) cursor_.RaiseEngineError(kErrInvalidFilterHandle);
    TReadOperation operation(changes_);
    navigation_.ComputeRangeBounds();
    upkeep.StartKeyWalks();
    platform::TOnExit stopWalks([&upkeep] { upkeep.StopKeyWalks(); });
    // A filter that was built on the filters before it must not keep the
    // narrowing of one that is gone or inactive now.
    if (!evaluate && std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                                 [](const std::unique_ptr<TFilter>& f) {
                                     return f->Active() && f->AfterEarlierFilters() &&
                                            f->OptimizeLevel() != 2;
                                 })) {
        upkeep.EvaluateAllFilters();
    }
    if (evaluate) {
        const uint32_t start = platform::TickCount();
        if (filter != nullptr) {
            upkeep.EvaluateFilter(*filter);
        } else {
            upkeep.EvaluateAllFilters();
        }
        const uint32_t end = platform::TickCount();
        filtering_.Time = end != start ? (end - start) / 1000.0 : 0;
    }
    upkeep.BuildVisibleBitmap();
    upkeep.BuildFilteredKeyList();
    navigation_.Reposition();
    operation.Finish();
}

void TCursorFilters::RefreshQueryFilter(TFilter* filter, const uint8_t* context,
                                        TColumnValueCallback columnValue, void* query) {
    TFilterUpkeep upkeep = Upkeep();
    if (FindFilter(filtering_, filter) < 0) cursor_.RaiseEngineError(kErrInvalidFilterHandle);
    TReadOperation operation(changes_);
    filter->RefoldConstants(context, columnValue, query);
    upkeep.StartKeyWalks();
    platform::TOnExit stopWalks([&upkeep] { upkeep.StopKeyWalks(); });
    upkeep.EvaluateFilter(*filter);
    upkeep.BuildVisibleBitmap();
    upkeep.BuildFilteredKeyList();
    navigation_.Reposition();
    operation.Finish();
}

bool TCursorFilters::HasActiveFilter() const {
    return std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                       [](const std::unique_ptr<TFilter>& f) { return f->Active(); });
}

bool TCursorFilters::HasActiveCallbackFilter() const {
    return std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                       [](const std::unique_ptr<TFilter>& f) { return f->Active() && f->IsCallback(); });
}

void TCursorFilters::DropAllFilters() noexcept {
    filtering_.Filters.clear();
    filtering_.FilteredKeys.clear();
    filtering_.FilteredKeysIndex = -1;
    filtering_.RangeRecords.SetRecordCount(0);
}

// ---- Compiling filter text ---------------------------------------------------------------

std::unique_ptr<TExpToken> TCursorFilters::CompileFilter(std::string_view text) {
    TExpressionParser parser(cursor_.Directory().Engine());
    parser.SetErrorCode(kErrFilter);
    parser.SetDatabaseName(cursor_.Directory().GetDisplayName());
    parser.SetTableName(cursor_.TableName());
    parser.SetContext(kFilterContext);
    parser.SetExpressionText(text, 1, 1);
    parser.NextToken();
    return parser.ParseCompleteExpression(kFilterPermissions);
}

void TCursorFilters::VerifyFilter(TExpToken& tree) {
    TExpressionVerifier verifier(cursor_.Directory().Engine());
    verifier.SetErrorCode(kErrFilter);
    verifier.SetDatabaseName(cursor_.Directory().GetDisplayName());
    verifier.SetTableName(cursor_.TableName());
    verifier.SetContext(kFilterContext);
    TFilterColumnResolver resolver(*this);
    verifier.SetColumnResolver(&resolver);
    verifier.VerifyExpression(tree, true, true);
    if (tree.Type != kFieldTypeBoolean) {
        cursor_.Directory().Engine().RaiseError(kErrFilter, cursor_.Directory().GetDisplayName(),
                                                cursor_.TableName(), {}, {},
                                                "filter expression must be a boolean expression", 0, 0);
    }
}

bool TCursorFilters::ResolveFilterColumn(TExpToken& column) {
    const TFieldDescriptorBlock* field = cursor_.Fields().FindTableFieldByName(column.ColumnName);
    const int32_t number = cursor_.Fields().GetTableFieldNumber(column.ColumnName);
    if (field == nullptr || number == 0) return false;
    column.FieldNumber = static_cast<uint16_t>(number);
    column.TableName.clear();
    column.Type = field->Type();
    column.SubType = field->Subtype();
    column.SetValueSize(field->PhysicalSize());
    column.Scale = static_cast<uint8_t>(field->Decimals());
    return true;
}

// ---- The column callback of filters ----------------------------------------------------------

bool TCursorFilters::FetchColumnValue(void* filtersObject, const uint8_t* buffer, TExpToken& column) {
    auto& filters = *static_cast<TCursorFilters*>(filtersObject);
    if (column.Source == nullptr) column.Source = &filters.source_;
    filters.ReadColumnValue(buffer, column);
    return true;
}

void TCursorFilters::ReadColumnValue(const uint8_t* buffer, TExpToken& column) {
    // RecordID and RecordHash are fields -1 and -2.
    const TFieldDescriptorBlock& field =
        cursor_.Fields().GetTableFieldDef(static_cast<int16_t>(column.FieldNumber));
    bool isNull = false;
    if (field.Type() == kFieldTypeBlob) {
        const bool memo = field.Subtype() == kSubtypeMemo;
        cursor_.Fields().ReadFieldValue(field, buffer, isNull, nullptr);
        std::vector<uint8_t> value;
        if (!isNull) blobs_.ReadValue(field, buffer, value);
        const int32_t size = static_cast<int32_t>(value.size()) + (memo ? 1 : 0);
        column.SetValueSize(size);
        if (size > 0) {
            std::memset(column.Value(), 0, static_cast<size_t>(size));
            if (!value.empty()) std::memcpy(column.Value(), value.data(), value.size());
        }
    } else if (field.Type() == kFieldTypeString) {
        // A join reads its outer row's key column this way for every row: a short text takes no heap.
        constexpr size_t kStackText = 256;
        std::array<uint8_t, kStackText> stack;
        std::vector<uint8_t> heap;
        const size_t room = field.PhysicalSize() + 2u;
        uint8_t* value = stack.data();
        if (room > kStackText) {
            heap.resize(room);
            value = heap.data();
        }
        std::memset(value, 0, room);
        cursor_.Fields().ReadFieldValue(field, buffer, isNull, value);
        const size_t length = strnlen(reinterpret_cast<const char*>(value), field.PhysicalSize());
        column.SetValueSize(static_cast<int32_t>(length + 1));
        std::memcpy(column.Value(), value, length);
        column.Value()[length] = 0;
    } else {
        column.SetValueSize(field.PhysicalSize());
        cursor_.Fields().ReadFieldValue(field, buffer, isNull, column.Value());
    }
    column.IsNull = isNull;
}

// ---- Bitmaps ----------------------------------------------------------------------------------

TFilterUpkeep TCursorFilters::Upkeep() { return TFilterUpkeep(cursor_, navigation_, changes_, *this); }

TKeyRanges TCursorFilters::KeyRanges() { return TKeyRanges(cursor_, pages_, navigation_, changes_); }

TTextIndex TCursorFilters::TextIndex() { return TTextIndex(cursor_, tree_, blobs_, textParams_); }

TFilterUpkeep::TFilterUpkeep(TCursorCore& cursor, TNavigation& navigation, TChangeDetection& changes,
                             TCursorFilters& filters)
    : cursor_(cursor),
      navigation_(navigation),
      changes_(changes),
      filters_(filters),
      filtering_(cursor.FilterState()),
      range_(cursor.RangeState()),
      index_(cursor.ActiveIndexKeys()) {}

void TFilterUpkeep::UpdateFilteredState() {
    const bool anyActive = std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                                       [](const std::unique_ptr<TFilter>& f) { return f->Active(); });
    filtering_.BitmapNavigation = anyActive || cursor_.ActiveIndex() == kRecordOrder;
    if (!filtering_.BitmapNavigation) {
        filtering_.FilteredKeys.clear();
        filtering_.FilteredKeysIndex = -1;
    }
}

void TFilterUpkeep::BuildRangeBitmap() {
    if (!navigation_.RangeApplies()) return;
    filtering_.RangeRecords.SetRecordCount(filtering_.VisibleRecords.RecordCount());
    filters_.KeyRanges().ScanRangeIntoBitmap(range_.StartKey.data(), range_.EndKey.data(),
                                             filtering_.RangeRecords);
    ResumeReadLock();
}

void TFilterUpkeep::ResumeReadLock() {
    // A table that changed meanwhile drops the cache here; the next
    // operation finds the counters moved and rebuilds what was built.
    if (cursor_.TakesLocks() && cursor_.Directory().Session().StrictChangeDetection())
        cursor_.Table()->ReadLockTable();
}

void TFilterUpkeep::EvaluateFilter(TFilter& filter) {
    if (!filter.Active() || cursor_.Table()->GetAllocatedRecords() == 0) return;
    filtering_.VisibleRecords.SetRecordCount(static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords()));
    BuildRangeBitmap();
    EvaluateFilterFrom(filter);
}

void TFilterUpkeep::EvaluateAllFilters() {
    if (!filtering_.BitmapNavigation || cursor_.Table()->GetAllocatedRecords() == 0) return;
    filtering_.VisibleRecords.SetRecordCount(static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords()));
    BuildRangeBitmap();
    for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
        if (filter->Active()) EvaluateFilterFrom(*filter);
    }
}

void TFilterUpkeep::EvaluateFilterFrom(TFilter& filter) {
    TRecordsBitmap& bitmap = filter.Bitmap();
    // Every record is a candidate unless the range or earlier filters
    // narrow them; such a bitmap is not filled, since the filter's
    // evaluation over every record sets what it keeps itself.
    TFilterMode mode = TFilterMode::kAllRecords;
    bitmap.SetRecordCount(filtering_.VisibleRecords.RecordCount());
    if (navigation_.RangeApplies()) {
        bitmap.AssignBitmap(filtering_.RangeRecords);
        mode = TFilterMode::kCandidates;
    }
    // A filter answered wholly through indexes keeps every record that
    // passes it alone; any other may test only what earlier filters let
    // through.
    if (filter.OptimizeLevel() != 2 && filter.AfterEarlierFilters()) {
        for (const std::unique_ptr<TFilter>& earlier : filtering_.Filters) {
            if (earlier.get() == &filter) break;
            if (!earlier->Active()) continue;
            if (mode == TFilterMode::kAllRecords) {
                bitmap.AssignBitmap(earlier->Bitmap());
                bitmap.SetRecordCount(filtering_.VisibleRecords.RecordCount());
            } else {
                bitmap.AndWith(earlier->Bitmap());
            }
            mode = TFilterMode::kCandidates;
        }
    }
    filter.Evaluate(mode);
}

void TFilterUpkeep::FillVisibleRecords() {
    // Without filters the visible records are the live ones. A read that
    // must be repeated (another process changed the table) starts the pass
    // again: the bitmap never mixes two states of the file.
    for (;;) {
        const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
        filtering_.VisibleRecords.SetRecordCount(allocated);
        if (cursor_.Table()->AllRecordsLive()) {
            // Every slot is live by the header's counts: nothing to read. The
            // header is checked as a read from disk would check it, and a
            // change found makes the pass start again on the new header.
            if (!cursor_.Table()->StrictChangeDetection() && changes_.CheckTableChanged()) continue;
            filtering_.VisibleRecords.SetAll();
            filtering_.FilteredCount = allocated;
            range_.First = 1;
            range_.Last = filtering_.FilteredCount;
            return;
        }
        // Every slot is read in turn: the bitmap starts full, so that read-ahead sees the slots still
        // to come and brings them in by runs, and a deleted record's bit is cleared as it is found.
        filtering_.VisibleRecords.SetAll();
        filtering_.ScannedRecords = &filtering_.VisibleRecords;
        platform::TOnExit endScan([this] { filtering_.ScannedRecords = nullptr; });
        bool repeat = false;
        for (int32_t number = 1; number <= allocated; ++number) {
            TRecord* record = nullptr;
            filtering_.ScanRecord = number;
            if (!cursor_.Slots().ReadRecord(number, true, false, record, 1)) {
                repeat = true;
                break;
            }
            const bool live = record->GetStatus() != kRecordDeleted;
            cursor_.Slots().ReleaseRecord(record);
            if (!live) filtering_.VisibleRecords.ClearRecord(number);
        }
        if (repeat) continue;
        filtering_.FilteredCount = filtering_.VisibleRecords.CountSet();
        range_.First = 1;
        range_.Last = filtering_.FilteredCount;
        return;
    }
}

void TFilterUpkeep::BuildVisibleBitmap() {
    if (!filtering_.BitmapNavigation) return;
    const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    if (allocated == 0) {
        filtering_.VisibleRecords.SetRecordCount(0);
        filtering_.FilteredCount = 0;
        return;
    }
    const bool anyActive = std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                                       [](const std::unique_ptr<TFilter>& f) { return f->Active(); });
    if (!anyActive && !navigation_.RangeApplies()) {
        // Record order alone: every live record.
        FillVisibleRecords();
        return;
    }
    filtering_.VisibleRecords.SetRecordCount(allocated);
    // The visible records start as the range's, or as the first active filter's: every record set
    // and then narrowed to that filter's would be the same bits, at the cost of filling and clearing
    // the whole bitmap where the filter keeps a few records.
    const TRecordsBitmap* first = nullptr;
    if (navigation_.RangeApplies()) {
        first = &filtering_.RangeRecords;
    } else {
        for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
            if (!filter->Active()) continue;
            first = &filter->Bitmap();
            break;
        }
    }
    filtering_.VisibleRecords.AssignBitmap(*first);
    filtering_.VisibleRecords.SetRecordCount(allocated);
    for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
        if (filter->Active() && &filter->Bitmap() != first)
            filtering_.VisibleRecords.AndWith(filter->Bitmap());
    }
    filtering_.FilteredCount = filtering_.VisibleRecords.CountSet();
    if (navigation_.RangeApplies())
        filtering_.FilteredCount = std::min(filtering_.FilteredCount, cursor_.Table()->GetRecordCount());
    range_.First = 1;
    range_.Last = filtering_.FilteredCount;
}

void TFilterUpkeep::BuildFilteredKeyList() {
    filtering_.FilteredKeys.clear();
    filtering_.FilteredKeysIndex = -1;
    if (!filtering_.BitmapNavigation) return;
    const uint32_t allocated = cursor_.Table()->GetAllocatedRecords();
    if (allocated == 0 || cursor_.ActiveIndex() == kRecordOrder ||
        cursor_.ActiveIndex() == kTextIndexNumber || range_.Active || filtering_.FilteredCount == 0) {
        return;
    }
    // Compared as the share of the allocated records in percent; exactly
    // the threshold still builds the list.
    const double share =
        static_cast<double>(filtering_.FilteredCount) * 100.0 / static_cast<double>(allocated);
    if (share > static_cast<double>(cursor_.Directory().Engine().Settings().TableFilterIndexThreshhold))
        return;
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(static_cast<size_t>(filtering_.FilteredCount));
    if (TakeWalkedKeys(keys)) {
        filtering_.FilteredKeys = std::move(keys);
        filtering_.FilteredKeysIndex = cursor_.ActiveIndex();
        return;
    }
    TReadOperation operation(changes_, false);
    // One pass in record order, each visible record read once, read-ahead
    // bringing in the visible records that follow.
    filtering_.ScannedRecords = &filtering_.VisibleRecords;
    platform::TOnExit endScan([this] { filtering_.ScannedRecords = nullptr; });
    int32_t number = 0;
    while (filtering_.VisibleRecords.FindNextSet(number)) {
        TRecord* record = nullptr;
        filtering_.ScanRecord = number;
        if (!cursor_.Slots().ReadRecord(number, true, false, record, 1) &&
            !cursor_.Slots().ReadRecord(number, true, false, record, 1)) {
            // The table changed under the list: navigation walks the index
            // instead until the refresh builds it again.
            operation.Finish();
            ResumeReadLock();
            return;
        }
        platform::TOnExit release([this, record] { cursor_.Slots().ReleaseRecord(record); });
        ++filtering_.RecordsRead;
        std::vector<uint8_t> key(index_.KeyLength, 0);
        std::vector<uint8_t> full(kMaxKeyLength, 0);
        cursor_.BuildKey(record->Data(), full.data());
        std::memcpy(key.data(), full.data(), index_.KeyLength);
        keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end(), [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return cursor_.CompareKeys(a.data(), b.data(), index_.KeyLength) < 0;
    });
    filtering_.FilteredKeys = std::move(keys);
    filtering_.FilteredKeysIndex = cursor_.ActiveIndex();
    operation.Finish();
    ResumeReadLock();
}

void TFilterUpkeep::StartKeyWalks() {
    filtering_.WalkedKeys.Stop();
    const uint32_t allocated = cursor_.Table()->GetAllocatedRecords();
    if (!filtering_.BitmapNavigation || allocated == 0 || cursor_.ActiveIndex() == kRecordOrder ||
        cursor_.ActiveIndex() == kTextIndexNumber || range_.Active) {
        return;
    }
    // No list holds more keys than the share BuildFilteredKeyList allows.
    const uint64_t limit = uint64_t{allocated} *
                           uint64_t{cursor_.Directory().Engine().Settings().TableFilterIndexThreshhold} / 100;
    if (limit == 0) return;
    filtering_.WalkedKeys.Start(cursor_.ActiveIndex(), index_.KeyLength, static_cast<size_t>(limit));
}

bool TFilterUpkeep::TakeWalkedKeys(std::vector<std::vector<uint8_t>>& keys) const {
    if (filtering_.WalkedKeys.KeptIndex() != cursor_.ActiveIndex()) return false;
    // The walk met the entries of the active index in its order, each key
    // as the tree holds it: the list is the walk's entries whose record is
    // visible, when every visible record is among them. The walk and the
    // bitmaps come from the same operation, so a change by another process
    // since is found by the next one, which builds both again.
    const size_t count = filtering_.WalkedKeys.KeptCount();
    size_t met = 0;
    for (size_t i = 0; i < count; ++i) {
        if (filtering_.VisibleRecords.IsRecordSet(filtering_.WalkedKeys.KeptRecord(i))) ++met;
    }
    if (met != static_cast<size_t>(filtering_.FilteredCount)) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!filtering_.VisibleRecords.IsRecordSet(filtering_.WalkedKeys.KeptRecord(i))) continue;
        const uint8_t* key = filtering_.WalkedKeys.KeptKey(i);
        keys.emplace_back(key, key + index_.KeyLength);
    }
    return true;
}

// ---- One record -------------------------------------------------------------------------------

bool TFilterUpkeep::RecordInRange(const uint8_t* record) const {
    if (!navigation_.RangeApplies()) return true;
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(record, key.data());
    return navigation_.KeyInRange(key.data());
}

bool TFilterUpkeep::IsRecordVisible(int32_t recordNumber, const uint8_t* record) {
    if (cursor_.Table()->GetAllocatedRecords() == 0) return false;
    if (cursor_.GetRecordBufferStatus(record) == kRecordDeleted) {
        if (filtering_.BitmapNavigation) FilterRecordDeleted(recordNumber);
        return false;
    }
    if (!filtering_.BitmapNavigation) return RecordInRange(record);
    bool visible = true;
    if (navigation_.RangeApplies()) {
        filtering_.RangeRecords.SetRecordCount(static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords()));
        if (RecordInRange(record)) {
            filtering_.RangeRecords.SetRecord(recordNumber);
        } else {
            filtering_.RangeRecords.ClearRecord(recordNumber);
            visible = false;
        }
    }
    for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
        if (filter->Active() && !filter->CheckRecord(recordNumber, record)) visible = false;
    }
    return visible;
}

void TFilterUpkeep::UpdateFiltersForRecord(int32_t recordNumber, const uint8_t* newImage,
                                           const uint8_t* oldImage) {
    if (!filtering_.BitmapNavigation) return;
    FilterRecordWritten(recordNumber, newImage);
    BuildVisibleBitmap();
    UpdateFilteredKeyList(recordNumber, newImage, oldImage);
}

void TFilterUpkeep::FilterRecordWritten(int32_t recordNumber, const uint8_t* record) {
    const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    filtering_.VisibleRecords.SetRecordCount(allocated);
    if (navigation_.RangeApplies()) {
        filtering_.RangeRecords.SetRecordCount(allocated);
        if (RecordInRange(record)) {
            filtering_.RangeRecords.SetRecord(recordNumber);
        } else {
            filtering_.RangeRecords.ClearRecord(recordNumber);
        }
    }
    const bool anyActive = std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                                       [](const std::unique_ptr<TFilter>& f) { return f->Active(); });
    // Record order alone keeps the live records: the written one is.
    if (!anyActive && !navigation_.RangeApplies()) {
        const bool wasVisible = filtering_.VisibleRecords.IsRecordSet(recordNumber);
        filtering_.VisibleRecords.SetRecord(recordNumber);
        if (!wasVisible) ++filtering_.FilteredCount;
        return;
    }
    for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
        if (filter->Active()) filter->CheckRecord(recordNumber, record);
    }
}

void TFilterUpkeep::UpdateFilteredKeyList(int32_t recordNumber, const uint8_t* newImage,
                                          const uint8_t* oldImage) {
    if (!KeyListApplies()) return;
    if (oldImage != nullptr) RemoveFilteredKey(oldImage);
    if (!filtering_.VisibleRecords.IsRecordSet(recordNumber)) return;
    std::vector<uint8_t> full(kMaxKeyLength, 0);
    cursor_.BuildKey(newImage, full.data());
    std::vector<uint8_t> key(full.begin(), full.begin() + index_.KeyLength);
    filtering_.FilteredKeys.insert(
        filtering_.FilteredKeys.begin() + static_cast<std::ptrdiff_t>(FindKeyItem(key.data())),
        std::move(key));
}

void TFilterUpkeep::UpdateFiltersForDeletedRecord(int32_t recordNumber, const uint8_t* oldImage) {
    if (!filtering_.BitmapNavigation) return;
    FilterRecordDeleted(recordNumber);
    const bool anyActive = std::any_of(filtering_.Filters.begin(), filtering_.Filters.end(),
                                       [](const std::unique_ptr<TFilter>& f) { return f->Active(); });
    if (!anyActive && !navigation_.RangeApplies()) {
        if (filtering_.VisibleRecords.IsRecordSet(recordNumber)) {
            filtering_.VisibleRecords.ClearRecord(recordNumber);
            --filtering_.FilteredCount;
        }
    } else {
        BuildVisibleBitmap();
    }
    if (KeyListApplies()) RemoveFilteredKey(oldImage);
}

void TFilterUpkeep::FilterRecordDeleted(int32_t recordNumber) {
    if (navigation_.RangeApplies()) filtering_.RangeRecords.ClearRecord(recordNumber);
    for (const std::unique_ptr<TFilter>& filter : filtering_.Filters) {
        if (filter->Active()) filter->RemoveRecord(recordNumber);
    }
}

void TFilterUpkeep::RemoveFilteredKey(const uint8_t* oldImage) {
    if (filtering_.FilteredKeys.empty()) return;
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(oldImage, key.data());
    const size_t at = FindKeyItem(key.data());
    if (at < filtering_.FilteredKeys.size() &&
        cursor_.CompareKeys(filtering_.FilteredKeys[at].data(), key.data(), index_.KeyLength) == 0) {
        filtering_.FilteredKeys.erase(filtering_.FilteredKeys.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

bool TFilterUpkeep::KeyListApplies() const {
    return !filtering_.FilteredKeys.empty() && filtering_.FilteredKeysIndex == cursor_.ActiveIndex();
}

size_t TFilterUpkeep::FindKeyItem(const uint8_t* key) const {
    const auto at =
        std::lower_bound(filtering_.FilteredKeys.begin(), filtering_.FilteredKeys.end(), key,
                         [this](const std::vector<uint8_t>& item, const uint8_t* wanted) {
                             return cursor_.CompareKeys(item.data(), wanted, index_.KeyLength) < 0;
                         });
    return static_cast<size_t>(at - filtering_.FilteredKeys.begin());
}

bool TFilterUpkeep::SeekKeyInList(const uint8_t* key, bool nearest, bool& found) {
    // The list holds the keys of the visible records in index order: the
    // first item not below the key is the acceptable entry a walk along the
    // leaves would stop at, reached by one descent however many invisible
    // entries lie before it.
    if (!KeyListApplies()) return false;
    const size_t at = FindKeyItem(key);
    const bool atEnd = at >= filtering_.FilteredKeys.size();
    found = !atEnd && cursor_.CompareKeys(filtering_.FilteredKeys[at].data(), key, index_.KeyLength) == 0;
    if (!found && !nearest) return true;
    // No visible key follows: the last one before, with the end-of-table
    // flag. A list older than the tree (another process changed it) leaves
    // the seek to the walk.
    if (!PositionOnKeyItem(atEnd ? filtering_.FilteredKeys.size() - 1 : at)) return false;
    navigation_.SetEndFlags(false, atEnd);
    return true;
}

bool TFilterUpkeep::PositionOnKeyItem(size_t item) {
    for (;;) {
        bool retry = false;
        if (navigation_.PositionOnKey(filtering_.FilteredKeys[item].data(), retry)) return true;
        if (!retry) return false;
    }
}

bool TFilterUpkeep::StepKeyList(int32_t count) {
    // The visible records are few and their keys at hand: the step is a
    // binary search in the list and one descent to the key reached.
    if (!KeyListApplies() || cursor_.Position().Page == nullptr) return false;
    const uint8_t* current = navigation_.GetCurrentKey();
    const auto size = static_cast<int64_t>(filtering_.FilteredKeys.size());
    const auto at = static_cast<int64_t>(FindKeyItem(current));
    const bool onItem =
        at < size && cursor_.CompareKeys(filtering_.FilteredKeys[at].data(), current, index_.KeyLength) == 0;
    // Standing between items (on a key the list lacks), a step forward
    // reaches the item after it first.
    int64_t target = count > 0 ? at + count - (onItem ? 0 : 1) : at + count;
    bool ranOff = false;
    if (target >= size) {
        target = size - 1;
        ranOff = true;
    } else if (target < 0) {
        target = 0;
        ranOff = true;
    }
    // A list older than the tree (another process changed it): the walk
    // along the index decides.
    if (!PositionOnKeyItem(static_cast<size_t>(target))) return false;
    if (ranOff) {
        navigation_.SetEndFlags(count<0, count> 0);
    }
    return true;
}

}  // namespace korvel
