// TNavigation: where an open cursor stands in its active order and how it
// moves there: key search and positioning, the range, index selection, the
// walk over the records the per-record test passes, reading and stepping,
// bookmarks, locate, loading the current record and the read-ahead the cache
// asks for. The cursor holds one; the components and SQL reach it through the
// cursor's Navigation().
//
// TNavigation is the one writer of the cursor's position (TCursorPosition):
// the open and close, the changes and the filters' key list move it through
// the calls under "Moving the position" below.
//
// A cursor stands on one entry of one leaf; it keeps a private copy of that
// leaf, the entry, and its position: 1 + the number of keys of the index
// before its key. The end flags say where it stands between records: the
// beginning-of-table flag means before the first visible record while
// standing physically on it, the end-of-table flag after the last; both mean
// no current record. Record order walks the visible-records bitmap over
// physical record numbers and has no position.
//
// Searches start again from the root whenever a page read must be repeated
// (another process changed the table and the cache was dropped); a miss
// leaves the cursor where it was unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/cursor/core/cursor_state.h"
#include "engine/storage/files/buffered_file.h"

namespace korvel {

class TChangeDetection;
class TCursorCore;
class TCursorFilters;
class TIndexPages;
class TFilter;
class TPage;

class TNavigation final : public TRecordReadAhead, public TBlobReadAhead {
public:
    // Works on the core's position, range and read-ahead counters, and
    // reads its active index, filters and record buffers (core/cursor_state.h);
    // reads the index through its pages, brackets its reads with the change
    // detection, and asks the filters whether a record passes.
    TNavigation(TCursorCore& cursor, TIndexPages& pages, TChangeDetection& changes, TCursorFilters& filters,
                TCursorPosition& at, TRangeState& range, TReadAheadCounters& readAhead,
                const TActiveIndex& index, TFilterState& filtering, TRecordBuffers& buffers)
        : cursor_(cursor),
          pages_(pages),
          changes_(changes),
          filters_(filters),
          at_(at),
          range_(range),
          readAhead_(readAhead),
          index_(index),
          filtering_(filtering),
          buffers_(buffers) {}

    // ---- What the cursor stands on ----------------------------------------------------
    // The records the cursor sees.
    int32_t GetRecordCount() const;
    // 0 when no record is visible or there is no position, else the
    // position within the range.
    int32_t GetRecordNumber() const;
    // The key of the entry the cursor stands on (zeros for none).
    const uint8_t* GetCurrentKey() const;

    // ---- Loading the current record -----------------------------------------------------
    // Reads the record at the position into the current record (a zeroed one
    // when there is no position) and computes its calculated fields;
    // read-ahead direction 0 none, 1 forward, 2 backward.
    void LoadCurrentRecord(int direction);
    // Makes physical record n current and loads it, clearing both end flags;
    // outside 1 to the allocated slots the current record is zeroed instead.
    // The calculated fields are computed in both cases. Without read-ahead
    // the cache reads the one record, for a caller that jumps between
    // records the walk knows nothing of.
    void LoadRecordByNumber(int32_t number, bool readAhead = true);

    // ---- Moving the position ------------------------------------------------------------
    // No visible record: no position, empty range, both end flags on.
    void SetEmpty();
    // At open: a fresh leaf copy to stand in, position 1, both end flags off.
    void StartPosition(std::unique_ptr<TPage> leafCopy);
    // At close: the leaf copy given back, both end flags off.
    void ReleasePosition() noexcept;
    // The current record buffer now holds physical record n, read or written by the caller; the entry
    // in the index stays as it was. With clearEndFlags the cursor stands on the record.
    void StandOnRecord(int32_t number, bool clearEndFlags);
    // After a positioning through the filters' key list that ran off an end: the end flags as given.
    void SetEndFlags(bool beginning, bool end);
    // Debug builds: the position a step leaves is one of the states described above. Standing on a
    // record (no end flag) means a physical record inside the file, visible with bitmap navigation,
    // and in an index an entry of the kept leaf copy that points at that record.
    void AssertSteppedPosition() const;

    // ---- Key search and positioning in the active index -------------------------------
    // Positions the cursor on the key; with nearest on a miss on the next
    // greater key, or on the last key with the end-of-table flag when there
    // is none. With keepEndFlags a cursor that stood before the first (after
    // the last) key goes on doing so when it still can. True on an exact hit;
    // an empty index empties the cursor.
    bool SeekKey(const uint8_t* key, bool nearest, bool keepEndFlags);
    // An exact descent; on a hit the cursor stands on the key with both end
    // flags off. retry when a read must be repeated.
    bool PositionOnKey(const uint8_t* key, bool& retry);
    // An exact descent on the key fields (a non-unique index's RecordID
    // suffix left out); the cursor stands on the first key with those fields.
    bool FindKeyForRecord(const uint8_t* key);
    // FindKeyForRecord on the key of recordIn; on a hit the record is loaded
    // and copied to recordOut.
    bool FindRecordByKey(const uint8_t* recordIn, uint8_t* recordOut);
    // A nearest seek on the key of the record, on its first fieldCount key
    // fields when that is fewer than the index has; true when a key with
    // those fields exists. The record under the cursor is loaded.
    bool SeekRecordKey(const uint8_t* record, int32_t fieldCount);
    // Positions on record number n; below the first on the first with the
    // beginning-of-table flag, past the last on the last with the
    // end-of-table flag.
    void GotoRecordPosition(int32_t number);
    // The first (last) key, both end flags off; an empty index empties the cursor.
    bool SeekFirstKey();
    bool SeekLastKey();
    // Moves count keys forward (count > 0) or back; running off an end
    // stops on the last key reached with that end's flag.
    void StepKey(int32_t count);
    // Record order only, n not 0: the nearest visible record at or after
    // physical record n (clamped to the allocated slots), else before it.
    void SetPhysicalRecord(int32_t number);
    // After the record the cursor stands on could not be read because another
    // process changed the table (the cache, with the index the position came
    // from, was dropped): in an index, seeks the key of the entry the cursor
    // stands on again in the index as it is now. Going forward (direction 0
    // or 1) it lands on that key or the next one, backward (2) on that key or
    // the one before; end flags already set stay set. Record order keeps its
    // record number, which is its position.
    void SeekCurrentKeyAgain(int direction);

    // ---- Ranges of the active index ---------------------------------------------------
    // The bounds are kept as full keys; the positions of the first and last
    // key inside them are computed again on every refresh, so record numbers
    // and the record count follow the tree as it is.
    //
    // Limits the cursor to the keys between start and end. With raw the
    // bounds are keys (key length bytes), else record buffers whose keys are
    // built. A bound of fewer fields than the index has (a field count
    // between 1 and the field count - 1), and every bound of a non-unique
    // index, is padded after those fields with the lowest (start) or highest
    // (end) bytes, so that it covers every key that begins with them. A
    // missing start is the lowest key, a missing end the highest. The cursor
    // then stands on its record or the nearest one inside the range.
    void SetRange(bool raw, const uint8_t* start, int32_t startFieldCount, const uint8_t* end,
                  int32_t endFieldCount);
    // Removes the range and repositions.
    void CancelRange();
    // Both range keys zeroed, the whole index visible, the range off (no
    // recomputation).
    void ClearRange();
    // Whether the range limits the walk: set, and on an index.
    bool RangeApplies() const { return range_.Active && index_.Number != kRecordOrder; }
    // Whether the key lies inside the range (always without one).
    bool KeyInRange(const uint8_t* key) const;
    // Range first and last: the positions of the first and last key inside
    // the range, 0 and 0 when none is; every key of the index in record
    // order, without a range or with bitmap navigation.
    void ComputeRangeBounds();

    // ---- Recomputing and repositioning ------------------------------------------------
    // Range bounds and, with bitmap navigation, the visible-records bitmap
    // and its count (in record order, without filters: the live records).
    void RecomputeRangeAndFilters();
    // Back on the current record, or the nearest visible one in the active
    // order; the record is read again.
    void Reposition();

    // ---- Index selection and walking ---------------------------------------------------
    // Every operation from here on takes its own read bracket (BeginOperation
    // ... EndOperation) and gives the read lock back on every path.
    //
    // Selects index n with a refresh, keeping the current record; the range
    // is dropped. Nothing when n is active.
    void SwitchIndex(int32_t number);
    // Selects index n as SwitchIndex does when it is not active, then goes to its first record: for a
    // caller about to scan or to place filters, whom the record stood on before does not concern (it
    // is not looked for in the new order).
    void SwitchIndexToFirst(int32_t number);
    // The primary or a secondary index by name, ignoring case (10022 when
    // none has it); nothing when it is active (unless in record order).
    void SetIndexByName(std::string_view name);
    bool IndexExists(std::string_view name) const;
    // Secondary indexes of the table.
    int32_t GetIndexCount() const;
    // Before the first (after the last) visible record, standing physically on it.
    void GotoFirst();
    void GotoLast();
    // Positions on record number n; whether the number reached is n.
    bool SetRecordNumber(int32_t number);
    // Moves off records the per-record test rejects: direction 0 or 1
    // forward, 2 backward. Both end flags on when none passes.
    void SkipRejectedRecords(int direction);
    // One step of GetNextRecord: to the next visible record, or past the last (EndOfTable).
    void StepToNextVisible();
    // The per-record test on the current record: live, inside the range.
    bool RecordPassesFilters();
    // Whether the current record is visible by its bits alone: the table is
    // as the bitmaps were built or kept for (the change counters have not
    // moved), and every active filter is answered wholly through indexes,
    // whose test of a record reads nothing but its key. False when the
    // record must be tested.
    bool VisibleByBitmaps() const;

    // ---- Reading the current record and stepping --------------------------------------
    // Result codes: 0, 8705 (beginning), 8706 (end), 8709 (no current
    // record); at an end the caller's buffer (may be nullptr where said) is
    // zeroed, else it receives the whole cursor record.
    //
    // With edit an edit starts: the record is copied to the locked-record
    // buffer and, under pessimistic locking, locked (not on an exclusive
    // cursor); 8708 when the RecordHash of the caller's buffer differs from
    // the stored one or the record was deleted (the lock just taken is
    // given back first).
    uint16_t GetCurrentRecord(uint8_t* buffer, bool edit);
    uint16_t GetNextRecord(uint8_t* buffer);
    uint16_t GetPriorRecord(uint8_t* buffer);
    // Up to `most` GetNextRecord steps in one reading operation (one look at the change counters, one
    // read lock at most), for a caller that runs nothing of the application between them: take gets
    // each record's cursor record, valid until the next step, and the cursor stands where as many
    // GetNextRecord calls leave it. Returns the records taken, fewer than most at the end of the table.
    // A failing step or take raises with the records before it taken.
    size_t TakeNextRecords(size_t most, const std::function<void(const uint8_t*)>& take);

    // ---- Bookmarks --------------------------------------------------------------------
    // A bookmark is GetKeyLength() bytes: the key of the entry the cursor
    // stands on (zeros for none), or in record order the record number.
    void GetBookmark(uint8_t* bookmark) const;
    // Positions on the bookmark, or on the next record when it is gone;
    // true when the bookmarked record was reached (always with restore).
    bool GotoBookmark(const uint8_t* bookmark, bool restore = false, bool skipRefresh = false);
    // -1, 0 or 1.
    int CompareBookmarks(const uint8_t* a, const uint8_t* b) const;

    // ---- Locate -----------------------------------------------------------------------
    // Finds the first record of the active order whose listed fields (table
    // numbering) hold the values of the values buffer; with a partial length
    // the last field (a string) compares that many characters. Through an
    // index that the fields begin (when no range is set or it is the active
    // index), else through a temporary filter; the active index, range and
    // filters stay as they were. Found: the cursor stands on the record,
    // copied to recordOut when given. Not found by filter: the cursor is
    // back where it was.
    bool Locate(int32_t fieldCount, const int32_t* fieldNumbers, uint8_t* recordOut, int32_t partialLength,
                bool caseInsensitive, const uint8_t* values);
    // The first index (primary first) whose key fields begin with the
    // fields in that order, and whose case-insensitivity matches for string
    // fields (and descending flags with checkDescending).
    bool FindIndexForFields(int32_t fieldCount, const int32_t* fieldNumbers, int32_t& indexNumber,
                            bool checkDescending, bool caseInsensitive) const;

    // ---- Read-ahead -------------------------------------------------------------------
    // Asked by the record file's cache when it reads a record for the
    // cursor: how many records one read may bring in, at most `maximum`.
    // In an index, the entries from the current one whose records follow
    // each other in the walking direction (1 forward, else backward); in
    // record order, the visible records ahead, looking past short runs of
    // invisible ones (at most maximum / 4 + 2 records long).
    uint32_t CountReadAheadRecords(uint32_t maximum, int direction) override;
    // The smaller of the maximum and the blocks the current BLOB read still wants.
    uint32_t GetBlobReadAheadCount(uint32_t maximum) override;
    // How often read-ahead was asked, and the records it answered in all.
    int32_t ReadAheadCalls() const { return readAhead_.Calls; }
    int32_t ReadAheadRecords() const { return readAhead_.Records; }

private:
    // Locate's walk without an index: from the first record of the active
    // order on, the first visible record the (inactive) filter passes; the
    // cursor stands on it. False at the end.
    bool WalkToFirstPassing(TFilter& filter);
    // Makes index n active under a read operation: the range cleared, the filtered state and the
    // filters recomputed for its order; with reposition the cursor finds its record again in it.
    void SelectIndexAndRecompute(int32_t number, bool reposition);
    // Search steps (navigation/key_search.cpp).
    void TakePosition(const TPage& leaf, uint32_t entry, int32_t position);
    // StepKey's step of one entry within the leaf the cursor keeps a copy of, when that copy is known
    // to be the leaf as the table holds it; false when the full walk must take it.
    bool StepWithinKeptLeaf(int32_t count);
    void KeepEndFlags(bool wasBefore, bool wasAfter);
    // SeekFirstKey (last false) and SeekLastKey (last true).
    bool SeekEdgeKey(bool last);
    // Seeks the current record's key again after a read that must be repeated.
    bool Reseek();
    // Record order: the nearest visible record at or after n, else before
    // it; empty when none.
    void MoveToNearestVisible(int32_t number);
    // Record order steps through the visible-records bitmap.
    void StepVisibleRecord(int32_t count);
    // The code the end flags give, zeroing or filling the caller's buffer.
    uint16_t ReportCurrentRecord(uint8_t* buffer) const;
    void StartEdit(const uint8_t* buffer);

    TCursorCore& cursor_;
    TIndexPages& pages_;
    TChangeDetection& changes_;
    TCursorFilters& filters_;
    TCursorPosition& at_;
    TRangeState& range_;
    TReadAheadCounters& readAhead_;
    const TActiveIndex& index_;
    TFilterState& filtering_;
    TRecordBuffers& buffers_;
    // Inside TakeNextRecords after its first step: nothing but the run's own steps reads the index
    // until the run ends (see StepWithinKeptLeaf).
    bool inRun_ = false;
};

}  // namespace korvel
