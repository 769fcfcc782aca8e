// Stepping over the candidate rows of a query: each step reads the current record of every source
// table into that table's record buffer (TSourceTable::RecordBuffer), so that the value callback below
// answers column nodes from those buffers. A row is a joined row of the driver, the root of the join
// tree, in the driver cursor's current order and under its filters; a table reached through a LEFT
// join without a match holds all zeros, which read as NULL.
//
// Every routine that walks source rows (SELECT generation, INSERT ... SELECT, UPDATE, DELETE) goes
// through these, so that joined rows come from one place.
#pragma once

#include <cstdint>

namespace korvel {

class TDataQuery;
class TExpToken;
class TStatementContext;
class TSourceTable;

// Positions on the first row; false when there is none (also when the scan expression or the row
// condition reads no column and is false). Allocates the record buffers still missing.
bool FirstRow(TDataQuery& query);
// Steps to the next row; false at the end.
bool NextRow(TDataQuery& query);
// After the driver's current record was deleted: the first row from the driver's next record on, so
// that the other joined rows of the deleted record are not visited; false at the end.
bool ResyncRow(TDataQuery& query);

// The source table's record buffer; without one, the buffer the query keeps for it in
// TDataQuery::SourceRecords, null for a table not in the query.
uint8_t* SourceRecord(TDataQuery& query, const TSourceTable& table);

// The evaluator's value callback over the current source rows (the callback object is the query):
// fills the column node from its source table's record buffer; a node without a source table reads
// the driver.
bool FetchSourceColumn(void* query, const uint8_t* recordBuffer, TExpToken& column);

// The progress reports of a loop over the rows of a driver: a row counts once per driver record (the
// joined rows of one record count as one), and a report goes to the statement's abort-progress
// handler whenever the percentage has grown by the session's step since the last one.
class TRowProgress {
public:
    // alreadyReported: the percentage an earlier pass of the same statement over the same records
    // reported last (a result made again in the private folder); reports continue above it, so that
    // the handler sees one series per statement.
    TRowProgress(TStatementContext& statement, int32_t total, int32_t alreadyReported = 0);

    // Counts the record when it differs from the one counted last; sets abort when the handler asked
    // for it.
    void Step(int32_t record, bool& abort);
    // Whether Step(record) could report now (the handler then runs the application's code); false
    // when it only counts.
    bool ReportsAt(int32_t record) const { return record != lastRecord_ && counter_ >= nextReport_; }
    // Reports 100 percent unless that was reported or the loop was aborted.
    void Finish(bool& abort);
    // The reports given so far: the handler runs the application's code, which may change anything.
    int32_t Reports() const { return reports_; }
    // The percentage reported last, or the one the progress started from.
    int32_t LastReported() const { return lastReported_; }

private:
    void Report(int32_t percent, bool& abort);
    // The percentage of the total that the count stands for.
    int32_t PercentAt(int64_t counter) const;
    // Finds the first count from the present one on whose percentage reaches the next report.
    void PlanNextReport();

    TStatementContext& statement_;
    int32_t total_;
    int32_t step_;
    int32_t counter_ = 1;
    int32_t lastReported_ = 0;
    int32_t lastRecord_ = 0;
    int32_t reports_ = 0;
    // No count below it reaches the next report: a step below it only counts, without working out its
    // percentage (a division per row of a statement over a million rows).
    int64_t nextReport_ = 0;
};

}  // namespace korvel
