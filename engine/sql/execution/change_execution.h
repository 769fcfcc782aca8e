// Execution of INSERT, UPDATE and DELETE. The target table is the query's first source table, the
// driver of its rows, and it is changed through its cursor's record operations, each of which is all
// or nothing.
//
// INSERT ... SELECT, UPDATE and DELETE change many rows. When the application runs no transaction on
// the target's database, such a statement runs in a transaction of its own, restricted to the target
// table, and commits it every commit interval (COMMIT INTERVAL n, or as many rows as the engine's
// table data buffers hold) and at its end; a failure or an abort rolls back to the last interval
// commit, so that a statement leaves the table either whole or as of a committed interval. Inside the
// application's transaction the statement commits only at the intervals it asked for, and leaves the
// rest to the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/expr/expression_evaluator.h"

namespace korvel {

class TDataCursor;
class TDataQuery;
class TExpToken;
class TStatementContext;
struct TFieldEquality;
class TSelectExecutor;
class TUpdateField;

class TChangeExecutor {
public:
    TChangeExecutor(TStatementContext& statement, TSelectExecutor& select)
        : statement_(statement), select_(select) {}

    // Runs a prepared INSERT, UPDATE or DELETE whose sources the select executor has readied; sets the
    // query's rows affected: the rows changed, and with a transaction of its own the rows committed.
    // False when a progress handler aborted it.
    bool Execute(TDataQuery& query);

    // With mark set, every source cursor on the target table (same database, same table name, without
    // regard to case) stops recomputing its ranges and filters when the table changes, so that the
    // statement's own changes do not move the rows it walks; without, back to normal.
    static void MarkTargetCursors(TDataQuery& query, bool mark);

private:
    bool ExecuteInsertValues(TDataQuery& query);
    // Each target column is filled as its plan for the execution says: a plain column of the SELECT
    // whose value would be stored unchanged goes from the row's stored bytes into the record (through
    // the field writer where its rules may change the bytes), every other value is evaluated and
    // written through WriteValue.
    bool ExecuteInsertSelect(TDataQuery& query, TDataQuery& select);
    bool ExecuteUpdate(TDataQuery& query);
    bool ExecuteDelete(TDataQuery& query);
    // The record numbers of the rows an UPDATE or DELETE changes, in the order of the walk: Stride
    // numbers per row, the driver's first and then every other source table's in list order (0 for a
    // table without a row, reached through a LEFT join). An UPDATE that joins its target to itself
    // under another name also keeps the images that name's records had when the row qualified: the
    // statement changes those records as it goes.
    struct TQualifyingRows {
        std::vector<int32_t> Records;
        size_t Stride = 1;
        int32_t DriverRecords = 0;  // distinct driver records among the rows
        // Per source table, whether it reads the target's records under another name; the images of
        // those tables' records, in the order of the rows and tables, each a record buffer long.
        std::vector<bool> Imaged;
        std::vector<uint8_t> Images;
        size_t ImageLength = 0;
        // An image holds a BLOB column's reference, not its value, and the statement may rewrite the
        // value before the row is changed: the BLOB columns of those tables that the SET values read
        // keep their values as read when the row qualified, KeptColumns.size() per row.
        struct TKeptColumn {
            size_t Table = 0;  // index into the query's source tables
            int32_t Field = 0;
        };
        struct TKeptValue {
            size_t Offset = 0;  // into KeptBytes
            int32_t Size = 0;   // the value's size as the column's read gives it
            bool IsNull = false;
        };
        std::vector<TKeptColumn> KeptColumns;
        std::vector<TKeptValue> KeptValues;
        std::vector<uint8_t> KeptBytes;

        size_t Count() const { return Records.size() / Stride; }
        int32_t Driver(size_t row) const { return Records[row * Stride]; }
    };
    // One row's view for the SET values: the query's source tables, with the row's kept BLOB values
    // in place of the columns they were kept for.
    struct TRowSource {
        TDataQuery* Query = nullptr;
        const TQualifyingRows* Rows = nullptr;
        size_t Row = 0;
    };
    static bool FetchRowColumn(void* rowSource, const uint8_t* recordBuffer, TExpToken& column);
    // The BLOB columns of the imaged tables that the SET values read.
    static std::vector<TQualifyingRows::TKeptColumn> KeptBlobColumns(TDataQuery& query,
                                                                     const std::vector<bool>& imaged);

    // UPDATE and DELETE in the statement's transaction: first the walk over the joined rows of the
    // target in record order collects the rows that pass the scan expression and the row condition,
    // then change is called for each (with the rows and its number) with its records read again into
    // the source tables' buffers, and answers whether it changed the row. The rows are those that qualified
    // before the first change, each changed once: a change that takes a row out of the WHERE condition or
    // moves it cannot make the walk skip or revisit a row. Raises 11950 when the join ordering has moved the
    // target out of the driver's place.
    bool ChangeTargetRows(TDataQuery& query, bool deleting,
                          const std::function<bool(const TQualifyingRows&, size_t)>& change);
    // The walk of ChangeTargetRows. DELETE and UPDATE without joins keep one row per driver record.
    TQualifyingRows CollectQualifyingRows(TDataQuery& query, bool deleting);
    // An UPDATE or DELETE of one table, without joins, sub-queries or plan, whose WHERE condition is
    // (or ANDs) an equality of a column with a value that an index of the column answers, finds its
    // rows through that index instead of through a filter over the table: the WHERE condition
    // prepared as its filter would be, with the equality, or null (the distribution then takes the
    // prepared condition as it stands, TDataQuery::PreparedWhere).
    std::unique_ptr<TExpToken> PrepareKeyedWhere(TDataQuery& query, TFieldEquality& equality);
    // Its rows: the records holding the value's key in the column's index for which the whole
    // condition holds, in record order, each one row; the rows a filter of the condition shows.
    TQualifyingRows CollectKeyedRows(TDataQuery& query, TExpToken& condition, const TFieldEquality& equality);
    // Reads the row's records into their tables' buffers (zeros for a table without a row); false when
    // the driver's record has been deleted since the walk.
    bool LoadQualifyingRow(TDataQuery& query, const TQualifyingRows& rows, size_t row);
    // Evaluates each value with the callback over rows and writes it into its column of the record.
    void WriteValues(TDataQuery& query, uint8_t* record, void* rows, TColumnValueCallback fetch);
    // Writes the evaluated value into the target column of the record: NULL as NULL (for UPDATE a BLOB
    // column emptied instead), a BLOB column the value's bytes, any other column at most 513 bytes of
    // the value, converted to the column's type when the types differ (11950 when it does not convert).
    void WriteValue(TDataQuery& query, const TUpdateField& field, const TExpToken& value, uint8_t* record);

    TStatementContext& statement_;
    TSelectExecutor& select_;
};

}  // namespace korvel
