// The string, date and time, conditional and CAST functions of the expression language.
//
// Every function writes the whole result on every path: a NULL result has its value bytes zero-filled,
// so a tree never shows a value left from an earlier record. Texts are read up to their first zero byte
// (or the end of the value buffer), never by their value size; results are sized from the text they
// hold, so a count such as LEFT(x FOR 2000000000) costs no more than the text itself.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_operators.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/date_routines.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"
#include "engine/storage/values/value_conversion.h"
#include "engine/storage/values/value_text.h"

namespace korvel {

namespace {

// Fetches an argument the type checker guarantees; a damaged tree raises instead of crashing.
TExpToken& Argument(const TExpToken& token, int32_t index) {
    TExpToken* argument = token.GetArgument(index);
    if (argument == nullptr) {
        GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {},
                               "Internal error: Operand missing in expression " + token.Text, 0, 0);
    }
    // The dereference relies on RaiseError leaving by an exception; if it returned, a null pointer
    // would be followed here.
    return *argument;
}

// The empty text, with a valid address for the routines that search it.
constexpr std::string_view kEmptyText = "";

// The text of a value: empty for a NULL, else the bytes up to the first zero or the buffer's end.
std::string_view TextOrEmpty(const TExpToken& token) {
    // The NULL flag is tested before the bytes, so a value left in the buffer of a NULL node is
    // not read as text.
    if (token.IsNull) return kEmptyText;
    const char* text = reinterpret_cast<const char*>(token.Value());
    const size_t limit = static_cast<size_t>(token.BufferSize());
    // The search stops at the buffer's end, so a text without a terminator gives the full buffer
    // length. The returned view points into the node's own buffer and holds only until that node
    // is written again.
    const void* end = std::memchr(text, 0, limit);
    return {text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit};
}

// An integer position or count: ValueAsInteger of the value, 0 for a NULL.
int32_t IntegerOf(const TExpToken& token) {
    return token.IsNull ? 0 : ValueAsInteger(token.Type, token.Value());
}

// Clears the whole buffer rather than just the value size, and leaves the NULL flag to the caller.
void ZeroValue(TExpToken& token) { std::memset(token.Value(), 0, static_cast<size_t>(token.BufferSize())); }

// Writes a text result with the value size max(minimumSize, length + 1); the rest of the buffer is
// zero. An empty text makes the result NULL when emptyIsNull.
void WriteText(TExpToken& token, std::string_view text, int32_t minimumSize, bool emptyIsNull) {
    // The added 1 is the terminator: "abc" with a minimum size of 1 gives 4, and with a minimum of
    // 11 gives 11.
    const int32_t size = std::max(minimumSize, static_cast<int32_t>(text.size()) + 1);
    token.SetValueSize(size);
    // The size is set first, so that the clearing and the copy work on the buffer as it is for the
    // new size. The copy below brings no terminator; the zero after the text comes from this
    // clearing. For the same reason the text must not point into this node's own buffer, or it
    // would be wiped before it is copied.
    ZeroValue(token);
    if (!text.empty()) std::memcpy(token.Value(), text.data(), text.size());
    token.IsNull = emptyIsNull && text.empty();
}

// Stores a 32-bit result that is not NULL. Clearing first leaves zeros in the buffer bytes beyond
// the four written.
void WriteInteger(TExpToken& token, int32_t value) {
    token.IsNull = false;
    ZeroValue(token);
    PutI32(token.Value(), value);
}

// Whether a condition holds: a NULL is false, every other value is true when its whole value (not only
// its first 16 bits) is not zero.
bool ConditionHolds(const TExpToken& token) {
    if (token.IsNull) return false;
    const uint8_t* value = token.Value();
    // The width read follows the type. An integer 65536 has its low 16 bits all zero, so a 16-bit
    // read would call it false, while the 32-bit read finds it true.
    switch (token.Type) {
        case kFieldTypeBoolean:
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            return GetU16(value) != 0;
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            return GetI32(value) != 0;
        case kFieldTypeLargeInt:
            return GetI64(value) != 0;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            return GetF64(value) != 0.0;
        case kFieldTypeBcd:
            return ValueAsFloat(token.Type, value) != 0;
        default: {
            // An untyped or hand-made node: any byte of its value.
            const int32_t size = std::clamp(token.Size, 0, token.BufferSize());
            return std::any_of(value, value + size, [](uint8_t b) { return b != 0; });
        }
    }
}

// ---- Strings ----

void EvaluateCase(TExpToken& token, const TEvaluationContext& context, bool upper) {
    // UPPER and LOWER. The conversion runs on a copy, so the argument's own value stays as
    // evaluated.
    TExpToken& text = Argument(token, 0);
    context.Evaluate(text);
    std::string value(TextOrEmpty(text));
    if (upper) {
        UpperCaseOnLocale(context.locale, value);
    } else {
        LowerCaseOnLocale(context.locale, value);
    }
    // The result keeps at least the argument's value size. WriteText is told not to turn an empty
    // text into NULL, and the flag is then copied from the argument, so an empty text stays empty
    // and a NULL stays NULL.
    WriteText(token, value, text.Size, false);
    token.IsNull = text.IsNull;
}

// SUBSTRING with a 1-based start and an optional length. For "abcdef" from 3 for 2, the rest of
// the text is 6 - 3 + 1 = 4 bytes, the length cuts that to 2, and substr(2, 2) gives "cd".
void EvaluateSubstring(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& text = Argument(token, 0);
    TExpToken& start = Argument(token, 1);
    context.Evaluate(text);
    context.Evaluate(start);
    const std::string_view value = TextOrEmpty(text);
    // A start that is NULL, zero or negative counts as 1, and the length is not shortened for it.
    // The arithmetic is 64-bit, so extreme starts cannot overflow.
    const int64_t from = std::max<int64_t>(IntegerOf(start), 1);
    int64_t count = static_cast<int64_t>(value.size()) - from + 1;
    if (TExpToken* length = token.GetArgument(2)) {
        context.Evaluate(*length);
        // A NULL length reads as 0, which leaves an empty result and therefore NULL.
        count = std::min<int64_t>(count, IntegerOf(*length));
    }
    count = std::max<int64_t>(count, 0);
    // The test on count also guards substr, which throws when its position lies beyond the text.
    // Start 9 in a 6-byte text gives 6 - 9 + 1 = -2, raised to 0, so substr is not called.
    const std::string_view result =
        count > 0 ? value.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count)) : kEmptyText;
    WriteText(token, result, 1, true);
}

// The arguments are stored as search, replacement, text but evaluated in the reverse order, which
// the column callback can observe. A NULL search or replacement takes part as the empty text, and
// an empty result becomes NULL.
void EvaluateReplace(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& search = Argument(token, 0);
    TExpToken& replacement = Argument(token, 1);
    TExpToken& text = Argument(token, 2);
    context.Evaluate(text);
    context.Evaluate(replacement);
    context.Evaluate(search);
    std::string result;
    // The final length is computed first so that the result string is allocated once.
    result.reserve(StrReplacedLength(TextOrEmpty(search), TextOrEmpty(replacement), TextOrEmpty(text)));
    StrReplaceAll(TextOrEmpty(search), TextOrEmpty(replacement), TextOrEmpty(text), result);
    WriteText(token, result, 1, true);
}

// POSITION and OCCURS share this path and differ only in the routine that searches. The result is
// a number even for NULL arguments: a NULL text gives 0 without a search, and a NULL substring is
// searched for as the empty text.
void EvaluateSearch(TExpToken& token, const TEvaluationContext& context, bool position) {
    TExpToken& substring = Argument(token, 0);
    TExpToken& text = Argument(token, 1);
    context.Evaluate(substring);
    context.Evaluate(text);
    int32_t result = 0;
    if (!text.IsNull) {
        result = position
                     ? StrPosition(TextOrEmpty(substring), TextOrEmpty(text))
                     : static_cast<int32_t>(StrCountOccurrences(TextOrEmpty(substring), TextOrEmpty(text)));
    }
    WriteInteger(token, result);
}

void EvaluateTrim(TExpToken& token, const TEvaluationContext& context, uint8_t code) {
    TExpToken& character = Argument(token, 0);
    TExpToken& text = Argument(token, 1);
    // The parser gives a constant, which stands as it is; any other expression is computed first.
    if (character.TokenClass != kTokenConstant) context.Evaluate(character);
    context.Evaluate(text);
    const std::string_view strip = TextOrEmpty(character);
    // Only the first byte of the character argument is used. A NULL or empty one gives the zero
    // byte, which means that nothing is stripped.
    const char c = strip.empty() ? '\0' : strip.front();
    std::string value(TextOrEmpty(text));
    if (c != '\0') {
        if (code == kFnTrimLeading) {
            StripLeadingChar(value, c);
        } else if (code == kFnTrimTrailing) {
            StripTrailingChar(value, c);
        } else {
            StripSurroundingChar(value, c);
        }
    }
    // The value size stays at least that of the argument, but a text stripped down to nothing
    // becomes NULL.
    WriteText(token, value, text.Size, true);
}

// Counts the bytes before the terminator, not characters. A NULL argument gives 0 rather than
// NULL.
void EvaluateLength(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& text = Argument(token, 0);
    context.Evaluate(text);
    WriteInteger(token, static_cast<int32_t>(TextOrEmpty(text).size()));
}

// LEFT and RIGHT. A count that is NULL, zero or negative becomes 0, and the empty text it selects
// is written as NULL.
void EvaluateLeftRight(TExpToken& token, const TEvaluationContext& context, bool left) {
    TExpToken& text = Argument(token, 0);
    TExpToken& count = Argument(token, 1);
    context.Evaluate(text);
    context.Evaluate(count);
    // The result holds at most the whole text, whatever the count asks for.
    const int n = std::max(IntegerOf(count), 0);
    std::string result;
    if (left) {
        StrCopyLeft(TextOrEmpty(text), n, result);
    } else {
        StrRightChars(TextOrEmpty(text), n, result);
    }
    WriteText(token, result, 1, true);
}

// The longest text REPEAT writes; a longer result raises instead of allocating without bound.
constexpr int64_t kMaxRepeatLength = 16 * 1024 * 1024 - 1;

void EvaluateRepeat(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& text = Argument(token, 0);
    TExpToken& count = Argument(token, 1);
    context.Evaluate(text);
    context.Evaluate(count);
    const int32_t n = std::max(IntegerOf(count), 0);
    const std::string_view value = TextOrEmpty(text);
    if (n == 0 || value.empty()) {
        WriteText(token, kEmptyText, 1, true);
        return;
    }
    // The product is formed in 64 bits before anything is allocated, so a large count cannot wrap
    // past the test. A 10-byte text repeated 2,000,000 times needs 20,000,000 bytes, over the
    // limit of 16,777,215, and raises.
    if (static_cast<int64_t>(value.size()) * n > kMaxRepeatLength) {
        GetEngine().RaiseError(
            kErrSqlExecute, {}, {}, {}, {},
            "Result of " + token.Text + " longer than " + std::to_string(kMaxRepeatLength) + " characters", 0,
            0);
    }
    std::string result;
    StrRepeatCopy(value, n, result);
    WriteText(token, result, 1, true);
}

void EvaluateConcat(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& first = Argument(token, 0);
    TExpToken& second = Argument(token, 1);
    context.Evaluate(first);
    context.Evaluate(second);
    // Both sizes include a terminator and the result needs one: "ab" with size 3 and "cd" with
    // size 3 give 3 + 3 - 1 = 5. The lower bound of 1 covers arguments whose value size is 0. The
    // size is set before EvaluateBinary writes the joined text.
    token.SetValueSize(std::max(first.Size + second.Size - 1, 1));
    token.Scale = 0;
    ZeroValue(token);
    EvaluateBinary(kOpAdd, first, second, token, context.locale);
}

// ---- Dates and times ----

struct TDateTimeParts {
    bool hasDate = false;
    bool hasTime = false;
    int32_t date = 0;
    int32_t time = 0;
};

// Breaks a date, time or timestamp into a day number and milliseconds of the day. The two flags
// tell ExtractPart which halves are real; another type leaves both false, so that any part of it
// reads as 0.
TDateTimeParts SplitDateTime(const TExpToken& value) {
    TDateTimeParts parts;
    switch (value.Type) {
        case kFieldTypeDate:
            parts.hasDate = true;
            parts.date = GetI32(value.Value());
            break;
        case kFieldTypeTime:
            parts.hasTime = true;
            // The day number here is only a filler: hasDate stays false, so ExtractPart answers 0
            // for date parts of a time.
            parts.date = 1;
            parts.time = GetI32(value.Value());
            break;
        case kFieldTypeTimestamp: {
            // Rounding to a whole millisecond keeps a stamp stored slightly below its count from
            // losing a millisecond in the cast.
            const double stamp = std::round(GetF64(value.Value()));
            // Only a count whose day number fits 32 bits has parts; anything else reads as zero.
            constexpr double kLimit = 2147483647.0 * kMSecsPerDay;
            if (std::isfinite(stamp) && std::fabs(stamp) < kLimit) {
                const auto count = static_cast<int64_t>(stamp);
                int64_t day = count / kMSecsPerDay;
                int64_t msecs = count % kMSecsPerDay;
                // Integer division truncates toward zero, so a negative count needs a borrow to
                // keep the time within the day. A count of -1 gives day 0 and -1 ms, which becomes
                // day -1 and the last millisecond of that day.
                if (msecs < 0) {
                    msecs += kMSecsPerDay;
                    --day;
                }
                parts.hasDate = parts.hasTime = true;
                parts.date = static_cast<int32_t>(day);
                parts.time = static_cast<int32_t>(msecs);
            }
            break;
        }
        default:
            break;
    }
    return parts;
}

int32_t ExtractPart(uint8_t code, const TDateTimeParts& parts) {
    // The part is the offset from kFnExtractYear, so the extract codes must stay consecutive and
    // in this order: six date parts, then hour, minute, second and millisecond.
    const int part = code - kFnExtractYear;
    if (part <= 5) {  // YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR
        if (!parts.hasDate) return 0;
        switch (part) {
            case 2:
                return WeekOfYear(parts.date);
            case 4:
                return IsoDayOfWeek(parts.date);
            case 5:
                return DayInYear(parts.date);
            default: {
                const std::optional<TCivilDate> civil = DecodeDate(parts.date);
                // A day number that cannot be decoded gives 0 for the year, month and day.
                if (!civil) return 0;
                return part == 0 ? civil->year : part == 1 ? civil->month : civil->day;
            }
        }
    }
    if (!parts.hasTime) return 0;
    // For 45,296,789 ms, which is 12:34:56.789, the hour is 45296789 / 3600000 = 12, the minute
    // 754 % 60 = 34, the second 45296 % 60 = 56 and the millisecond 789.
    const int32_t time = parts.time;
    switch (part) {
        case 6:
            return time / 3'600'000;
        case 7:
            return time / 60'000 % 60;
        case 8:
            return time / 1000 % 60;
        default:
            return time % 1000;
    }
}

void EvaluateExtract(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& source = Argument(token, 0);
    context.Evaluate(source);
    // A NULL source gives NULL, unlike a part that the source's type does not have, which gives 0.
    if (source.IsNull) {
        ClearToNull(token);
        return;
    }
    WriteInteger(token, ExtractPart(token.Code % 128, SplitDateTime(source)));
}

// The millisecond count of a number, truncated toward zero and held within 64 bits; a NaN counts as 0.
int64_t MSecsOf(const TExpToken& value) {
    // The extended type matters for largeint sources where it is wider than a double, since a
    // double cannot hold all 64-bit integers exactly.
    const long double count = std::trunc(ValueAsFloat(value.Type, value.Value()));
    if (std::isnan(count)) return 0;
    constexpr long double kHigh = 9223372036854775807.0L;
    // The limits are tested before the cast because converting a floating-point value outside the
    // 64-bit range is undefined. An infinity ends up at the nearer limit.
    if (count >= kHigh) return INT64_MAX;
    if (count <= -kHigh) return INT64_MIN;
    return static_cast<int64_t>(count);
}

void EvaluateDuration(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& source = Argument(token, 0);
    context.Evaluate(source);
    if (source.IsNull) {
        ClearToNull(token);
        return;
    }
    const int64_t msecs = MSecsOf(source);
    int32_t result = 0;
    // The cases count on the codes following kFnYearsFromMSecs in the order years, days, hours,
    // minutes, seconds. The default takes the rest of the range that the dispatcher lets through.
    switch (token.Code % 128) {
        case kFnYearsFromMSecs:
            result = YearsFromMSecs(msecs);
            break;
        case kFnYearsFromMSecs + 1:
            result = DaysFromMSecs(msecs);
            break;
        case kFnYearsFromMSecs + 2:
            result = HoursFromMSecs(msecs);
            break;
        case kFnYearsFromMSecs + 3:
            result = MinutesFromMSecs(msecs);
            break;
        case kFnYearsFromMSecs + 4:
            result = SecondsFromMSecs(msecs);
            break;
        default:
            result = MSecsRemainder(msecs);
            break;
    }
    WriteInteger(token, result);
}

void EvaluateClock(TExpToken& token) {
    token.IsNull = false;
    ZeroValue(token);
    switch (token.Code % 128) {
        case kFnCurrentDate:
            PutI32(token.Value(), CurrentDate());
            break;
        case kFnCurrentTime:
            PutI32(token.Value(), CurrentTimeOfDay());
            break;
        default: {
            const int32_t time = CurrentTimeOfDay();
            PutF64(token.Value(), MakeTimestamp(CurrentDate(), time));
            break;
        }
    }
}

// ---- Conditionals ----

void EvaluateIf(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& condition = Argument(token, 0);
    context.Evaluate(condition);
    // Only the chosen branch is evaluated, so column reads and errors of the other one do not
    // occur. A NULL condition selects the third argument.
    TExpToken& chosen = Argument(token, ConditionHolds(condition) ? 1 : 2);
    context.Evaluate(chosen);
    EvaluateCast(token, chosen);
}

void EvaluateIfNull(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& value = Argument(token, 0);
    context.Evaluate(value);
    // The tested value is not itself delivered: argument 1 is the result when it is NULL, argument
    // 2 when it is not.
    TExpToken& chosen = Argument(token, value.IsNull ? 1 : 2);
    context.Evaluate(chosen);
    EvaluateCast(token, chosen);
}

void EvaluateCoalesce(TExpToken& token, const TEvaluationContext& context) {
    // Arguments after the first one that is not NULL are not evaluated. If all are NULL, or there
    // are none, the loop ends and the node becomes NULL.
    for (int32_t i = 0; i < token.ArgumentCount(); ++i) {
        TExpToken& argument = Argument(token, i);
        context.Evaluate(argument);
        if (!argument.IsNull) {
            EvaluateCast(token, argument);
            return;
        }
    }
    ClearToNull(token);
}

void EvaluateNullIf(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& first = Argument(token, 0);
    TExpToken& second = Argument(token, 1);
    // The third argument is a scratch node in the tree that receives the comparison result. It is
    // not evaluated, and its NULL flag is reset because it may still be set from an earlier
    // record.
    TExpToken& work = Argument(token, 2);
    context.Evaluate(first);
    context.Evaluate(second);
    work.IsNull = false;
    EvaluateBinary(kOpEqual, first, second, work, context.locale);
    // A comparison that comes out NULL does not hold, so the first argument is delivered, itself
    // possibly NULL.
    if (ConditionHolds(work)) {
        ClearToNull(token);
    } else {
        EvaluateCast(token, first);
    }
}

// CASE keeps two parallel lists: the conditions, and the results with the ELSE entry last. The
// list nodes are not evaluated as a whole; their items are picked one at a time, so conditions
// after the first that holds and results not chosen stay unevaluated.
void EvaluateCaseExpression(TExpToken& token, const TEvaluationContext& context) {
    TExpToken& whens = Argument(token, 0);
    TExpToken& thens = Argument(token, 1);
    // Starting at the number of conditions selects ELSE when none holds: with 2 conditions the
    // results have indexes 0 and 1, and ELSE has index 2.
    int32_t chosen = whens.ArgumentCount();
    for (int32_t i = 0; i < whens.ArgumentCount(); ++i) {
        TExpToken& when = Argument(whens, i);
        context.Evaluate(when);
        if (ConditionHolds(when)) {
            chosen = i;
            break;
        }
    }
    if (chosen >= thens.ArgumentCount()) {
        ClearToNull(token);  // a hand-made tree without its ELSE entry
        return;
    }
    TExpToken& result = Argument(thens, chosen);
    context.Evaluate(result);
    EvaluateCast(token, result);
}

// Serves a list node that is evaluated directly. It evaluates the items in order and writes no
// value for the list itself.
void EvaluateList(TExpToken& token, const TEvaluationContext& context) {
    for (int32_t i = 0; i < token.ArgumentCount(); ++i) context.Evaluate(Argument(token, i));
}

}  // namespace

void EvaluateCast(TExpToken& target, const TExpToken& source) {
    target.Overflow = false;
    if (source.IsNull) {
        // A NULL blob is cut to one byte first, so it does not keep the size of a value from an
        // earlier record.
        if (target.Type == kFieldTypeBlob) target.SetValueSize(1);
        ClearToNull(target);
        return;
    }
    target.IsNull = false;
    // The size is held within the buffer because the copies below read that many bytes from it.
    const int32_t sourceSize = std::clamp(source.Size, 0, source.BufferSize());
    if (source.Type == kFieldTypeBlob || target.Type == kFieldTypeBlob) {
        if (target.Type == kFieldTypeString) {
            ZeroValue(target);
            // A string target keeps its declared size, so a longer blob is cut and the last byte
            // is left for the terminator. With a target size of 11, at most 10 bytes are copied.
            const int32_t count = std::min(sourceSize, std::max(target.Size - 1, 0));
            std::memcpy(target.Value(), source.Value(), static_cast<size_t>(count));
        } else {
            target.SetValueSize(sourceSize);
            ZeroValue(target);
            std::memcpy(target.Value(), source.Value(), static_cast<size_t>(sourceSize));
        }
        return;
    }
    // The work buffer holds the larger of both values and every type's width, so a long string source
    // or target is converted whole instead of overrunning a fixed buffer.
    constexpr int32_t kMaxConvertSize = 65535;
    // Both sizes are passed to ConvertFieldValue as 16-bit numbers; without this cap a size of
    // 65536 would arrive as 0.
    const int32_t fromSize = std::min(sourceSize, kMaxConvertSize);
    const int32_t toSize = std::clamp(target.Size, 0, kMaxConvertSize);
    std::vector<uint8_t> work(
        static_cast<size_t>(std::max({fromSize, toSize, int32_t{kMaxValueBufferSize}})) + 1);
    std::memcpy(work.data(), source.Value(), static_cast<size_t>(fromSize));
    // The conversion runs in place in the work buffer. Ending the source string there guarantees a
    // terminator even when the cap has cut it, and leaves the source node untouched.
    if (source.Type == kFieldTypeString && fromSize > 0) work[static_cast<size_t>(fromSize) - 1] = 0;
    const bool converted =
        ConvertFieldValue(source.Type, static_cast<uint16_t>(fromSize), source.Scale, target.Type,
                          static_cast<uint16_t>(toSize), target.Scale, std::span<uint8_t>(work));
    if (!converted) {
        ClearToNull(target);
        return;
    }
    // The target is written only after the conversion has succeeded, from the same buffer that
    // held the source value.
    target.SetValueSize(toSize);
    ZeroValue(target);
    std::memcpy(target.Value(), work.data(), static_cast<size_t>(toSize));
    // The last byte is forced to zero so that a converted text filling the whole target still ends
    // inside it.
    if (target.Type == kFieldTypeString && toSize > 0) target.Value()[toSize - 1] = 0;
    if (target.Type == kFieldTypeBoolean) PutU16(target.Value(), NormalizeBoolean(GetU16(target.Value())));
}

bool EvaluateStringDateFunction(TExpToken& token, const TEvaluationContext& context) {
    const uint8_t code = token.Code % 128;
    // The two ranges are handled ahead of the switch because their handlers work out the part or
    // unit from the code's position in the range.
    if (code >= kFnExtractYear && code <= kFnExtractMSecond) {
        EvaluateExtract(token, context);
        return true;
    }
    if (code >= kFnYearsFromMSecs && code <= kFnMSecsFromMSecs) {
        EvaluateDuration(token, context);
        return true;
    }
    switch (code) {
        case kFnUpper:
        case kFnLower:
            EvaluateCase(token, context, code == kFnUpper);
            return true;
        case kFnSubstring:
            EvaluateSubstring(token, context);
            return true;
        case kFnReplace:
            EvaluateReplace(token, context);
            return true;
        case kFnPosition:
        case kFnOccurs:
            EvaluateSearch(token, context, code == kFnPosition);
            return true;
        case kFnTrimLeading:
        case kFnTrimTrailing:
        case kFnTrimBoth:
            EvaluateTrim(token, context, code);
            return true;
        case kFnLength:
            EvaluateLength(token, context);
            return true;
        case kFnLeft:
        case kFnRight:
            EvaluateLeftRight(token, context, code == kFnLeft);
            return true;
        case kFnRepeat:
            EvaluateRepeat(token, context);
            return true;
        case kFnConcat:
            EvaluateConcat(token, context);
            return true;
        case kFnCast: {
            TExpToken& source = Argument(token, 0);
            // The source is evaluated here because EvaluateCast only converts a value that is
            // already computed; the conditionals follow the same order.
            context.Evaluate(source);
            EvaluateCast(token, source);
            return true;
        }
        case kFnCurrentDate:
        case kFnCurrentTime:
        case kFnCurrentTimestamp:
            EvaluateClock(token);
            return true;
        case kFnIf:
            EvaluateIf(token, context);
            return true;
        case kFnIfNull:
            EvaluateIfNull(token, context);
            return true;
        case kFnCoalesce:
            EvaluateCoalesce(token, context);
            return true;
        case kFnNullIf:
            EvaluateNullIf(token, context);
            return true;
        case kFnCase:
            EvaluateCaseExpression(token, context);
            return true;
        case kFnWhenList:
        case kFnThenList:
            EvaluateList(token, context);
            return true;
        default:
            // The node has not been touched at this point, so the caller can offer it to the other
            // function group.
            return false;
    }
}

}  // namespace korvel
