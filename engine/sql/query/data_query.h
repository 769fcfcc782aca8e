// TDataQuery: the parsed form of one SQL statement, and also of each IN sub-query, of the SELECT that
// feeds an INSERT and of each branch of a UNION, INTERSECT or EXCEPT. The parser fills it, clause
// binding completes it, preparation and execution work from it.
//
// Ownership: the statement (TQueryStatement) owns its query; every query owns its sub-queries and
// set-operation branches, its source tables, its element objects and the expression trees in them.
// Column nodes of those trees point at source tables and queries they do not own.
//
// Short strings here hold at most 255 characters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_host.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/query/query_elements.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/query/table_definitions.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

class TDataCursor;
class TDataDirectory;
class TDataSession;
struct TResultShape;
class TFilter;
class TStatementContext;

// Statement kinds.
constexpr uint8_t kStatementSelect = 1;
constexpr uint8_t kStatementInsert = 2;
constexpr uint8_t kStatementUpdate = 3;
constexpr uint8_t kStatementDelete = 4;
constexpr uint8_t kStatementCreateTable = 5;
constexpr uint8_t kStatementAlterTable = 6;
constexpr uint8_t kStatementEmptyTable = 7;
constexpr uint8_t kStatementOptimizeTable = 8;
constexpr uint8_t kStatementExportTable = 9;
constexpr uint8_t kStatementImportTable = 10;
constexpr uint8_t kStatementVerifyTable = 11;
constexpr uint8_t kStatementRepairTable = 12;
constexpr uint8_t kStatementUpgradeTable = 13;
constexpr uint8_t kStatementDropTable = 14;
constexpr uint8_t kStatementRenameTable = 15;
constexpr uint8_t kStatementCreateIndex = 16;
constexpr uint8_t kStatementDropIndex = 17;
constexpr uint8_t kStatementStartTransaction = 18;
constexpr uint8_t kStatementRollback = 19;
constexpr uint8_t kStatementCommit = 20;

// Sub-query roles.
constexpr uint8_t kRoleStatement = 0;  // the statement itself or a set-operation branch
constexpr uint8_t kRoleInsertSelect = 1;
constexpr uint8_t kRoleInSubQuery = 2;

// Set operations of a branch.
constexpr uint8_t kSetNone = 0;
constexpr uint8_t kSetUnion = 1;
constexpr uint8_t kSetUnionAll = 2;
constexpr uint8_t kSetIntersect = 3;
constexpr uint8_t kSetIntersectAll = 4;
constexpr uint8_t kSetExcept = 5;
constexpr uint8_t kSetExceptAll = 6;

// Limits of a select list.
constexpr size_t kMaxResultColumns = 1024;
constexpr size_t kMaxResultNameLength = 60;
constexpr uint16_t kMaxResultFieldSize = 513;  // a 512-character string with its terminator
constexpr uint16_t kMaxResultBytesSize = 512;
// The buffer a non-BLOB value is converted in: it holds any fixed-size value and the longest result
// string (kMaxResultFieldSize), with room for the widest conversion work.
constexpr size_t kValueBufferSize = 1024;

class TDataQuery : public IExpressionQuery {
public:
    // A query with the defaults of a new statement: no row limit, TOP -1, page size 4096, BLOB block
    // size 512, user version 1.0, last autoinc -1, date format "yyyy-mm-dd", time format
    // "hh:mm:ss.zzz ampm", decimal separator ".".
    explicit TDataQuery(TStatementContext& statement);
    // Frees the lists and trees in a fixed order, the result before the element lists that its
    // fields were defined from, the sub-queries and branches last.
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // ---- IExpressionQuery ----
    // Parses the statement at the parser's current token into this query, with the parent stored in
    // Parent; the statement's SQL parser does the work.
    void ParseStatement(TExpressionParser& parser) override;
    std::string SQLText() const override { return StatementText; }
    // Called on an IN sub-query that has run in this execution: filters its result to the rows whose
    // column equals the IN's outer value for the outer query's current row; true when any row is left
    // (sub_query_execution.cpp).
    bool ExecuteSubQuery(TExpToken& inToken) override;

    // ---- Structure ----
    // Appends and returns the index in the list; the query owns the appended query from then on.
    size_t AddSubQuery(std::unique_ptr<TDataQuery> query);
    size_t AddSetQuery(std::unique_ptr<TDataQuery> query);
    // Closes and frees a canned result cursor (never the driver's own cursor of a live result) and
    // gives the result database back.
    void FreeResult();
    // The name of a statement kind; "UNKNOWN" for any number outside 1 to 20.
    static std::string GetStatementName(int kind);
    // The owning statement's 11950; never returns.
    [[noreturn]] void RaiseExecutionError(std::string_view message) const;
    TDataSession& GetSession() const;
    TDataDirectory& GetDirectory() const;
    int32_t GetProgressPercentStep() const;
    bool GeneratePlan() const;
    // The first source table; null when there is none.
    TSourceTable* DriverTable() const;
    // Whether this query is a set-operation branch.
    bool IsSetBranch() const { return SetOperation != kSetNone; }

    // ---- Lookups of clause binding ----
    // The source table with that correlation name (ignoring case); for an empty name the first one.
    TSourceTable* FindSourceTable(std::string_view correlationName) const;
    // The source table a column belongs to, or null. With a table name: that source table, which must
    // have the field (-1 RecordID, -2 RecordHash); "*", or an empty column name with emptyName set,
    // answers the table without a field number. Without one: "*" or such an empty name answers the
    // first source table, any other name the first table in list order that has the field; there is
    // no ambiguity error.
    TSourceTable* FindColumnTable(std::string_view tableName, std::string_view columnName,
                                  int32_t& fieldNumber, bool emptyName) const;
    // The first result field, in result order, that the name denotes: with a table name, the same
    // table and column name; without, the column name or the result name. Aggregate fields match by
    // column name only when aggregates is set. Null when none; position is the field's.
    TResultField* FindResultField(bool aggregates, std::string_view columnName, uint16_t& position,
                                  std::string_view tableName) const;
    // The first result field whose expression equals the tree node for node.
    TResultField* FindResultFieldByExpression(const TExpToken& expression) const;
    // The result field the caller sees at a 1-based column number (hidden aggregates are not counted);
    // null outside the list.
    TResultField* VisibleField(int32_t number) const;

    // ---- The join tree ----
    // The first source table, in list order, with an edge of the kind to the table.
    TSourceTable* FindJoinParent(uint8_t kind, const TSourceTable& table) const;
    bool IsInnerJoinTarget(const TSourceTable& table) const;
    // Climbing from the table through INNER edges: whether an edge of the kind leads to any table met.
    bool HasJoinAbove(uint8_t kind, const TSourceTable& table) const;
    // Climbs through an INNER edge, else a LEFT, else a RIGHT, until no edge leads to the table.
    TSourceTable* FindJoinRoot(TSourceTable& table) const;
    // Whether an edge other than the given one, of a kind other than none, leads to the table.
    bool IsJoinTarget(const TJoin* edge, const TSourceTable& table) const;
    // Whether the join tree and the table list agree: the first table, the driver, is the root; every
    // edge leads to a table of the list; every table is reached from the driver exactly once. Preparation
    // refuses a tree that breaks this (11950), and the row walk and the join ordering rely on it.
    bool JoinTreeMatchesTables() const;

    // ---- Identity and structure ----
    TStatementContext& Statement;
    TDataQuery* Parent = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> SubQueries;
    std::vector<std::unique_ptr<TDataQuery>> SetQueries;
    bool Executed = false;
    uint8_t Kind = 0;
    bool IndexNoCase = false;  // CREATE NOCASE ...
    bool IndexUnique = false;  // CREATE UNIQUE ...
    bool Parenthesized = false;
    double ExecutionTime = 0;
    int32_t RowsAffected = 0;
    bool LiveRequested = false;
    int32_t MaxRowCount = -1;

    // ---- SELECT clauses ----
    bool Distinct = false;
    bool AggregateExpressions = false;
    bool HasAvg = false;
    bool HasStdDev = false;
    bool HasRunSum = false;
    bool ComputedColumns = false;
    bool ComputedBlobColumns = false;
    bool Joins = false;
    bool NoJoinOptimize = false;
    bool JoinOptimizeCosts = false;
    bool WhereClause = false;
    bool HavingClause = false;
    bool HavingGiven = false;
    bool OrderBy = false;
    bool ImplicitOrderBy = false;
    bool OrderByNoCase = false;
    bool GroupBy = false;
    std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
    std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
    int32_t OrderByLine = 0;  // where ORDER was written
    int32_t OrderByColumn = 0;
    bool LiveResult = false;
    bool ResultIsDriverCursor = false;
    uint8_t Role = kRoleStatement;
    uint8_t SetOperation = kSetNone;
    bool SelectAll = false;
    bool SelectIdentity = false;
    int32_t Top = -1;
    // What binding noted about the select list.
    bool HasAggregates = false;
    bool HasColumnsOutsideAggregates = false;

    // ---- Targets and options of the other statements ----
    std::string TargetTableName;
    std::string NewTableName;
    bool ExportExclusive = false;
    std::string IndexName;
    std::string FileName;
    char Delimiter = '\0';
    bool WithHeaders = false;
    std::optional<std::vector<std::string>> Columns;
    std::string DateFormat = "yyyy-mm-dd";
    std::string TimeFormat = "hh:mm:ss.zzz ampm";
    char DecimalSeparator = '.';
    bool ForceIndexRebuild = false;
    bool IfExists = false;
    bool IfNotExists = false;
    std::optional<std::vector<std::string>> TransactionTables;
    int32_t CommitInterval = 0;
    bool CommitIntervalGiven = false;
    bool Flush = false;

    // ---- Table options ----
    bool Encrypted = false;
    std::string Password;
    bool EncryptedGiven = false;
    uint32_t LocaleId = 0;
    bool LocaleGiven = false;
    int32_t IndexPageSize = 4096;
    bool IndexPageSizeGiven = false;
    int32_t BlobBlockSize = 512;
    bool BlobBlockSizeGiven = false;
    std::string Description;
    bool DescriptionGiven = false;
    uint16_t UserMajorVersion = 1;
    bool UserMajorVersionGiven = false;
    uint16_t UserMinorVersion = 0;
    bool UserMinorVersionGiven = false;
    int32_t LastAutoInc = -1;
    bool LastAutoIncGiven = false;
    bool NoBackup = false;
    std::unique_ptr<TCreateIndex> TextIndex;
    std::vector<std::string> StopWords;
    bool StopWordsGiven = false;
    TCharSet SpaceChars{};
    bool SpaceCharsGiven = false;
    TCharSet IncludeChars{};
    bool IncludeCharsGiven = false;

    // ---- Sources, elements and conditions ----
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    // Tables named by LASTAUTOINC() and IDENT_CURRENT(), made by the type checker's column resolver.
    std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
    std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
    std::vector<std::unique_ptr<TResultField>> ResultFields;
    // Aggregates found inside computed select items; binding moves them to the end of ResultFields.
    std::vector<std::unique_ptr<TResultField>> HiddenFields;
    std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> CreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
    std::unique_ptr<TExpToken> WhereCondition;
    std::unique_ptr<TExpToken> HavingCondition;
    // The result database and the cursor of a canned result or of the target table; the database is a
    // use of the session's database that FreeResult gives back. A live result is the driver table's own
    // cursor (ResultIsDriverCursor) and is not held here.
    TDataDirectory* ResultDatabase = nullptr;
    std::unique_ptr<TDataCursor> ResultCursor;
    // A temporary result is a table of the in-memory database until one execution's rows outgrow the
    // memory bound (result_table.h); from then on the statement's result is a table of the private
    // folder.
    bool ResultInMemory = false;
    bool ResultOnDisk = false;
    // What the in-memory result table was made from, while it may become the session's spare result
    // (result_table.h); empty for every other result.
    std::shared_ptr<TResultShape> ResultShape;
    bool HasBlobColumns = false;
    // From the first keyword to the end of the statement.
    std::string StatementText;

    // ---- Preparation and execution of SELECT ----
    // ORDER BY served by an index of the driver table: its number (0 primary); whether an item names
    // a computed column (which no index serves).
    bool OrderByServed = false;
    int32_t OrderByIndex = 0;
    bool OrderByComputed = false;
    // One record buffer per source table, in source order: the row generation reads the current
    // record of each table into its buffer.
    std::vector<std::vector<uint8_t>> SourceRecords;
    // WHERE conditions tested on every candidate row instead of as cursor filters; rebuilt at every
    // execution from the WHERE clause.
    std::unique_ptr<TExpToken> RowCondition;
    // The WHERE condition prepared as a filter by an UPDATE or DELETE that looked in it for a key to
    // find its rows by and found none: the WHERE distribution takes it instead of preparing the
    // condition again, so that it is folded once, as before. Lives within one execution.
    std::unique_ptr<TExpToken> PreparedWhere;
    // The cursor a SELECT hands back: the canned result's, or the driver's own for a live result.
    TDataCursor* ResultOutput = nullptr;

    // ---- Table definitions ----
    // The structure CREATE TABLE, CREATE INDEX and ALTER TABLE prepared; made anew by every preparation.
    // Made on first use: its index slots are large, and no other statement kind needs them.
    TTableDefinitions& Definitions() {
        if (!definitions_) definitions_ = std::make_unique<TTableDefinitions>();
        return *definitions_;
    }
    // Empty definitions when none were made.
    const TTableDefinitions& Definitions() const {
        static const TTableDefinitions kNone;
        return definitions_ ? *definitions_ : kNone;
    }
    // ---- Aggregation ----
    // Only aggregates in the select list and no GROUP BY: the result is one grouped row.
    bool AggregateOnly = false;
    // MIN or MAX read from one end of AggregateShortcutIndex of the driver, or COUNT(*) from its
    // record count, instead of walking every row.
    bool AggregateShortcut = false;
    int32_t AggregateShortcutIndex = 0;
    // GROUP BY or one grouped row.
    bool Grouping() const { return GroupBy || AggregateOnly; }
    // ---- Set operations and sub-queries ----
    // The filter an IN sub-query's result carries for the outer value: made by the first evaluation of
    // the IN in an execution, refreshed by the later ones, forgotten when the sub-query runs again.
    TFilter* SubQueryFilter = nullptr;
    // The filter of an IN over this sub-query: its first column = the IN's outer value folded into a
    // constant over the outer query's current row (the constant keeps its expression for the refresh).
    std::unique_ptr<TExpToken> BuildSubQueryFilter(TExpToken& inToken);

    // ---- Joins ----
    // WHERE conditions that link tables in a way no join takes, tested on every candidate row.
    std::unique_ptr<TExpToken> ScanCondition;
    // The WHERE filters placed in this execution and the sum of their estimated costs.
    bool WhereFilterPlaced = false;
    int64_t WhereFilterCosts = 0;
    // The WHERE conditions the first distribution pass of this execution placed, as a filter or as a
    // row condition below an outer join: the final pass would find each of them placed again (a
    // condition's level depends on its table's indexes and its constants only) and passes them by.
    std::vector<const TExpToken*> WherePlacedEarly;
    // The tables already tried as driver by the join ordering of this execution.
    std::vector<const TSourceTable*> TriedDrivers;
    // Each ANDs the condition into its tree (and marks the WHERE clause present).
    void AddWhereCondition(std::unique_ptr<TExpToken> condition);
    void AddScanCondition(std::unique_ptr<TExpToken> condition);
    void AddRowCondition(std::unique_ptr<TExpToken> condition);

private:
    std::unique_ptr<TTableDefinitions> definitions_;
};

}  // namespace korvel
