/*
 * Splits sub-select tests out of a condition tree and answers whether a sub-query's result holds a
 * given outer value. TakeSubSelectConditions uses ContainsSubSelect to decide which operands leave
 * the tree. ExecuteSubQuery needs ResultOutput and Parent in place; its first call has
 * BuildSubQueryFilter make an equality test and keeps it in SubQueryFilter, and later calls
 * refresh that same filter. The answer is read from the cursor's record count after filtering.
 */
#include "engine/sql/execution/sub_query_execution.h"

#include <optional>
#include <string>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/binding/sub_query_column.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// The code is compared modulo 128, so a code raised by 128 still counts as the same operator.
bool IsSubSelect(const TExpToken& node) {
    const uint8_t code = node.Code % 128;
    return node.TokenClass == kTokenExtended && (code == kOpInSelect || code == kOpNotInSelect);
}

}  // namespace

// The header's extern declaration gives this constant external linkage; a namespace-scope const is
// otherwise local to its source file.
const TColumnValueCallback FetchOuterColumn = &FetchSourceColumn;

// A null tree counts as holding none, so absent operands need no check by the caller. The search
// goes depth first and stops at the first match.
bool ContainsSubSelect(const TExpToken* tree) {
    if (tree == nullptr) return false;
    if (IsSubSelect(*tree)) return true;
    if (ContainsSubSelect(tree->FirstOperand()) || ContainsSubSelect(tree->SecondOperand())) return true;
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        if (ContainsSubSelect(tree->GetArgument(i))) return true;
    }
    return false;
}

// With S a sub-select test, (a AND S) AND c returns S and leaves a AND c. An OR that holds S is
// not split and moves out whole, leaving the condition null.
std::unique_ptr<TExpToken> TakeSubSelectConditions(std::unique_ptr<TExpToken>& condition) {
    if (!ContainsSubSelect(condition.get())) return nullptr;
    if (condition->TokenClass != kTokenBinary || condition->Code % 128 != kOpAnd) return std::move(condition);
    std::unique_ptr<TExpToken> first = condition->TakeFirstOperand();
    std::unique_ptr<TExpToken> second = condition->TakeSecondOperand();
    std::unique_ptr<TExpToken> taken = TakeSubSelectConditions(first);
    std::unique_ptr<TExpToken> takenSecond = TakeSubSelectConditions(second);
    if (takenSecond) AddAndCondition(taken, std::move(takenSecond));
    // The AND node stays when both its operands stay.
    if (first && second) {
        condition->SetFirstOperand(std::move(first));
        condition->SetSecondOperand(std::move(second));
    } else {
        // At least one operand is gone here: the survivor replaces the AND node, or null does when
        // both were taken.
        condition = first ? std::move(first) : std::move(second);
    }
    return taken;
}

// ---- TDataQuery: the sub-query's side of an IN ----

bool TDataQuery::ExecuteSubQuery(TExpToken& inToken) {
    // The result this execution of the sub-query made: its result table or its driver's cursor.
    TDataCursor* cursor = ResultOutput;
    if (cursor == nullptr || Parent == nullptr) {
        RaiseExecutionError("Internal error: Sub-query missing in expression " + inToken.Text);
    }
    // Returning here also keeps the plan text below to the evaluation that creates the filter.
    if (SubQueryFilter != nullptr) {
        cursor->Filters().RefreshQueryFilter(SubQueryFilter, nullptr, FetchOuterColumn, Parent);
        return cursor->Navigation().GetRecordCount() > 0;
    }
    // The released tree passes to the filter, which owns it from here on.
    SubQueryFilter = cursor->Filters().AddFilter({.Expression = BuildSubQueryFilter(inToken).release(),
                                                  .OwnsExpression = true,
                                                  .EstimateCosts = true});
    if (GeneratePlan()) {
        const TExpToken& tree = *SubQueryFilter->Expression();
        Statement.AddPlanLine("Sub-Query Execution");
        Statement.AddPlanLine(TitleRule("Sub-Query Execution"));
        Statement.AddPlanLine({});
        Statement.AddPlanLine("The expression:");
        Statement.AddPlanLine({});
        Statement.AddPlanLine(ExpressionToSQL(&inToken));
        Statement.AddPlanLine({});
        Statement.AddPlanLine("is " + OptimizationLevelText(SubQueryFilter->OptimizeLevel()) +
                              " and is estimated to cost " + std::to_string(tree.EstimatedCost) +
                              " bytes per candidate row");
        Statement.AddPlanLine({});
    }
    cursor->Filters().ActivateFilter(SubQueryFilter);
    return cursor->Navigation().GetRecordCount() > 0;
}

// Builds "column = value": for an outer value of 5, the filter keeps the result rows whose first
// visible column equals 5.
std::unique_ptr<TExpToken> TDataQuery::BuildSubQueryFilter(TExpToken& inToken) {
    const TResultField* field = FirstVisibleField(*this);
    TExpToken* outerValue = inToken.GetArgument(0);
    if (field == nullptr || outerValue == nullptr || ResultOutput == nullptr) {
        RaiseExecutionError("Internal error: Sub-query missing in expression " + inToken.Text);
    }
    const TFieldDescriptorBlock& def =
        ResultOutput->Fields().GetTableFieldDef(ResultCursorFieldNumber(*this, *field));
    auto column = std::make_unique<TExpToken>();
    column->TokenClass = kTokenColumn;
    column->Text = field->ResultName;
    column->ColumnName = field->ResultName;
    column->FieldNumber = static_cast<uint16_t>(ResultCursorFieldNumber(*this, *field));
    // Type, size and scale come from the result's own field definition, because the filter reads
    // that cursor's records.
    column->Type = def.Type();
    column->SubType = def.Subtype();
    column->SetValueSize(static_cast<int32_t>(def.PhysicalSize()));
    column->Scale = def.Scale();

    // The outer value as a constant that keeps the expression it came from, so that a refresh folds it
    // again over the next outer row.
    std::unique_ptr<TExpToken> value =
        FoldConstant(*column, *outerValue, nullptr, Parent, FetchOuterColumn, Parent->LocaleId);
    auto equal = std::make_unique<TExpToken>();
    equal->TokenClass = kTokenBinary;
    equal->Code = kOpEqual;
    equal->Text = "=";
    equal->Type = kFieldTypeBoolean;
    equal->SetValueSize(2);
    // The column moves only now, since the folding above still reads it.
    equal->SetFirstOperand(std::move(column));
    equal->SetSecondOperand(std::move(value));
    return equal;
}

}  // namespace korvel
