// Locate: the first record of the cursor's order whose fields hold given
// values. An index that begins with the fields answers it with one seek;
// otherwise a temporary filter of equality compares does, and the cursor
// goes back to where it stood when nothing matches. Either way the active
// index, the range and the caller's filters are as they were afterwards.

#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/core/active_index_guard.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_utilities.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// Drops the temporary filter of a locate on every path.
class TTemporaryFilter {
public:
    TTemporaryFilter(TCursorFilters& filters, TFilter* filter) : filters_(filters), filter_(filter) {}
    // Runs also when an exception leaves the scope; after an explicit Drop the pointer is null and
    // nothing is dropped twice.
    ~TTemporaryFilter() {
        if (filter_ != nullptr) Drop();
    }
    // A copy would hold the same filter pointer and drop it a second time.
    TTemporaryFilter(const TTemporaryFilter&) = delete;
    TTemporaryFilter& operator=(const TTemporaryFilter&) = delete;
    void Drop() {
        TFilter* filter = filter_;
        // Cleared before the call, so that a DropFilter that throws is not repeated by the
        // destructor.
        filter_ = nullptr;
        filters_.DropFilter(filter);
    }

private:
    TCursorFilters& filters_;
    TFilter* filter_;
};

}  // namespace

// Takes the lowest-numbered index whose leading key fields are the given ones in the given order:
// fields 3, 5 match an index on 3, 5, 7 but not one on 5, 3. Without a match indexNumber stays
// untouched.
bool TNavigation::FindIndexForFields(int32_t fieldCount, const int32_t* fieldNumbers, int32_t& indexNumber,
                                     bool checkDescending, bool caseInsensitive) const {
    if (fieldCount < 1) return false;
    bool anyText = false;
    for (int32_t i = 0; i < fieldCount; ++i) {
        // Case sensitivity rules an index out only when a string field is among those searched.
        if (cursor_.Fields().GetTableFieldDef(fieldNumbers[i]).Type() == kFieldTypeString) anyText = true;
    }
    for (int32_t number = 0; number <= GetIndexCount(); ++number) {
        const TIndexDescriptor& index = cursor_.Table()->IndexFile().GetIndexDescriptor(number);
        if (index.KeyFieldCount() < fieldCount) continue;
        if (anyText && index.CaseInsensitive() != caseInsensitive) continue;
        bool matches = true;
        for (int32_t i = 0; i < fieldCount && matches; ++i) {
            // Key field positions in the descriptor count from 1, the array from 0.
            const auto position = static_cast<uint32_t>(i + 1);
            matches = index.FieldNumber(position) == fieldNumbers[i] &&
                      (!checkDescending || !index.FieldDescending(position));
        }
        if (matches) {
            indexNumber = number;
            return true;
        }
    }
    return false;
}

// Tests records in the cursor's current order against a filter that need not be active. On success
// the cursor stays on the passing record; on failure it stands wherever the walk ended, so the
// caller must restore the position.
bool TNavigation::WalkToFirstPassing(TFilter& filter) {
    if (GetRecordCount() == 0) return false;
    SeekFirstKey();
    at_.BeginningOfTable = false;
    at_.EndOfTable = false;
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    // The record is tested as a filter scan tests it: a copy that carries its record number.
    std::vector<uint8_t> work(cursor_.GetRecordBufferLength(), 0);
    // The count is asked again on every turn, and either table end stops the walk.
    while (GetRecordCount() > 0 && !at_.EndOfTable && !at_.BeginningOfTable) {
        std::memcpy(work.data(), buffers_.Current.data(), work.size());
        // The record number goes into the copy, so the cursor's own buffer keeps its contents.
        TCursorCore::SetRecordBufferLink(work.data(), at_.PhysicalRecord);
        if (filter.CheckRecord(at_.PhysicalRecord, work.data())) return true;
        StepKey(1);
        LoadCurrentRecord(1);
        SkipRejectedRecords(1);
    }
    return false;
}

// The values arrive in a record buffer, from which both the key and the filter constants are read.
// A partialLength above 0 shortens the compare of the last field only; the fields before it must
// match in full.
bool TNavigation::Locate(int32_t fieldCount, const int32_t* fieldNumbers, uint8_t* recordOut,
                         int32_t partialLength, bool caseInsensitive, const uint8_t* values) {
    if (values == nullptr || fieldCount < 1) return false;
    TReadOperation operation(changes_);
    bool found = false;
    int32_t index = 0;
    // With a range active, only the active index may serve the seek; a match on another index goes
    // to the filter branch instead.
    if (FindIndexForFields(fieldCount, fieldNumbers, index, false, caseInsensitive) &&
        (!range_.Active || index == index_.Number)) {
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        uint32_t length = 0;
        {
            // The inner block bounds the guard's life: the code after it relies on index_
            // describing the cursor's own index again.
            TActiveIndexGuard guard(cursor_);
            cursor_.SelectIndexNumber(index);
            cursor_.BuildKey(values, key.data());
            const int32_t fullFields = partialLength > 0 ? fieldCount - 1 : fieldCount;
            // An exact seek needs all key fields of a unique index in full. Otherwise several
            // entries may share the searched bytes, and the first of them is wanted.
            const bool prefix =
                fieldCount < index_.Keys.KeyFieldCount || !index_.Keys.Unique || partialLength > 0;
            if (prefix) {
                length = partialLength > 0 ? static_cast<uint32_t>(partialLength) + 1 : 0;
                // Each full segment takes its KeySize plus one byte, and a partial one its length
                // plus one. With a first segment of size 4 and a partial length of 3, length is 4
                // + 5 = 9.
                for (int32_t i = 0; i < fullFields; ++i) length += index_.Keys.Segments[i].KeySize + 1;
                // BuildKey worked from the whole values buffer, so the bytes past length may come
                // from fields or characters that were not asked for and must not steer the seek.
                TKeyForms(cursor_).FillLowKeyFrom(key.data(), length);
                SeekKey(key.data(), true, false);
                // The seek may stop on a greater key, so equality over the searched bytes decides
                // the match.
                found = GetRecordCount() > 0 && !at_.EndOfTable &&
                        cursor_.CompareKeys(GetCurrentKey(), key.data(), length) == 0;
            } else {
                length = index_.Keys.KeyLength;
                found = SeekKey(key.data(), false, false);
            }
            LoadCurrentRecord(1);
            SkipRejectedRecords(1);
            // A search that ran off the end settles on the last key, now loading and skipping
            // backward.
            if (at_.EndOfTable) {
                SeekLastKey();
                LoadCurrentRecord(2);
                SkipRejectedRecords(2);
            }
            if (found && guard.Index() == index) {
                // Skipping may have moved the cursor off the key the seek reached, so the match is
                // tested again over the same length.
                found = GetRecordCount() > 0 && cursor_.CompareKeys(GetCurrentKey(), key.data(), length) == 0;
            }
        }
        if (index != index_.Number) {
            // The search stood in another index: the cursor takes the record
            // it reached in its own order again.
            const int32_t reached = at_.PhysicalRecord;
            // Record order has no key to seek; the record number itself is the position.
            if (index_.Number == kRecordOrder) {
                if (reached > 0) SetPhysicalRecord(reached);
            } else {
                std::vector<uint8_t> own(kMaxKeyLength, 0);
                cursor_.BuildKey(buffers_.Current.data(), own.data());
                SeekKey(own.data(), true, false);
            }
            LoadCurrentRecord(0);
            // The seek in the own order goes by key, so the match holds only if it ends on the
            // same record number.
            found = found && at_.PhysicalRecord == reached;
        }
    } else {
        // Taken before the temporary filter exists, because both ways of searching below move the
        // cursor.
        std::vector<uint8_t> bookmark(cursor_.GetKeyLength(), 0);
        GetBookmark(bookmark.data());
        std::unique_ptr<TExpToken> tree;
        for (int32_t i = 0; i < fieldCount; ++i) {
            const TFieldDescriptorBlock& field = cursor_.Fields().GetTableFieldDef(fieldNumbers[i]);
            auto column = std::make_unique<TExpToken>();
            column->TokenClass = kTokenColumn;
            column->Text = field.Name();
            column->ColumnName = field.Name();
            column->FieldNumber = static_cast<uint16_t>(fieldNumbers[i]);
            column->Type = field.Type();
            column->SubType = field.Subtype();
            column->SetValueSize(field.PhysicalSize());
            column->Scale = static_cast<uint8_t>(field.Decimals());
            auto constant = std::make_unique<TExpToken>();
            constant->AssignToken(*column);
            // AssignToken comes first to give the constant the column's type and size; the class
            // is set after it so that the copy does not overwrite it.
            constant->TokenClass = kTokenConstant;
            filters_.ReadColumnValue(values, *constant);
            auto compare = std::make_unique<TExpToken>();
            compare->TokenClass = kTokenCompare;
            compare->Code = kOpEqual;
            compare->Text = "=";
            compare->Type = kFieldTypeBoolean;
            compare->SetValueSize(2);
            compare->CaseInsensitive = caseInsensitive;
            // On a last field that is not a string the partial length is ignored and the whole
            // value compared.
            if (i == fieldCount - 1 && partialLength > 0 && field.Type() == kFieldTypeString) {
                compare->PartialLength = partialLength;
            }
            compare->SetFirstOperand(std::move(column));
            compare->SetSecondOperand(std::move(constant));
            AddAndCondition(tree, std::move(compare));
        }
        {
            // The filter takes over the expression tree, hence the release.
            TFilter* handle = filters_.AddFilter({.Expression = tree.release(),
                                                  .OwnsExpression = true,
                                                  .EstimateCosts = true,
                                                  .AfterEarlierFilters = true});
            TTemporaryFilter filter(filters_, handle);
            if (handle->OptimizeLevel() == 0) {
                // No index answers any part of the test: its bitmap would be the records that pass
                // it one by one, so the records of the cursor's order are tested one by one
                // instead and the walk ends at the first that passes.
                found = WalkToFirstPassing(*handle);
            } else {
                filters_.ActivateFilter(handle);
                if (GetRecordCount() > 0) {
                    SeekFirstKey();
                    at_.BeginningOfTable = false;
                    at_.EndOfTable = false;
                    LoadCurrentRecord(1);
                    SkipRejectedRecords(1);
                    // With the filter active, any record the cursor can stand on is a match, so no
                    // further compare is needed.
                    found = GetRecordCount() > 0 && !at_.EndOfTable && !at_.BeginningOfTable;
                }
            }
            // Dropped before the bookmark is restored, so the return runs under the caller's
            // filters alone.
            filter.Drop();
        }
        if (!found) GotoBookmark(bookmark.data(), true);
    }
    // The output buffer is written only on a match and must hold a whole record buffer.
    if (found && recordOut != nullptr)
        std::memcpy(recordOut, buffers_.Current.data(), cursor_.GetRecordBufferLength());
    operation.Finish();
    return found;
}

}  // namespace korvel
