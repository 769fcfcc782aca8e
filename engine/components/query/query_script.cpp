#include "engine/components/query/query_script.h"

#include <algorithm>
#include <vector>

#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/database/data_directory.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace korvel::components {

using platform::TOnExit;

namespace {

[[noreturn]] void NoStatement() { platform::DatabaseError("No SQL statement available"); }

bool IsDataStatement(uint8_t kind) { return kind >= kStatementSelect && kind <= kStatementDelete; }

// The plan lines from first on, one CR LF between two.
std::string JoinPlanLines(const std::vector<std::string>& lines, size_t first) {
    std::string text;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) text += "\r\n";
        text += lines[i];
    }
    return text;
}

}  // namespace

TQueryScript::TQueryScript(TKORVELParams& params) : params_(params) {}

TQueryScript::~TQueryScript() = default;

void TQueryScript::SetText(std::string text, bool createParams) {
    // The handle of the text before the current one, and that of the current text when it is one
    // SELECT prepared; whichever the new text does not take up, the kept one of the two or none stays.
    TKeptStatement before = std::move(kept_);
    TKeptStatement current;
    const bool oneStatement = scan_.Position > static_cast<int32_t>(text_.size());
    if (KeepsPreviousText && Prepared() && oneStatement && statement_->StatementKind() == kStatementSelect) {
        current = TKeptStatement{text_, std::move(statement_), boundCount_};
    }
    Unprepare();
    text_ = std::move(text);
    scan_ = TScanState{};
    TakeNextStatement(createParams);
    if (before.statement != nullptr && before.text == text_) {
        statement_ = std::move(before.statement);
        boundCount_ = before.boundCount;
        preparedForCurrent_ = true;
        // The count may have changed while it was kept.
        statement_->SetMaxRowCount(maxRowCount_);
    }
    kept_ = std::move(current);
}

void TQueryScript::TakeNextStatement(bool createParams) {
    saved_ = scan_;
    preparedForCurrent_ = false;
    if (!createParams) {
        current_ = params_.ExtractStatement(text_, scan_, false);
        return;
    }
    // The markers' parameters replace the list; a name that survives keeps its value.
    TKORVELParams fresh;
    current_ = fresh.ExtractStatement(text_, scan_, true);
    fresh.CopyValuesByName(params_);
    params_.BeginUpdate();
    TOnExit endUpdate([this] { params_.EndUpdate(); });
    params_.Assign(fresh);
}

void TQueryScript::SetMaxRowCount(int32_t count) {
    if (count == maxRowCount_) return;
    maxRowCount_ = count;
    if (statement_ != nullptr) statement_->SetMaxRowCount(count);
}

void TQueryScript::Prepare(TDataDirectory& directory) {
    // A handle asked for a live result or not decides that when it is prepared, so a changed request
    // needs a new one.
    if (Prepared() && statement_->RequestLive() == RequestLive) return;
    // A handle left from another statement (the last one of a run, after the scan went back to the
    // first) is never executed in place of the current one.
    FreeStatement();
    if (current_.empty()) NoStatement();
    auto statement = std::make_unique<TQueryStatement>(directory);
    statement->SetRequestLive(RequestLive);
    statement->SetMaxRowCount(maxRowCount_);
    statement->Prepare(current_, scan_.StartLine, scan_.StartColumn);
    statement_ = std::move(statement);
    preparedForCurrent_ = true;
}

void TQueryScript::Unprepare() {
    FreeStatement();
    kept_ = TKeptStatement{};
}

void TQueryScript::FreeStatement() {
    statement_.reset();
    preparedForCurrent_ = false;
    boundCount_ = 0;
}

void TQueryScript::ReleaseStaleStatement() {
    if (statement_ != nullptr && !preparedForCurrent_) FreeStatement();
}

void TQueryScript::RenewIfMarkersKeepValues(TDataDirectory& directory, uint8_t kind, uint16_t count) {
    // The handle keeps the value of a marker no descriptor reaches; on a fresh handle it is NULL. A
    // handle that bound more markers before than this run binds is therefore prepared anew.
    if (count >= boundCount_ || static_cast<int32_t>(count) >= statement_->ParamCount()) return;
    ClearHandlers();
    FreeStatement();
    Prepare(directory);
    InstallHandlers(kind);
}

TDataCursor* TQueryScript::Run(TDataDirectory& directory) {
    if (text_.empty()) NoStatement();
    affectedRows_ = 0;
    executionSeconds_ = 0;
    planText_.clear();
    TDataCursor* result = nullptr;
    TAbortAction action = aaContinue;  // once per run: a handler sees the answer it gave last
    scriptTransaction_ = false;
    bool moreStatements = false;
    // The next run starts at the first statement again, whatever happens to this one.
    TOnExit backToFirst([&] {
        if (!moreStatements) return;
        scan_ = TScanState{};
        TakeNextStatement(ParamCheck);
    });

    for (;;) {
        try {
            // Preparing never moves the scan, so whether more follows is known before it.
            if (scan_.Position <= static_cast<int32_t>(text_.size())) moreStatements = true;
            Prepare(directory);
            const uint8_t kind = statement_->StatementKind();
            InstallHandlers(kind);
            TOnExit clearHandlers([this] { ClearHandlers(); });
            if (IsDataStatement(kind)) {
                if (params_.Count() > 0 && OnGetParams) OnGetParams();
                if (FillParams) FillParams();
            }
            if (kind == kStatementRollback || kind == kStatementCommit) scriptTransaction_ = false;
            if (BeforeExecute) BeforeExecute();
            planText_.clear();
            TEngineParams engineParams = params_.BuildEngineParams();
            RenewIfMarkersKeepValues(directory, kind, engineParams.Count());
            // A handle run before keeps the plan lines of its earlier runs: this run's start after them.
            const size_t planLinesBefore = statement_->PlanLines().size();
            result = statement_->Execute(engineParams.Count(), engineParams.Descriptors(),
                                         engineParams.Record(), WantPlan);
            boundCount_ = std::max(boundCount_, engineParams.Count());
            affectedRows_ += statement_->RowsAffected();
            executionSeconds_ += statement_->ExecutionTime();
            if (WantPlan) planText_ = JoinPlanLines(statement_->PlanLines(), planLinesBefore);
            // Marked only once the transaction is there: a START TRANSACTION that fails (one was
            // already running, begun outside the script) must not make the script roll that one back.
            if (kind == kStatementStartTransaction) scriptTransaction_ = true;
        } catch (const platform::Exception& error) {
            result = nullptr;
            if (!OnQueryError) {
                RollbackScriptTransaction(directory);
                throw;
            }
            OnQueryError(error, action);
            if (action == aaAbort) {
                RollbackScriptTransaction(directory);
                throw platform::EAbort();
            }
            if (action == aaRetry) scan_ = saved_;
        }
        if (AfterExecute) AfterExecute();
        if (scan_.Position > static_cast<int32_t>(text_.size())) break;
        TakeNextStatement(ParamCheck);
        if (current_.empty()) break;
        FreeStatement();
    }
    return result;
}

void TQueryScript::RollbackScriptTransaction(TDataDirectory& directory) {
    if (scriptTransaction_ && directory.InTransaction()) directory.Rollback();
    scriptTransaction_ = false;
}

// ---- Handlers: trampolines from the statement's slots to the events ----

void TQueryScript::InstallHandlers(uint8_t kind) {
    TQueryStatement& statement = *statement_;
    events_ = TStatementEvents{};
    if (IsDataStatement(kind)) {
        if (OnQueryProgress) {
            statement.SetAbortProgressHandler(this, [](void* self, int32_t percent, bool& abort) {
                static_cast<TQueryScript*>(self)->OnQueryProgress(percent, abort);
            });
        }
        return;
    }
    if (!EventsFor) return;
    TStatementEvents events = EventsFor(kind);
    if (events.progress) {
        events_.progress = std::move(events.progress);
        statement.SetProgressHandler(this, [](void* self, int32_t percent) {
            static_cast<TQueryScript*>(self)->events_.progress(percent);
        });
    }
    if (events.steppedProgress) {
        events_.steppedProgress = std::move(events.steppedProgress);
        statement.SetSteppedProgressHandler(this, [](void* self, std::string_view step, int32_t percent) {
            static_cast<TQueryScript*>(self)->events_.steppedProgress(step, percent);
        });
    }
    if (events.log) {
        events_.log = std::move(events.log);
        statement.SetLogHandler(this, [](void* self, std::string_view line) {
            static_cast<TQueryScript*>(self)->events_.log(line);
        });
    }
    if (events.dataLost) {
        events_.dataLost = std::move(events.dataLost);
        statement.SetDataLostHandler(
            this, [](void* self, int32_t cause, std::string_view context, bool& stopAsking, bool& carryOn) {
                static_cast<TQueryScript*>(self)->events_.dataLost(cause, context, carryOn, stopAsking);
            });
    }
}

void TQueryScript::ClearHandlers() {
    events_ = TStatementEvents{};
    if (statement_ == nullptr) return;
    statement_->SetAbortProgressHandler(nullptr, nullptr);
    statement_->SetProgressHandler(nullptr, nullptr);
    statement_->SetSteppedProgressHandler(nullptr, nullptr);
    statement_->SetDataLostHandler(nullptr, nullptr);
    statement_->SetLogHandler(nullptr, nullptr);
}

void SetParamsFromMaster(TKORVELParams& params, platform::TDataSet& master) {
    master.FieldDefs().Update();
    for (int i = 0; i < params.Count(); ++i) {
        TKORVELParam& param = params.Items(i);
        if (param.Bound()) continue;
        const platform::TField& field = master.FieldByName(static_cast<TKORVELParam&>(params.Item(i)).Name());
        param.TakeFieldValue(field, field.Value());
        param.SetBound(false);
    }
}

}  // namespace korvel::components
