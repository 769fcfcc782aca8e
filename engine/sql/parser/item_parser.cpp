// The parse-time binding of items: a select item with its name and aggregate classification, and the
// items of GROUP BY and ORDER BY.
#include "engine/expr/expression_operators.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

// Classifies select items, and reduces GROUP BY and ORDER BY items to a column name or a number,
// before any table is bound. A select item is sorted by its top token into a plain column, a lone
// aggregate, an expression over aggregates or an ordinary expression, and the flags of the whole
// query are raised along the way. Aggregates inside a larger expression are lifted into
// HiddenFields by CheckAggregateExpression, which classifies them with the same SetAggregate that
// serves lone ones. The AS name is applied last, since SetAggregate may clear the result name.
void TQueryParser::ParseSelectColumn(TDataQuery& query, TResultField& field) {
    parser_.MarkExpressionStart();
    field.Expression = parser_.ParseExpression(kSelectItemPermissions);
    // Taken before the name is read, so that "a + b AS total" keeps "a + b" as its text.
    const std::string text = ShortText(parser_.ExpressionSourceText());

    // The name: after AS, or a name token that does not start the next clause.
    if (parser_.IsKeyword("AS")) {
        parser_.NextToken();
        field.AsName = parser_.ParsePrimary(kItemPermissions);
    } else if (parser_.IsNameToken() && !parser_.IsKeyword("INTO") && !parser_.IsKeyword("FROM")) {
        // INTO and FROM are name tokens too; without the two tests "SELECT a FROM t" would name
        // the column FROM.
        field.AsName = parser_.ParsePrimary(kItemPermissions);
    }
    if (field.AsName) verifier_.ExpectColumnName(*field.AsName);

    TExpToken& expression = *field.Expression;
    if (expression.TokenClass == kTokenColumn) {
        field.Computed = false;
        field.SourceText = text;
        field.TableName = expression.TableName;
        field.SetColumnName(expression.ColumnName);
    } else if (ContainsAggregate(&expression)) {
        if (IsAggregateFunction(expression)) {
            SetAggregate(query, field, text);
        } else {
            CheckAggregateExpression(query, expression);
            field.Computed = true;
            field.AggregateExpression = true;
            field.SourceText = text;
            query.AggregateExpressions = true;
            query.ComputedColumns = true;
        }
    } else {
        field.Computed = true;
        field.SourceText = text;
        query.ComputedColumns = true;
    }
    if (field.AsName) field.ResultName = field.AsName->ColumnName;
}

// The top token of field.Expression must be an aggregate function; both callers test this first.
// The nesting check belongs here because CheckAggregateExpression does not descend into an
// aggregate, so SUM(MAX(a)) is refused only at this point.
void TQueryParser::SetAggregate(TDataQuery& query, TResultField& field, const std::string& text) {
    TExpToken& aggregate = *field.Expression;
    const TExpToken* argument = aggregate.GetArgument(0);
    if (ContainsAggregate(argument))
        verifier_.ErrorAtToken(aggregate, "Invalid nesting of aggregate functions");
    switch (aggregate.Code) {
        case kFnSum:
            field.AggregateKind = kAggregateSum;
            break;
        case kFnRunSum:
            field.AggregateKind = kAggregateRunSum;
            query.HasRunSum = true;
            break;
        case kFnCount:
            field.AggregateKind = kAggregateCount;
            break;
        case kFnMin:
            field.AggregateKind = kAggregateMin;
            break;
        case kFnMax:
            field.AggregateKind = kAggregateMax;
            break;
        case kFnAvg:
            field.AggregateKind = kAggregateAvg;
            query.HasAvg = true;
            break;
        // Whatever aggregate code has no case above counts as a standard deviation, so a new
        // aggregate function needs its own case.
        default:
            field.AggregateKind = kAggregateStdDev;
            query.HasStdDev = true;
            break;
    }
    // An aggregate over a bare column reads that column directly: SUM(price) is not computed,
    // while SUM(price * 2) is and raises ComputedColumns.
    if (argument != nullptr && argument->TokenClass == kTokenColumn) {
        field.Computed = false;
        field.TableName = argument->TableName;
        field.ColumnName = argument->ColumnName;
        field.SourceText = text;
        field.ResultName.clear();
    } else {
        field.Computed = true;
        field.SourceText = text;
        query.ComputedColumns = true;
    }
}

// Walks down the operators and ordinary functions until it meets an aggregate, a column or a leaf.
// "SUM(a) / COUNT(b) + 1" passes and yields two hidden fields, while "SUM(a) + b" fails at b.
// Columns inside an aggregate's argument are not visited and so remain allowed.
void TQueryParser::CheckAggregateExpression(TDataQuery& query, TExpToken& node) {
    switch (node.TokenClass) {
        case kTokenUnary:
            if (TExpToken* operand = node.FirstOperand()) CheckAggregateExpression(query, *operand);
            return;
        case kTokenBinary:
            if (TExpToken* operand = node.FirstOperand()) CheckAggregateExpression(query, *operand);
            if (TExpToken* operand = node.SecondOperand()) CheckAggregateExpression(query, *operand);
            return;
        case kTokenColumn:
            // The error call does not return, so control never runs on into the function case.
            verifier_.ErrorAtToken(node, "Invalid use of non-aggregated column in expression");
        case kTokenExtended:
        case kTokenFunction:
            if (!IsAggregateFunction(node)) {
                for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
                    if (TExpToken* argument = node.GetArgument(i)) CheckAggregateExpression(query, *argument);
                }
                return;
            }
            break;
        default:
            return;
    }
    // An aggregate inside the expression: it becomes a hidden result column that the expression will
    // read once binding has replaced the aggregate node by a reference to it.
    auto hidden = std::make_unique<TResultField>(query);
    hidden->Hidden = true;
    // The hidden field owns a copy, because the original node stays part of the visible
    // expression. Equal aggregates are not merged: "SUM(a) + SUM(a)" makes two hidden fields.
    hidden->Expression = CloneExpression(&node);
    const std::string text = ShortText(ExpressionToSQL(&node));
    SetAggregate(query, *hidden, text);
    // Moving the unique_ptr does not move the field, so this pointer stays good for as long as
    // HiddenFields holds it.
    node.ResultField = hidden.get();
    query.HiddenFields.push_back(std::move(hidden));
}

void TQueryParser::ReadColumnOrNumber(const TExpToken& node, std::string& columnName, std::string& tableName,
                                      int32_t& columnNumber) {
    // Must come first, since the else branch takes whatever is not a column for a constant. Only
    // one kind of output is written: "ORDER BY 2" sets columnNumber to 2 and leaves both names
    // alone. The number is not compared with the count of result columns here.
    verifier_.ExpectColumnOrConstant(node);
    if (node.TokenClass == kTokenColumn) {
        columnName = node.ColumnName;
        tableName = node.TableName;
    } else {
        verifier_.CheckIntegerOperand(node, false);
        columnNumber = ValueAsInteger(node.Type, node.Value());
    }
}

void TQueryParser::ParseGroupByItem(TGroupByField& item) {
    parser_.MarkExpressionStart();
    item.Item = parser_.ParsePrimary(kItemPermissions);
    item.SourceText = ShortText(parser_.ExpressionSourceText());
    ReadColumnOrNumber(*item.Item, item.ColumnName, item.TableName, item.ColumnNumber);
}

void TQueryParser::ParseOrderByItem(TOrderByField& item) {
    parser_.MarkExpressionStart();
    item.Item = parser_.ParsePrimary(kItemPermissions);
    if (parser_.IsKeyword("DESC") || parser_.IsKeyword("DESCENDING")) {
        item.Descending = true;
        parser_.NextToken();
    } else if (parser_.IsKeyword("ASC") || parser_.IsKeyword("ASCENDING")) {
        // Ascending is what an unset Descending means, so the word is only stepped over; left in
        // place, it would hide a following "," from the caller.
        parser_.NextToken();
    }
    item.SourceText = ShortText(parser_.ExpressionSourceText());
    ReadColumnOrNumber(*item.Item, item.ColumnName, item.TableName, item.ColumnNumber);
}

}  // namespace korvel
