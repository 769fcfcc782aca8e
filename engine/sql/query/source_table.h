// TSourceTable: one table a statement names (in FROM, a JOIN, INTO, UPDATE or DELETE): its database,
// table and correlation names, the cursor opened on it, and its node in the statement's join tree.
// TJoinExpression keeps a parsed JOIN ... ON until the join tree is built from it; TJoin is one edge of
// that tree.
//
// A source table belongs to its query. It owns its cursor and its join edges, and holds one use of the
// database its cursor was opened on, which it gives back when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/expr/expression_host.h"
#include "engine/expr/expression_tree.h"

namespace korvel {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TDataQuery;
class TInnerRows;
class TSourceTable;

// Join kinds of edges and JOIN clauses.
constexpr uint8_t kJoinNone = 0;  // an edge not yet typed: neighbouring FROM tables
constexpr uint8_t kJoinInner = 1;
constexpr uint8_t kJoinLeft = 2;
constexpr uint8_t kJoinRight = 3;

// One edge of the join tree: from the outer table, of a kind, to the inner table, with its condition.
struct TJoin {
    TSourceTable* Outer = nullptr;
    uint8_t Kind = kJoinNone;
    TSourceTable* Inner = nullptr;
    std::unique_ptr<TExpToken> Condition;

    // ---- Joins ----
    // The condition as a filter on the inner cursor; made at the first outer row of an execution and
    // refreshed for every later one. The cursor owns it.
    TFilter* Filter = nullptr;
    uint8_t OptimizationLevel = 0;  // estimated by the join ordering
    bool OwnConditionPlanWritten = false;

    // Exchanges the operands of every comparison below NOT, AND and OR, mirroring the operators.
    void SwapConditionOperands();
    // Moves the parts of the condition that do not belong to the join out: single-table parts of an
    // INNER join to the WHERE condition, parts that mix tables beyond an index's use to the inner
    // table's own condition.
    void SplitCondition();
    // Whether the condition, or a condition of a join below the inner table, reads the table.
    bool ReferencesTable(const TSourceTable& table) const;
    // A prepared copy of the node over the inner table alone: every part that reads only other tables
    // is folded into a constant that keeps its source, so that it can be refolded per outer row.
    std::unique_ptr<TExpToken> RewriteCondition(TExpToken& node) const;
    // Makes or refreshes the filter for the current outer row; writes the plan lines when made.
    void ApplyJoinFilter();
    void WriteOwnConditionPlan();
    // Applies the join for the current outer row and positions the inner table on its first joined
    // row; true when it has one, always true for a LEFT join.
    bool Step();
};

// A JOIN ... ON clause as the parser read it.
struct TJoinExpression {
    uint8_t Kind = kJoinNone;
    TSourceTable* Table = nullptr;  // the joined (right-hand) table
    std::unique_ptr<TExpToken> Condition;
};

class TSourceTable : public IExpressionSource {
public:
    explicit TSourceTable(TDataQuery& query);
    // Closes and frees the cursor, then gives the database back.
    ~TSourceTable() override;
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    // From the name as written: a bare table name (in the statement's own database), or a path whose
    // folder part names the database ("Memory" for the in-memory one). The table name loses the
    // data-file extension; the correlation name becomes the table name while it is empty. Ignored
    // while the cursor is open.
    void SetTableName(std::string_view name);
    // Ignored while the cursor is open.
    void SetCorrelationName(std::string_view name);

    // Opens the table's database in the statement's session and a cursor on the table: read-only as
    // asked, exclusive when EXCLUSIVE was written, as an SQL source (record order). Errors of the
    // database and the cursor pass on; the table then stays closed.
    void Open(bool readOnly);
    bool IsOpen() const;

    // -1 RecordID, -2 RecordHash, the field's position, 0 when the table has no such field.
    int32_t GetFieldNumber(std::string_view name) const;

    // Adds an edge to the inner table, or merges into the first edge to it whose kind is the same or
    // not yet typed (the conditions ANDed; a null condition leaves that edge as it is).
    void AddJoin(uint8_t kind, std::unique_ptr<TExpToken> condition, TSourceTable& inner);
    bool HasJoin(uint8_t kind, const TSourceTable& inner) const;

    // IExpressionSource: answered by the table's cursor (the defaults while it is closed).
    bool TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                    std::string_view searchText) override;
    int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                       std::string_view searchText) override;
    int32_t GetAutoIncCounter() override;
    std::string TableName() const override { return Name; }

    TDataQuery& Query;
    TDataDirectory* Directory = nullptr;  // set by Open
    std::unique_ptr<TDataCursor> Cursor;
    uint16_t JoinOrder = 0;
    uint16_t TableNumber = 0;  // 1-based position in the statement
    std::string DatabaseName;  // "Memory" or the folder without its trailing delimiter
    std::string Name;          // the table name without the data-file extension
    std::string CorrelationName;
    bool Exclusive = false;
    std::vector<std::unique_ptr<TJoin>> Joins;
    std::unique_ptr<TExpToken> OwnCondition;
    int32_t Line = 0;
    int32_t Column = 0;

    // ---- Joins ----
    // The table's current row; all zeros (every column NULL) when no row is current.
    std::vector<uint8_t> RecordBuffer;
    // The candidate rows of this table's join for the present outer row, where they are found without
    // the join filter on the cursor (inner_rows.h): through the one index range of an equality
    // (inner_index_probe.h), or grouped by the join column when no index serves the join
    // (inner_row_hash.h). The scans then step through its candidates instead of the cursor. Made at
    // the first outer row of an execution, dropped when the next places its filters.
    std::unique_ptr<TInnerRows> InnerRows;
    bool AtBOF = false;
    bool AtEOF = false;

    void AllocRecordBuffer();
    // The record number of the current row: the cursor's, or the inner rows' while the scans use them.
    int32_t CurrentRecordNumber() const;
    // "<table name> table (<correlation name>)", as plan lines name the table.
    std::string PlanName() const { return Name + " table (" + CorrelationName + ")"; }
    // The join order of every table below this one by its depth under it.
    void SetJoinLevels();
    // Where the edge goes into this table's join list: after the last edge whose inner table the
    // edge's conditions read.
    size_t FindJoinPosition(const TJoin& join) const;
    void AddOwnCondition(std::unique_ptr<TExpToken> condition);
    bool EvaluateOwnCondition();
    // One table alone, over its cursor's visible records, skipping rows that fail the own condition.
    bool FirstRow();
    bool LastRow();
    bool ScanForward();
    bool ScanBackward();
    // The joined rows of this table and every table below it: true when a row was found; the record
    // buffers of this table and of the tables below hold it.
    bool FirstJoinedRow();
    bool LastJoinedRow();
    bool NextJoinedRow();
    bool PriorJoinedRow();
    // As FirstJoinedRow, scanning on from the cursor's present position.
    bool ResyncJoinedRow();
    // For the driver of a SELECT whose joins are all LEFT joins of single tables: the leading parts of
    // the row condition (the ANDed conditions tested on every candidate row) that read only this table
    // and its joined tables, each tested, in their order, as soon as the last join whose row it reads
    // has its row, so that a row it rejects costs none of the joins after it. The row condition itself
    // is still tested on every row the walk gives. Null (or a table that does not qualify) places none.
    // The parts are the row condition's own nodes: ClearRowChecks before the condition goes.
    void PlaceRowChecks(TExpToken* rowCondition);
    void ClearRowChecks() { rowChecks_.clear(); }

private:
    bool Scan(bool forward);
    bool EndJoinedRow(bool first);
    bool MoveJoinedRow(bool forward);
    // Whether every join is of a single table whose inner rows are sure to have no further row in the
    // direction.
    bool JoinsSpent(bool forward) const;
    // Advances the joins up to the given one like an odometer, the last turning fastest.
    bool ChildRows(size_t last, bool forward);
    // The next (prior) joined row of the join's inner table for the present row.
    static bool AdvanceJoin(TJoin& join, bool forward);
    // Positions the join's inner table on its first (last) joined row for the current row.
    bool RestartJoin(TJoin& join, bool forward);
    // The forward walk with row checks placed. Whether the checks of the join level hold for the row as
    // it stands; restarts the joins from the given level on, each followed by its checks, and answers
    // the level whose checks failed (the number of joins when all held); moves from a row whose checks
    // of the level failed to the next row whose checks all hold.
    bool RowChecksHold(size_t level);
    size_t RestartCheckedJoins(size_t from);
    bool SettleCheckedRow(size_t failed);

    // The row checks: each part with the join level after which it is tested, levels ascending.
    struct TRowCheck {
        TExpToken* condition;
        size_t level;
    };
    std::vector<TRowCheck> rowChecks_;

    // Whether Directory holds a use of the session's database that must be given back.
    bool databaseOpened_ = false;
};

// The source table an expression's column reads, as dynamic_cast finds it (null for another kind of
// source). A column's source is mostly a TSourceTable itself, told by its type alone.
inline TSourceTable* AsSourceTable(IExpressionSource* source) {
    if (source == nullptr) return nullptr;
    if (typeid(*source) == typeid(TSourceTable)) return static_cast<TSourceTable*>(source);
    return dynamic_cast<TSourceTable*>(source);
}

// ---- Table paths ----
// The database a table name as written (delimiters normalised) names: "Memory" for the in-memory one,
// the folder of a path, else the statement's own database.
std::string TableDatabaseName(TDataQuery& query, std::string_view path);
// One more use of that database in the statement's session; the caller gives it back
// (TDataSession::CloseDatabase).
TDataDirectory& OpenTableDatabase(TDataQuery& query, std::string_view databaseName);

}  // namespace korvel
