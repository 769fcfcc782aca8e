/*
 * Copies, compares, searches, rewrites and prints expression trees made of TExpToken nodes. The
 * searches and the SQL printer branch on TokenClass to learn where a node keeps its children: in
 * the first operand, in both operands, or in the argument list. The yes-or-no searches share one
 * descent helper, AnyChild, and differ in the test they make on a node and in where they stop. The
 * rewriting functions change nodes in place or move them through unique_ptr, so a caller gets the
 * result back through the reference it passed in. Only the depth check walks with a stack of its
 * own.
 */
#include "engine/expr/expression_utilities.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

// A range test, so it holds only while the aggregate codes stay contiguous between kFnSum and
// kFnStdDev; a code added to the table in AggregateCode has to fall inside that range. The class
// test keeps operator nodes out, whatever their Code.
bool IsAggregateFunction(const TExpToken& node) {
    return node.TokenClass == kTokenFunction && node.Code >= kFnSum && node.Code <= kFnStdDev;
}

namespace {

// True as soon as one child (by class) satisfies the search.
bool AnyChild(const TExpToken& node, const std::function<bool(const TExpToken*)>& search) {
    // Child pointers are handed on unchecked, so each search passed in has to answer false for
    // null. Columns, constants and the other leaf classes take the default branch and end the
    // descent.
    switch (node.TokenClass) {
        case kTokenUnary:
            return search(node.FirstOperand());
        case kTokenBinary:
        case kTokenCompare:
            return search(node.FirstOperand()) || search(node.SecondOperand());
        case kTokenExtended:
        case kTokenFunction:
            for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
                if (search(node.GetArgument(i))) return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

void FreeExpression(std::unique_ptr<TExpToken>& tree) { tree.reset(); }

std::unique_ptr<TExpToken> CloneExpression(const TExpToken* tree) {
    if (tree == nullptr) return nullptr;
    auto copy = std::make_unique<TExpToken>();
    copy->AssignToken(*tree);
    // An absent operand comes back from the recursion as null and is set as null, so the copy has
    // the same gaps as the original.
    copy->SetFirstOperand(CloneExpression(tree->FirstOperand()));
    copy->SetSecondOperand(CloneExpression(tree->SecondOperand()));
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        copy->AddArgument(CloneExpression(tree->GetArgument(i)));
    }
    copy->SetSourceExpression(CloneExpression(tree->SourceExpression()));
    return copy;
}

bool SameExpression(const TExpToken* a, const TExpToken* b) {
    // With at least one side null, the pointers are equal only when both are null, so a missing
    // operand matches nothing but another missing one.
    if (a == nullptr || b == nullptr) return a == b;
    if (!SameExpression(a->FirstOperand(), b->FirstOperand())) return false;
    if (!SameExpression(a->SecondOperand(), b->SecondOperand())) return false;
    // The counts must agree before the loop, which uses one index for both argument lists.
    if (a->ArgumentCount() != b->ArgumentCount()) return false;
    for (int32_t i = 0; i < a->ArgumentCount(); ++i) {
        if (!SameExpression(a->GetArgument(i), b->GetArgument(i))) return false;
    }
    // The node's own fields come last. Operands are compared place by place, so a + b and b + a
    // count as different.
    return a->SameAs(*b);
}

bool ContainsNot(const TExpToken* tree) {
    if (tree == nullptr) return false;
    if (tree->TokenClass == kTokenUnary) return tree->Code == kOpNot;
    return AnyChild(*tree, ContainsNot);
}

bool ReferencesColumn(const TExpToken* tree) {
    if (tree == nullptr) return false;
    return tree->TokenClass == kTokenColumn || AnyChild(*tree, ReferencesColumn);
}

bool ReferencesColumnOutsideAggregate(const TExpToken* tree) {
    // An aggregate call cuts off its whole subtree. SUM(a) + 1 gives false, while SUM(a) + b gives
    // true because b is reached through the second operand.
    if (tree == nullptr || IsAggregateFunction(*tree)) return false;
    return tree->TokenClass == kTokenColumn || AnyChild(*tree, ReferencesColumnOutsideAggregate);
}

bool ContainsConstant(const TExpToken* tree) {
    if (tree == nullptr) return false;
    return tree->TokenClass == kTokenConstant || AnyChild(*tree, ContainsConstant);
}

bool ContainsTextSearch(const TExpToken* tree) {
    if (tree == nullptr) return false;
    return IsTextSearchToken(tree) || AnyChild(*tree, ContainsTextSearch);
}

bool ContainsAggregate(const TExpToken* tree) {
    // The compare class has to be turned away here, since AnyChild would descend into its
    // operands. Comparisons held as kTokenBinary nodes are still searched.
    if (tree == nullptr || tree->TokenClass == kTokenCompare) return false;
    return IsAggregateFunction(*tree) || AnyChild(*tree, ContainsAggregate);
}

bool IsCaseFunction(const TExpToken* node) {
    return node != nullptr && node->TokenClass == kTokenFunction &&
           (node->Code == kFnUpper || node->Code == kFnLower);
}

bool IsCaseFoldedColumn(const TExpToken* node) {
    // IsCaseFunction rules out null before the argument list is read. UPPER(name) passes; UPPER(a
    // + b) fails because its argument is not a column node.
    return IsCaseFunction(node) && node->ArgumentCount() == 1 && node->GetArgument(0) != nullptr &&
           node->GetArgument(0)->TokenClass == kTokenColumn;
}

bool IsTextSearchToken(const TExpToken* node) {
    return node != nullptr && node->TokenClass == kTokenFunction && node->Code == kFnTextSearch;
}

TExpToken* FirstColumnToken(TExpToken* tree) {
    if (tree == nullptr) return nullptr;
    switch (tree->TokenClass) {
        case kTokenColumn:
            return tree;
        case kTokenUnary:
            return FirstColumnToken(tree->FirstOperand());
        case kTokenBinary:
        case kTokenCompare:
            // The left side is searched to its end before the right one, so for a * b + c the
            // answer is the node of a. The pointer leads into the caller's tree, not to a copy.
            if (TExpToken* found = FirstColumnToken(tree->FirstOperand())) return found;
            return FirstColumnToken(tree->SecondOperand());
        case kTokenExtended:
        case kTokenFunction:
            for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
                if (TExpToken* found = FirstColumnToken(tree->GetArgument(i))) return found;
            }
            return nullptr;
        default:
            return nullptr;
    }
}

TExpToken* LastPositionToken(TExpToken* tree) {
    if (tree == nullptr) return nullptr;
    switch (tree->TokenClass) {
        case kTokenUnary:
            // A unary node without an operand stands for itself, so a message about a half-built
            // tree still has a position.
            if (tree->FirstOperand() == nullptr) return tree;
            return LastPositionToken(tree->FirstOperand());
        case kTokenBinary:
        case kTokenCompare: {
            TExpToken* first = LastPositionToken(tree->FirstOperand());
            TExpToken* second = LastPositionToken(tree->SecondOperand());
            // When neither operand gives a node, the operator itself is the answer. A tree that is
            // not null therefore never yields null, and ErrorAtToken in the verifier relies on
            // that.
            if (first == nullptr) return second != nullptr ? second : tree;
            if (second == nullptr) return first;
            if (first->Line > second->Line ||
                (first->Line == second->Line && first->Column > second->Column)) {
                return first;
            }
            return second;
        }
        default:
            return tree;
    }
}

uint8_t AggregateCode(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        uint8_t code;
    } kAggregates[] = {{"SUM", kFnSum}, {"RUNSUM", kFnRunSum}, {"AVG", kFnAvg},    {"STDDEV", kFnStdDev},
                       {"MIN", kFnMin}, {"MAX", kFnMax},       {"COUNT", kFnCount}};
    // The 0 returned after the loop works as "not found" because no aggregate has that code.
    for (const auto& aggregate : kAggregates) {
        if (SameNameIgnoringCase(name, aggregate.name)) return aggregate.code;
    }
    return 0;
}

void MirrorCompareOperator(TExpToken& node) {
    // = and <> read the same from both sides, so they need no case and fall to the default branch.
    switch (node.Code) {
        case kOpGreater:
            node.Code = kOpLess;
            break;
        case kOpLess:
            node.Code = kOpGreater;
            break;
        case kOpGreaterEqual:
            node.Code = kOpLessEqual;
            break;
        case kOpLessEqual:
            node.Code = kOpGreaterEqual;
            break;
        default:
            break;
    }
}

void SwapOperands(TExpToken& node) {
    // The first operand is parked in a local, because its slot is about to receive the second one.
    std::unique_ptr<TExpToken> first = node.TakeFirstOperand();
    node.SetFirstOperand(node.TakeSecondOperand());
    node.SetSecondOperand(std::move(first));
}

void SwapCompareOperands(TExpToken& node) {
    // The two steps belong together: mirroring alone would turn a < b into a > b, and swapping
    // alone would give b < a.
    MirrorCompareOperator(node);
    SwapOperands(node);
}

void AddAndCondition(std::unique_ptr<TExpToken>& tree, std::unique_ptr<TExpToken> condition) {
    // The first condition becomes the tree with no AND around it. Adding a, b and c in turn gives
    // (a AND b) AND c, the newest on the right.
    if (!tree) {
        tree = std::move(condition);
        return;
    }
    auto node = std::make_unique<TExpToken>();
    node->Text = "AND";
    node->TokenClass = kTokenBinary;
    node->Code = kOpAnd;
    node->Type = kFieldTypeBoolean;
    node->SetValueSize(2);
    // The old tree moves under the new node before tree is reassigned; the other way round, the
    // assignment would free it.
    node->SetFirstOperand(std::move(tree));
    node->SetSecondOperand(std::move(condition));
    tree = std::move(node);
}

std::string ExpressionToSQL(const TExpToken* tree) {
    if (tree == nullptr) return {};
    const TExpToken& node = *tree;
    switch (node.TokenClass) {
        case kTokenUnary:
            if (node.Code == kOpNot) return node.Text + " " + ExpressionToSQL(node.FirstOperand());
            return node.Text;
        case kTokenBinary:
        case kTokenCompare:
            return ExpressionToSQL(node.FirstOperand()) + " " + node.Text + " " +
                   ExpressionToSQL(node.SecondOperand());
        case kTokenExtended: {
            std::string text = ExpressionToSQL(node.GetArgument(0)) + " " + node.Text;
            switch (node.Code) {
                case kOpInList:
                case kOpNotInList:
                    // The first item is written outside the loop so that separators stand only
                    // between items: three values print as x IN (1 , 2 , 3).
                    text += " (" + ExpressionToSQL(node.GetArgument(1));
                    for (int32_t i = 2; i < node.ArgumentCount(); ++i) {
                        text += " , " + ExpressionToSQL(node.GetArgument(i));
                    }
                    return text + ")";
                case kOpBetween:
                case kOpNotBetween:
                    return text + " " + ExpressionToSQL(node.GetArgument(1)) + " AND " +
                           ExpressionToSQL(node.GetArgument(2));
                default:
                    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
                        text += " " + ExpressionToSQL(node.GetArgument(i));
                    }
                    return text;
            }
        }
        case kTokenFunction: {
            std::string text = node.Text + "(";
            // The trim codes index kTrimWords by their distance from kFnTrimLeading, so they must
            // stay consecutive and in the order of the words.
            if (node.Code >= kFnTrimLeading && node.Code <= kFnTrimBoth) {
                static constexpr const char* kTrimWords[] = {"LEADING", "TRAILING", "BOTH"};
                text += std::string(kTrimWords[node.Code - kFnTrimLeading]) + " " +
                        ExpressionToSQL(node.GetArgument(0)) + "," + ExpressionToSQL(node.GetArgument(1));
            } else if (node.Code == kFnCast) {
                // The target type comes from the node's own type fields, not from an argument. A
                // negative Size is raised to 0 first; -1 cast to unsigned would become 4294967295.
                text += ExpressionToSQL(node.GetArgument(0)) + "," +
                        FieldTypeToSQLText(node.Type, node.SubType,
                                           static_cast<uint32_t>(std::max(node.Size, 0)), node.Scale);
            } else if (node.Code >= kFnExtractYear && node.Code <= kFnExtractMSecond) {
                // Indexed by distance like the trim words, so kExtractParts has to follow the
                // order of the codes from kFnExtractYear on.
                text += std::string(kExtractParts[node.Code - kFnExtractYear]) + "," +
                        ExpressionToSQL(node.GetArgument(0));
            } else {
                for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
                    if (i > 0) text += ",";
                    text += ExpressionToSQL(node.GetArgument(i));
                }
            }
            return text + ")";
        }
        default:
            return node.Text;
    }
}

const TExpToken* NodeBelowDepth(const TExpToken* tree, int32_t limit) {
    if (tree == nullptr) return nullptr;
    // Room for the nodes pending in a usual condition, taken once.
    std::vector<std::pair<const TExpToken*, int32_t>> pending;
    pending.reserve(16);
    pending.emplace_back(tree, 1);
    while (!pending.empty()) {
        // The entry is copied out, because the pop and the later pushes would leave a reference
        // into the vector dangling.
        const auto [node, level] = pending.back();
        pending.pop_back();
        // With limit 2 the top is level 1, its operands are level 2, and an operand of those, at
        // level 3, is returned. A limit of 0 returns the top itself. The last child pushed is
        // visited first, so the node found need not be the leftmost one.
        if (level > limit) return node;
        auto push = [&pending, level](const TExpToken* child) {
            if (child != nullptr) pending.emplace_back(child, level + 1);
        };
        push(node->FirstOperand());
        push(node->SecondOperand());
        for (int32_t i = 0; i < node->ArgumentCount(); ++i) push(node->GetArgument(i));
        push(node->SourceExpression());
    }
    return nullptr;
}

}  // namespace korvel
