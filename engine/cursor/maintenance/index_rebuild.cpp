// Building indexes again from the records: the primary index, the text
// index, and a whole index file that the open found missing and made anew.

#include "engine/cursor/maintenance/index_rebuild.h"

#include <vector>

#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/handle/data_cursor.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// Rebuilding walks the record slots through ForEachLiveRecord and adds an entry for each live one.
// This function selects no index and frees no pages, so its caller makes index 0 active first, as
// RebuildIndexFile does; RebuildTextIndex selects and empties its own index.
void RebuildPrimaryIndex(TDataCursor& cursor) {
    cursor.Slots().SetRecordCount(0);
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    ForEachLiveRecord(cursor, [&](const TRecord& record, int32_t number) {
        cursor.Slots().IncRecordCount();
        cursor.BuildKey(record.Data(), key.data());
        cursor.Tree().InsertKey(key.data(), number);
    });
}

void RebuildTextIndex(TDataCursor& cursor) {
    if (cursor.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount() == 0) return;
    const int32_t previous = cursor.ActiveIndex();
    // Runs on every way out, so a record that cannot be read still leaves the caller's index
    // active.
    platform::TOnExit restore([&cursor, previous] { cursor.SelectIndexNumber(previous); });
    cursor.SelectIndexNumber(kTextIndexNumber);
    // The old tree is freed while its root page is still known; root 0 then stands for an empty
    // tree.
    if (cursor.Pages().GetRootPage() != 0) {
        cursor.Tree().FreeIndexTree(cursor.Pages().GetRootPage());
        cursor.Pages().SetRootPage(0);
    }
    ForEachLiveRecord(cursor, [&cursor](const TRecord& record, int32_t number) {
        cursor.Filters().TextIndex().AddTextIndexEntriesFromFile(record.Data(), number);
    });
}

void ForEachLiveRecord(TDataCursor& cursor,
                       const std::function<void(const TRecord& record, int32_t number)>& visit) {
    // Allocated slots include deleted records, so numbers run past the live count: with 5 slots
    // and 2 deleted, 1 to 5 are read and three visited.
    const auto slots = static_cast<int32_t>(cursor.Table()->GetAllocatedRecords());
    for (int32_t number = 1; number <= slots; ++number) {
        TRecord* record = nullptr;
        if (!cursor.Slots().ReadRecord(number, true, false, record, 1))
            cursor.RaiseEngineError(kErrDataBuffersCorrupt);
        // Releases the record at the end of each pass, deleted or not, and also when visit throws;
        // visit must not keep the reference.
        platform::TOnExit release([&cursor, record] { cursor.Slots().ReleaseRecord(record); });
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
    const int32_t previous = index_.Number;
    file.SetIndexDescriptor(kPrimaryIndexNumber, TIndexDescriptor::BuiltInPrimary());
    file.SetIndexDescriptor(kTextIndexNumber, TIndexDescriptor::TextIndex());
    file.MarkHeaderChanged();
    // The active index block is loaded afresh for the new primary index.
    index_.Number = kNoIndexSelected;
    SelectIndexNumber(kPrimaryIndexNumber);
    korvel::RebuildPrimaryIndex(*this);
    // The unlock guard fires only on return, so both headers are flushed while the write lock, if
    // taken, is still held.
    table_->FlushBuffers({.ForceRecordHeader = true, .ForceIndexHeader = true});
    table_->IndexRebuilt();
    if (previous != kPrimaryIndexNumber) SelectIndexNumber(previous);
}

}  // namespace korvel
