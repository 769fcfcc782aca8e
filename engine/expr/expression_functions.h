// The evaluator's function library, in two groups: strings, dates and
// conditionals; numbers, text search and system values. The evaluator hands
// every function node that is not an aggregate to the groups in turn; each
// answers whether the node's function is one of its own, and when it is,
// evaluates the arguments it needs (in the order the language fixes, so
// conditionals and COALESCE stop early) and writes the node's value, value
// size and NULL flag.
#pragma once

#include <cstdint>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"

namespace korvel {

// What a function needs to evaluate its arguments for the current record.
struct TEvaluationContext {
    const uint8_t* recordBuffer;
    void* callbackObject;
    TColumnValueCallback columnValue;
    uint32_t locale;

    void Evaluate(TExpToken& token) const {
        EvaluateToken(token, recordBuffer, callbackObject, columnValue, locale);
    }
};

// Strings, dates and times, and the conditionals (IF, CASE, COALESCE, ...).
bool EvaluateStringDateFunction(TExpToken& token, const TEvaluationContext& context);

// Converts the source's value to the target's type, value size and scale and writes it into the target
// (CAST, and every conditional delivering its chosen value). A NULL source, a pair that does not convert
// and a value that does not fit give a NULL target with its value zero-filled.
void EvaluateCast(TExpToken& target, const TExpToken& source);

// Numbers, text search and system values.
bool EvaluateNumberSystemFunction(TExpToken& token, const TEvaluationContext& context);

// A custom function (code 98), computed by the engine's custom-function hook. The node's definition is
// looked up by the node's text the first time and kept in the node. The arguments are evaluated in
// order (their failures pass to the caller); the hook receives the upper-cased name, one 768-byte
// field descriptor per argument and the argument record (see expression_custom_function.cpp). The
// node becomes NULL when no definition or no hook is found, when the hook gives no result, and when
// the hook raises: a custom function never raises itself.
void CallCustomFunction(TExpToken& token, const TEvaluationContext& context);

}  // namespace korvel
