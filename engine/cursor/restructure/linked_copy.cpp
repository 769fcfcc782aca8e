// The linked copy: a private in-memory copy of the records a cursor shows, refreshed through a binary
// stream that keeps each record's number, RecordID and hash. The copy's table lives in the in-memory
// database of a session of its own, so that nothing of it reaches the cursor's database, its lock file
// or its transactions; it goes with the cursor's close.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"

namespace korvel {

void TDataCursor::CopyToLinkedCursor() {
    if (table_ == nullptr) RaiseEngineError(kErrNoCurrentRecord);
    if (!linkedCursor_) {
        // The copy's table takes every field the stream carries (calculated ones as stored fields) and
        // the table's indexes, whose field numbers are the same in it. It stays in this process's
        // memory, so it is not enciphered.
        TCreateTableParams params = DescribeTable(*this);
        params.Encrypted = false;
        params.Password.clear();
        params.Fields.clear();
        for (int32_t field = 1; field <= GetCursorFieldCount(); ++field) {
            TFieldDescriptorBlock definition = GetCursorFieldDef(field);
            definition.SetCalculated(false);
            definition.SetNumber(static_cast<int16_t>(field));
            params.Fields.push_back(definition);
        }
        auto session = std::make_unique<TDataSession>(Engine());
        TDataDirectory& database = session->OpenDatabase(kMemoryDatabaseName, {}, false);
        auto cursor = std::make_unique<TDataCursor>(database);
        cursor->SetTableName(database.MakeTempTableName());
        cursor->SetDisplayName(GetMessageTableName());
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
        linkedSession_ = std::move(session);
        linkedDatabase_ = &database;
        linkedCursor_ = std::move(cursor);
    }

    TDataCursor& linked = *linkedCursor_;
    {
        // After a failure the copy is resynchronised too; should that fail as well, the error of the
        // refresh is the one that goes on.
        platform::TOnExit resyncAfterFailure([&linked] {
            try {
                linked.ResyncCursor();
            } catch (const std::exception&) {
            }
        });
        linked.Options().LinkedCopy = false;
        platform::TOnExit restoreOption([&linked] { linked.Options().LinkedCopy = true; });
        std::vector<uint8_t> stream = SaveToStream(kStreamKeepIdentity);
        linked.EmptyTable();
        linked.LoadFromStream(stream.data(), stream.size(), kStreamKeepIdentity);
        resyncAfterFailure.Dismiss();
    }
    linked.ResyncCursor();
}

void TDataCursor::ReleaseLinkedCopy() {
    if (!linkedCursor_) return;
    // Taken out first: whatever a step raises, the copy is gone afterwards, the cursor before the
    // session that holds its database.
    std::unique_ptr<TDataSession> session = std::move(linkedSession_);
    TDataDirectory* database = std::exchange(linkedDatabase_, nullptr);
    std::unique_ptr<TDataCursor> cursor = std::move(linkedCursor_);
    cursor->CloseCursor(true);
    cursor->DeleteTable();
    cursor.reset();
    session->CloseDatabase(*database);
}

}  // namespace korvel
