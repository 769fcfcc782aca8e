// TQueryParser: the recursive-descent parser of SQL statements. It reads tokens from the statement's
// expression parser (TExpressionParser), which also parses every expression inside a statement, and
// fills a TDataQuery: the statement kind, its tables, clauses, element objects and options.
//
// A parser object is a short-lived view of one statement's scanner and type checker; nested
// statements (IN sub-queries, INSERT ... SELECT, set-operation branches) are parsed by the same rules
// on the same scanner. Every error is engine error 11949 raised by the scanner or the type checker at
// the offending token, its message ending in " in " and the statement context: the statement's leading
// keywords, upper-cased, followed by " SQL statement". That context is not restored when a nested
// statement returns, so later messages of the same text name the nested statement.
//
// The rules live in four files: statement dispatch, common rules and SELECT (select_parser.cpp); the
// parse-time work on select items, GROUP BY and ORDER BY items (item_parser.cpp); INSERT, UPDATE and
// DELETE (change_parser.cpp); the table-defining, maintenance and transaction statements
// (table_parser.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

class TCreateField;
class TCreateIndex;
class TDataQuery;
class TGroupByField;
class TOrderByField;
class TStatementContext;
class TResultField;
class TSourceTable;
class TUpdateField;
class TUpdateValue;

// What the expression in each place of a statement may contain.
constexpr uint8_t kSelectItemPermissions =
    kAllowAggregates | kAllowStar | kAllowPredicates | kAllowQualifiedNames;
constexpr uint8_t kWherePermissions =
    kAllowPredicates | kAllowParameters | kAllowSubSelects | kAllowQualifiedNames;
constexpr uint8_t kJoinPermissions = kAllowPredicates | kAllowParameters | kAllowQualifiedNames;
constexpr uint8_t kHavingPermissions = kAllowAggregates | kAllowPredicates | kAllowQualifiedNames;
constexpr uint8_t kItemPermissions = kAllowQualifiedNames;  // GROUP BY, ORDER BY, AS names
constexpr uint8_t kInsertValuePermissions = kAllowPredicates | kAllowParameters;
constexpr uint8_t kUpdateValuePermissions = kAllowPredicates | kAllowParameters | kAllowQualifiedNames;

// Statements nested deeper than this (IN sub-queries inside IN sub-queries) are refused with the
// invalid-expression message, so that a hostile text cannot exhaust the stack.
constexpr int kMaxStatementNesting = 64;

// A name or text as the statement keeps it: its first 255 characters.
inline std::string ShortText(std::string text) { return text.substr(0, kShortStringLength); }

class TQueryParser {
public:
    TQueryParser(TStatementContext& statement, TExpressionParser& parser, TExpressionVerifier& verifier);

    // Parses one statement into the query, starting at the scanner's current token, and leaves the
    // scanner on the first token after it. Nothing happens for a query already executed.
    void ParseStatement(TDataQuery& query, TDataQuery* parent);

private:
    // ---- Common rules (select_parser.cpp) ----
    void RecognizeStatement(TDataQuery& query);
    void SetContext(std::string_view context);
    void ParseEndOfStatement();
    // name [ "\" name ]: a table, or a database or folder and a table.
    std::string ParseTableName();
    // The integer token's value, else expected "Integer" (also for a number beyond 32 bits).
    int32_t ParseInteger(std::string_view what = "Integer");
    // Whether the current token is one of the words, as a keyword.
    bool IsOneOf(std::span<const std::string_view> words) const;
    bool IsOneOf(std::initializer_list<std::string_view> words) const {
        return IsOneOf(std::span(words.begin(), words.size()));
    }
    // Reads "AS name" or, when the current token is a name token other than the words, that name.
    // Returns false when neither stands there.
    bool ParseCorrelation(std::span<const std::string_view> endWords, std::string& name);
    TSourceTable& AddSourceTable(TDataQuery& query, const std::string& name, int32_t line, int32_t column);
    // A table reference: the table name (its position kept, or line and
    // column 0 without recordPosition), an optional correlation name ended
    // by the words, and an optional EXCLUSIVE.
    TSourceTable& ParseTableReference(TDataQuery& query, std::span<const std::string_view> endWords,
                                      bool recordPosition = true);
    // "Duplicate table or table correlation name" at the earlier table.
    void CheckCorrelationName(TDataQuery& query, const TSourceTable& table);
    int CountOpenParens();
    void ParseJoins(TDataQuery& query, int& openParens);
    // A from-item of SELECT, DELETE and the later items of UPDATE ... FROM.
    void ParseFromItem(TDataQuery& query, std::span<const std::string_view> endWords, bool recordPosition);

    // ---- SELECT (select_parser.cpp) ----
    void ParseSelect(TDataQuery& query);
    void ParseInto(TDataQuery& query);
    void ParseWhere(TDataQuery& query);
    void ParseGroupBy(TDataQuery& query);
    void ParseHaving(TDataQuery& query);
    void ParseOrderBy(TDataQuery& query);
    void ParseSelectOptions(TDataQuery& query);
    void ParseTop(TDataQuery& query);
    void ParseLocale(TDataQuery& query);
    void ParseEncrypted(TDataQuery& query);
    void ParseSetOperation(TDataQuery& query);
    // Parses a nested statement with the scanner's current query switched to it.
    void ParseNested(TDataQuery& nested, TDataQuery& parent);

    // ---- Items (item_parser.cpp) ----
    void ParseSelectColumn(TDataQuery& query, TResultField& field);
    void SetAggregate(TDataQuery& query, TResultField& field, const std::string& text);
    void CheckAggregateExpression(TDataQuery& query, TExpToken& node);
    // A GROUP BY or ORDER BY item: a column (its names kept) or a result
    // column's number.
    void ReadColumnOrNumber(const TExpToken& node, std::string& columnName, std::string& tableName,
                            int32_t& columnNumber);
    void ParseGroupByItem(TGroupByField& item);
    void ParseOrderByItem(TOrderByField& item);

    // ---- INSERT, UPDATE, DELETE (change_parser.cpp) ----
    void ParseInsert(TDataQuery& query);
    void ParseUpdate(TDataQuery& query);
    void ParseUpdateFrom(TDataQuery& query);
    void ParseDelete(TDataQuery& query);
    void ParseCommitOptions(TDataQuery& query);
    void ParseInsertTail(TDataQuery& query);
    void ParseUpdateTail(TDataQuery& query);
    void ParseDeleteTail(TDataQuery& query);
    void ParseUpdateColumn(TUpdateField& field);
    void ParseUpdateValue(TUpdateValue& value, uint8_t permissions);

    // ---- Table-defining, maintenance and transaction statements (table_parser.cpp) ----
    bool ParseIfExists();
    bool ParseIfNotExists();
    void ParseCreateTable(TDataQuery& query);
    void ParseColumnNameAndType(TCreateField& field, bool typeRequired);
    void ParseColumnDefinition(TDataQuery& query, TCreateField& field);
    std::string ParseColumnValue(int kind);
    void ParseIndexFlags(TCreateIndex& index);
    void ParseIndexColumns(TDataQuery& query, TCreateIndex& index, bool emptyAllowed);
    void ParseIndexColumn(TDataQuery& query, TCreateIndex& index);
    void ParseIndexCompression(TCreateIndex& index);
    // The primary-key clause: CONSTRAINT name skipped, flags, PRIMARY KEY, columns, compression.
    void ParsePrimaryKey(TCreateIndex& index, TDataQuery& query);
    void ParseTableOptions(TDataQuery& query, bool alter);
    void ParseTextIndex(TDataQuery& query);
    std::string ParseOptionText();
    void ParseAlterTable(TDataQuery& query);
    void ParseAlteration(TDataQuery& query);
    void ParseSingleTable(TDataQuery& query);
    void ParseCreateIndex(TDataQuery& query);
    void ParseExportOptions(TDataQuery& query);
    char ParseDelimiterChar();
    void ParseStartTransaction(TDataQuery& query);
    void ParseRollback(TDataQuery& query);
    void ParseCommit(TDataQuery& query);

    TStatementContext& statement_;
    TExpressionParser& parser_;
    TExpressionVerifier& verifier_;
};

}  // namespace korvel
