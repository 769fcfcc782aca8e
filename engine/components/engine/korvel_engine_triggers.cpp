// The engine component's trigger and error relays: the engine's trigger hook and trigger-error
// hook, installed when the component is made. Each event gets the session and database
// components of the change and the cursor's record view (korvel_record_dataset.h), attached to the
// record with the table's field numbering.
//
// The components of an event are the registered session component working with the change's core
// session and that session's database component working with the change's directory. A change
// made without components (straight through the engine's own objects) gets a session and a
// database component attached to the engine's objects for the length of the event; attached
// components let their objects go without closing or freeing them.
#include <memory>
#include <mutex>
#include <string>

#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"

namespace korvel::components {

namespace {

class TEventComponents {
public:
    TEventComponents(TKORVELSession* session, TDataCursor& cursor) {
        if (session == nullptr) {
            ownSession_ = std::make_unique<TKORVELSession>();
            ownSession_->AttachCoreSession(cursor.Directory().Session());
            session = ownSession_.get();
        }
        session_ = session;
        for (int i = 0; i < session->DatabaseCount() && database_ == nullptr; ++i) {
            if (session->Databases(i).CoreDirectory() == &cursor.Directory())
                database_ = &session->Databases(i);
        }
        if (database_ == nullptr) {
            ownDatabase_ = std::make_unique<TKORVELDatabase>(session);
            ownDatabase_->AttachDirectory(cursor.Directory());
            database_ = ownDatabase_.get();
        }
    }
    TEventComponents(const TEventComponents&) = delete;
    TEventComponents& operator=(const TEventComponents&) = delete;
    ~TEventComponents() {
        // The database leaves its session before the session goes.
        ownDatabase_.reset();
        ownSession_.reset();
    }

    TKORVELSession& Session() const { return *session_; }
    TKORVELDatabase& Database() const { return *database_; }

private:
    std::unique_ptr<TKORVELSession> ownSession_;
    std::unique_ptr<TKORVELDatabase> ownDatabase_;
    TKORVELSession* session_ = nullptr;
    TKORVELDatabase* database_ = nullptr;
};

// The cursor's record view, made on first use and kept with the cursor.
TKORVELRecord& RecordView(TDataCursor& cursor) {
    auto* view = dynamic_cast<TKORVELRecord*>(cursor.EventAttachment());
    if (view == nullptr) {
        auto made = std::make_unique<TKORVELRecord>();
        view = made.get();
        cursor.SetEventAttachment(std::move(made));
    }
    return *view;
}

bool IsBefore(TTriggerKind kind) {
    return kind == TTriggerKind::kBeforeInsert || kind == TTriggerKind::kBeforeUpdate ||
           kind == TTriggerKind::kBeforeDelete;
}

// Ends the edit of the cursor's record view, if it has one that is editing.
void EndFailedEdit(TDataCursor& cursor) {
    auto* view = dynamic_cast<TKORVELRecord*>(cursor.EventAttachment());
    if (view != nullptr && view->IsEditing()) view->EndEdit();
}

TTriggerErrorAction EngineAction(TDataAction action) {
    switch (action) {
        case daAbort:
            return TTriggerErrorAction::kAbort;
        case daRetry:
            return TTriggerErrorAction::kRetry;
        case daFail:
            break;
    }
    return TTriggerErrorAction::kFail;
}

}  // namespace

TKORVELSession* TKORVELEngine::FindSessionOf(const TDataSession& core) const {
    std::lock_guard lock(registryLock_);
    for (TKORVELSession* session : sessions_) {
        if (session->CoreSession() == &core) return session;
    }
    return nullptr;
}

void TKORVELEngine::TriggerRelay(TTriggerKind kind, const TRecordEvent& event) {
    if (!BeforeInsertTrigger && !AfterInsertTrigger && !BeforeUpdateTrigger && !AfterUpdateTrigger &&
        !BeforeDeleteTrigger && !AfterDeleteTrigger) {
        return;
    }
    TDataCursor& cursor = *event.Cursor;
    const std::string tableName = cursor.TableName();
    const TTriggerEvent* handler = nullptr;
    bool openBlobs = false;
    switch (kind) {
        case TTriggerKind::kBeforeInsert:
            handler = &BeforeInsertTrigger;
            break;
        case TTriggerKind::kAfterInsert:
            handler = &AfterInsertTrigger;
            break;
        case TTriggerKind::kBeforeUpdate:
            handler = &BeforeUpdateTrigger;
            openBlobs = BeforeUpdateTrigger || AfterUpdateTrigger;
            break;
        case TTriggerKind::kAfterUpdate:
            handler = &AfterUpdateTrigger;
            break;
        case TTriggerKind::kBeforeDelete:
            handler = &BeforeDeleteTrigger;
            openBlobs = BeforeDeleteTrigger || AfterDeleteTrigger;
            break;
        case TTriggerKind::kAfterDelete:
            handler = &AfterDeleteTrigger;
            break;
    }
    try {
        TEventComponents components(FindSessionOf(cursor.Directory().Session()), cursor);
        TKORVELRecord& record = RecordView(cursor);
        if (IsBefore(kind)) {
            // The old values' BLOBs open, so that a handler can read them.
            if (openBlobs && cursor.Table()->GetBlobFieldCount() > 0)
                cursor.Blobs().OpenAllBlobs(event.Record);
            if (!*handler) return;
            // A view still editing after an error event answered with retry
            // stays in its edit, but always shows this event's buffers: the
            // ones it was attached to belong to an earlier call.
            record.Attach(cursor, event.RecordNumber, true, event.Record, event.SecondRecord);
            if (!record.IsEditing()) record.BeginEdit();
            try {
                (*handler)(*this, components.Session(), components.Database(), tableName, record);
            } catch (...) {
                record.EndEdit();
                throw;
            }
        } else {
            if (record.IsEditing()) record.EndEdit();
            if (!*handler) return;
            record.Attach(cursor, event.RecordNumber, true, event.Record, event.SecondRecord);
            (*handler)(*this, components.Session(), components.Database(), tableName, record);
        }
    } catch (const EKORVELEngineError&) {
        throw;
    } catch (const std::exception& error) {
        engine_->RaiseError(kErrTrigger, {}, tableName, {}, {}, error.what());
    } catch (...) {
        engine_->RaiseError(kErrTrigger, {}, tableName, {}, {}, "Unknown exception");
    }
}

void TKORVELEngine::TriggerErrorRelay(TTriggerErrorKind kind, const TRecordEvent& event,
                                      TTriggerErrorAction& action, const std::exception& error) {
    TDataAction dataAction = daFail;
    TDataCursor& cursor = *event.Cursor;
    if (OnInsertError || OnUpdateError || OnDeleteError) {
        TEventComponents components(FindSessionOf(cursor.Directory().Session()), cursor);
        TKORVELRecord& record = RecordView(cursor);
        const TErrorEvent& handler = kind == TTriggerErrorKind::kInsert   ? OnInsertError
                                     : kind == TTriggerErrorKind::kUpdate ? OnUpdateError
                                                                          : OnDeleteError;
        if (handler) {
            record.Attach(cursor, event.RecordNumber, true, event.Record, event.Record);
            if (!record.IsEditing()) record.BeginEdit();
            try {
                handler(*this, components.Session(), components.Database(), cursor.TableName(), record, error,
                        dataAction);
            } catch (...) {
                EndFailedEdit(cursor);
                throw;
            }
        }
    }
    // With or without an error event: a repeated change keeps the view
    // editing for its own events, any other end of the change ends the edit
    // its "before" trigger left open, whose buffers belong to the change.
    if (dataAction != daRetry) EndFailedEdit(cursor);
    action = EngineAction(dataAction);
}

}  // namespace korvel::components
