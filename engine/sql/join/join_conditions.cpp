// TJoin: one edge of the join tree. Its condition is split once at preparation; at execution it
// becomes a filter on the inner table's cursor in which every value of another table is a constant
// folded from that table's current row, refolded for each new outer row, so that the inner table is
// reached through its indexes instead of being scanned per outer row.
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/join/inner_index_probe.h"
#include "engine/sql/join/inner_row_hash.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/query/statement_context.h"

namespace korvel {

namespace {

void SwapComparisons(TExpToken* node) {
    if (node == nullptr) return;
    if (node->TokenClass == kTokenUnary && node->Code == kOpNot) {
        SwapComparisons(node->FirstOperand());
    } else if (IsAndOrNode(*node)) {
        SwapComparisons(node->FirstOperand());
        SwapComparisons(node->SecondOperand());
    } else if (IsComparisonNode(*node)) {
        SwapCompareOperands(*node);
    }
}

// The walk of TJoin::SplitCondition: true when the node left the join condition (slot is then null).
class TConditionSplitter {
public:
    explicit TConditionSplitter(TJoin& join) : join_(join), query_(join.Inner->Query) {}

    bool Split(std::unique_ptr<TExpToken>& slot, bool underOr) {
        TExpToken& node = *slot;
        const bool inner = join_.Kind == kJoinInner;
        if (node.TokenClass == kTokenUnary && node.Code == kOpNot) {
            if (!CanAttributeToOneTable(node.FirstOperand())) return ToOwnCondition(slot);
            if (inner && !underOr) return ToWhere(slot);
            return false;
        }
        if (IsAndOrNode(node)) {
            if (node.Code == kOpOr && !CanAttributeToOneTable(&node)) return ToOwnCondition(slot);
            if (inner && !underOr && !IsJoinCondition(node.FirstOperand()) &&
                !IsJoinCondition(node.SecondOperand())) {
                return ToWhere(slot);
            }
            const bool operandsUnderOr = underOr || node.Code == kOpOr;
            return SplitOperands(
                slot, [&](std::unique_ptr<TExpToken>& operand) { return Split(operand, operandsUnderOr); });
        }
        if (IsComparisonNode(node)) {
            const bool firstColumns = ReferencesColumn(node.FirstOperand());
            const bool secondColumns = ReferencesColumn(node.SecondOperand());
            if (firstColumns && secondColumns) {
                return CanAttributeToOneTable(&node) ? false : ToOwnCondition(slot);
            }
            if (!firstColumns && secondColumns) SwapCompareOperands(node);
        } else if (node.TokenClass != kTokenExtended && node.TokenClass != kTokenFunction &&
                   node.TokenClass != kTokenBinary) {
            return false;
        }
        if (!CanAttributeToOneTable(&node)) return ToOwnCondition(slot);
        if (inner && !underOr) return ToWhere(slot);
        return false;
    }

private:
    bool ToOwnCondition(std::unique_ptr<TExpToken>& slot) {
        slot->Parent = nullptr;
        join_.Inner->AddOwnCondition(std::move(slot));
        return true;
    }
    bool ToWhere(std::unique_ptr<TExpToken>& slot) {
        slot->Parent = nullptr;
        query_.AddWhereCondition(std::move(slot));
        return true;
    }

    TJoin& join_;
    TDataQuery& query_;
};

// The walk of TJoin::RewriteCondition.
class TConditionRewriter {
public:
    explicit TConditionRewriter(const TSourceTable& inner) : inner_(inner), query_(inner.Query) {}

    std::unique_ptr<TExpToken> Rewrite(TExpToken& node) {
        // What reads the inner table alone is prepared as it stands, so that the filter optimiser
        // finds its index conditions; what reads only other tables is one constant.
        if (!ReadsOtherTable(&node, inner_)) return Prepare(node);
        if (!ReadsTable(&node, inner_)) return Fold(node, node);
        switch (node.TokenClass) {
            case kTokenUnary: {
                auto copy = CopyNode(node);
                copy->SetFirstOperand(Rewrite(*node.FirstOperand()));
                return copy;
            }
            case kTokenBinary:
            case kTokenCompare:
                if (IsComparisonNode(node)) return RewriteComparison(node);
                return RewriteChildren(node);
            case kTokenExtended: {
                TExpToken* subject = node.GetArgument(0);
                if (node.Code != kOpInSelect && node.Code != kOpNotInSelect && subject != nullptr &&
                    ReferencesColumn(subject) && !ReadsTable(subject, inner_)) {
                    // The outer value is the subject: every argument becomes a constant.
                    auto copy = CopyNode(node);
                    copy->AddArgument(Fold(*subject, *subject));
                    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
                        TExpToken* argument = node.GetArgument(i);
                        copy->AddArgument(argument != nullptr ? Fold(*copy->GetArgument(0), *argument)
                                                              : nullptr);
                    }
                    return copy;
                }
                return RewriteChildren(node);
            }
            default:
                return RewriteChildren(node);
        }
    }

private:
    std::unique_ptr<TExpToken> RewriteComparison(TExpToken& node) {
        TExpToken& first = *node.FirstOperand();
        TExpToken& second = *node.SecondOperand();
        const bool firstInner = ReadsTable(&first, inner_);
        const bool secondInner = ReadsTable(&second, inner_);
        const bool firstPure = firstInner && !ReadsOtherTable(&first, inner_);
        const bool secondPure = secondInner && !ReadsOtherTable(&second, inner_);
        const bool caseFolded =
            IsCaseFunction(&first) && IsCaseFunction(&second) && first.Code == second.Code;
        if (secondPure && !firstInner) {
            // outer op inner: inner op' outer-value, the operator mirrored.
            auto copy = CopyNode(node);
            copy->SetFirstOperand(Prepare(second));
            copy->SetSecondOperand(Fold(second, first));
            MirrorCompareOperator(*copy);
            if (caseFolded) copy->CaseInsensitive = true;
            return copy;
        }
        if (firstPure && !secondInner) {
            auto copy = CopyNode(node);
            copy->SetFirstOperand(Prepare(first));
            copy->SetSecondOperand(Fold(first, second));
            if (caseFolded) copy->CaseInsensitive = true;
            return copy;
        }
        return RewriteChildren(node);
    }

    std::unique_ptr<TExpToken> RewriteChildren(TExpToken& node) {
        auto copy = CopyNode(node);
        if (node.FirstOperand() != nullptr) copy->SetFirstOperand(Rewrite(*node.FirstOperand()));
        if (node.SecondOperand() != nullptr) copy->SetSecondOperand(Rewrite(*node.SecondOperand()));
        for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
            TExpToken* argument = node.GetArgument(i);
            copy->AddArgument(argument != nullptr ? Rewrite(*argument) : nullptr);
        }
        return copy;
    }

    std::unique_ptr<TExpToken> Prepare(TExpToken& node) {
        std::unique_ptr<TExpToken> prepared =
            PrepareFilter(node, &query_, &FetchSourceColumn, true, false, query_.LocaleId);
        if (!prepared) query_.RaiseExecutionError("Internal error: table filter error");
        return prepared;
    }

    std::unique_ptr<TExpToken> Fold(const TExpToken& templateToken, TExpToken& subTree) {
        return FoldConstant(templateToken, subTree, nullptr, &query_, &FetchSourceColumn, query_.LocaleId);
    }

    const TSourceTable& inner_;
    TDataQuery& query_;
};

}  // namespace

void TJoin::SwapConditionOperands() { SwapComparisons(Condition.get()); }

void TJoin::SplitCondition() {
    if (!Condition) return;
    TConditionSplitter(*this).Split(Condition, false);
}

bool TJoin::ReferencesTable(const TSourceTable& table) const {
    if (ReadsTable(Condition.get(), table)) return true;
    // While the tree is being built the untyped edges of the FROM list may still lead round in a
    // circle: each table's joins are walked once.
    std::vector<const TSourceTable*> walked{Inner};
    for (size_t next = 0; next < walked.size(); ++next) {
        for (const auto& below : walked[next]->Joins) {
            if (ReadsTable(below->Condition.get(), table)) return true;
            if (std::find(walked.begin(), walked.end(), below->Inner) == walked.end())
                walked.push_back(below->Inner);
        }
    }
    return false;
}

std::unique_ptr<TExpToken> TJoin::RewriteCondition(TExpToken& node) const {
    return TConditionRewriter(*Inner).Rewrite(node);
}

void TJoin::ApplyJoinFilter() {
    if (!Condition) return;
    TDataQuery& query = Inner->Query;
    TDataCursor& cursor = *Inner->Cursor;
    if (Filter != nullptr) {
        if (Inner->InnerRows) {
            // The probe evaluates the filter's constants for the new outer row where it needs them.
            Inner->InnerRows->Probe();
            return;
        }
        cursor.Filters().RefreshQueryFilter(Filter, nullptr, &FetchSourceColumn, &query);
        return;
    }
    std::unique_ptr<TExpToken> tree = RewriteCondition(*Condition);
    Filter = cursor.Filters().AddFilter({.Expression = tree.release(),
                                         .OwnsExpression = true,
                                         .EstimateCosts = query.JoinOptimizeCosts,
                                         .AfterEarlierFilters = true});
    if (query.GeneratePlan()) {
        TStatementContext& statement = query.Statement;
        for (const std::string& note :
             ConditionNotes(ContainsTextSearch(Condition.get()), ContainsNot(Condition.get()))) {
            statement.AddPlanLine(note);
            statement.AddPlanLine({});
        }
        statement.AddPlanLine("The expression:");
        statement.AddPlanLine({});
        statement.AddPlanLine(ExpressionToSQL(Condition.get()));
        statement.AddPlanLine({});
        std::string line = "is " + OptimizationLevelText(Filter->OptimizeLevel());
        if (query.JoinOptimizeCosts) {
            line += " and is estimated to cost " + std::to_string(Filter->Expression()->EstimatedCost) +
                    " bytes per candidate row";
        }
        statement.AddPlanLine(line);
        statement.AddPlanLine({});
    }
    // An equality on an indexed column reaches its candidates through the one index range of each
    // outer value. Without an index to reach the inner rows by, they are read once and grouped by the
    // join column. Either way the filter then tests the candidates of each outer row and stays
    // inactive on the cursor.
    Inner->InnerRows = TInnerIndexProbe::Build(*Inner, *Filter);
    if (!Inner->InnerRows) Inner->InnerRows = TInnerRowHash::Build(*Inner, *Filter);
    if (Inner->InnerRows) {
        Inner->InnerRows->Probe();
        return;
    }
    // Stepped in record order, the inner table reads only the records its filter lets through; the
    // order of an inner table's matches is of no account. The index is only selected here: the
    // activation computes the visible records once, in record order, where a switch would compute them
    // for the index it leaves and again for record order.
    if (cursor.ActiveIndex() != kRecordOrder) cursor.SelectIndexNumber(kRecordOrder);
    cursor.Filters().ActivateFilter(Filter);
}

void TJoin::WriteOwnConditionPlan() {
    if (!Inner->OwnCondition || OwnConditionPlanWritten) return;
    TDataQuery& query = Inner->Query;
    if (query.GeneratePlan()) {
        TStatementContext& statement = query.Statement;
        statement.AddPlanLine("The expression:");
        statement.AddPlanLine({});
        statement.AddPlanLine(ExpressionToSQL(Inner->OwnCondition.get()));
        statement.AddPlanLine({});
        statement.AddPlanLine("is " + OptimizationLevelText(0));
        statement.AddPlanLine({});
    }
    OwnConditionPlanWritten = true;
}

}  // namespace korvel
