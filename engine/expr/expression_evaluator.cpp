// The evaluator: a recursive walk that computes each node after the children it needs, in the order
// the header fixes, and hands the values to the operators.
#include "engine/expr/expression_evaluator.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_operators.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"

namespace korvel {

namespace {

using TEvaluation = TEvaluationContext;

// Blobs count as text here, so + joins them and comparisons take the string path.
bool IsText(uint8_t type) { return type == kFieldTypeString || type == kFieldTypeBlob; }

// The error paths are kept out of line (and marked cold) so that the hot evaluation code stays small
// and does not set up the string temporaries of an error message on every node it visits.
[[gnu::noinline, gnu::cold]] void RaiseOperandMissing(const TExpToken& parent) {
    GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {},
                           "Internal error: Operand missing in expression " + parent.Text, 0, 0);
}

[[gnu::noinline, gnu::cold]] void RaiseColumnWithoutCallback(const TExpToken& column) {
    GetEngine().RaiseError(kErrSqlParse, {}, {}, {}, {},
                           "Internal error: Column \"" + column.ColumnName + "\" specified illegally", 0, 0);
}

// Fetches a child that the type checker guarantees; a damaged tree raises instead of crashing.
inline TExpToken& Required(TExpToken* child, const TExpToken& parent) {
    if (child == nullptr) [[unlikely]]
        RaiseOperandMissing(parent);
    return *child;
}

// Any non-zero value is true, which accepts both 1 and 0xFFFF. IsNull is not consulted.
bool IsTrue(const TExpToken& token) { return GetU16(token.Value()) != 0; }

// Writes a boolean into the node: 1 or 0 on a boolean node, -1 or 0 otherwise.
void SetBoolean(TExpToken& token, bool value) {
    // 0xFFFF is -1 as a signed 16-bit integer. IsNull is left alone, so callers clear it
    // themselves.
    const uint16_t raw = value ? 0xFFFF : 0;
    PutU16(token.Value(), token.Type == kFieldTypeBoolean ? NormalizeBoolean(raw) : raw);
}

// Computes the first operand, and the second only when the first does not settle the result.
void EvaluateBinaryNode(TExpToken& token, const TEvaluation& evaluation) {
    TExpToken& first = Required(token.FirstOperand(), token);
    TExpToken& second = Required(token.SecondOperand(), token);
    // The remainder only selects the case here; EvaluateBinary still receives the whole Code.
    const uint8_t code = token.Code % 128;
    evaluation.Evaluate(first);
    if (code == kOpAnd || code == kOpOr) {
        // A false first operand settles AND and a true one settles OR. The second operand is then
        // not visited, so it raises no error and its node keeps whatever value it had before.
        const bool decided = code == kOpAnd ? !IsTrue(first) : IsTrue(first);
        if (decided) {
            // The first operand's value is the result as it stands; on a boolean node 0xFFFF is
            // then normalized to 1.
            PutU16(token.Value(), GetU16(first.Value()));
            if (token.Type == kFieldTypeBoolean)
                PutU16(token.Value(), NormalizeBoolean(GetU16(token.Value())));
            return;
        }
    }
    evaluation.Evaluate(second);
    if (code == kOpAdd && IsText(first.Type) && IsText(second.Type)) {
        // Both sizes include a terminator and the result needs one: "abc" (4) and "de" (3) give 6.
        // This has to follow both evaluations, which may change the sizes, and precede
        // EvaluateBinary, which writes the joined text.
        token.SetValueSize(first.Size + second.Size - 1);
        token.Scale = 0;
    }
    EvaluateBinary(token.Code, first, second, token, evaluation.locale);
}

void EvaluateExtended(TExpToken& token, const TEvaluation& evaluation) {
    const uint8_t code = token.Code % 128;
    switch (code) {
        case kOpLike:
        case kOpNotLike: {
            TExpToken& text = Required(token.GetArgument(0), token);
            TExpToken& pattern = Required(token.GetArgument(1), token);
            evaluation.Evaluate(text);
            evaluation.Evaluate(pattern);
            const TExpToken* escapeToken = token.GetArgument(2);
            // The escape argument is read without being evaluated, so it has to be a constant or a
            // bound parameter. Only its first byte counts, and '\0' stands for no escape.
            const char escape = escapeToken != nullptr ? static_cast<char>(escapeToken->Value()[0]) : '\0';
            // NULL on either side is simply no match, so NULL LIKE 'a%' gives false and NULL NOT
            // LIKE 'a%' gives true.
            const bool match =
                !text.IsNull && !pattern.IsNull &&
                MatchLikePattern(evaluation.locale, TokenText(text), TokenText(pattern), escape);
            SetBoolean(token, code == kOpLike ? match : !match);
            return;
        }
        case kOpInList:
        case kOpNotInList: {
            TExpToken& value = Required(token.GetArgument(0), token);
            evaluation.Evaluate(value);
            bool found = false;
            // Items are evaluated one by one up to the first match, so later ones are not visited.
            // With no items found stays false, and NOT IN gives true.
            for (int32_t i = 1; i < token.ArgumentCount() && !found; ++i) {
                TExpToken& item = Required(token.GetArgument(i), token);
                evaluation.Evaluate(item);
                // The node itself serves as scratch space for each comparison, which is why its
                // IsNull flag is cleared and its value rewritten after the loop.
                EvaluateBinary(kOpEqual, value, item, token, evaluation.locale);
                found = IsTrue(token);
            }
            token.IsNull = false;
            SetBoolean(token, code == kOpInList ? found : !found);
            return;
        }
        case kOpBetween:
        case kOpNotBetween: {
            TExpToken& value = Required(token.GetArgument(0), token);
            TExpToken& low = Required(token.GetArgument(1), token);
            TExpToken& high = Required(token.GetArgument(2), token);
            evaluation.Evaluate(value);
            evaluation.Evaluate(low);
            evaluation.Evaluate(high);
            // Both bounds are inclusive: 5 BETWEEN 1 AND 5 passes 5 >= 1, then 5 <= 5. For 0 the
            // first test leaves false in the node, the second is skipped, and that false is read
            // as the outcome.
            EvaluateBinary(kOpGreaterEqual, value, low, token, evaluation.locale);
            if (IsTrue(token)) EvaluateBinary(kOpLessEqual, value, high, token, evaluation.locale);
            // The outcome has to be taken out of the node before SetBoolean overwrites it with the
            // final, possibly negated, value.
            const bool inside = IsTrue(token);
            token.IsNull = false;
            SetBoolean(token, code == kOpBetween ? inside : !inside);
            return;
        }
        case kOpInSelect:
        case kOpNotInSelect: {
            // The sub-query sits on argument 1; it compares argument 0's current value itself.
            IExpressionQuery* query = Required(token.GetArgument(1), token).Query;
            if (query == nullptr) {
                GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {},
                                       "Internal error: Sub-query missing in expression " + token.Text, 0, 0);
            }
            const bool found = query->ExecuteSubQuery(token);
            // The sub-query is handed this node and may have changed its flag; the answer itself
            // is always true or false.
            token.IsNull = false;
            SetBoolean(token, code == kOpInSelect ? found : !found);
            return;
        }
        default:
            GetEngine().RaiseError(
                kErrSqlExecute, {}, {}, {}, {},
                "Internal error: Operator " + std::to_string(code) + " cannot be evaluated", 0, 0);
    }
}

void EvaluateFunction(TExpToken& token, const TEvaluation& evaluation) {
    const uint8_t code = token.Code % 128;
    // This range test relies on the aggregate codes being contiguous; another function's code
    // placed between these two would be treated as an aggregate.
    if (code >= kFnSum && code <= kFnStdDev) {
        // Accumulating over rows is the SQL engine's; here an aggregate shows its argument's value.
        TExpToken& argument = Required(token.GetArgument(0), token);
        evaluation.Evaluate(argument);
        token.AssignValue(argument);
        return;
    }
    if (code == kFnCustom) {
        // The call evaluates the arguments itself, outside its own catch block: an error in an
        // argument still raises, while a failure of the hook becomes NULL.
        CallCustomFunction(token, evaluation);
        return;
    }
    // Each group returns true once it has handled the code, so the second is tried only when the
    // first declines, and the error below is reached only when both do.
    if (EvaluateStringDateFunction(token, evaluation) || EvaluateNumberSystemFunction(token, evaluation))
        return;
    GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {}, "Function " + token.Text + " is not available", 0,
                           0);
}

}  // namespace

// Results are stored in the nodes, so the tree is working storage as well as input: a parent reads
// its children's values right after evaluating them, and one tree must not be evaluated by two
// threads at once. Record, callback and locale travel unchanged down the walk in the context.
void EvaluateToken(TExpToken& token, const uint8_t* recordBuffer, void* callbackObject,
                   TColumnValueCallback columnValue, uint32_t locale) {
    const TEvaluation evaluation{recordBuffer, callbackObject, columnValue, locale};
    token.Overflow = false;
    switch (token.TokenClass) {
        case kTokenUnary: {
            // The node is reused from record to record, so the previous record's NULL has to be
            // cleared before computing. Constants and parameters skip this, because their flag is
            // part of their value.
            token.IsNull = false;
            TExpToken& operand = Required(token.FirstOperand(), token);
            evaluation.Evaluate(operand);
            EvaluateUnary(token.Code, operand, token);
            return;
        }
        case kTokenBinary:
            token.IsNull = false;
            EvaluateBinaryNode(token, evaluation);
            return;
        case kTokenCompare: {
            token.IsNull = false;
            TExpToken& first = Required(token.FirstOperand(), token);
            TExpToken& second = Required(token.SecondOperand(), token);
            evaluation.Evaluate(first);
            evaluation.Evaluate(second);
            // The first operand's type alone picks the comparison. PartialLength and
            // CaseInsensitive therefore matter only when that operand is text.
            if (IsText(first.Type)) {
                EvaluateStringCompare(token.Code, token.PartialLength, token.CaseInsensitive, first, second,
                                      token, locale);
            } else {
                EvaluateBinary(token.Code, first, second, token, locale);
            }
            return;
        }
        case kTokenExtended:
            token.IsNull = false;
            EvaluateExtended(token, evaluation);
            return;
        case kTokenColumn:
            token.IsNull = false;
            if (columnValue == nullptr) [[unlikely]]
                RaiseColumnWithoutCallback(token);
            // Nothing is returned here, so the callback has to put the column's value, and NULL
            // where it applies, into the node itself.
            columnValue(callbackObject, recordBuffer, token);
            return;
        case kTokenFunction:
            token.IsNull = false;
            EvaluateFunction(token, evaluation);
            return;
        default:
            // Constants and parameters stand as the parser or the parameter binding left them.
            return;
    }
}

}  // namespace korvel
