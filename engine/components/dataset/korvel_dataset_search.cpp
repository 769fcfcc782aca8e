// Filters, find, locate and lookup of TKORVELDataSet: the dataset's filter
// text and filter handler become cursor filters, active while the dataset
// filters (or while a find searches an unfiltered dataset); locate and
// lookup hand field values to the cursor's locate.
#include <cstring>
#include <optional>
#include <string>

#include "engine/components/dataset/korvel_dataset.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/transfer/delimited_text.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"

namespace korvel::components {

using platform::TDataSetState;
using platform::TField;
using platform::Variant;

namespace {

constexpr size_t kMaxLocateFields = 128;

}  // namespace

// ---- Filters

TFilter* TKORVELDataSet::CreateExpressionFilter(const std::string& text, platform::TFilterOptions options) {
    return cursor_->Filters().AddFilter({.Text = std::string_view(text),
                                         .NoPartialCompare = options.Contains(platform::foNoPartialCompare),
                                         .CaseInsensitive = options.Contains(platform::foCaseInsensitive),
                                         .EstimateCosts = true});
}

TFilter* TKORVELDataSet::CreateCallbackFilter() {
    // After the earlier filters: the handler sees only records the range and the text let through.
    return cursor_->Filters().AddFilter({.Callback = &FilterRecordRelay,
                                         .CallbackData = this,
                                         .EstimateCosts = true,
                                         .AfterEarlierFilters = true});
}

void TKORVELDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
    // An empty slot is never handed to the cursor: there a null handle means every filter, the
    // SQL engine's own filters of a live result among them.
    const bool active = Filtered() || filterSearch_;
    if (active) CursorPosChanged();
    TFilter* old = std::exchange(slot, nullptr);
    if (old != nullptr) cursor_->Filters().DropFilter(old);
    slot = filter;
    if (active && filter != nullptr) cursor_->Filters().ActivateFilter(filter);
}

void TKORVELDataSet::ActivateFilters() {
    TFilter* expression = Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), FilterOptions());
    ReplaceFilter(expressionFilter_, expression);
    const double expressionTime = cursor_->FilterTime();
    TFilter* callback = OnFilterRecord() ? CreateCallbackFilter() : nullptr;
    ReplaceFilter(callbackFilter_, callback);
    filterTime_ = expressionTime + cursor_->FilterTime();
}

void TKORVELDataSet::DeactivateFilters() {
    if (cursor_ == nullptr) return;
    CursorPosChanged();
    if (callbackFilter_ != nullptr) cursor_->Filters().DeactivateFilter(callbackFilter_);
    if (expressionFilter_ != nullptr) cursor_->Filters().DeactivateFilter(expressionFilter_);
}

bool TKORVELDataSet::FilterRecordRelay(void* dataSet, uint32_t, const uint8_t* record, int32_t) {
    auto& self = *static_cast<TKORVELDataSet*>(dataSet);
    const platform::TRecordBuffer savedBuffer = self.filterBuffer_;
    const TDataSetState savedState = self.SetTempState(platform::dsFilter);
    platform::TOnExit restore([&] {
        self.RestoreState(savedState);
        self.filterBuffer_ = savedBuffer;
    });
    // The handler may write fields of the tested record; the cursor hands it over for that.
    self.filterBuffer_ = const_cast<uint8_t*>(record);
    bool accept = true;
    try {
        if (self.OnFilterRecord()) self.OnFilterRecord()(self, accept);
    } catch (...) {
        self.InternalHandleException();
    }
    return accept;
}

void TKORVELDataSet::SetFilterData(const std::string& text, platform::TFilterOptions options) {
    const bool live = Active() && Filtered();
    if (live) {
        CheckBrowseMode();
        if (text != Filter() || !(options == FilterOptions())) {
            // Made before the old one goes: a text the cursor refuses leaves everything as it was.
            TFilter* filter = text.empty() ? nullptr : CreateExpressionFilter(text, options);
            ReplaceFilter(expressionFilter_, filter);
            filterTime_ = cursor_->FilterTime();
        }
    }
    TDataSet::SetFilterText(text);
    TDataSet::SetFilterOptions(options);
    if (live) First();
}

void TKORVELDataSet::SetFilterText(std::string text) { SetFilterData(text, FilterOptions()); }

void TKORVELDataSet::SetFilterOptions(platform::TFilterOptions options) { SetFilterData(Filter(), options); }

void TKORVELDataSet::SetFiltered(bool value) {
    if (!Active()) {
        TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        TDataSet::SetFiltered(value);
        // Filters that cannot be made leave the dataset as unfiltered as it was.
        platform::TOnExit undo([&] { TDataSet::SetFiltered(!value); });
        if (value) {
            ActivateFilters();
        } else {
            DeactivateFilters();
        }
        undo.Dismiss();
    }
    First();
}

void TKORVELDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (!Active() || !Filtered()) {
        TDataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(handler));
    TFilter* filter = OnFilterRecord() ? CreateCallbackFilter() : nullptr;
    ReplaceFilter(callbackFilter_, filter);
    filterTime_ = cursor_->FilterTime();
    First();
}

void TKORVELDataSet::SetFilterSearch(bool on) {
    if (!Active()) return;
    CheckBrowseMode();
    if (on == filterSearch_) return;
    filterSearch_ = on;
    if (on) {
        ActivateFilters();
    } else {
        DeactivateFilters();
    }
}

// ---- Find

bool TKORVELDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    CursorPosChanged();
    UpdateCursorPos();
    const bool search = !Filtered();
    uint16_t code = 0;
    std::vector<uint8_t> bookmark(static_cast<size_t>(BookmarkSize()));
    {
        if (search) SetFilterSearch(true);
        platform::TOnExit endSearch([&] {
            if (search) SetFilterSearch(false);
        });
        const platform::TBookmark current = restart ? platform::TBookmark{} : GetBookmark();
        if (current.empty()) {
            if (goForward) {
                cursor_->Navigation().GotoFirst();
            } else {
                cursor_->Navigation().GotoLast();
            }
            code = goForward ? cursor_->Navigation().GetNextRecord(nullptr)
                             : cursor_->Navigation().GetPriorRecord(nullptr);
        } else if (cursor_->Navigation().GotoBookmark(current.data()) || !goForward) {
            // From the record on show, or from the record after it when the search's filters hide
            // it: a step back from there is the match before it.
            code = goForward ? cursor_->Navigation().GetNextRecord(nullptr)
                             : cursor_->Navigation().GetPriorRecord(nullptr);
        } else {
            // The record on show does not pass: the cursor stands on the next one that does.
            std::vector<uint8_t> record = cursor_->CreateRecordBuffer();
            code = cursor_->Navigation().GetCurrentRecord(record.data(), false);
        }
        if (code == 0) cursor_->Navigation().GetBookmark(bookmark.data());
    }
    if (code != 0) {
        // Back to the record on show.
        CursorPosChanged();
        return false;
    }
    // The window is fetched once the search's filters are gone, so that its other rows are the
    // dataset's own neighbours of the record found.
    cursor_->Navigation().GotoBookmark(bookmark.data());
    try {
        Resync({platform::rmExact, platform::rmCenter});
    } catch (const EKORVELEngineError& error) {
        if (error.ErrorCode() != kErrNoCurrentRecord) throw;
        return false;
    }
    SetFound(true);
    DoAfterScroll();
    return true;
}

// ---- Locate and lookup

bool TKORVELDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues,
                                  platform::TLocateOptions options) {
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.empty()) platform::DatabaseError("No fields specified for locate");
    if (fields.size() > kMaxLocateFields) platform::DatabaseError("Too many fields for locate");

    const platform::TRecordBuffer savedBuffer = filterBuffer_;
    const TDataSetState savedState = SetTempState(platform::dsFilter);
    platform::TOnExit restore([&] {
        RestoreState(savedState);
        filterBuffer_ = savedBuffer;
    });
    filterBuffer_ = TempBuffer();
    cursor_->ClearRecordBuffer(filterBuffer_);
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < fields.size(); ++i) {
        TField& field = *fields[i];
        if (field.IsBlob())
            platform::DatabaseError("Blob field '" + field.FieldName() + "' not allowed in locate or lookup");
        const Variant& value = keyValues.IsArray() ? keyValues[i] : (i == 0 ? keyValues : Variant::Null());
        if (value.IsClear()) {
            field.Clear();
        } else if (field.DataType() == platform::ftLargeint) {
            field.SetAsLargeInt(value.AsInt64());
        } else {
            field.SetValue(value);
        }
        const TFieldDescriptorBlock* def = cursor_->Fields().GetTableFieldDefByName(field.FieldName());
        if (def == nullptr) platform::DatabaseError("Field '" + field.FieldName() + "' not found");
        numbers.push_back(def->Number());
    }
    int32_t partialLength = 0;
    const TField& last = *fields.back();
    if (options.Contains(platform::loPartialKey) &&
        (last.DataType() == platform::ftString || last.DataType() == platform::ftFixedChar)) {
        partialLength = static_cast<int32_t>(last.AsString().size());
    }
    return cursor_->Navigation().Locate(static_cast<int32_t>(numbers.size()), numbers.data(), filterBuffer_,
                                        partialLength, options.Contains(platform::loCaseInsensitive),
                                        filterBuffer_);
}

bool TKORVELDataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                            platform::TLocateOptions options) {
    DoBeforeScroll();
    if (!LocateRecord(keyFields, keyValues, options)) return false;
    try {
        Resync({platform::rmExact, platform::rmCenter});
    } catch (const EKORVELEngineError& error) {
        if (error.ErrorCode() != kErrNoCurrentRecord) throw;
        return false;
    }
    DoAfterScroll();
    return true;
}

Variant TKORVELDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                               std::string_view resultFields) {
    if (!LocateRecord(keyFields, keyValues, {})) return Variant::Null();
    const std::vector<TField*> fields = GetFieldList(resultFields);
    GetCalcFields(TempBuffer());
    // The values are read from the found record in the spare buffer; the window stays as it is.
    const TDataSetState savedState = SetTempState(platform::dsCalcFields);
    lookupBuffer_ = TempBuffer();
    platform::TOnExit restore([&] {
        lookupBuffer_ = nullptr;
        RestoreState(savedState);
    });
    if (fields.size() == 1) return fields[0]->Value();
    std::vector<Variant> values;
    for (TField* field : fields) values.push_back(field->Value());
    return Variant::ArrayOf(std::move(values));
}

// ---- Streams

class TKORVELDataSet::TProgressRelay {
public:
    TProgressRelay(TKORVELDataSet& dataSet, TDataCursor& cursor, const TProgressEvent& event)
        : dataSet_(dataSet), cursor_(cursor), event_(event) {
        if (event_) cursor_.SetProgressHandler(this, &Relay);
    }
    ~TProgressRelay() {
        if (event_) cursor_.SetProgressHandler(nullptr, nullptr);
    }
    TProgressRelay(const TProgressRelay&) = delete;
    TProgressRelay& operator=(const TProgressRelay&) = delete;

private:
    static void Relay(void* data, int32_t percent) {
        auto& self = *static_cast<TProgressRelay*>(data);
        self.event_(self.dataSet_, percent);
    }
    TKORVELDataSet& dataSet_;
    TDataCursor& cursor_;
    const TProgressEvent& event_;
};

void TKORVELDataSet::RunSaveToStream(TDataCursor& cursor, platform::TStream& stream) {
    if (Active()) CheckBrowseMode();
    platform::TOnExit reposition([&] {
        if (Active()) CursorPosChanged();
    });
    TProgressRelay relay(*this, cursor, OnSaveToStreamProgress);
    const std::vector<uint8_t> block = SaveTableStream(cursor, kStreamNewRecords);
    stream.SetSize(0);
    stream.SetPosition(0);
    stream.WriteBuffer(block.data(), block.size());
}

void TKORVELDataSet::RunLoadFromStream(TDataCursor& cursor, platform::TStream& stream) {
    if (Active()) CheckBrowseMode();
    std::vector<uint8_t> block(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    if (!block.empty()) stream.ReadBuffer(block.data(), block.size());
    {
        // Records loaded before a failure stay: the window no longer matches the cursor either way.
        platform::TOnExit reposition([&] {
            if (Active()) CursorPosChanged();
        });
        TProgressRelay relay(*this, cursor, OnLoadFromStreamProgress);
        LoadTableStream(cursor, block.data(), block.size(), kStreamNewRecords);
    }
    if (Active()) {
        UpdateCursorPos();
        Resync({});
    }
}

// ---- Import and export

namespace {

// The named fields' descriptors, or every field of the cursor. For an import, a name the table lacks
// gives an empty entry, which skips the file's column at that position; for an export it is the
// cursor's engine error.
std::vector<TFieldDescriptorBlock> TransferColumns(const TDataCursor& cursor,
                                                   const std::vector<std::string>& names, bool import) {
    std::vector<TFieldDescriptorBlock> columns;
    if (names.empty()) {
        for (int32_t number = 1; number <= cursor.GetCursorFieldCount(); ++number)
            columns.push_back(cursor.Fields().GetCursorFieldDef(number));
        return columns;
    }
    if (names.size() > 1023) platform::DatabaseError("Too many fields for import or export");
    for (const std::string& name : names) {
        if (!import) {
            columns.push_back(cursor.Fields().FindFieldByName(name));
        } else if (const TFieldDescriptorBlock* field = cursor.Fields().FindCursorFieldByName(name)) {
            columns.push_back(*field);
        } else {
            columns.emplace_back();
        }
    }
    return columns;
}

}  // namespace

void TKORVELDataSet::RunImport(TDataCursor& cursor, std::string_view fileName,
                               const std::vector<std::string>& fieldNames, const TTextFormat& format) {
    if (Active()) CheckBrowseMode();
    const std::vector<TFieldDescriptorBlock> columns =
        format.Headers ? std::vector<TFieldDescriptorBlock>{} : TransferColumns(cursor, fieldNames, true);
    {
        // Records imported before a failure stay: the window is shown again either way.
        platform::TOnExit reposition([&] {
            if (Active()) CursorPosChanged();
        });
        TProgressRelay relay(*this, cursor, OnImportProgress);
        ImportDelimitedText(cursor, fileName, format, columns);
    }
    if (Active()) {
        UpdateCursorPos();
        Resync({});
    }
}

void TKORVELDataSet::RunExport(TDataCursor& cursor, std::string_view fileName,
                               const std::vector<std::string>& fieldNames, const TTextFormat& format) {
    if (Active()) CheckBrowseMode();
    const std::vector<TFieldDescriptorBlock> columns = TransferColumns(cursor, fieldNames, false);
    platform::TOnExit reposition([&] {
        if (Active()) {
            CursorPosChanged();
            UpdateCursorPos();
        }
    });
    TProgressRelay relay(*this, cursor, OnExportProgress);
    ExportDelimitedText(cursor, fileName, format, columns);
}

}  // namespace korvel::components
