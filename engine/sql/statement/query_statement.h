// TQueryStatement: the handle of one SQL statement prepared on one open database, and the only door
// into the SQL engine. It owns the scanner and parser, the type checker, the parsed statement
// (TDataQuery), the list of parameter constants and the plan lines; it is registered with its database
// for its whole life, and the database frees it if it is still there when the database goes. It stands
// above the steps it calls (parser, binding, execution): they see it as its TStatementContext
// (query/statement_context.h), which holds what they share.
//
// A handle is prepared once: Prepare parses the text, binds the statement (the select list, GROUP BY,
// ORDER BY, HAVING, the targets and values of INSERT and UPDATE) and prepares it for execution; it can
// then be executed any number of times. This engine executes SELECT over one table; other statements
// are refused with engine error 11950 (preparation refuses the SELECT clauses it cannot run).
//
// Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/safe_object.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/formats/data_file.h"

namespace korvel {

class TDataCursor;
class TDataQuery;

class TQueryStatement : public TSafeObject, public TDatabaseMember, public TStatementContext {
public:
    // Registers the handle with the database. Every field starts at zero, MaxRowCount included (a
    // SELECT then returns no row), so the caller sets MaxRowCount before Prepare.
    explicit TQueryStatement(TDataDirectory& directory);
    // Unregisters, then frees the query (with its result), the parameter list, parser and verifier.
    ~TQueryStatement() override;

    // ---- Before Prepare ----
    bool RequestLive() const { return requestLive_; }
    void SetRequestLive(bool value) { requestLive_ = value; }
    int32_t MaxRowCount() const { return maxRowCount_; }
    // When the count differs: stores it and passes it to the query at once.
    void SetMaxRowCount(int32_t count);

    // ---- Prepare ----
    // Parse, then Bind. A failed Prepare leaves the handle unusable; a second one raises
    // std::logic_error.
    void Prepare(std::string_view text, int32_t startLine = 1, int32_t startColumn = 1);
    // Parses the text (up to a zero byte, if any) into the query and sets the statement kind, the
    // query's live request and row limit, the parameter count and the target table name. Positions in
    // messages count from the start line and column, so a statement cut from a longer text reports
    // positions in the whole text. Raises 11949.
    void Parse(std::string_view text, int32_t startLine = 1, int32_t startColumn = 1);
    // Opens the tables of the parsed statement, binds its clauses (TQueryBinder) and prepares it for
    // execution (live or canned result, result table). Raises 11949 for binding and type errors and
    // 11950 for what this engine does not execute; errors of opening tables pass on.
    void Bind();

    // ---- After Prepare ----
    uint8_t StatementKind() const { return statementKind_; }
    bool LiveResult() const { return liveResult_; }
    // The select list is exactly one "*".
    bool SelectAll() const { return selectAll_; }
    // INSERT, UPDATE, DELETE: the first source table; kinds 5 to 17: the table the statement names.
    const std::string& TargetTableName() const { return targetTableName_; }
    TDataQuery& Query() const { return *query_; }

    // ---- Parameters ----
    // Copies values into the parameter constants by position, for i below count and below the number
    // of parameters. Each descriptor gives type, subtype, physical size, scale and the value's offset
    // in the buffer; there the buffer holds a byte (1 present, 0 NULL) and the value; a BLOB value is
    // a u32 length and a u64 address of the bytes. A memo binds as length + 1 bytes with a terminating
    // zero. Parameters without a descriptor keep their values; surplus descriptors are ignored.
    void BindParams(uint16_t count, const TFieldDescriptorBlock* descriptors, const uint8_t* buffer);

    // ---- Execution ----
    // Binds the parameters when count is not 0, then runs the statement. Returns the result cursor of
    // a SELECT (the handle keeps it: a canned result's cursor until the handle goes, a live result is
    // the source table's own cursor), nullptr for other kinds. The plan text, all the plan lines
    // joined by CR LF, goes to planText when a plan was asked for. A parameter whose value does not fit
    // its place raises 11949; a progress handler that aborts leaves the rows made so far.
    TDataCursor* Execute(uint16_t count, const TFieldDescriptorBlock* descriptors, const uint8_t* buffer,
                         bool generatePlan, std::string* planText = nullptr);
    // Prepare, then Execute without parameters. A SELECT's tables keep the read locks the binding took
    // into the execution, so each is checked for other processes' changes once, and nothing can change
    // it between the two; the locks go back before this returns, also when it raises.
    TDataCursor* PrepareAndExecute(std::string_view text, bool generatePlan, std::string* planText = nullptr);
    // Whether the last Execute was stopped by the abort-progress handler.
    bool Aborted() const { return aborted_; }

    // ---- Results of execution ----
    double ExecutionTime() const { return executionTime_; }
    int32_t RowsAffected() const { return rowsAffected_; }

    // ---- TStatementContext ----
    // The statement's SQL parser, over this statement's type checker.
    void ParseQuery(TDataQuery& query, TExpressionParser& parser) override;
    // The result table's spare-result rule (result_table.h).
    bool KeepSpareResult(TDataQuery& query) override;

private:
    // Whether the binding keeps the read locks it takes (a query, or a change of rows; not a statement
    // that makes a table).
    bool HoldsReadsWhileBinding() const;

    std::unique_ptr<TDataQuery> query_;

    uint8_t statementKind_ = 0;
    double executionTime_ = 0;
    bool requestLive_ = false;
    int32_t maxRowCount_ = 0;
    bool liveResult_ = false;
    bool selectAll_ = false;
    std::string targetTableName_;
    int32_t rowsAffected_ = 0;
    bool parsed_ = false;
    bool bound_ = false;
    bool aborted_ = false;
};

}  // namespace korvel
