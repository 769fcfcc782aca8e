// Statement dispatch, the rules every statement shares (end of statement, table names, correlation
// names, joins), and SELECT with its option tail and set operations.
#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/value_text.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Sends a statement to its rule by its leading keywords and supplies the grammar pieces that
// several statements share. The INSERT's SELECT and set-operation branches come back into
// ParseStatement through ParseNested, which links the child to its parent and switches the
// scanner's current query meanwhile. Role, the set-branch state and Parenthesized are settled
// before ParseSelect runs and decide which clauses it reads and who tests the end of the
// statement. A rule ends on the first token it does not use, so clauses are read in one fixed
// order with one token of lookahead.
constexpr std::string_view kStatementKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Name tokens that end a FROM item instead of naming its correlation; the SELECT of an INSERT ... SELECT
// also leaves COMMIT to the INSERT.
constexpr std::string_view kSelectEndWords[] = {
    "EXCLUSIVE", "LEFT",  "RIGHT",     "INNER",  "JOIN",           "WHERE", "ORDER",     "GROUP", "HAVING",
    "TOP",       "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT"};
// Without COMMIT in this list, "INSERT INTO t SELECT a FROM b COMMIT FLUSH" would read COMMIT as
// the correlation name of b.
constexpr std::string_view kInsertSelectEndWords[] = {
    "EXCLUSIVE", "LEFT",  "RIGHT",     "INNER",  "JOIN",           "WHERE", "ORDER",     "GROUP",  "HAVING",
    "TOP",       "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "COMMIT"};
// A joined table must be followed by ON, so this list can be short: another name token there is
// read as the correlation name, and the test for ON comes after it.
constexpr std::string_view kJoinTableEndWords[] = {"EXCLUSIVE", "ON"};

// Restores the scanner's current query when a nested statement returns or fails.
class TCurrentQueryScope {
public:
    // The previous query is saved in the initialiser list, before the body replaces it. Scopes
    // nest, each putting back the query it found.
    TCurrentQueryScope(TExpressionParser& parser, TDataQuery& query)
        : parser_(parser), saved_(parser.CurrentQuery()) {
        parser_.SetCurrentQuery(&query);
    }
    ~TCurrentQueryScope() { parser_.SetCurrentQuery(saved_); }
    // A copy would restore the saved query a second time, at the wrong moment.
    TCurrentQueryScope(const TCurrentQueryScope&) = delete;
    TCurrentQueryScope& operator=(const TCurrentQueryScope&) = delete;

private:
    TExpressionParser& parser_;
    // Not owned; it must outlive the scope.
    IExpressionQuery* saved_;
};

}  // namespace

// Keeps references only, so all three objects must outlive the parser.
TQueryParser::TQueryParser(TStatementContext& statement, TExpressionParser& parser,
                           TExpressionVerifier& verifier)
    : statement_(statement), parser_(parser), verifier_(verifier) {}

// ---- Dispatch ----

void TQueryParser::ParseStatement(TDataQuery& query, TDataQuery* parent) {
    if (query.Executed) return;
    // Linked before anything is parsed, because the depth count of deeper statements and the INTO
    // test of ParseInto both follow this pointer.
    query.Parent = parent;
    // A top-level statement has depth 0 and its direct child depth 1, so depth 64 is still
    // accepted and 65 is refused. INSERT ... SELECT and set-operation branches count like
    // sub-queries, since they are linked by Parent too. The test stands before any token is read,
    // which stops the recursion there.
    int depth = 0;
    for (const TDataQuery* q = parent; q != nullptr; q = q->Parent) ++depth;
    if (depth > kMaxStatementNesting) {
        parser_.ErrorTooComplex(std::to_string(kMaxStatementNesting) + " nested sub-queries",
                                parser_.TokenLine(), parser_.TokenColumn());
    }

    // Must run before the mark is saved: it sets Kind and places the text mark at this statement's
    // first keyword.
    RecognizeStatement(query);
    // Sub-queries and set-operation branches read further on mark their own text.
    const size_t textMark = parser_.TextMark();
    switch (query.Kind) {
        case kStatementSelect:
            ParseSelect(query);
            break;
        case kStatementInsert:
            ParseInsert(query);
            break;
        case kStatementUpdate:
            ParseUpdate(query);
            break;
        case kStatementDelete:
            ParseDelete(query);
            break;
        case kStatementCreateTable:
            ParseCreateTable(query);
            break;
        case kStatementAlterTable:
            ParseAlterTable(query);
            break;
        case kStatementCreateIndex:
            ParseCreateIndex(query);
            break;
        case kStatementStartTransaction:
            ParseStartTransaction(query);
            break;
        case kStatementRollback:
            ParseRollback(query);
            break;
        case kStatementCommit:
            ParseCommit(query);
            break;
        // The remaining table statements (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR,
        // UPGRADE, RENAME and both DROP forms) share one rule. A new statement kind without its
        // own case would land there as well.
        default:
            ParseSingleTable(query);
            break;
    }
    // Without this, the text of "SELECT a FROM t UNION SELECT a FROM u" would start at the mark of
    // its branch and lose the first SELECT.
    parser_.SetTextMark(textMark);
    query.StatementText = parser_.TextSinceMark();
}

void TQueryParser::RecognizeStatement(TDataQuery& query) {
    if (parser_.IsTokenType('(')) {
        parser_.NextToken();
        // Both marks are set after the "(", so the statement's text and its error context begin at
        // SELECT.
        parser_.MarkTextStart();
        parser_.MarkExpressionStart();
        query.Parenthesized = true;
        if (!parser_.IsKeyword("SELECT")) parser_.ErrorExpected("SELECT");
        query.Kind = kStatementSelect;
    } else {
        parser_.MarkTextStart();
        parser_.MarkExpressionStart();
        // The first keyword; for the kinds with a second word, that word is read and tested.
        auto second = [this](std::initializer_list<std::pair<std::string_view, uint8_t>> words,
                             std::string_view expected) -> uint8_t {
            // The first matching word decides the kind. ErrorExpected does not return, which is
            // why the lambda has no value to give after it.
            parser_.NextToken();
            for (const auto& [word, kind] : words) {
                if (parser_.IsKeyword(word)) return kind;
            }
            parser_.ErrorExpected(expected);
        };
        if (parser_.IsKeyword("SELECT")) {
            query.Kind = kStatementSelect;
        } else if (parser_.IsKeyword("INSERT")) {
            query.Kind = kStatementInsert;
        } else if (parser_.IsKeyword("UPDATE")) {
            query.Kind = kStatementUpdate;
        } else if (parser_.IsKeyword("DELETE")) {
            query.Kind = kStatementDelete;
        } else if (parser_.IsKeyword("CREATE")) {
            parser_.NextToken();
            if (parser_.IsKeyword("TABLE")) {
                query.Kind = kStatementCreateTable;
            } else if (parser_.IsKeyword("INDEX")) {
                query.Kind = kStatementCreateIndex;
            } else if (parser_.IsKeyword("UNIQUE")) {
                query.Kind = kStatementCreateIndex;
                // Recorded here because the word is consumed before ParseCreateIndex runs. That
                // rule therefore starts either after INDEX or after UNIQUE or NOCASE, with INDEX
                // still to be read in the second case.
                query.IndexUnique = true;
            } else if (parser_.IsKeyword("NOCASE")) {
                query.Kind = kStatementCreateIndex;
                query.IndexNoCase = true;
            } else {
                parser_.ErrorExpected("TABLE, INDEX, UNIQUE, or NOCASE");
            }
        } else if (parser_.IsKeyword("ALTER")) {
            query.Kind = second({{"TABLE", kStatementAlterTable}}, "TABLE");
        } else if (parser_.IsKeyword("EMPTY")) {
            query.Kind = second({{"TABLE", kStatementEmptyTable}}, "TABLE");
        } else if (parser_.IsKeyword("OPTIMIZE")) {
            query.Kind = second({{"TABLE", kStatementOptimizeTable}}, "TABLE");
        } else if (parser_.IsKeyword("EXPORT")) {
            query.Kind = second({{"TABLE", kStatementExportTable}}, "TABLE");
        } else if (parser_.IsKeyword("IMPORT")) {
            query.Kind = second({{"TABLE", kStatementImportTable}}, "TABLE");
        } else if (parser_.IsKeyword("VERIFY")) {
            query.Kind = second({{"TABLE", kStatementVerifyTable}}, "TABLE");
        } else if (parser_.IsKeyword("REPAIR")) {
            query.Kind = second({{"TABLE", kStatementRepairTable}}, "TABLE");
        } else if (parser_.IsKeyword("UPGRADE")) {
            query.Kind = second({{"TABLE", kStatementUpgradeTable}}, "TABLE");
        } else if (parser_.IsKeyword("DROP")) {
            query.Kind =
                second({{"TABLE", kStatementDropTable}, {"INDEX", kStatementDropIndex}}, "TABLE or INDEX");
        } else if (parser_.IsKeyword("RENAME")) {
            query.Kind = second({{"TABLE", kStatementRenameTable}}, "TABLE");
        } else if (parser_.IsKeyword("START")) {
            query.Kind = second({{"TRANSACTION", kStatementStartTransaction}}, "TRANSACTION");
        } else if (parser_.IsKeyword("ROLLBACK")) {
            query.Kind = kStatementRollback;
        } else if (parser_.IsKeyword("COMMIT")) {
            query.Kind = kStatementCommit;
        } else {
            parser_.ErrorExpected(kStatementKeywords);
        }
    }
    // Every branch above stops on its last recognised keyword, and this one step passes it for all
    // of them.
    parser_.NextToken();
    // The source text now spans just the recognised keywords, so "drop table x" gives the context
    // "DROP TABLE SQL statement". It has to be taken before a rule moves the expression mark.
    SetContext(platform::AsciiUpperCase(parser_.ExpressionSourceText()) + " SQL statement");
}

void TQueryParser::SetContext(std::string_view context) {
    // The scanner and the type checker both raise errors, so both need the same context.
    parser_.SetContext(context);
    verifier_.SetContext(context);
}

// ---- Common rules ----

void TQueryParser::ParseEndOfStatement() {
    // A ";" ends the statement where it stands: nothing after it is scanned.
    if (parser_.IsTokenType(';') || parser_.IsTokenType(kTokenEnd)) return;
    parser_.ErrorExpected("end of statement");
}

std::string TQueryParser::ParseTableName() {
    if (!parser_.IsNameToken()) parser_.ErrorExpected("table name");
    std::string name = parser_.TokenText();
    parser_.NextToken();
    // At most one delimiter is read: in "a\b\c" the second one is left for the caller, where it
    // does not fit the grammar.
    if (parser_.IsTokenType('\\')) {
        parser_.NextToken();
        if (!parser_.IsNameToken()) parser_.ErrorExpected("table name");
        name += "\\" + parser_.TokenText();
        parser_.NextToken();
    }
    return name;
}

int32_t TQueryParser::ParseInteger(std::string_view what) {
    // The text is tested before it is converted, so 2147483648 is refused and not turned into some
    // other 32-bit number.
    if (!parser_.IsTokenType(kTokenInteger) || !IsIntegerText(parser_.RawTokenText())) {
        parser_.ErrorExpected(what);
    }
    const int32_t value = SQLTextToInteger(parser_.RawTokenText());
    parser_.NextToken();
    return value;
}

bool TQueryParser::IsOneOf(std::span<const std::string_view> words) const {
    return std::any_of(words.begin(), words.end(),
                       [this](std::string_view word) { return parser_.IsKeyword(word); });
}

// The end words count only without AS: "FROM t LEFT JOIN u" leaves LEFT for the join, while "FROM
// t AS LEFT" makes it the name. The name argument is written only when the result is true.
bool TQueryParser::ParseCorrelation(std::span<const std::string_view> endWords, std::string& name) {
    if (parser_.IsKeyword("AS")) {
        parser_.NextToken();
        if (!parser_.IsNameToken()) parser_.ErrorExpected("table correlation name");
    } else if (!parser_.IsNameToken() || IsOneOf(endWords)) {
        return false;
    }
    name = parser_.TokenText();
    parser_.NextToken();
    return true;
}

TSourceTable& TQueryParser::AddSourceTable(TDataQuery& query, const std::string& name, int32_t line,
                                           int32_t column) {
    auto table = std::make_unique<TSourceTable>(query);
    // Numbers start at 1 and follow the written order, since the table is not yet in the list when
    // its number is taken.
    table->TableNumber = static_cast<uint16_t>(query.SourceTables.size() + 1);
    table->Line = line;
    table->Column = column;
    table->SetTableName(name);
    query.SourceTables.push_back(std::move(table));
    // The reference is to the heap object, not to the vector's slot, so it stays valid when later
    // tables make the vector grow; join expressions rely on that.
    return *query.SourceTables.back();
}

TSourceTable& TQueryParser::ParseTableReference(TDataQuery& query, std::span<const std::string_view> endWords,
                                                bool recordPosition) {
    // The position has to be read before ParseTableName moves the scanner past the name.
    const int32_t line = recordPosition ? parser_.TokenLine() : 0;
    const int32_t column = recordPosition ? parser_.TokenColumn() : 0;
    TSourceTable& table = AddSourceTable(query, ParseTableName(), line, column);
    std::string correlation;
    if (ParseCorrelation(endWords, correlation)) table.SetCorrelationName(correlation);
    if (parser_.IsKeyword("EXCLUSIVE")) {
        table.Exclusive = true;
        parser_.NextToken();
    }
    return table;
}

// The table must already be in the list; it is recognised by address and skipped. "FROM a x, b X"
// is refused, with the error placed at a.
void TQueryParser::CheckCorrelationName(TDataQuery& query, const TSourceTable& table) {
    for (const auto& other : query.SourceTables) {
        if (other.get() == &table) continue;
        if (SameNameIgnoringCase(other->CorrelationName, table.CorrelationName)) {
            verifier_.ErrorAtPosition(other->Line, other->Column,
                                      "Duplicate table or table correlation name " + table.CorrelationName);
        }
    }
}

// Consumes the parentheses before a FROM item. The count must reach ParseJoins, which matches the
// closing ones.
int TQueryParser::CountOpenParens() {
    int count = 0;
    while (parser_.IsTokenType('(')) {
        ++count;
        parser_.NextToken();
    }
    return count;
}

// Reads a chain of joins from left to right and closes the parentheses counted before the first
// table. With "((a JOIN b ON ...) LEFT JOIN c ON ...)" openParens starts at 2, falls to 1 after
// the condition of b and to 0 after that of c.
void TQueryParser::ParseJoins(TDataQuery& query, int& openParens) {
    if (!IsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) return;
    while (IsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) {
        // A bare JOIN is an inner join.
        uint8_t kind = kJoinInner;
        if (parser_.IsKeyword("LEFT") || parser_.IsKeyword("RIGHT")) {
            // The side must be noted before the scanner leaves the word; OUTER after it is
            // optional and changes nothing.
            kind = parser_.IsKeyword("LEFT") ? kJoinLeft : kJoinRight;
            parser_.NextToken();
            if (parser_.IsKeyword("OUTER")) parser_.NextToken();
            parser_.ExpectKeyword("JOIN");
        } else if (parser_.IsKeyword("INNER")) {
            parser_.NextToken();
            parser_.ExpectKeyword("JOIN");
        }
        // ExpectKeyword only tests the token, so this step passes JOIN for all three spellings.
        parser_.NextToken();
        query.Joins = true;

        TSourceTable& table = ParseTableReference(query, kJoinTableEndWords);
        CheckCorrelationName(query, table);
        parser_.ExpectKeyword("ON");
        parser_.NextToken();
        auto expression = std::make_unique<TJoinExpression>();
        expression->Kind = kind;
        // A plain pointer into SourceTables, which owns the table.
        expression->Table = &table;
        expression->Condition = parser_.ParseExpression(kJoinPermissions);
        query.JoinExpressions.push_back(std::move(expression));

        // Closes no more than were opened, so the ")" that ends a parenthesised SELECT is left for
        // ParseSelect.
        while (openParens > 0 && parser_.IsTokenType(')')) {
            parser_.NextToken();
            --openParens;
        }
    }
    if (parser_.IsKeyword("FULL")) parser_.ErrorInvalid();
    if (openParens > 0) parser_.ErrorMissing(')');
}

// Tables from comma items and from joins go into the same list in written order. The name is
// checked before the joins are read, so a clash is reported against the tables to its left.
void TQueryParser::ParseFromItem(TDataQuery& query, std::span<const std::string_view> endWords,
                                 bool recordPosition) {
    int openParens = CountOpenParens();
    TSourceTable& table = ParseTableReference(query, endWords, recordPosition);
    CheckCorrelationName(query, table);
    ParseJoins(query, openParens);
}

// ---- SELECT ----

void TQueryParser::ParseSelect(TDataQuery& query) {
    // SELECT @@IDENTITY arrives as two "@" tokens and a name. It has no FROM or other clause, so
    // it ends the statement itself and returns.
    if (parser_.IsTokenType('@')) {
        parser_.NextToken();
        parser_.ExpectToken('@');
        parser_.ExpectKeyword("IDENTITY");
        parser_.NextToken();
        query.SelectIdentity = true;
        ParseEndOfStatement();
        return;
    }
    // ALL is the default and is only stepped over.
    if (parser_.IsKeyword("ALL")) parser_.NextToken();
    if (parser_.IsKeyword("DISTINCT")) {
        query.Distinct = true;
        parser_.NextToken();
    }
    do {
        query.ResultFields.push_back(std::make_unique<TResultField>(query));
        ParseSelectColumn(query, *query.ResultFields.back());
    } while (parser_.SkipToken(','));
    // Exactly one star item; COUNT(*) also carries the column name "*" but selects no columns.
    if (query.ResultFields.size() == 1 && query.ResultFields.front()->ColumnName == "*" &&
        query.ResultFields.front()->AggregateKind == kAggregateNone) {
        query.SelectAll = true;
    }

    ParseInto(query);
    parser_.ExpectKeyword("FROM");
    parser_.NextToken();
    const std::span<const std::string_view> endWords =
        query.Role == kRoleInsertSelect ? std::span<const std::string_view>(kInsertSelectEndWords)
                                        : std::span<const std::string_view>(kSelectEndWords);
    ParseFromItem(query, endWords, true);
    while (parser_.SkipToken(',')) {
        // A comma list raises the same flag as a written JOIN.
        query.Joins = true;
        ParseFromItem(query, endWords, true);
    }
    ParseWhere(query);
    ParseGroupBy(query);
    ParseHaving(query);
    // An ORDER BY after the last branch belongs to the whole set operation, so a branch leaves it
    // unread and ParseSetOperation picks it up. Options are different: "... UNION SELECT a FROM u
    // TOP 5" gives TOP to the branch, and only options written after that ORDER BY go to the
    // whole.
    if (!query.IsSetBranch()) ParseOrderBy(query);
    ParseSelectOptions(query);
    // Closed before the set operation is looked for, so that "(SELECT a FROM t) UNION ..." works.
    if (query.Parenthesized) parser_.ExpectToken(')');
    if (!query.IsSetBranch()) {
        // A written ORDER BY ends the query, so no UNION may follow it; the implicit one does not
        // count. Only a top-level statement insists on the end of the text, while a nested one
        // leaves the next token to its parent.
        if (!query.OrderBy || query.ImplicitOrderBy) ParseSetOperation(query);
        if (query.Role == kRoleStatement) ParseEndOfStatement();
    }
}

void TQueryParser::ParseInto(TDataQuery& query) {
    if (!parser_.IsKeyword("INTO")) return;
    // Only the outermost SELECT may name a target table, so INTO is refused in sub-queries,
    // branches and the SELECT of an INSERT.
    if (query.Parent != nullptr) parser_.ErrorInvalid();
    parser_.NextToken();
    query.TargetTableName = ParseTableName();
}

void TQueryParser::ParseWhere(TDataQuery& query) {
    if (!parser_.IsKeyword("WHERE")) return;
    parser_.NextToken();
    query.WhereClause = true;
    query.WhereCondition = parser_.ParseExpression(kWherePermissions);
}

void TQueryParser::ParseGroupBy(TDataQuery& query) {
    if (!parser_.IsKeyword("GROUP")) return;
    parser_.NextToken();
    parser_.ExpectKeyword("BY");
    parser_.NextToken();
    query.GroupBy = true;
    do {
        query.GroupByFields.push_back(std::make_unique<TGroupByField>(query));
        ParseGroupByItem(*query.GroupByFields.back());
    } while (parser_.SkipToken(','));
}

void TQueryParser::ParseHaving(TDataQuery& query) {
    if (!parser_.IsKeyword("HAVING")) return;
    parser_.NextToken();
    query.HavingClause = true;
    query.HavingGiven = true;
    // Unlike WHERE, HAVING may contain aggregates but neither parameters nor sub-selects.
    query.HavingCondition = parser_.ParseExpression(kHavingPermissions);
}

// Runs twice for a query with branches: before them for its own clause, and after them for the
// clause of the whole result.
void TQueryParser::ParseOrderBy(TDataQuery& query) {
    if (parser_.IsKeyword("ORDER")) {
        query.OrderByLine = parser_.TokenLine();
        query.OrderByColumn = parser_.TokenColumn();
        parser_.NextToken();
        parser_.ExpectKeyword("BY");
        parser_.NextToken();
        // A written ORDER BY replaces the implicit one of an IN sub-query.
        if (query.ImplicitOrderBy) {
            // Otherwise the written items would come after the implicit one, and the result would
            // be sorted by column 1 first.
            query.OrderByFields.clear();
            query.ImplicitOrderBy = false;
        }
        query.OrderBy = true;
        do {
            query.OrderByFields.push_back(std::make_unique<TOrderByField>(query));
            ParseOrderByItem(*query.OrderByFields.back());
        } while (parser_.SkipToken(','));
        // Read once after the last item, so it applies to the whole list and not to one item.
        if (parser_.IsKeyword("NOCASE")) {
            query.OrderByNoCase = true;
            parser_.NextToken();
        }
        return;
    }
    // The OrderBy test keeps the second call, after a set operation, from adding a second implicit
    // item.
    if (query.Role != kRoleInSubQuery || query.OrderBy) return;
    query.OrderBy = true;
    query.ImplicitOrderBy = true;
    query.OrderByNoCase = false;
    // Builds by hand what "ORDER BY 1" would have produced: column number 1 and an integer
    // constant token holding the same value.
    auto item = std::make_unique<TOrderByField>(query);
    item->SourceText = "1";
    item->ColumnNumber = 1;
    item->Item = std::make_unique<TExpToken>();
    item->Item->TokenClass = kTokenConstant;
    item->Item->Text = "1";
    item->Item->Type = kFieldTypeInteger;
    // The buffer must have its four bytes before PutI32 writes into it.
    item->Item->SetValueSize(4);
    PutI32(item->Item->Value(), 1);
    item->Item->Query = &query;
    query.OrderByFields.push_back(std::move(item));
}

// Each option is optional but the order is fixed. In "LOCALE ... TOP 5" the TOP is no longer
// looked for, so it stays the current token and fails in the rule that runs next.
void TQueryParser::ParseSelectOptions(TDataQuery& query) {
    if (parser_.IsKeyword("TOP")) ParseTop(query);
    if (parser_.IsKeyword("LOCALE")) ParseLocale(query);
    if (parser_.IsKeyword("ENCRYPTED")) ParseEncrypted(query);
    if (parser_.IsKeyword("NOJOINOPTIMIZE")) {
        query.NoJoinOptimize = true;
        parser_.NextToken();
    }
    if (parser_.IsKeyword("JOINOPTIMIZECOSTS")) {
        query.JoinOptimizeCosts = true;
        parser_.NextToken();
    }
}

void TQueryParser::ParseTop(TDataQuery& query) {
    parser_.NextToken();
    query.Top = ParseInteger();
}

void TQueryParser::ParseLocale(TDataQuery& query) {
    parser_.NextToken();
    TDataEngine& engine = statement_.Engine();
    if (parser_.IsKeyword("CODE")) {
        parser_.NextToken();
        const std::string text = parser_.RawTokenText();
        if (!parser_.IsTokenType(kTokenInteger) || !IsLargeIntText(text))
            parser_.ErrorExpected("locale code");
        // Read as 64 bits because a code may use the full unsigned 32-bit range, above the limit
        // of ParseInteger.
        const int64_t code = SQLTextToLargeInt(text);
        // The range is tested before the cast: 4294968329 would otherwise wrap to 1033 and could
        // pass as an available locale.
        if (code < 0 || code > UINT32_MAX || !engine.IsLocaleAvailable(static_cast<uint32_t>(code))) {
            parser_.ErrorExpected("locale code");
        }
        query.LocaleId = static_cast<uint32_t>(code);
    } else {
        if (!parser_.IsNameToken() || !engine.LocaleNameExists(parser_.TokenText())) {
            parser_.ErrorExpected("locale constant");
        }
        query.LocaleId = engine.FindLocaleID(parser_.TokenText());
    }
    // Both forms stop on their last token and are passed here together, so the errors above point
    // at the offending token.
    parser_.NextToken();
    query.LocaleGiven = true;
}

void TQueryParser::ParseEncrypted(TDataQuery& query) {
    parser_.NextToken();
    parser_.ExpectKeyword("WITH");
    parser_.NextToken();
    if (!parser_.IsStringToken()) parser_.ErrorExpected("String");
    query.Password = parser_.TokenText().substr(0, kShortStringLength);
    // An empty password leaves the query unencrypted, yet EncryptedGiven still records that the
    // clause was written.
    query.Encrypted = !query.Password.empty();
    query.EncryptedGiven = true;
    parser_.NextToken();
}

// Collects the branches as a flat list in written order: "A UNION B INTERSECT C" gives A the set
// queries B and C, with no precedence between the operators at this stage.
void TQueryParser::ParseSetOperation(TDataQuery& query) {
    bool branched = false;
    while (IsOneOf({"UNION", "INTERSECT", "EXCEPT"})) {
        uint8_t operation = parser_.IsKeyword("UNION")       ? kSetUnion
                            : parser_.IsKeyword("INTERSECT") ? kSetIntersect
                                                             : kSetExcept;
        parser_.NextToken();
        if (parser_.IsKeyword("ALL")) {
            // Relies on each ALL constant being exactly one above its plain form; renumbering them
            // would silently change the operation.
            ++operation;
            parser_.NextToken();
        } else if (parser_.IsKeyword("DISTINCT")) {
            // DISTINCT is the default, so the plain constant stands.
            parser_.NextToken();
        }
        // A branch is a SELECT, perhaps in parentheses; another statement keyword does not start one.
        if (!parser_.IsKeyword("SELECT") && !parser_.IsTokenType('(')) parser_.ErrorExpected("SELECT");
        auto branch = std::make_unique<TDataQuery>(statement_);
        branch->LiveRequested = true;
        // Must be set before ParseNested, so that the SELECT knows it is a branch and leaves the
        // next UNION, the ORDER BY and the end of the statement to this query.
        branch->SetOperation = operation;
        TDataQuery& added = *branch;
        query.AddSetQuery(std::move(branch));
        ParseNested(added, query);
        branched = true;
    }
    // Without a branch, ParseSelect has already read ORDER BY and the options, and there is no
    // second tail to look for.
    if (!branched) return;
    ParseOrderBy(query);
    ParseSelectOptions(query);
}

void TQueryParser::ParseNested(TDataQuery& nested, TDataQuery& parent) {
    // Only the current query is put back afterwards. The scanner stays behind the nested
    // statement, which is where the parent goes on reading.
    TCurrentQueryScope scope(parser_, nested);
    ParseStatement(nested, &parent);
}

}  // namespace korvel
