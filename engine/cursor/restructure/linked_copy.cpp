#include "engine/cursor/restructure/linked_copy.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"

namespace korvel {

TLinkedCopy::TLinkedCopy(TDataCursor& source) {
    // The copy's table takes every field the stream carries (calculated ones as stored fields) and the
    // table's indexes, whose field numbers are the same in it. It stays in this process's memory, so
    // it is not enciphered.
    TCreateTableParams params = DescribeTable(source);
    params.Encrypted = false;
    params.Password.clear();
    params.Fields.clear();
    for (int32_t field = 1; field <= source.GetCursorFieldCount(); ++field) {
        TFieldDescriptorBlock definition = source.Fields().GetCursorFieldDef(field);
        definition.SetCalculated(false);
        definition.SetNumber(static_cast<int16_t>(field));
        params.Fields.push_back(definition);
    }
    auto session = std::make_unique<TDataSession>(source.Directory().Engine());
    TDataDirectory& database = session->OpenDatabase(kMemoryDatabaseName, {}, false);
    auto cursor = std::make_unique<TDataCursor>(database);
    cursor->SetTableName(database.MakeTempTableName());
    cursor->SetDisplayName(source.GetMessageTableName());
    cursor->Options().Exclusive = true;
    cursor->Options().LinkedCopy = true;
    cursor->CreateTable(params);
    {
        // A failed open leaves no table behind in the memory database.
        platform::TOnExit dropTable([&cursor] {
            try {
                cursor->DeleteTable();
            } catch (const std::exception&) {
                // The open's error is on its way; the session's memory goes with it.
            }
        });
        cursor->OpenCursor();
        dropTable.Dismiss();
    }
    session_ = std::move(session);
    database_ = &database;
    cursor_ = std::move(cursor);
}

TLinkedCopy::~TLinkedCopy() = default;

void TLinkedCopy::Refresh(TDataCursor& source) {
    TDataCursor& linked = *cursor_;
    {
        // After a failure the copy is resynchronised too; should that fail as well, the error of the
        // refresh is the one that goes on.
        platform::TOnExit resyncAfterFailure([&linked] {
            try {
                linked.ChangeDetection().ResyncCursor();
            } catch (const std::exception&) {
            }
        });
        linked.Options().LinkedCopy = false;
        platform::TOnExit restoreOption([&linked] { linked.Options().LinkedCopy = true; });
        std::vector<uint8_t> stream = SaveTableStream(source, kStreamKeepIdentity);
        linked.EmptyTable();
        LoadTableStream(linked, stream.data(), stream.size(), kStreamKeepIdentity);
        resyncAfterFailure.Dismiss();
    }
    linked.ChangeDetection().ResyncCursor();
}

void TLinkedCopy::Release(std::unique_ptr<TLinkedCopy> copy) {
    // Whatever a step raises, the copy goes with `copy`, the cursor before the session that holds
    // its database.
    copy->cursor_->CloseCursor(true);
    copy->cursor_->DeleteTable();
    copy->cursor_.reset();
    copy->session_->CloseDatabase(*copy->database_);
}

void TDataCursor::CopyToLinkedCursor() {
    if (table_ == nullptr) RaiseEngineError(kErrNoCurrentRecord);
    if (!linkedCopy_) linkedCopy_.reset(new TLinkedCopy(*this));
    linkedCopy_->Refresh(*this);
}

TDataCursor* TDataCursor::LinkedCursor() const { return linkedCopy_ ? &linkedCopy_->Cursor() : nullptr; }

void TDataCursor::ReleaseLinkedCopy() {
    if (linkedCopy_) TLinkedCopy::Release(std::unique_ptr<TLinkedCopy>(linkedCopy_.release()));
}

void TDataCursor::TLinkedCopyFree::operator()(TLinkedCopy* copy) const {
    // Only a cursor destroyed without its close still holds a copy: it goes without the close's steps.
    delete copy;
}

}  // namespace korvel
