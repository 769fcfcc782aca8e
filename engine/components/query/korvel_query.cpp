#include "engine/components/query/korvel_query.h"

#include "engine/components/session/korvel_database.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/database/data_table.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"

namespace korvel::components {

using platform::TOnExit;

// The link to the master data source: a move of the master to another
// record (not a field edit) and the master opening refill the parameters by
// reopening the query.
class TKORVELQuery::TQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TQueryDataLink(TKORVELQuery& query) : query_(query) {}
    platform::TDataSet* GetDetailDataSet() const override { return &query_; }

protected:
    void ActiveChanged() override {
        if (query_.Active()) query_.RefreshFromMaster();
    }
    void CheckBrowseMode() override {
        if (query_.Active()) query_.CheckBrowseMode();
    }
    void RecordChanged(platform::TField* field) override {
        if (field == nullptr && query_.Active()) query_.RefreshFromMaster();
    }

private:
    TKORVELQuery& query_;
};

TKORVELQuery::TKORVELQuery() : link_(std::make_unique<TQueryDataLink>(*this)) {
    script_.ParamCheck = paramCheck_;
    script_.OnGetParams = [this] {
        if (OnGetParams) OnGetParams(*this);
    };
    script_.FillParams = [this] {
        platform::TDataSource* source = DataSource();
        if (source != nullptr && source->DataSet() != nullptr)
            SetParamsFromMaster(params_, *source->DataSet());
    };
    script_.BeforeExecute = [this] {
        if (BeforeExecute) BeforeExecute(*this);
    };
    script_.AfterExecute = [this] {
        if (AfterExecute) AfterExecute(*this);
    };
    script_.OnQueryProgress = [this](int32_t percent, bool& abort) {
        if (OnQueryProgress) OnQueryProgress(*this, percent, abort);
    };
    script_.EventsFor = [this](uint8_t kind) { return StatementEvents(kind); };
}

TQueryScript::TStatementEvents TKORVELQuery::StatementEvents(uint8_t kind) {
    TQueryScript::TStatementEvents events;
    const TProgressEvent* progress = nullptr;
    const TSteppedProgressEvent* stepped = nullptr;
    const TLogEvent* log = nullptr;
    switch (kind) {
        case kStatementAlterTable:
            progress = &OnAlterProgress;
            break;
        case kStatementOptimizeTable:
            progress = &OnOptimizeProgress;
            break;
        case kStatementExportTable:
            progress = &OnExportProgress;
            break;
        case kStatementImportTable:
            progress = &OnImportProgress;
            break;
        case kStatementCreateIndex:
            progress = &OnIndexProgress;
            break;
        case kStatementVerifyTable:
            stepped = &OnVerifyProgress;
            log = &OnVerifyLog;
            break;
        case kStatementRepairTable:
            stepped = &OnRepairProgress;
            log = &OnRepairLog;
            break;
        case kStatementUpgradeTable:
            stepped = &OnUpgradeProgress;
            log = &OnUpgradeLog;
            break;
        default:
            break;
    }
    if (progress != nullptr && *progress) {
        events.progress = [this, progress](int32_t percent) { (*progress)(*this, percent); };
    }
    if (stepped != nullptr && *stepped) {
        events.steppedProgress = [this, stepped](std::string_view step, int32_t percent) {
            (*stepped)(*this, step, percent);
        };
    }
    if (log != nullptr && *log) {
        events.log = [this, log](std::string_view line) { (*log)(*this, line); };
    }
    if ((kind == kStatementAlterTable || kind == kStatementCreateIndex) && OnDataLost) {
        events.dataLost = [this](int32_t cause, std::string_view context, bool& continueOperation,
                                 bool& stopAsking) {
            const TDataLossCause reason = cause >= dlUnknown && cause <= dlFieldConversion
                                              ? static_cast<TDataLossCause>(cause)
                                              : dlUnknown;
            OnDataLost(*this, reason, context, continueOperation, stopAsking);
        };
    }
    return events;
}

TKORVELQuery::~TKORVELQuery() {
    CloseDataSet();
    link_->SetDataSource(nullptr);
}

void TKORVELQuery::SetSQL(const std::string& text) {
    if (text == script_.Text()) return;
    if (script_.KeepsPreviousText) {
        // The statement of a Prepare may stay for a return to this text; the flag that holds the
        // database stays as long as a statement does.
        Close();
        script_.SetText(text, paramCheck_);
        if (!script_.HoldsStatement()) SetDatabaseUseFlag(kPreparedUseFlag, false);
    } else {
        CloseDataSet();
        script_.SetText(text, paramCheck_);
    }
    DataEvent(platform::dePropertyChange, nullptr, 0);
}

void TKORVELQuery::SetParamCheck(bool value) {
    paramCheck_ = value;
    script_.ParamCheck = value;
}

platform::TDataSource* TKORVELQuery::DataSource() const { return link_->DataSource(); }

void TKORVELQuery::SetDataSource(platform::TDataSource* source) {
    if (source != nullptr && IsLinkedTo(source))
        platform::DatabaseError("Circular data links are not allowed");
    link_->SetDataSource(source);
}

void TKORVELQuery::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                       std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSource* source = DataSource();
    if (source == nullptr || source->DataSet() == nullptr) return;
    const platform::TDataSet& master = *source->DataSet();
    for (int i = 0; i < params_.Count(); ++i) {
        // The item's own name: Items() answers the first parameter of a shared name.
        const std::string& name = static_cast<TKORVELParam&>(params_.Item(i)).Name();
        platform::TField* masterField = master.FindField(name);
        if (masterField == nullptr) continue;
        masterFields.push_back(masterField);
        if (platform::TField* own = FindField(name)) detailFields.push_back(own);
    }
}

void TKORVELQuery::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

TDataDirectory& TKORVELQuery::Directory() { return *Database()->CoreDirectory(); }

void TKORVELQuery::Prepare() {
    CheckInactive();
    if (script_.CurrentStatement().empty()) platform::DatabaseError("No SQL statement available");
    // The statement is made on the database, which this use flag holds for
    // as long as the statement is kept: a closed query's prepared statement
    // lives on it until Unprepare or a change that frees the statement.
    SetDatabaseUseFlag(kPreparedUseFlag, true);
    try {
        script_.Prepare(Directory());
    } catch (...) {
        SetDatabaseUseFlag(kPreparedUseFlag, false);
        throw;
    }
}

void TKORVELQuery::Unprepare() {
    CheckInactive();
    ReleaseStatement();
}

void TKORVELQuery::ReleaseStatement() {
    script_.Unprepare();
    SetDatabaseUseFlag(kPreparedUseFlag, false);
}

TDataCursor* TKORVELQuery::RunSQL() {
    if (script_.Text().empty()) platform::DatabaseError("No SQL statement available");
    // Without a handler the script passes a statement's error on itself.
    script_.OnQueryError = nullptr;
    if (OnQueryError) {
        script_.OnQueryError = [this](const platform::Exception& error, TAbortAction& action) {
            OnQueryError(*this, error, action);
        };
    }
    TDataCursor* result = script_.Run(Directory());
    if (result != nullptr && result->Options().ReadOnly) readOnly_ = true;
    return result;
}

TDataCursor* TKORVELQuery::CreateCursor() { return executing_ ? executedCursor_ : RunSQL(); }

std::vector<uint32_t> TKORVELQuery::SourceChangeCounts() const {
    std::vector<uint32_t> counts;
    const TQueryStatement* statement = script_.Statement();
    if (statement == nullptr) return counts;
    for (const std::unique_ptr<TSourceTable>& source : statement->Query().SourceTables) {
        const TDataTable* table = source->Cursor != nullptr ? source->Cursor->Table() : nullptr;
        // A table that is not open has no counts to give: none are given for the statement.
        if (table == nullptr) return {};
        counts.insert(counts.end(),
                      {table->GetDataChangeCount(), table->GetIndexChangeCount(), table->GetBlobChangeCount(),
                       static_cast<uint32_t>(table->GetRecordCount())});
    }
    return counts;
}

void TKORVELQuery::ExecuteSQL() {
    CheckInactive();
    const bool held = SetDatabaseUseFlag(0, true);
    // Without a result to browse, the run's flag goes, and with it the statement unless a Prepare
    // keeps it (SetDatabaseUseFlag).
    const auto release = [&] {
        if (!held) SetDatabaseUseFlag(0, false);
    };
    TDataCursor* cursor = nullptr;
    try {
        cursor = RunSQL();
    } catch (...) {
        release();
        throw;
    }
    // The run gives a cursor only when its last statement is a SELECT that succeeded.
    if (cursor == nullptr) {
        release();
        return;
    }
    executing_ = true;
    executedCursor_ = cursor;
    TOnExit done([this] {
        executing_ = false;
        executedCursor_ = nullptr;
    });
    Open();  // open: flag 0 stays held until Close; a failed open closes, which releases it
}

// ---- Transfers of the result

TDataCursor& TKORVELQuery::ResultCursor() {
    CheckActive();
    return *Cursor();
}

void TKORVELQuery::SaveToStream(platform::TStream& stream) { RunSaveToStream(ResultCursor(), stream); }

void TKORVELQuery::LoadFromStream(platform::TStream& stream) { RunLoadFromStream(ResultCursor(), stream); }

void TKORVELQuery::ImportTable(const std::string& fileName, const std::vector<std::string>& fieldNames,
                               const TTextFormat& format) {
    RunImport(ResultCursor(), fileName, fieldNames, format);
}

void TKORVELQuery::ExportTable(const std::string& fileName, const std::vector<std::string>& fieldNames,
                               const TTextFormat& format) {
    RunExport(ResultCursor(), fileName, fieldNames, format);
}

void TKORVELQuery::CloseDataSet() {
    Close();
    ReleaseStatement();
}

bool TKORVELQuery::SetDatabaseUseFlag(int flag, bool value) {
    const uint16_t bit = static_cast<uint16_t>(1u << flag);
    if (!value && (UseFlags() & bit) != 0) {
        // The statement lives on the database, so it goes before the last flag lets the database go.
        // With flag 1 left (a Prepare), the handle for the current statement stays for the next open
        // or run; one that a run of several statements left behind is of no use to either.
        if ((UseFlags() & ~bit) == 0) {
            script_.Unprepare();
        } else if (flag == 0) {
            script_.ReleaseStaleStatement();
        }
    }
    return TKORVELDBDataSet::SetDatabaseUseFlag(flag, value);
}

void TKORVELQuery::RefreshFromMaster() {
    DisableControls();
    TOnExit enable([this] { EnableControls(); });
    platform::TDataSet* master = link_->DataSet();
    if (master == nullptr || !master->Active() || master->State() == platform::dsSetKey) return;
    Close();
    Open();
}

}  // namespace korvel::components
