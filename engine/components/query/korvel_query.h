// TKORVELQuery: the dataset over SQL. Its text may hold several statements
// separated by ";"; opening runs them one after another (TQueryScript) and
// browses the result cursor of the last one. Parameters are written as a
// colon and a name; they live in Params and, for a query with a master data
// source, take the master's current field values before each data statement
// runs. A move of the master to another record closes and reopens the query.
//
// Ownership: the result cursor belongs to the statement handle that made it.
// The handle stays while the query is open. A query the program prepared
// (Prepare) holds database use flag 1 and keeps the handle of its current
// statement across Close and Open and between ExecuteSQL runs, so a reopen
// with new parameter values runs it without preparing again; a handle that a
// run of several statements left for its last one goes at the close. Without
// a Prepare the handle goes with the query's last use flag (closing after an
// open, the end of ExecuteSQL without a result). Unprepare, a change of the
// SQL text, of the database or session name, and CloseDataSet (the
// database's disconnect, destruction) free it; the dataset is closed before,
// so it never reads a freed cursor. A prepared query that keeps its previous
// text's statement (SetKeepsPreviousText) keeps it across a change of text
// instead, while the flag of its Prepare stays held.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset/korvel_db_dataset.h"
#include "engine/components/query/korvel_params.h"
#include "engine/components/query/query_script.h"
#include "engine/cursor/transfer/delimited_text.h"
#include "platform/data/data_source.h"

namespace korvel::components {

class TKORVELQuery : public TKORVELDBDataSet {
public:
    TKORVELQuery();
    ~TKORVELQuery() override;

    // ---- The text
    const std::string& SQL() const { return script_.Text(); }
    // A different text closes the query, frees its statement and goes back
    // to the first statement; with ParamCheck the parameters become one per
    // named marker of it, keeping the values of the names that survive.
    void SetSQL(const std::string& text);
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool value);
    // The first statement of the text with its markers turned into "?".
    const std::string& CurrentStatement() const { return script_.CurrentStatement(); }
    // Whether a new text keeps the prepared statement of a text of one SELECT it replaces, so that
    // the query is prepared again at once when the text goes back to that one (a list sorted one way
    // and back). The kept statement holds the database, as a Prepare does, until Unprepare or
    // whatever else frees a prepared statement; each open runs it anew. Off by default.
    bool KeepsPreviousText() const { return script_.KeepsPreviousText; }
    void SetKeepsPreviousText(bool value) { script_.KeepsPreviousText = value; }

    // ---- Parameters
    TKORVELParams& Params() { return params_; }
    // Copies the values of equally named parameters; adds and drops none.
    void SetParams(const TKORVELParams& values) { params_.CopyValuesByName(values); }

    // ---- The master
    platform::TDataSource* DataSource() const;
    // "Circular data links are not allowed" for a source whose dataset
    // depends on this query.
    void SetDataSource(platform::TDataSource* source);
    // For each parameter, in order, named after a field of the master's
    // dataset: that field, and this query's field of the name when it has
    // one. Both lists are empty without a master.
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;

    // ---- Settings handed to each statement
    bool RequestLive() const { return script_.RequestLive; }
    void SetRequestLive(bool value) { script_.RequestLive = value; }
    int32_t MaxRowCount() const { return script_.MaxRowCount(); }
    // Passed at once to a prepared statement.
    void SetMaxRowCount(int32_t value) { script_.SetMaxRowCount(value); }
    bool WantPlan() const { return script_.WantPlan; }
    void SetWantPlan(bool value) { script_.WantPlan = value; }
    // Refuses modification. Refused while open. A run whose result is read
    // only (a canned result, or a live one the engine could not give) sets
    // it, and no later run clears it.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    // ---- Running
    // Prepares the current statement unless it is and keeps it until
    // Unprepare, holding the database and the statement's tables open
    // meanwhile (as an open query does); "No SQL statement available" for an
    // empty one; refused while open.
    void Prepare();
    // Frees the statement and gives the database back; refused while open.
    void Unprepare();
    // A statement handle exists for the current statement of the text.
    bool Prepared() const { return script_.Prepared(); }
    // Runs the whole text; when its last statement is a SELECT the query
    // opens on that result. Otherwise (and when the run fails) the query
    // stays closed and keeps only the statement of a Prepare. Refused while
    // open.
    void ExecuteSQL();
    // Sums over the statements of the last run.
    int32_t AffectedRows() const { return script_.AffectedRows(); }
    double ExecutionSeconds() const { return script_.ExecutionSeconds(); }
    // The plan of the statement run last (WantPlan).
    const std::string& ExecutionPlanText() const { return script_.PlanText(); }
    // The change counters (record, index and BLOB file) and the record count of each table in the
    // FROM clause of the statement held, as they stand in this process: a change made here moves
    // them at once, and each run reads them afresh from the tables' files under the tables' locks,
    // so two runs of the same statement that give the same counts read the same rows. Empty while
    // no statement is held or one of its tables is not open.
    std::vector<uint32_t> SourceChangeCounts() const;

    // Closes, then frees the statement.
    void CloseDataSet() override;
    // Clearing the last flag held frees the statement first; clearing flag 0
    // with flag 1 left frees a handle that is not for the current statement.
    bool SetDatabaseUseFlag(int flag, bool value) override;

    // ---- Transfers of the open result (the shared dataset entry points on
    // the result cursor; a closed query raises the inactive-dataset error)
    void SaveToStream(platform::TStream& stream);
    void LoadFromStream(platform::TStream& stream);
    void ImportTable(const std::string& fileName, const std::vector<std::string>& fieldNames = {},
                     const TTextFormat& format = {});
    void ExportTable(const std::string& fileName, const std::vector<std::string>& fieldNames = {},
                     const TTextFormat& format = {});

    // ---- Events
    // A failed statement: continue skips it, retry runs it again, abort
    // ends the run silently. Without a handler the error passes on.
    std::function<void(TKORVELQuery& query, const platform::Exception& error, TAbortAction& action)>
        OnQueryError;
    // Before a data statement runs, when there are parameters.
    std::function<void(TKORVELQuery& query)> OnGetParams;
    std::function<void(TKORVELQuery& query)> BeforeExecute;
    std::function<void(TKORVELQuery& query)> AfterExecute;
    std::function<void(TKORVELQuery& query, int32_t percent, bool& abort)> OnQueryProgress;

    // The reports of the table statements of a script, with the query as sender. OnImportProgress and
    // OnExportProgress (declared by the dataset) follow IMPORT TABLE and EXPORT TABLE too; the stream
    // progress events are not relayed. A statement is given only the handlers that are assigned: an
    // ALTER TABLE or CREATE INDEX without OnDataLost stops at the first record it would lose.
    using TSteppedProgressEvent =
        std::function<void(platform::TDataSet& sender, std::string_view step, int32_t percentDone)>;
    using TLogEvent = std::function<void(platform::TDataSet& sender, std::string_view logMessage)>;
    using TDataLostEvent =
        std::function<void(platform::TDataSet& sender, TDataLossCause cause, std::string_view contextInfo,
                           bool& continueOperation, bool& stopAsking)>;
    TProgressEvent OnAlterProgress;
    TProgressEvent OnOptimizeProgress;
    TProgressEvent OnIndexProgress;
    TSteppedProgressEvent OnVerifyProgress;
    TSteppedProgressEvent OnRepairProgress;
    TSteppedProgressEvent OnUpgradeProgress;
    TLogEvent OnVerifyLog;
    TLogEvent OnRepairLog;
    TLogEvent OnUpgradeLog;
    TDataLostEvent OnDataLost;

protected:
    TDataCursor* CreateCursor() override;
    bool GetCanModify() override { return TKORVELDBDataSet::GetCanModify() && !readOnly_; }
    platform::TDataSource* GetDataSource() const override { return DataSource(); }
    // Frees the statement and gives back the flag of a Prepare.
    void ReleaseStatement() override;

private:
    class TQueryDataLink;
    friend class TQueryDataLink;

    // Runs the text and returns the last statement's result cursor (none
    // for a last statement without a result).
    TDataCursor* RunSQL();
    // Closes and reopens on the master's new values while both are open.
    void RefreshFromMaster();
    TDataDirectory& Directory();
    // The handlers of this query for a table statement of the kind.
    TQueryScript::TStatementEvents StatementEvents(uint8_t kind);
    // The result cursor for a transfer: refused while closed.
    TDataCursor& ResultCursor();

    TKORVELParams params_;
    TQueryScript script_{params_};
    std::unique_ptr<TQueryDataLink> link_;
    bool paramCheck_ = true;
    bool readOnly_ = false;
    // ExecuteSQL opens on the result its run already produced.
    bool executing_ = false;
    TDataCursor* executedCursor_ = nullptr;
};

}  // namespace korvel::components
