// INSERT, UPDATE and DELETE: the changed table is always source table 1, target columns become update
// fields, values update values, and the SELECT of INSERT ... SELECT a sub-query of role 1. Each ends
// with the COMMIT options of its implicit transaction.
#include <memory>
#include <span>

#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// Fills a TDataQuery from the text of a statement that changes rows, reading the shared scanner
// strictly left to right. Each entry rule adds its target table before any other and then gathers
// fields, values, joined tables and conditions in written order. A step leaves the scanner on the
// first token it did not use, and the next step decides by that token, so the order of the calls
// is the grammar itself. Joins, table references and WHERE come from the rules SELECT also uses,
// and INSERT ... SELECT goes back through ParseNested for its query.
constexpr std::string_view kInsertTableEndWords[] = {"EXCLUSIVE", "VALUES", "SELECT"};
// Without SET here, "UPDATE t SET a = 1" would read SET as the correlation name of t, because a
// name token after a table is taken as one unless listed.
constexpr std::string_view kUpdateTableEndWords[] = {"EXCLUSIVE", "SET"};
// The words that end a FROM item of DELETE and UPDATE ... FROM.
constexpr std::string_view kChangeFromEndWords[] = {"EXCLUSIVE", "LEFT",  "RIGHT",  "INNER",
                                                    "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

}  // namespace

// On entry INSERT is already consumed, so INTO must be the current token. The numbers of columns
// and values are not compared here; without a column list there is one "*" field however many
// values follow.
void TQueryParser::ParseInsert(TDataQuery& query) {
    query.LiveRequested = true;
    parser_.ExpectKeyword("INTO");
    parser_.NextToken();
    ParseTableReference(query, kInsertTableEndWords);

    // Without a column list, and for "(" followed directly by SELECT, one "*" field stands for every
    // column of the table until binding replaces it.
    auto addStarField = [this, &query] {
        parser_.MarkTokenStart();
        auto field = std::make_unique<TUpdateField>(query);
        field->ColumnName = "*";
        // The made-up column token gives this field the same shape as one filled by
        // ParseUpdateColumn, so a reader of Column finds a token in both cases.
        field->Column = parser_.NewToken();
        field->Column->TokenClass = kTokenColumn;
        field->Column->ColumnName = "*";
        query.UpdateFields.push_back(std::move(field));
    };
    bool selectInParentheses = false;
    if (parser_.IsTokenType('(')) {
        parser_.NextToken();
        if (parser_.IsKeyword("SELECT")) {
            // The "(" is consumed here and not by RecognizeStatement, so the nested SELECT is not
            // marked Parenthesized and does not demand the ")" itself.
            selectInParentheses = true;
            addStarField();
        } else {
            do {
                query.UpdateFields.push_back(std::make_unique<TUpdateField>(query));
                ParseUpdateColumn(*query.UpdateFields.back());
            } while (parser_.SkipToken(','));
            parser_.ExpectToken(')');
        }
    } else {
        addStarField();
    }

    if (!selectInParentheses && parser_.IsKeyword("VALUES")) {
        parser_.NextToken();
        parser_.ExpectToken('(');
        do {
            query.UpdateValues.push_back(std::make_unique<TUpdateValue>(query));
            ParseUpdateValue(*query.UpdateValues.back(), kInsertValuePermissions);
        } while (parser_.SkipToken(','));
        parser_.ExpectToken(')');
    } else {
        if (!parser_.IsKeyword("SELECT")) parser_.ErrorExpected("VALUES or SELECT");
        auto select = std::make_unique<TDataQuery>(statement_);
        select->LiveRequested = true;
        // The role must be set before ParseNested: ParseSelect reads it to leave COMMIT to this
        // INSERT and to skip its own end-of-statement test, which the last line of this rule makes
        // instead.
        select->Role = kRoleInsertSelect;
        // Taken before the move, because select is empty once the parent query owns the object.
        TDataQuery& added = *select;
        query.AddSubQuery(std::move(select));
        ParseNested(added, query);
        // The parenthesised form is completed by its closing parenthesis when one is written.
        if (selectInParentheses) parser_.SkipToken(')');
    }
    ParseInsertTail(query);
    ParseEndOfStatement();
}

// A field and a value are added in each round, so both lists stay equally long and index i of one
// belongs to index i of the other: "SET a = 1, b = c" gives fields a, b and values 1, c.
void TQueryParser::ParseUpdate(TDataQuery& query) {
    query.LiveRequested = true;
    if (!parser_.IsNameToken()) parser_.ErrorExpected("table name");
    ParseTableReference(query, kUpdateTableEndWords);
    parser_.ExpectKeyword("SET");
    parser_.NextToken();
    do {
        query.UpdateFields.push_back(std::make_unique<TUpdateField>(query));
        ParseUpdateColumn(*query.UpdateFields.back());
        parser_.ExpectToken('=');
        query.UpdateValues.push_back(std::make_unique<TUpdateValue>(query));
        ParseUpdateValue(*query.UpdateValues.back(), kUpdateValuePermissions);
    } while (parser_.SkipToken(','));
    if (parser_.IsKeyword("FROM")) {
        parser_.NextToken();
        ParseUpdateFrom(query);
    }
    ParseWhere(query);
    ParseUpdateTail(query);
    ParseEndOfStatement();
}

// The first item is matched against the existing target and adds no source table, so "UPDATE t SET
// ... FROM t INNER JOIN u ON ..." keeps t as table 1 and makes u table 2.
void TQueryParser::ParseUpdateFrom(TDataQuery& query) {
    TSourceTable& target = *query.SourceTables.front();
    int openParens = CountOpenParens();

    // The first item names the UPDATE table again, with its correlation name when one is written.
    const int32_t line = parser_.TokenLine();
    const int32_t column = parser_.TokenColumn();
    parser_.MarkExpressionStart();
    const std::string name = ParseTableName();
    const std::string extension = statement_.Engine().Settings().TableDataExtension;
    if (!SameNameIgnoringCase(TableNameFromFile(ForcePathDelimiters(name), extension), target.Name)) {
        verifier_.ErrorAtPosition(
            line, column, "Expected UPDATE table name but instead found " + parser_.ExpressionSourceText());
    }
    // A correlation name may be left out here even when UPDATE gave one, but a written one must
    // equal it, ignoring case.
    bool written = false;
    if (parser_.IsKeyword("AS")) {
        parser_.NextToken();
        if (!parser_.IsNameToken()) parser_.ErrorExpected("table correlation name");
        written = true;
    } else {
        written = parser_.IsNameToken() && !IsOneOf(kChangeFromEndWords);
    }
    if (written) {
        if (!SameNameIgnoringCase(parser_.TokenText(), target.CorrelationName)) {
            parser_.ErrorExpected("UPDATE table correlation name");
        }
        parser_.NextToken();
    }
    if (parser_.IsKeyword("EXCLUSIVE")) {
        target.Exclusive = true;
        parser_.NextToken();
    }
    CheckCorrelationName(query, target);
    ParseJoins(query, openParens);

    while (parser_.SkipToken(',')) {
        query.Joins = true;
        ParseFromItem(query, kChangeFromEndWords, true);
    }
}

void TQueryParser::ParseDelete(TDataQuery& query) {
    query.LiveRequested = true;
    parser_.ExpectKeyword("FROM");
    parser_.NextToken();
    // Items read here keep line and column 0, so a duplicate-name error that points at one of them
    // carries that position; tables added by JOIN keep their real one.
    ParseFromItem(query, kChangeFromEndWords, false);
    while (parser_.SkipToken(',')) {
        query.Joins = true;
        ParseFromItem(query, kChangeFromEndWords, false);
    }
    ParseWhere(query);
    ParseDeleteTail(query);
    ParseEndOfStatement();
}

// Accepts COMMIT INTERVAL n, COMMIT INTERVAL n FLUSH and COMMIT FLUSH. In "COMMIT FLUSH INTERVAL
// 10" the rule stops at INTERVAL, which then fails as the end of the statement.
void TQueryParser::ParseCommitOptions(TDataQuery& query) {
    if (!parser_.IsKeyword("COMMIT")) return;
    parser_.NextToken();
    if (parser_.IsKeyword("INTERVAL")) {
        parser_.NextToken();
        query.CommitInterval = ParseInteger();
        // Kept apart from the number so that a written interval can be told from an absent one
        // whatever its value.
        query.CommitIntervalGiven = true;
        if (parser_.IsKeyword("FLUSH")) {
            query.Flush = true;
            parser_.NextToken();
        }
    } else if (parser_.IsKeyword("FLUSH")) {
        query.Flush = true;
        parser_.NextToken();
    } else {
        parser_.ErrorExpected("INTERVAL and/or FLUSH");
    }
}

void TQueryParser::ParseInsertTail(TDataQuery& query) { ParseCommitOptions(query); }

// The order is fixed: NOJOINOPTIMIZE written after JOINOPTIMIZECOSTS is not read here and fails
// the end-of-statement test.
void TQueryParser::ParseUpdateTail(TDataQuery& query) {
    ParseCommitOptions(query);
    if (parser_.IsKeyword("NOJOINOPTIMIZE")) {
        query.NoJoinOptimize = true;
        parser_.NextToken();
    }
    if (parser_.IsKeyword("JOINOPTIMIZECOSTS")) {
        query.JoinOptimizeCosts = true;
        parser_.NextToken();
    }
}

void TQueryParser::ParseDeleteTail(TDataQuery& query) { ParseUpdateTail(query); }

void TQueryParser::ParseUpdateColumn(TUpdateField& field) {
    parser_.MarkExpressionStart();
    // A primary and not a full expression, because in SET the "=" after the column would otherwise
    // be read as a comparison.
    field.Column = parser_.ParsePrimary(kItemPermissions);
    verifier_.ExpectColumnName(*field.Column);
    field.SourceText = ShortText(parser_.ExpressionSourceText());
    field.TableName = field.Column->TableName;
    field.ColumnName = field.Column->ColumnName;
}

// The caller's permissions make the difference between the two statements: UPDATE values may use
// qualified names, INSERT values may not. Only the kept text is shortened; the expression tree is
// complete.
void TQueryParser::ParseUpdateValue(TUpdateValue& value, uint8_t permissions) {
    parser_.MarkExpressionStart();
    value.Value = parser_.ParseExpression(permissions);
    value.SourceText = ShortText(parser_.ExpressionSourceText());
}

}  // namespace korvel
