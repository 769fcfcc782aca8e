#include "engine/components/query/korvel_query.h"

#include "engine/components/session/korvel_database.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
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
}

TKORVELQuery::~TKORVELQuery() {
    CloseDataSet();
    link_->SetDataSource(nullptr);
}

void TKORVELQuery::SetSQL(const std::string& text) {
    if (text == script_.Text()) return;
    CloseDataSet();
    script_.SetText(text, paramCheck_);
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

void TKORVELQuery::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

TDataDirectory& TKORVELQuery::Directory() { return *Database()->CoreDirectory(); }

void TKORVELQuery::Prepare() {
    CheckInactive();
    if (script_.CurrentStatement().empty()) platform::DatabaseError("No SQL statement available");
    // The statement is made on the database, which a use flag holds; the
    // flag is given back at once unless the query held one already, so a
    // prepared statement of a closed query lives on the flag taken here.
    SetDatabaseUseFlag(1, true);
    try {
        script_.Prepare(Directory());
    } catch (...) {
        SetDatabaseUseFlag(1, false);
        throw;
    }
}

void TKORVELQuery::Unprepare() {
    CheckInactive();
    script_.Unprepare();
    SetDatabaseUseFlag(1, false);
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

TDataCursor* TKORVELQuery::CreateCursor() {
    if (executing_) return executedCursor_;
    return RunSQL();
}

void TKORVELQuery::ExecuteSQL() {
    CheckInactive();
    const bool held = SetDatabaseUseFlag(0, true);
    try {
        TDataCursor* cursor = RunSQL();
        if (script_.Prepared() && script_.Statement()->StatementKind() == kStatementSelect &&
            cursor != nullptr) {
            executing_ = true;
            executedCursor_ = cursor;
            TOnExit done([this] {
                executing_ = false;
                executedCursor_ = nullptr;
            });
            Open();
            return;  // open: flag 0 stays held until Close
        }
    } catch (...) {
        if (!held) SetDatabaseUseFlag(0, false);
        throw;
    }
    if (!held) SetDatabaseUseFlag(0, false);
}

void TKORVELQuery::CloseDataSet() {
    Close();
    script_.Unprepare();
    SetDatabaseUseFlag(1, false);
}

bool TKORVELQuery::SetDatabaseUseFlag(int flag, bool value) {
    if (!value && (UseFlags() & ~(1u << flag)) == 0) script_.Unprepare();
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
