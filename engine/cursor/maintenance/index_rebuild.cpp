// Building indexes again from the records: the primary index, the text
// index, and a whole index file that the open found missing and made anew.

#include <vector>

#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/core/data_cursor.h"
#include "platform/base/scope_exit.h"

namespace korvel {

void TDataCursor::RebuildPrimaryIndex() {
    SetRecordCount(0);
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    ForEachLiveRecord([&](const TRecord& record, int32_t number) {
        IncRecordCount();
        BuildKey(record.Data(), key.data());
        InsertKey(key.data(), number);
    });
}

void TDataCursor::RebuildTextIndex() {
    if (GetIndexDef(kTextIndexNumber).KeyFieldCount() == 0) return;
    const int32_t previous = activeIndex_;
    platform::TOnExit restore([this, previous] { SelectIndexNumber(previous); });
    SelectIndexNumber(kTextIndexNumber);
    if (GetRootPage() != 0) {
        FreeIndexTree(GetRootPage());
        SetRootPage(0);
    }
    ForEachLiveRecord([this](const TRecord& record, int32_t number) {
        TTextIndex(*this).AddTextIndexEntriesFromFile(record.Data(), number);
    });
}

void TDataCursor::ForEachLiveRecord(const std::function<void(const TRecord& record, int32_t number)>& visit) {
    const auto slots = static_cast<int32_t>(GetAllocatedRecords());
    for (int32_t number = 1; number <= slots; ++number) {
        TRecord* record = nullptr;
        if (!ReadRecord(number, true, false, record, 1)) RaiseEngineError(kErrDataBuffersCorrupt);
        platform::TOnExit release([this, record] { ReleaseRecord(record); });
        if (record->GetStatus() != kRecordDeleted) visit(*record, number);
    }
}

void TDataCursor::RebuildIndexFile() {
    TIndexFile& file = table_->IndexFile();
    const bool locks = !options_.Exclusive && !readOnlyFiles_;
    if (locks) table_->WriteLockTable();
    changes_.WriteLocked = locks;
    platform::TOnExit unlock([this, locks] {
        changes_.WriteLocked = false;
        if (locks) table_->WriteUnlockTable();
    });
    const int32_t previous = activeIndex_;
    file.SetIndexDescriptor(kPrimaryIndexNumber, TIndexDescriptor::BuiltInPrimary());
    file.SetIndexDescriptor(kTextIndexNumber, TIndexDescriptor::TextIndex());
    file.MarkHeaderChanged();
    // The active index block is loaded afresh for the new primary index.
    activeIndex_ = kNoIndexSelected;
    SelectIndexNumber(kPrimaryIndexNumber);
    RebuildPrimaryIndex();
    table_->FlushBuffers(false, true, true);
    table_->IndexRebuilt();
    if (previous != kPrimaryIndexNumber) SelectIndexNumber(previous);
}

}  // namespace korvel
