// The state an open cursor keeps, grouped by what owns it: the active
// index (core/active_index.h), the field list, the position, the record
// buffers, the range of the active index, the filters with the visible
// records they leave, and the bookkeeping of changes and locks. The cursor
// holds one of each; the rooms that implement it (navigation/, filters/,
// changes/) each work on their own group.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/active_index.h"
#include "engine/cursor/core/cursor_types.h"
#include "engine/cursor/core/walked_keys.h"
#include "engine/storage/files/content_version.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/records_bitmap.h"

namespace korvel {

class TBulkInsert;
class TFilter;

// The text-index parameters of an open cursor's table, kept by
// TTextIndexParams (changes/text_index_params.h): loaded once from the
// table's parameter pages (or the engine defaults), and written back at
// close when they were changed.
struct TTextParams {
    TLocaleStringList StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool Changed = false;
    bool Loaded = false;
};

// The cursor's field list and what follows from it: the fields it shows,
// the table's locale, the record length, and whether any field has
// constraints, a default, a calculation or an automatic number. The open
// and BuildCursorFieldList fill it from the table, SetCursorFields replaces
// the list with a chosen one, the close empties it. InCalculatedFields is
// set while calculated fields are being computed, so that a calculation
// reading the cursor does not start them again.
struct TFieldListState {
    std::vector<TCursorField> Fields;
    uint32_t LocaleId = 0;
    uint16_t RecordLength = 0;
    bool HasConstraints = false;
    bool HasDefaults = false;
    bool HasCalculatedFields = false;
    bool HasAutoInc = false;
    bool InCalculatedFields = false;
};

// How often the storage asked the cursor how many records to read ahead,
// and the records it answered in all; only CountReadAheadRecords
// (navigation/read_ahead.cpp) counts them up.
struct TReadAheadCounters {
    int32_t Calls = 0;
    int32_t Records = 0;
};

// The four record buffers of an open cursor, each the cursor's record
// length: the record navigation reads, the record read for editing and
// locked, the image being inserted or posted, the buffer record digests are
// computed in.
struct TRecordBuffers {
    std::vector<uint8_t> Current;
    std::vector<uint8_t> Locked;
    std::vector<uint8_t> New;
    std::vector<uint8_t> HashWork;

    // All four zeroed at the length.
    void Resize(size_t length) {
        for (std::vector<uint8_t>* buffer : {&Current, &Locked, &New, &HashWork}) buffer->assign(length, 0);
    }
    // Those in use (not empty) take the new length, new bytes zeroed.
    void Follow(size_t length) {
        for (std::vector<uint8_t>* buffer : {&Current, &Locked, &New, &HashWork}) {
            if (!buffer->empty()) buffer->resize(length, 0);
        }
    }
    // All four given back.
    void Free() {
        for (std::vector<uint8_t>* buffer : {&Current, &Locked, &New, &HashWork}) {
            buffer->clear();
            buffer->shrink_to_fit();
        }
    }
};

// Where the cursor stands: the logical position in the active index, a copy
// of the current leaf page and the entry in it, the physical record, and
// the flags of standing before the first or after the last record.
struct TCursorPosition {
    int32_t Position = 0;
    std::unique_ptr<TPage> Page;
    // The index cache's content version when Page was copied from the cached leaf of its number: while
    // the cache keeps that version the leaf holds the same bytes, and a step within it copies nothing.
    // None (the default stamp) when Page is no such copy.
    TContentVersion PageVersion;
    uint32_t Entry = 0;
    int32_t PhysicalRecord = 0;
    bool EndOfTable = false;
    bool BeginningOfTable = false;
};

// The range of the active index: the positions of its first and last key
// (0 and 0 when none is inside), and its full keys (bounds included). The keys
// are read only while Active, and setting a range writes both first: a cursor
// is made without zeroing their 8 KB (most cursors never have a range).
struct TRangeState {
    int32_t First = 0;
    int32_t Last = 0;
    bool Active = false;
    std::array<uint8_t, kMaxKeyLength> StartKey;
    std::array<uint8_t, kMaxKeyLength> EndKey;
};

// The filters and what they leave visible.
struct TFilterState {
    // The filters in evaluation order; the cursor owns them (TFilter is
    // complete where the cursor is destroyed: filters/filter.h).
    std::vector<std::unique_ptr<TFilter>> Filters;
    // The records inside the range (range active, filtered state).
    TRecordsBitmap RangeRecords;
    // The keys of the visible records in the active index's order, and the
    // index they were built for.
    std::vector<std::vector<uint8_t>> FilteredKeys;
    int32_t FilteredKeysIndex = -1;
    // The entries the range scans of the evaluation under way met, from
    // which the key list is taken where it can be.
    TWalkedKeys WalkedKeys;
    // Seconds the last activation spent building bitmaps, and the records
    // read from the record file since the open.
    double Time = 0;
    int64_t RecordsRead = 0;
    // The visible records and their count, by physical number (record
    // order, and indexes with filters), kept while navigation goes by them.
    int32_t FilteredCount = 0;
    bool BitmapNavigation = false;
    TRecordsBitmap VisibleRecords;
    // The record-by-record scan under way: the records it visits and the
    // one it stands on, so that read-ahead brings in the records it visits
    // next; none outside a scan.
    const TRecordsBitmap* ScannedRecords = nullptr;
    int32_t ScanRecord = 0;
};

// The bookkeeping of changes: the files' change counters at the last
// refresh, whether change checks are skipped, the locks held and the batch
// inserts go into.
struct TChangeState {
    uint32_t SavedDataCount = 0;
    uint32_t SavedIndexCount = 0;
    uint32_t SavedBlobCount = 0;
    // Set by the SQL engine on a cursor reading the table its statement changes.
    bool SkipCheck = false;
    // The table write lock is held: the cache's change check must not take
    // the read lock then.
    bool WriteLocked = false;
    // The record a pessimistic edit holds locked; 0 for none.
    int32_t EditLockedRecord = 0;
    // The batch the cursor's inserts go into (changes/bulk_insert.h): its
    // inserts neither lock nor flush the table, the batch does; none while
    // inserts are changes of their own.
    TBulkInsert* BulkInsert = nullptr;
};

}  // namespace korvel
