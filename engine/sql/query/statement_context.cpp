// TStatementContext: the parameter list, the plan lines, the handler slots and the context of one
// statement.
#include "engine/sql/query/statement_context.h"

#include <algorithm>
#include <memory>

#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"

namespace korvel {

namespace {

// Counted in chars of the message alone; RaiseExecutionError applies the limit.
constexpr size_t kMaxMessageLength = 255;

}  // namespace

// The parser receives this as its owner while the object is still being built: params_ and the
// handler slots come later in declaration order, so nothing may call back through the pointer
// until construction ends.
TStatementContext::TStatementContext(TDataDirectory& directory)
    : directory_(directory), parser_(directory.Engine(), this), verifier_(directory.Engine()) {}

// Frees no parameter node: params_ holds plain pointers into expression trees, and the trees own
// the nodes.
TStatementContext::~TStatementContext() = default;

void TStatementContext::AddPlanLine(std::string_view text) {
    // Empty text skips the wrapping but still takes an entry, so it shows as a blank line once
    // Execute joins the lines: "A", "", "B" become A, CR LF, CR LF, B.
    planLines_.push_back(text.empty() ? std::string() : WrapPlanText(text));
}

// ---- Handlers ----

void TStatementContext::SetAbortProgressHandler(void* context, TAbortProgressHandler handler) {
    abortProgressHandler_ = handler;
    // Clearing the handler drops its context too, so no pointer to a caller's object outlives the
    // registration.
    abortProgressContext_ = handler != nullptr ? context : nullptr;
}

void TStatementContext::SetProgressHandler(void* context, TProgressHandler handler) {
    handlers_.Progress = handler;
    handlers_.ProgressData = handler != nullptr ? context : nullptr;
}

void TStatementContext::SetSteppedProgressHandler(void* context, TSteppedProgressHandler handler) {
    handlers_.SteppedProgress = handler;
    handlers_.SteppedProgressData = handler != nullptr ? context : nullptr;
}

void TStatementContext::SetDataLostHandler(void* context, TDataLostHandler handler) {
    handlers_.DataLost = handler;
    handlers_.DataLostData = handler != nullptr ? context : nullptr;
}

void TStatementContext::SetLogHandler(void* context, TLogHandler handler) {
    handlers_.Log = handler;
    handlers_.LogData = handler != nullptr ? context : nullptr;
}

void TStatementContext::DoAbortProgress(int32_t percent, bool& abort) {
    // Without a handler abort keeps the value it came in with, so the caller must initialise it
    // before the call.
    if (abortProgressHandler_ != nullptr) abortProgressHandler_(abortProgressContext_, percent, abort);
}

void TStatementContext::DoProgress(int32_t percent) {
    if (handlers_.Progress != nullptr) handlers_.Progress(handlers_.ProgressData, percent);
}

void TStatementContext::DoSteppedProgress(std::string_view stepText, int32_t percent) {
    if (handlers_.SteppedProgress != nullptr)
        handlers_.SteppedProgress(handlers_.SteppedProgressData, stepText, percent);
}

void TStatementContext::DoDataLost(int32_t cause, std::string_view context, bool& stopAsking,
                                   bool& continueOperation) {
    // Both flags are in-out: with the slot empty they keep the caller's values, which then stand
    // as the answer.
    if (handlers_.DataLost != nullptr)
        handlers_.DataLost(handlers_.DataLostData, cause, context, stopAsking, continueOperation);
}

void TStatementContext::DoLog(std::string_view text) {
    if (handlers_.Log != nullptr) handlers_.Log(handlers_.LogData, text);
}

// ---- Context ----

TDataSession& TStatementContext::GetSession() const { return directory_.Session(); }

TDataEngine& TStatementContext::Engine() const { return directory_.Engine(); }

std::string TStatementContext::GetDatabaseDisplayName() const { return directory_.GetDisplayName(); }

int32_t TStatementContext::GetProgressPercentStep() const { return GetSession().GetProgressPercentStep(); }

void TStatementContext::RaiseExecutionError(std::string_view message) const {
    // substr clamps to the length there is: a message of 300 chars is cut to its first 255, one of
    // 40 passes whole.
    Engine().RaiseError(kErrSqlExecute, GetDatabaseDisplayName(), {}, {}, {},
                        message.substr(0, kMaxMessageLength));
}

// ---- IExpressionOwner ----

void TStatementContext::AddParameter(TExpToken& node) { params_.push_back(&node); }

void TStatementContext::DropLastParameters(size_t count) {
    // The min keeps the unsigned subtraction from wrapping: with 3 parameters, a count of 2 leaves
    // 1 and a count of 5 leaves 0. Only the list shrinks; the nodes stay with their trees.
    params_.resize(params_.size() - std::min(count, params_.size()));
}

IExpressionQuery& TStatementContext::CreateSubQuery(IExpressionQuery& enclosing) {
    // The cast is unchecked, so enclosing must really be a TDataQuery.
    auto& parent = static_cast<TDataQuery&>(enclosing);
    auto subQuery = std::make_unique<TDataQuery>(*this);
    subQuery->LiveRequested = true;
    subQuery->Role = kRoleInSubQuery;
    // Needed before the nested SELECT is parsed, since TQueryStatement::ParseQuery passes Parent
    // on to the parser.
    subQuery->Parent = &parent;
    // Taken before the move, which leaves subQuery null; the query itself stays at the same
    // address under its new owner.
    TDataQuery& added = *subQuery;
    parent.AddSubQuery(std::move(subQuery));
    return added;
}

}  // namespace korvel
