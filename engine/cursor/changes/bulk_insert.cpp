#include "engine/cursor/changes/bulk_insert.h"

#include <exception>

#include "engine/cursor/changes/record_change.h"
#include "engine/cursor/core/call_options.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_table.h"
#include "platform/base/scope_exit.h"

namespace korvel {

TBulkInsert::TBulkInsert(TRecordChange& change) : change_(change), cursor_(change.Cursor()) {
    const TCursorOptions& options = cursor_.Options();
    const bool hooks = !options.SkipTriggers && cursor_.Directory().Engine().HasRecordHooks();
    allowed_ = !options.ReadOnly && !hooks && !change_.ChangeDetection().IsInTransaction() &&
               cursor_.Table() != nullptr;
}

TBulkInsert::~TBulkInsert() {
    if (!active_) return;
    try {
        WriteBatch();
    } catch (const std::exception&) {
        // The table holds the records written before the failure; the error under way is reported.
    }
    try {
        End();
    } catch (const std::exception&) {
    }
}

void TBulkInsert::Finish() {
    if (active_) {
        WriteBatch();
        End();
    }
    // The batches let the caches grow to hold their changes, and kept what they read: back to the
    // settings now that the inserts are done.
    if (used_) cursor_.Table()->TrimCaches();
}

void TBulkInsert::Begin() {
    TDataTable& table = *cursor_.Table();
    if (cursor_.TakesLocks()) {
        change_.ChangeDetection().WriteLockTable();
        locked_ = true;
    } else if (!cursor_.Options().TemporaryTable) {
        // What earlier changes of an exclusive cursor only marked goes out now, so that a failure in
        // the batch drops nothing but the batch.
        table.FlushBuffers();
        change_.ChangeDetection().SaveChangeCounters();
    }
    flushCount_ = table.FlushCount();
    dropped_ = false;
    images_.clear();
    table.SetKeepChangesCached(true);
    cursor_.SetBulkInsert(this);
    active_ = true;
    used_ = true;
}

void TBulkInsert::End() {
    cursor_.SetBulkInsert(nullptr);
    active_ = false;
    cursor_.Table()->SetKeepChangesCached(false);
    if (locked_) {
        locked_ = false;
        change_.ChangeDetection().WriteUnlockTable();
    }
}

void TBulkInsert::Insert(uint8_t* image) {
    // After a put-back that failed, the batch ends: the next change of the table takes its lock
    // afresh, which puts back the journal first.
    if (active_ && broken_) {
        allowed_ = false;
        End();
    }
    if (!active_ && allowed_) Begin();
    if (!active_) {
        InsertOne(image);
        return;
    }
    if (dropped_) Rewrite();
    ForgetWritten();
    const size_t length = cursor_.Table()->GetRecordLength();
    const size_t at = images_.size();
    images_.insert(images_.end(), image, image + length);
    // A record that is refused leaves no image: the batch is what the table took.
    platform::TOnExit forget([this, at] { images_.resize(at); });
    InsertOne(image);
    forget.Dismiss();
}

void TBulkInsert::Commit() {
    if (!active_ || broken_) return;
    WriteBatch();
    End();
}

void TBulkInsert::ForgetWritten() {
    const uint64_t flushes = cursor_.Table()->FlushCount();
    if (flushes == flushCount_) return;
    images_.clear();
    flushCount_ = flushes;
}

void TBulkInsert::WriteBatch() {
    if (broken_) return;
    ForgetWritten();
    if (!dropped_) {
        try {
            cursor_.Table()->FlushBuffers();
            change_.ChangeDetection().SaveChangeCounters();
            ForgetWritten();
            return;
        } catch (const std::exception&) {
            // The flush is put back whole, and the records are written again one by one below, so that
            // the records before the first that cannot be written stay, and that record's error is
            // the one raised.
            Drop();
        }
    }
    Rewrite();
}

void TBulkInsert::Rewrite() {
    const std::vector<uint8_t> images = std::move(images_);
    images_.clear();
    dropped_ = false;
    TDataTable& table = *cursor_.Table();
    const size_t length = cursor_.Table()->GetRecordLength();
    std::vector<uint8_t> image(length);
    for (size_t at = 0; at + length <= images.size(); at += length) {
        std::copy(images.begin() + static_cast<ptrdiff_t>(at),
                  images.begin() + static_cast<ptrdiff_t>(at + length), image.begin());
        // A failure inside the insert drops it (and reports Dropped); one of the flush is dropped here.
        InsertOne(image.data());
        platform::TOnExit drop([this] {
            try {
                Drop();
            } catch (const std::exception&) {
            }
        });
        table.FlushBuffers();
        drop.Dismiss();
        change_.ChangeDetection().SaveChangeCounters();
    }
    flushCount_ = table.FlushCount();
}

void TBulkInsert::InsertOne(uint8_t* image) {
    cursor_.CheckNotReadOnly();
    change_.RunInsert(image, TInsertOptions{});
}

void TBulkInsert::Drop() {
    dropped_ = true;
    broken_ = true;
    cursor_.Table()->DropFailedChange();
    change_.ChangeDetection().SaveChangeCounters();
    broken_ = false;
}

}  // namespace korvel
