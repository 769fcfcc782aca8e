// Filter preparation: a recursive copy of the condition that folds its column-free sub-trees and turns
// the prefix shapes of = and LIKE into prepared compares.
#include "engine/expr/filter_preparation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/expr/expression_operators.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// Ends a prefix in an = or <> compare, as in Name = 'Sm*'. LIKE has its own two wildcards below.
constexpr char kPartialWildcard = '*';
constexpr char kLikeWildcard = '%';
constexpr char kLikeSingle = '_';

// The settings of one PrepareFilter call, passed unchanged through the whole recursion. The
// callback pair is only handed on to the evaluation of column-free sub-trees.
struct TPreparation {
    void* callbackObject;
    TColumnValueCallback columnValue;
    bool noPartialCompare;
    bool caseInsensitive;
    uint32_t locale;
};

// Declared early because Prepare and the helpers below call each other.
std::unique_ptr<TExpToken> Prepare(TExpToken* node, const TPreparation& preparation);

// Relies on the comparison codes lying in one unbroken range from kOpEqual to kOpLessEqual. The
// caller reduces the code modulo 128 first.
bool IsComparison(uint8_t code) { return code >= kOpEqual && code <= kOpLessEqual; }

// The text of a string value: up to its terminator, never beyond the buffer.
bool IsStringConstant(const TExpToken* node) {
    // A NULL string constant passes as well, so callers look at IsNull before they use the text.
    return node != nullptr && node->TokenClass == kTokenConstant && node->Type == kFieldTypeString;
}

// A child that reads a column is prepared; any other is folded into a constant shaped like templateToken.
std::unique_ptr<TExpToken> PrepareOrFold(const TExpToken& templateToken, TExpToken* child,
                                         const TPreparation& preparation) {
    if (child == nullptr) return nullptr;
    if (ReferencesColumn(child)) return Prepare(child, preparation);
    // No record buffer is passed: the sub-tree reads no column, so its value is the same for every
    // record.
    return FoldConstant(templateToken, *child, nullptr, preparation.callbackObject, preparation.columnValue,
                        preparation.locale);
}

// UPPER(column) against UPPER(...) (or LOWER against LOWER): the compare may ignore case.
bool SameCaseFunction(const TExpToken* first, const TExpToken* other) {
    // The first side must be a case function over a column; the other needs only the same function
    // code. UPPER(Name) against UPPER('abc') qualifies, against LOWER('abc') it does not.
    return IsCaseFoldedColumn(first) && IsCaseFunction(other) && first->Code == other->Code;
}

std::unique_ptr<TExpToken> TrueConstant() {
    auto constant = std::make_unique<TExpToken>();
    constant->TokenClass = kTokenConstant;
    constant->Text = "TRUE";
    constant->Type = kFieldTypeBoolean;
    // The boolean is a 16-bit value, so the size is set to two bytes before the 1 is written.
    constant->SetValueSize(2);
    PutU16(constant->Value(), 1);
    return constant;
}

// The node compares two TRUE constants with its own code: = and LIKE hold for every record, <> and
// NOT LIKE for none.
void MakeConstantCompare(TExpToken& node) {
    // Code stays untouched, since it decides the result: TRUE = TRUE holds, TRUE <> TRUE does not.
    // Both old operands are replaced, so pointers to them must not be used afterwards.
    node.TokenClass = kTokenBinary;
    node.PartialLength = 0;
    node.SetFirstOperand(TrueConstant());
    node.SetSecondOperand(TrueConstant());
}

// Prepares both sides, then looks for a string constant on the right of = or <>. Such a compare
// becomes a kTokenCompare if case is ignored or the text ends in '*'. Name = 'Sm*' turns into a
// compare with the literal 'Sm' and PartialLength 2. A constant on the left gets no such
// treatment.
std::unique_ptr<TExpToken> PrepareComparison(TExpToken& node, const TPreparation& preparation) {
    std::unique_ptr<TExpToken> copy = CopyNode(node);
    if (SameCaseFunction(node.FirstOperand(), node.SecondOperand())) copy->CaseInsensitive = true;
    TExpToken* first = node.FirstOperand();
    if (first != nullptr) copy->SetFirstOperand(PrepareOrFold(*first, first, preparation));
    // The first operand is the template for the second as well, so a folded literal takes the
    // column's type where its value allows.
    if (first != nullptr) copy->SetSecondOperand(PrepareOrFold(*first, node.SecondOperand(), preparation));

    const uint8_t code = node.Code % 128;
    TExpToken* second = copy->SecondOperand();
    if ((code != kOpEqual && code != kOpNotEqual) || !IsStringConstant(second)) return copy;
    // An own copy of the text is needed, because a part of it is written back into the same token
    // below. NULL counts as empty text, which is not a pattern.
    const std::string text(second->IsNull ? std::string_view() : TokenText(*second));
    const bool pattern = IsTrailingWildcardPattern(text, kPartialWildcard, '\0');
    if (!preparation.caseInsensitive && !pattern) return copy;

    copy->TokenClass = kTokenCompare;
    copy->CaseInsensitive = preparation.caseInsensitive;
    copy->PartialLength = 0;
    // With noPartialCompare the '*' stays in the literal as an ordinary character and
    // PartialLength stays 0.
    if (!pattern || preparation.noPartialCompare) return copy;
    // Drops every trailing '*': for 'Sm**' the last other character is at index 1, so two
    // characters are kept. A text of '*' alone gives npos, which must be caught before 1 is added
    // to it.
    const size_t kept = text.find_last_not_of(kPartialWildcard);
    if (kept == std::string::npos) {
        MakeConstantCompare(*copy);
        return copy;
    }
    copy->PartialLength = static_cast<int32_t>(kept + 1);
    second->SetStringValue(std::string_view(text).substr(0, kept + 1));
    return copy;
}

// Turns a LIKE whose pattern is a plain prefix into a partial compare: Name LIKE 'Sm%' becomes an
// equal compare with 'Sm' and PartialLength 2, and NOT LIKE becomes the not-equal one. Other
// patterns stay a LIKE with prepared arguments.
std::unique_ptr<TExpToken> PrepareLike(TExpToken& node, const TPreparation& preparation) {
    std::unique_ptr<TExpToken> copy = CopyNode(node);
    TExpToken* text = node.GetArgument(0);
    if (SameCaseFunction(text, node.GetArgument(1))) copy->CaseInsensitive = true;
    copy->SetArgument(0, Prepare(text, preparation));
    if (text != nullptr) copy->SetArgument(1, PrepareOrFold(*text, node.GetArgument(1), preparation));
    char escape = '\0';
    if (node.GetArgument(2) != nullptr) {
        copy->SetArgument(2, Prepare(node.GetArgument(2), preparation));
        // Only the first byte of the escape argument counts; '\0' means that there is no escape
        // character.
        escape = static_cast<char>(copy->GetArgument(2)->Value()[0]);
    }

    const TExpToken* pattern = copy->GetArgument(1);
    if (!IsStringConstant(pattern) || pattern->IsNull || copy->GetArgument(0) == nullptr) return copy;
    const std::optional<std::string> prefix = LikePrefix(TokenText(*pattern), escape);
    // A pattern of '%' only stays a LIKE: it holds for every text but, like every LIKE, not for NULL.
    if (!prefix.has_value() || prefix->empty()) return copy;

    const bool notLike = node.Code % 128 == kOpNotLike;
    // Made from the copy, not from node, since the case flag may have been raised on the copy
    // above.
    std::unique_ptr<TExpToken> compare = CopyNode(*copy);
    compare->TokenClass = kTokenCompare;
    compare->Code = notLike ? kOpNotEqual : kOpEqual;
    compare->PartialLength = static_cast<int32_t>(prefix->size());
    // The text and the pattern move out of the copy, which must not be returned after this. The
    // escape argument is left behind: LikePrefix has already resolved the escapes.
    compare->SetFirstOperand(copy->TakeArgument(0));
    std::unique_ptr<TExpToken> literal = copy->TakeArgument(1);
    literal->SetStringValue(*prefix);
    compare->SetSecondOperand(std::move(literal));
    return compare;
}

std::unique_ptr<TExpToken> PrepareExtended(TExpToken& node, const TPreparation& preparation) {
    const uint8_t code = node.Code % 128;
    if (code == kOpLike || code == kOpNotLike) return PrepareLike(node, preparation);
    std::unique_ptr<TExpToken> copy = CopyNode(node);
    TExpToken* value = node.GetArgument(0);
    // The arguments are prepared one by one, without the tested value as their template.
    if (code == kOpInSelect || code == kOpNotInSelect) {
        for (int32_t i = 0; i < node.ArgumentCount(); ++i)
            copy->SetArgument(i, Prepare(node.GetArgument(i), preparation));
        return copy;
    }
    // IN (list), NOT IN, BETWEEN and NOT BETWEEN.
    bool sameCase = IsCaseFoldedColumn(value);
    // One entry without the matching function ends the loop and keeps the compare case-sensitive:
    // UPPER(Name) IN (UPPER('a'), 'B') does not qualify.
    for (int32_t i = 1; i < node.ArgumentCount() && sameCase; ++i)
        sameCase = SameCaseFunction(value, node.GetArgument(i));
    if (sameCase) copy->CaseInsensitive = true;
    copy->SetArgument(0, Prepare(value, preparation));
    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        TExpToken* argument = node.GetArgument(i);
        // The tested value is the template for each list entry or bound, just as the first operand
        // is in a comparison.
        copy->SetArgument(i, value != nullptr ? PrepareOrFold(*value, argument, preparation) : nullptr);
    }
    return copy;
}

std::unique_ptr<TExpToken> PrepareFunction(TExpToken& node, const TPreparation& preparation) {
    std::unique_ptr<TExpToken> copy = CopyNode(node);
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        TExpToken* argument = node.GetArgument(i);
        // CASE reads the entries of its WHEN and THEN lists one by one: the lists are never folded whole.
        const bool list = argument != nullptr && argument->TokenClass == kTokenFunction &&
                          (argument->Code == kFnWhenList || argument->Code == kFnThenList);
        copy->SetArgument(
            i, list ? PrepareFunction(*argument, preparation)
                    : PrepareOrFold(argument != nullptr ? *argument : node, argument, preparation));
    }
    return copy;
}

// Builds the prepared copy of one node by its token class. Folding is mostly decided by the parent
// through PrepareOrFold; a column-free comparison at the root therefore has its operands folded
// but remains a comparison.
std::unique_ptr<TExpToken> Prepare(TExpToken* node, const TPreparation& preparation) {
    if (node == nullptr) return nullptr;
    switch (node->TokenClass) {
        case kTokenUnary: {
            TExpToken* operand = node->FirstOperand();
            if (!ReferencesColumn(operand)) {
                // The whole unary node is folded, not just its operand, and serves as its own
                // template.
                return FoldConstant(*node, *node, nullptr, preparation.callbackObject,
                                    preparation.columnValue, preparation.locale);
            }
            std::unique_ptr<TExpToken> copy = CopyNode(*node);
            copy->SetFirstOperand(Prepare(operand, preparation));
            return copy;
        }
        case kTokenBinary: {
            if (IsComparison(node->Code % 128)) return PrepareComparison(*node, preparation);
            std::unique_ptr<TExpToken> copy = CopyNode(*node);
            TExpToken* first = node->FirstOperand();
            TExpToken* second = node->SecondOperand();
            // Outside comparisons each operand keeps its own form. In Age > 3 AND 1 = 1 the right
            // side reads no column and folds to a single boolean constant.
            if (first != nullptr) copy->SetFirstOperand(PrepareOrFold(*first, first, preparation));
            if (second != nullptr) copy->SetSecondOperand(PrepareOrFold(*second, second, preparation));
            return copy;
        }
        case kTokenExtended:
            return PrepareExtended(*node, preparation);
        case kTokenColumn:
        case kTokenConstant:
            return CloneExpression(node);
        case kTokenFunction:
            return PrepareFunction(*node, preparation);
        // Any other token class gives null, which the caller stores as an empty operand or
        // argument.
        default:
            return nullptr;
    }
}

}  // namespace

std::unique_ptr<TExpToken> ParseFilterCondition(TExpressionParser& parser, TExpressionVerifier& verifier,
                                                std::string_view text) {
    // The order matters: the text is set, the first token is read, and only then does the parser
    // build the tree that the verifier checks.
    parser.SetExpressionText(text);
    parser.NextToken();
    std::unique_ptr<TExpToken> tree = parser.ParseCompleteExpression(kFilterPermissions);
    verifier.VerifyExpression(*tree, true, true);
    return tree;
}

// Callers set the operands or arguments of the copy themselves, with prepared ones in place of the
// originals.
std::unique_ptr<TExpToken> CopyNode(const TExpToken& node) {
    auto copy = std::make_unique<TExpToken>();
    copy->AssignToken(node);
    copy->Line = node.Line;
    copy->Column = node.Column;
    return copy;
}

// The tree is not const because folding evaluates its column-free sub-trees in place and leaves
// their values in them. The result is a separate tree owned by the caller.
std::unique_ptr<TExpToken> PrepareFilter(TExpToken& tree, void* callbackObject,
                                         TColumnValueCallback columnValue, bool noPartialCompare,
                                         bool caseInsensitive, uint32_t locale) {
    const TPreparation preparation{callbackObject, columnValue, noPartialCompare, caseInsensitive, locale};
    return Prepare(&tree, preparation);
}

// Evaluates subTree, takes over its value and then tries to bring it into the form that constant
// had on entry. The caller must therefore set type, subtype, size and scale beforehand.
void RefoldConstantValue(TExpToken& constant, TExpToken& subTree, const uint8_t* recordBuffer,
                         void* callbackObject, TColumnValueCallback columnValue, uint32_t locale) {
    // The constant is its own template: its form is read before the new value overwrites it.
    const uint8_t targetType = constant.Type;
    const uint8_t targetSubType = constant.SubType;
    const int32_t targetSize = constant.Size;
    const int32_t targetScale = constant.Scale;
    EvaluateToken(subTree, recordBuffer, callbackObject, columnValue, locale);
    constant.AssignValue(subTree);

    // A boolean keeps its type: against a number it compares as truth (7 = TRUE holds), which the
    // number 1 it would become does not, although it converts there and back unchanged.
    if (constant.Type == kFieldTypeString || constant.Type == kFieldTypeBoolean ||
        constant.Type == targetType || targetType == 0) {
        return;
    }
    // Clears the constant's whole buffer, so a value that is still needed must first be converted
    // elsewhere. IsNull is left alone.
    auto takeTemplateForm = [&] {
        constant.Type = targetType;
        constant.SubType = targetSubType;
        constant.SetValueSize(targetSize);
        constant.Scale = targetScale;
        std::memset(constant.Value(), 0, static_cast<size_t>(constant.BufferSize()));
    };
    // NULL has no value to convert, so it takes the template's form at once, with a zeroed buffer.
    if (constant.IsNull) {
        takeTemplateForm();
        return;
    }

    // The value moves to the template's type only when it comes back unchanged: no fraction dropped, no
    // clamping, no pair without a rule. Otherwise it keeps its own type, which the operators compare
    // with the column's exactly as the unprepared filter does. Numbers fit the buffers on the stack;
    // anything larger takes the heap.
    const size_t room = static_cast<size_t>(std::max({targetSize, constant.Size, 64})) + 64;
    constexpr size_t kStackRoom = 256;
    std::array<uint8_t, 2 * kStackRoom> stack{};
    std::vector<uint8_t> heap;
    uint8_t* converted = stack.data();
    if (room > kStackRoom) {
        heap.assign(2 * room, 0);
        converted = heap.data();
    }
    // The second half of the same memory: offset 256 on the stack, offset room on the heap.
    uint8_t* back = converted + std::max(room, kStackRoom);
    bool overflow = false;
    if (!ConvertConstant(constant.Type, constant.Value(), targetType, overflow, converted, targetScale) ||
        overflow) {
        return;
    }
    bool backOverflow = false;
    // Size is limited to the buffer, so the compare does not read past the end of the value.
    const size_t compared = static_cast<size_t>(std::clamp(constant.Size, 0, constant.BufferSize()));
    // The round trip decides. For an integer column 3.0 comes back as 3.0 and becomes the integer
    // 3; 2.5 cannot come back from a whole number, so it stays a float.
    if (!ConvertConstant(targetType, converted, constant.Type, backOverflow, back, constant.Scale) ||
        backOverflow || std::memcmp(back, constant.Value(), compared) != 0) {
        return;
    }
    // Form first, bytes second: the other way round, the clearing would wipe the converted value.
    takeTemplateForm();
    std::memcpy(constant.Value(), converted, std::min(static_cast<size_t>(std::max(targetSize, 0)), room));
}

// Text and position come from the sub-tree, the form from the template. RefoldConstantValue reads
// that form on entry, so it has to be filled in before the call.
std::unique_ptr<TExpToken> FoldConstant(const TExpToken& templateToken, TExpToken& subTree,
                                        const uint8_t* recordBuffer, void* callbackObject,
                                        TColumnValueCallback columnValue, uint32_t locale) {
    auto constant = std::make_unique<TExpToken>();
    constant->TokenClass = kTokenConstant;
    constant->Text = subTree.Text;
    constant->Query = subTree.Query;
    constant->Line = subTree.Line;
    constant->Column = subTree.Column;
    constant->Type = templateToken.Type;
    constant->SubType = templateToken.SubType;
    constant->Size = templateToken.Size;
    constant->Scale = templateToken.Scale;
    RefoldConstantValue(*constant, subTree, recordBuffer, callbackObject, columnValue, locale);
    // The constant keeps a clone of the expression it came from, so its value can be computed
    // again.
    constant->SetSourceExpression(CloneExpression(&subTree));
    return constant;
}

// True if the pattern is text followed by one or more wildcards, or wildcards alone. 'ab*', 'ab**'
// and '*' pass; 'ab', 'a*b*', '*a' and the empty pattern fail.
bool IsTrailingWildcardPattern(std::string_view pattern, char wildcard, char escape) {
    if (pattern.empty()) return false;
    const bool hasEscape = escape != '\0';
    if (pattern.front() == wildcard && !(hasEscape && wildcard == escape)) {
        return pattern.find_first_not_of(wildcard) == std::string_view::npos;
    }
    const size_t last = pattern.size() - 1;
    // The last character must be a wildcard that is not escaped: with escape '!', 'ab!*' fails.
    if (pattern[last] != wildcard || (hasEscape && last > 0 && pattern[last - 1] == escape)) return false;
    for (size_t i = 0; i < last; ++i) {
        if (pattern[i] != wildcard) continue;
        const bool escaped = hasEscape && i > 0 && pattern[i - 1] == escape;
        // An inner wildcard is allowed if another follows it or if it is escaped. With escape '!',
        // 'a!*b*' passes. Index i + 1 is at most last, so it stays inside the pattern.
        if (pattern[i + 1] != wildcard && !escaped) return false;
    }
    return true;
}

// Returns the literal text before the closing '%', with escapes resolved, or nothing if the
// pattern is not a plain prefix. With escape '!', 'a!%b%' gives 'a%b'. A pattern of '%' gives an
// empty prefix, which is different from no result.
std::optional<std::string> LikePrefix(std::string_view pattern, char escape) {
    std::string prefix;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Tested before the wildcards, so an escaped '%' or '_' is taken as text.
        if (escape != '\0' && c == escape) {
            if (i + 1 >= pattern.size()) return std::nullopt;  // a dangling escape never matches
            prefix += pattern[i + 1];
            i += 2;
            continue;
        }
        if (c == kLikeWildcard) break;
        // A single-character wildcard has no fixed text to compare, so 'a_%' is left to LIKE.
        if (c == kLikeSingle) return std::nullopt;
        prefix += c;
        ++i;
    }
    if (i == pattern.size()) return std::nullopt;  // no wildcard at all: a whole compare, left to LIKE
    // From the first unescaped '%' on, only '%' may follow.
    if (pattern.find_first_not_of(kLikeWildcard, i) != std::string_view::npos) return std::nullopt;
    return prefix;
}

}  // namespace korvel
