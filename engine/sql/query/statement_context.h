// TStatementContext: what one SQL statement offers the steps that parse, bind, prepare and run it: its
// database and engine, the expression parser and type checker its trees go through, the parameter
// constants, the plan lines, the handler slots and its execution error. The statement handle
// (TQueryStatement, statement/) is the one context there is: it calls the steps, and the steps see it
// only as this, so that they need nothing of the handle above them.
//
// The two things a query asks of its statement that only the handle can do, parsing a nested SELECT and
// handing a result to the session, are the handle's overrides of ParseQuery and KeepSpareResult.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/cursor_types.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace korvel {

class TDataDirectory;
class TDataEngine;
class TDataQuery;
class TDataSession;

// Called with the percent done; setting abort stops result generation or the data change.
using TAbortProgressHandler = void (*)(void* context, int32_t percent, bool& abort);

class TStatementContext : public IExpressionOwner {
public:
    ~TStatementContext() override;
    TStatementContext(const TStatementContext&) = delete;
    TStatementContext& operator=(const TStatementContext&) = delete;

    // ---- What only the statement handle does ----
    // Parses the statement at the parser's current token into the query, a query of this statement
    // whose Parent is set (the sub-query of an IN). Raises 11949.
    virtual void ParseQuery(TDataQuery& query, TExpressionParser& parser) = 0;
    // Hands the query's result to the session as its spare result when it may be one (the result
    // table's rules); false, leaving the result with the query, otherwise.
    virtual bool KeepSpareResult(TDataQuery& query) = 0;

    // ---- Parameters ----
    int32_t ParamCount() const { return paramCount_; }
    // The parameter constants in the order their "?" stand in the text, sub-queries included; the
    // trees own them.
    const std::vector<TExpToken*>& Params() const { return params_; }

    // ---- Plan ----
    bool GeneratePlan() const { return generatePlan_; }
    // Adds one plan entry: empty text as it is, other text wrapped at 80 columns (plan_text.h).
    void AddPlanLine(std::string_view text);
    // Never emptied: the lines of successive executions accumulate.
    const std::vector<std::string>& PlanLines() const { return planLines_; }

    // ---- Handlers (a null handler clears the slot; an unset slot makes its Do call a no-op) ----
    void SetAbortProgressHandler(void* context, TAbortProgressHandler handler);
    void SetProgressHandler(void* context, TProgressHandler handler);
    void SetSteppedProgressHandler(void* context, TSteppedProgressHandler handler);
    void SetDataLostHandler(void* context, TDataLostHandler handler);
    void SetLogHandler(void* context, TLogHandler handler);
    void DoAbortProgress(int32_t percent, bool& abort);
    void DoProgress(int32_t percent);
    void DoSteppedProgress(std::string_view stepText, int32_t percent);
    void DoDataLost(int32_t cause, std::string_view context, bool& stopAsking, bool& continueOperation);
    void DoLog(std::string_view text);
    // Whether a data-lost handler is set: only then may the statement's data-lost calls decide.
    bool HasDataLostHandler() const { return handlers_.DataLost != nullptr; }

    // ---- Context ----
    TDataDirectory& Directory() const { return directory_; }
    TDataSession& GetSession() const;
    TDataEngine& Engine() const;
    // The database's folder without its trailing delimiter.
    std::string GetDatabaseDisplayName() const;
    // 100 div the session's ProgressSteps; 100 when it is 0.
    int32_t GetProgressPercentStep() const;
    TExpressionParser& Parser() { return parser_; }
    TExpressionVerifier& Verifier() { return verifier_; }
    // Raises 11950 "SQL execution error - " + message with the database's display name; never returns.
    [[noreturn]] void RaiseExecutionError(std::string_view message) const;

    // ---- IExpressionOwner ----
    void AddParameter(TExpToken& node) override;
    void DropLastParameters(size_t count) override;
    // A new query of this statement: live-requested, role IN sub-query, parent and owner the enclosing
    // query (a TDataQuery of this statement).
    IExpressionQuery& CreateSubQuery(IExpressionQuery& enclosing) override;

protected:
    explicit TStatementContext(TDataDirectory& directory);

    TDataDirectory& directory_;
    TExpressionParser parser_;
    TExpressionVerifier verifier_;
    // Set by the handle's parse; the parser appends to params_ as it meets each "?".
    int32_t paramCount_ = 0;
    std::vector<TExpToken*> params_;
    // Set by each execution.
    bool generatePlan_ = false;
    std::vector<std::string> planLines_;

private:
    TAbortProgressHandler abortProgressHandler_ = nullptr;
    void* abortProgressContext_ = nullptr;
    // The cursor's handler kinds, each with its context (null while its handler is).
    TCursorHandlers handlers_;
};

}  // namespace korvel
