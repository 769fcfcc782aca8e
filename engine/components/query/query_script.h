// The statement machinery of a query: an SQL text of one or more statements run one after another
// through statement handles on one database, with the parameters bound to each statement, the rows
// affected summed, and the error handler's answer to a failed statement (continue with the next,
// retry the same, abort the run). The query component owns one and adds the dataset on top: the
// result cursor of the last statement is what it browses.
//
// State: the text, the scan position in it (statement_splitter.h), the current statement taken from
// it with its markers already "?", and at most one prepared statement handle, for the current
// statement. The handle owns the result cursor of a SELECT, so the handle of the statement that ran
// last stays until Unprepare (or ReleaseStaleStatement, once its result is no longer read). A handle
// for the current statement is run again by the next run, with the parameter values of then.
// With KeepsPreviousText, a new text also keeps the handle of the one SELECT it replaces, and going
// back to that text takes the handle up again (a list sorted one way and back again); any run of it
// reads the tables anew, as a handle kept for the current text does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/query/korvel_params.h"
#include "engine/components/query/statement_splitter.h"

namespace platform {
class Exception;
class TDataSet;
}  // namespace platform

namespace korvel {

class TDataCursor;
class TDataDirectory;
class TQueryStatement;
}  // namespace korvel

namespace korvel::components {

// The error handler's answer. Its own order; not the trigger errors' actions.
enum TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

// Why a restructuring statement would lose a record or a value (the engine's cause numbers).
enum TDataLossCause : uint8_t {
    dlUnknown,
    dlKeyViolation,
    dlValidityCheckFail,
    dlFieldDeletion,
    dlFieldConversion
};

class TQueryScript {
public:
    // The parameters belong to the caller (the query's Params) and outlive the script.
    explicit TQueryScript(TKORVELParams& params);
    ~TQueryScript();
    TQueryScript(const TQueryScript&) = delete;
    TQueryScript& operator=(const TQueryScript&) = delete;

    // ---- The text ----
    const std::string& Text() const { return text_; }
    // Frees the prepared statement, sets the scan to the start and takes the first statement: with
    // createParams the parameters become one per named marker of it, keeping the values, types and
    // bound marks of the names that survive; without, the parameters are untouched.
    void SetText(std::string text, bool createParams);
    // Saves the scan state (for a retry), then takes the statement at the scan position.
    void TakeNextStatement(bool createParams);
    const std::string& CurrentStatement() const { return current_; }
    const TScanState& ScanState() const { return scan_; }

    // ---- Settings handed to each statement ----
    bool RequestLive = false;
    bool WantPlan = false;
    // Whether each statement taken during a run rebuilds the parameters from its markers.
    bool ParamCheck = true;
    // Whether SetText keeps the prepared handle of a text of one SELECT for a return to that text.
    bool KeepsPreviousText = false;
    int32_t MaxRowCount() const { return maxRowCount_; }
    // Stores the count and passes it at once to a prepared statement.
    void SetMaxRowCount(int32_t count);

    // ---- Preparation ----
    // A handle exists for the current statement (not for one a run of several left behind).
    bool Prepared() const { return statement_ != nullptr && preparedForCurrent_; }
    // The handle held, for the current statement or the one that ran last; null when none.
    TQueryStatement* Statement() const { return statement_.get(); }
    // Prepares the current statement on the database at its line and column in the whole text,
    // unless a handle for it with the present RequestLive exists. Raises EDatabaseError "No SQL
    // statement available" for an empty current statement; a failed preparation frees the handle and
    // passes its error on.
    void Prepare(TDataDirectory& directory);
    // Frees the handle and with it a SELECT's result cursor, and the handle kept for the text before.
    void Unprepare();
    // A handle is held, for the current text or kept for the one before.
    bool HoldsStatement() const { return statement_ != nullptr || kept_.statement != nullptr; }
    // Frees the handle when it is not for the current statement (the last one of a run of several).
    void ReleaseStaleStatement();

    // ---- Running ----
    // Runs the statements from the current one to the end of the text and returns the result cursor
    // of the last one (null unless it is a SELECT that succeeded); the handle that made it stays
    // prepared. Before a SELECT, INSERT, UPDATE or DELETE runs: OnGetParams (when there are
    // parameters), then FillParams. A failed statement goes to OnQueryError: continue skips it, retry
    // takes and prepares it again, abort ends the run with EAbort; without a handler the error passes
    // on. On abort or an error passing on, a transaction that the script itself started and has not
    // ended is rolled back first. A run of several statements leaves the scan at the first statement
    // again, also when it fails. Raises "No SQL statement available" for an empty text. A handler that
    // answers retry without curing the cause runs the statement again for as long as it does so.
    // A handle prepared before is run as it is, unless this run binds fewer markers than it did
    // before: the markers left over would keep their old values, so it is prepared anew.
    TDataCursor* Run(TDataDirectory& directory);

    // Of the last run: the sums over its statements, and the plan text of the statement run last.
    int32_t AffectedRows() const { return affectedRows_; }
    double ExecutionSeconds() const { return executionSeconds_; }
    const std::string& PlanText() const { return planText_; }

    // ---- Events ----
    std::function<void(const platform::Exception& error, TAbortAction& action)> OnQueryError;
    std::function<void()> OnGetParams;
    // Fills the parameters that are not bound (SetParamsFromMaster for a query with a master).
    std::function<void()> FillParams;
    std::function<void()> BeforeExecute;
    // After every statement, also one skipped or to be retried.
    std::function<void()> AfterExecute;
    // SELECT, INSERT, UPDATE and DELETE: percent done; setting abort stops the statement.
    std::function<void(int32_t percent, bool& abort)> OnQueryProgress;
    // The table statements' reports. Before a statement other than SELECT, INSERT, UPDATE and DELETE
    // runs, EventsFor(kind) names the handlers its owner has for that kind, and exactly those are
    // installed, since a statement asked about lost data behaves otherwise than one that is not. The
    // owner answers by kind: progress for ALTER, OPTIMIZE, EXPORT, IMPORT and CREATE INDEX; stepped
    // progress and log lines for VERIFY, REPAIR and UPGRADE; data lost for ALTER and CREATE INDEX;
    // nothing for the other kinds.
    struct TStatementEvents {
        std::function<void(int32_t percent)> progress;
        std::function<void(std::string_view step, int32_t percent)> steppedProgress;
        std::function<void(std::string_view line)> log;
        std::function<void(int32_t cause, std::string_view context, bool& continueOperation,
                           bool& stopAsking)>
            dataLost;
    };
    std::function<TStatementEvents(uint8_t kind)> EventsFor;

private:
    // The handle of a text of one statement, with the most descriptors its executions bound.
    struct TKeptStatement {
        std::string text;
        std::unique_ptr<TQueryStatement> statement;
        uint16_t boundCount = 0;
    };

    // Frees the handle held for the current statement (or left by a run), not the kept one.
    void FreeStatement();
    void InstallHandlers(uint8_t kind);
    void ClearHandlers();
    void RenewIfMarkersKeepValues(TDataDirectory& directory, uint8_t kind, uint16_t count);
    void RollbackScriptTransaction(TDataDirectory& directory);

    TKORVELParams& params_;
    std::string text_;
    std::string current_;
    TScanState scan_;
    TScanState saved_;
    std::unique_ptr<TQueryStatement> statement_;
    // The prepared handle is for the statement now current (taking another one clears it).
    bool preparedForCurrent_ = false;
    // The most descriptors any execution of the handle bound.
    uint16_t boundCount_ = 0;
    // The handle of the text before the current one (KeepsPreviousText).
    TKeptStatement kept_;
    int32_t maxRowCount_ = -1;
    // The handlers installed on the statement now running.
    TStatementEvents events_;
    bool scriptTransaction_ = false;

    int32_t affectedRows_ = 0;
    double executionSeconds_ = 0;
    std::string planText_;
};

// The values of the parameters that are not bound, from the master's fields of the same names
// (TKORVELParam::TakeFieldValue: the field's type and current value); each keeps its bound mark clear
// so that the next run takes the master's value anew. A missing field raises the dataset's
// field-not-found error.
void SetParamsFromMaster(TKORVELParams& params, platform::TDataSet& master);

}  // namespace korvel::components
