// Adding and deleting indexes of a table that holds records, and removing a
// record from every index.
//
// Both index operations change the table in place under a TInPlaceChange:
// a stop, an error or a kill part-way puts every file back as it was.
// Descriptors change under the cursor here, so the active index block is
// always loaded afresh (selecting the same number again would keep the old
// key fields).

#include "engine/cursor/restructure/index_maintenance.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/handle/progress_meter.h"
#include "engine/cursor/maintenance/index_rebuild.h"
#include "engine/cursor/maintenance/key_length_rule.h"
#include "engine/cursor/restructure/data_lost_answers.h"
#include "engine/cursor/restructure/in_place_change.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// Each check here raises before anything is staged, so a refused definition leaves the files
// untouched. After that the new descriptor is added, its index is made the active one, and keys go
// in one record at a time in ascending record number.
void AddIndex(TDataCursor& cursor, TIndexDescriptor definition, bool removeDuplicates) {
    cursor.CommitBeforeChange();
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();
    TDataTable* table = cursor.Table();
    if (table == nullptr) cursor.RaiseEngineError(kErrNeedExclusive);

    uint32_t keyLength = 0;
    uint8_t fieldCount = 0;
    for (uint32_t position = 1; position <= kMaxIndexKeyFields; ++position) {
        // The first zero ends the key, so numbers placed after a gap are ignored.
        const int16_t number = definition.FieldNumber(position);
        if (number == 0) break;
        ++fieldCount;
        if (number == -1) {
            // Worked example: a field whose key size is 20 adds 21, and a following -1 adds 5,
            // giving 26 with a field count of 2.
            keyLength += 5;
        } else if (number == -2) {
            keyLength += 17;
        } else {
            const TFieldDescriptorBlock* field = cursor.Fields().FindTableFieldDef(number);
            if (field == nullptr) {
                cursor.RaiseFieldError(kErrInvalidIndexFieldNumber, std::to_string(number),
                                       definition.Name());
            }
            keyLength += GetFieldKeySize(field->Sizes()) + 1u;
        }
    }
    if (!IsAllowedKeyLength(keyLength, definition.Unique(), cursor.GetIndexPageSize())) {
        cursor.RaiseFieldError(kErrInvalidKeySize, {}, definition.Name());
    }
    // The limit above was tested without the suffix that a non-unique key carries; the descriptor
    // must hold the length with it.
    const uint32_t storedLength = keyLength + (definition.Unique() ? 0 : kNonUniqueKeySuffix);
    definition.SetKeyLength(static_cast<uint16_t>(storedLength));
    definition.SetKeyFieldCount(fieldCount);

    const int32_t previous = cursor.ActiveIndex();
    {
        // Runs after the change is undone on failure: the cursor takes the
        // descriptors the files hold then.
        platform::TOnExit reselect([&cursor, previous] {
            cursor.Navigation().ClearRange();
            cursor.ReloadIndex(previous);
        });
        // Declared after the reselect guard, so it is destroyed first: the files are back before
        // the guard reloads a descriptor from them. On success the guard runs too, and takes the
        // cursor from the new index back to the previous one.
        TInPlaceChange change(cursor);
        table->IndexFile().AddIndexDescriptor(definition);
        // The added descriptor is the last one, so the index count is its number. It must be
        // active before the loop, because BuildKey and the tree calls work on the active index.
        const int32_t number = cursor.Navigation().GetIndexCount();
        cursor.ReloadIndex(number);

        // Every live record of the file, whatever the cursor's range shows.
        TDataLostAnswers answers(cursor);
        TProgressMeter progress(cursor);
        std::vector<uint8_t> image(cursor.GetRecordBufferLength(), 0);
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        // The loop goes over allocated slots, not the record count, because deleted slots lie
        // between live ones.
        for (int32_t record = 1; record <= static_cast<int32_t>(table->GetAllocatedRecords()); ++record) {
            if (ReadLiveRecord(cursor, record, image.data())) {
                cursor.BuildKey(image.data(), key.data());
                // A key already in the tree came from a lower record number. If records 3 and 8
                // share a key, 3 stays and 8 is the one removed.
                if (cursor.ActiveIndexKeys().Unique && cursor.Tree().KeyExists(key.data())) {
                    // The later record of the two goes, from every index that holds it.
                    if (!removeDuplicates &&
                        !answers.GoOn(kDataLostKeyViolation, cursor.ActiveIndexName(), false)) {
                        // Leaving by this error skips Complete, so the destructor of the change
                        // restores the files, including records removed earlier in the loop.
                        cursor.Tree().RaiseDuplicateKey();
                    }
                    // This record's key was never inserted in the new index; the equal key there
                    // belongs to the record that stays and must not be removed. For index 3 the
                    // skip mask is 8.
                    RemoveRecordEverywhere(cursor, image.data(), record, 1u << number);
                } else {
                    cursor.Tree().InsertKey(key.data(), record);
                }
            }
            progress.Report(record, table->GetAllocatedRecords());
        }
        progress.Finish();
        change.Complete();
    }
    cursor.FilterState().BitmapNavigation = cursor.ActiveIndex() == kRecordOrder;
    cursor.Navigation().RecomputeRangeAndFilters();
    cursor.Navigation().GotoFirst();
}

void DeleteIndex(TDataCursor& cursor, std::string_view name) {
    cursor.CommitBeforeChange();
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();
    TDataTable* table = cursor.Table();
    if (table == nullptr) cursor.RaiseEngineError(kErrNeedExclusive);
    const std::string_view wanted = TrimBlanks(name);
    int32_t number = -1;
    // Starts at 0 so that the primary index can be found as well. Case and surrounding blanks do
    // not count, and the first match wins.
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
        if (SameNameIgnoringCase(wanted, TrimBlanks(table->IndexFile().GetIndexDescriptor(index).Name()))) {
            number = index;
            break;
        }
    }
    if (number < 0) cursor.RaiseFieldError(kErrInvalidIndexName, {}, name);

    const int32_t previous = cursor.ActiveIndex();
    cursor.Navigation().ClearRange();
    {
        // Needed only on failure, when the undo has brought the old numbering back. After a
        // successful delete the previous number may name another index or none, so the guard is
        // dismissed.
        platform::TOnExit reselect([&cursor, previous] { cursor.ReloadIndex(previous); });
        TInPlaceChange change(cursor);
        DeleteIndexByNumber(cursor, number, true);
        change.Complete();
        reselect.Dismiss();
    }
    cursor.ReloadIndex(kPrimaryIndexNumber);
    cursor.FilterState().BitmapNavigation = false;
    cursor.Navigation().RecomputeRangeAndFilters();
    cursor.Navigation().GotoFirst();
}

// Writes to the table directly and stages nothing itself; DeleteIndex wraps it in a TInPlaceChange
// to make it undoable.
void DeleteIndexByNumber(TDataCursor& cursor, int32_t number, bool rebuildPrimary) {
    const int32_t previous = cursor.ActiveIndex();
    // Read before the descriptor goes, since the answer decides both whether pages are freed and
    // whether a rebuild follows.
    const bool userPrimary = number == kPrimaryIndexNumber &&
                             !cursor.Table()->IndexFile().GetIndexDescriptor(number).IsBuiltInPrimary();
    if (number != kPrimaryIndexNumber || userPrimary) {
        // The index must be the active one for its root page and tree to be reached, so this comes
        // before its descriptor is deleted. A root of 0 means there are no pages to free.
        cursor.ReloadIndex(number);
        const int32_t root = cursor.Pages().GetRootPage();
        if (root != 0) cursor.Tree().FreeIndexTree(root);
    }
    cursor.Table()->IndexFile().DeleteIndexDescriptor(number, true);
    if (userPrimary && rebuildPrimary) {
        cursor.ReloadIndex(kPrimaryIndexNumber);
        RebuildPrimaryIndex(cursor);
    }
    // The later secondary indexes moved down one number.
    int32_t next = previous;
    // Examples: with index 2 deleted, an active 4 becomes 3, an active 1 stays 1, an active 2
    // falls back to the primary index, and the text index keeps its fixed number.
    if (previous == number) {
        next = kPrimaryIndexNumber;
    } else if (number != kPrimaryIndexNumber && previous > number && previous < kTextIndexNumber) {
        next = previous - 1;
    }
    cursor.ReloadIndex(next);
}

bool ReadLiveRecord(TDataCursor& cursor, int32_t number, uint8_t* image) {
    TRecord* read = nullptr;
    if (!cursor.Slots().ReadRecord(number, false, false, read, 0))
        cursor.RaiseEngineError(kErrDataBuffersCorrupt);
    // Set up only after a successful read; it gives the slot back on both returns, which is why
    // the data is copied out.
    platform::TOnExit release([&cursor, read] { cursor.Slots().ReleaseRecord(read); });
    if (read->GetStatus() == kRecordDeleted) return false;
    std::memcpy(image, read->Data(), read->DataSize());
    return true;
}

// The keys to remove are rebuilt from the image, so it must hold the values the record was indexed
// with and be at least a record buffer long.
void RemoveRecordEverywhere(TDataCursor& cursor, const uint8_t* image, int32_t number, uint32_t skipIndexes) {
    const int32_t previous = cursor.ActiveIndex();
    platform::TOnExit reselect([&cursor, previous] { cursor.SelectIndexNumber(previous); });
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
        if ((skipIndexes & (1u << index)) != 0) continue;
        cursor.SelectIndexNumber(index);
        cursor.BuildKey(image, key.data());
        cursor.Tree().RemoveKey(key.data());
    }
    // The BLOB step gets a copy it may write to, so the caller's image stays unchanged.
    std::vector<uint8_t> emptied(image, image + cursor.GetRecordBufferLength());
    TruncateRecordBlobs(cursor, emptied.data());
    TRecord* read = nullptr;
    if (!cursor.Slots().ReadRecord(number, false, false, read, 0))
        cursor.RaiseEngineError(kErrDataBuffersCorrupt);
    platform::TOnExit release([&cursor, read] { cursor.Slots().ReleaseRecord(read); });
    // Freeing the slot and lowering the count are separate steps, and both are needed to keep the
    // count in line with the live records.
    cursor.Slots().FreeRecord(*read);
    cursor.Slots().DecRecordCount();
}

}  // namespace korvel
