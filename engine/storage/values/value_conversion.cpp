/*
 * Converts a field value in place: the source is read from the start of one buffer and the result
 * is written over the same bytes. ConvertFieldValue checks the buffer size, settles equal types
 * itself and leaves other pairs to ConvertBetween, which passes string sources on to
 * ConvertFromText and gets texts for string destinations from ValueText. The helpers below do no
 * size checks of their own, so a public function must call RequireBuffer before it uses them.
 * Because input and output share bytes, a value has to be completely read before its result is
 * written. Failure travels as false or an empty optional up to the public function, which then
 * decides what the buffer holds.
 */
#include "engine/storage/values/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"
#include "engine/storage/values/value_text.h"
#include "platform/locale/format_settings.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Bytes of a value of the type in a buffer; 0 for the types whose size the caller names.
size_t ValueWidth(uint8_t type) {
    // The width 0 also comes back for a code that names no type; ConvertBetween relies on that to
    // refuse such codes.
    if (const uint32_t width = FixedNumberWidth(type); width > 0) return width;
    if (type == kFieldTypeBlob) return 8;
    return type == kFieldTypeBcd ? kBcdSize : 0;
}

// Boolean is not in this set although it is read as a 16-bit word, because it converts by its own
// rule of zero or not zero.
bool IsIntegerType(uint8_t type) {
    return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord ||
           type == kFieldTypeLargeInt;
}

bool IsBytesType(uint8_t type) { return type == kFieldTypeBytes || type == kFieldTypeVarBytes; }

// The name of the calling function goes into the exception text, so the message shows which entry
// point got the short buffer.
void RequireBuffer(std::span<const uint8_t> buffer, size_t size, const char* what) {
    if (buffer.size() < size) throw std::length_error(std::string(what) + ": value buffer too small");
}

// The zero-terminated text at the start of the buffer, at most `limit` bytes.
std::string_view BufferText(std::span<const uint8_t> buffer, size_t limit) {
    // The smaller of the two bounds keeps the search inside the buffer; when it holds no zero
    // byte, the text is all of those bytes. The result is a view into the buffer, so it changes as
    // soon as a value is written there.
    const size_t size = std::min(limit, buffer.size());
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    return std::string_view(begin, std::find(begin, begin + size, '\0') - begin);
}

// Writes the text and its terminator from the start of the buffer, cut to what the buffer holds.
void PutText(std::span<uint8_t> buffer, std::string_view text) {
    // Without this return, size() - 1 below would wrap around to a huge length for an empty
    // buffer.
    if (buffer.empty()) return;
    // One byte is kept for the terminator: a 32-byte buffer takes at most 31 characters. The text
    // must not lie in the same buffer, since memcpy does not allow overlapping ranges; ValueText
    // and the formatting functions hand over strings of their own.
    const size_t length = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), length);
    buffer[length] = 0;
}

TCurrency ReadBcdCurrency(std::span<const uint8_t> buffer) {
    TBcd bcd;
    std::copy_n(buffer.begin(), kBcdSize, bcd.bytes.begin());
    return BcdToCurrency(bcd);
}

// Builds the BCD in a local first and then copies it over the start of the buffer, which must have
// room for kBcdSize bytes. The value is in ten-thousandths.
void PutBcd(std::span<uint8_t> buffer, uint8_t scale, TCurrency value) {
    TBcd bcd;
    CurrencyToBcd(scale, bcd, value);
    std::copy(bcd.bytes.begin(), bcd.bytes.end(), buffer.begin());
}

// A signed value of any integer source: sign-extended, a word zero-extended.
int64_t ReadInteger(uint8_t type, const uint8_t* p) {
    // The default case is the largeint, so the callers must make sure that the type is an integer
    // type before they come here.
    switch (type) {
        case kFieldTypeSmallInt:
            return GetI16(p);
        case kFieldTypeWord:
            return GetU16(p);
        case kFieldTypeInteger:
            return GetI32(p);
        default:
            return GetI64(p);
    }
}

// Stores the low bits that the integer type holds.
void PutInteger(uint8_t type, uint8_t* p, int64_t value) {
    // Smallint and word share a case because their low 16 bits are the same, only read differently
    // later: 100000 is stored as 34464, which a word reads back as 34464 and a smallint as -31072.
    // Range checks are up to the caller.
    switch (type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            PutU16(p, static_cast<uint16_t>(value));
            break;
        case kFieldTypeInteger:
            PutU32(p, static_cast<uint32_t>(value));
            break;
        default:
            PutI64(p, value);
            break;
    }
}

// A float truncated toward zero, when that fits 64 bits.
std::optional<int64_t> TruncatedFloat(double value) {
    // A NaN has to be caught here: both range comparisons below are false for it, so it would
    // reach the cast, whose result is undefined for a NaN.
    if (std::isnan(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // -2^63 is exact in a double; 2^63 is the first value beyond the range.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(truncated);
}

// value x 10,000 rounded to an integer with halves to even, in extended precision so that the product
// of a double and 10,000 is exact; nothing beyond the currency range.
std::optional<TCurrency> FloatToCurrency(double value) {
    // Infinities and NaNs leave before the scaling, so the range test below sees only finite
    // numbers.
    if (!std::isfinite(value)) return std::nullopt;
    // nearbyint follows the current rounding mode, which is halves to even by default: 0.03125
    // scales to 312.5 and gives 312, while 0.09375 scales to 937.5 and gives 938.
    const long double scaled = std::nearbyint(static_cast<long double>(value) * 10000.0L);
    if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) return std::nullopt;
    return static_cast<TCurrency>(scaled);
}

// The text of a value of a type that has one, or nothing.
std::optional<std::string> ValueText(uint8_t type, std::span<const uint8_t> buffer) {
    const uint8_t* p = buffer.data();
    // A formatting function that throws EConvertError is turned into an empty result here, so the
    // conversion reports false instead of letting the exception out.
    try {
        switch (type) {
            case kFieldTypeDate:
                return DateToSQLText(GetI32(p));
            case kFieldTypeTime:
                return TimeToSQLText(1, GetI32(p));
            case kFieldTypeTimestamp:
                return TimeStampToSQLText(1, GetF64(p));
            case kFieldTypeBoolean:
                return BooleanToSQLText(GetU16(p));
            case kFieldTypeFloat:
                return FloatToSQLText(GetF64(p));
            case kFieldTypeBcd:
                // CAST of a BCD gives the user's separator: the currency text of the regional settings.
                return FormatCurrencyWithSeparator(platform::FormatSettings().DecimalSeparator,
                                                   ReadBcdCurrency(buffer));
            default:
                if (IsIntegerType(type)) return std::to_string(ReadInteger(type, p));
                return std::nullopt;
        }
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// Writes the destination's value read from the text; false when it does not read or the pair has none.
bool ConvertFromText(std::string_view text, uint16_t sourceSize, uint8_t destinationType,
                     uint8_t destinationScale, std::span<uint8_t> buffer) {
    // Each case parses first and writes only after success, so a false result leaves the buffer
    // untouched until ConvertFieldValue clears it.
    uint8_t* p = buffer.data();
    switch (destinationType) {
        case kFieldTypeDate:
        case kFieldTypeTime: {
            const auto value = destinationType == kFieldTypeDate ? TryTextToDate(text) : TryTextToTime(text);
            if (!value) return false;
            PutI32(p, *value);
            return true;
        }
        case kFieldTypeTimestamp:
        case kFieldTypeFloat: {
            const auto value = destinationType == kFieldTypeTimestamp ? TryTextToTimeStamp(text)
                                                                      : TryParseFloatWithSeparator(text, '.');
            if (!value) return false;
            PutF64(p, *value);
            return true;
        }
        case kFieldTypeBoolean: {
            const auto flag = TryTextToBoolean(text);
            if (!flag) return false;
            PutU16(p, *flag);
            return true;
        }
        case kFieldTypeBcd: {
            // The text is read with the user's separator alone: '.' counts only where it is that one.
            const char separator = platform::FormatSettings().DecimalSeparator;
            if (const auto value = TryParseCurrencyWithSeparator(text, separator)) {
                PutBcd(buffer, destinationScale, *value);
                return true;
            }
            return false;
        }
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeInteger: {
            const auto value = TryTextToLargeInt(text);
            // The limit is 32 bits for all three types, so smallint and word accept a text such as
            // "70000" and keep its low bits, while "3000000000" fails.
            if (!value || *value < INT32_MIN || *value > INT32_MAX) return false;
            PutInteger(destinationType, p, *value);
            return true;
        }
        case kFieldTypeLargeInt: {
            const auto value = TryTextToLargeInt(text);
            if (!value) return false;
            PutI64(p, *value);
            return true;
        }
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            // The text already stands at the start of the buffer, so only the rest is cleared:
            // "abc" with source size 10 zeroes the bytes 3 to 9. This also removes the
            // terminator's leftovers, the old bytes behind the zero.
            if (text.size() < sourceSize) std::fill(p + text.size(), p + sourceSize, uint8_t{0});
            return true;
        default:
            return false;
    }
}

// The order of the checks matters: BLOB, bytes and string sources return first, then bytes and
// string destinations, so the switch at the end deals only with pairs of fixed-width values. A
// false result may come from the pair or from the value, and the caller does not learn which.
bool ConvertBetween(uint8_t sourceType, uint16_t sourceSize, uint8_t destinationType,
                    uint16_t destinationSize, uint8_t destinationScale, std::span<uint8_t> buffer) {
    uint8_t* p = buffer.data();
    if (sourceType == kFieldTypeBlob) return true;
    if (IsBytesType(sourceType)) {
        if (destinationType == kFieldTypeBlob) return false;
        // The test for a size above 0 keeps the index from becoming -1, which would write before
        // the buffer.
        if (destinationSize < sourceSize && destinationSize > 0) p[destinationSize - 1] = 0;
        return true;
    }
    if (sourceType == kFieldTypeString) {
        // The text is copied out because the result is written over the bytes it was read from.
        const std::string text(BufferText(buffer, sourceSize));
        return ConvertFromText(text, sourceSize, destinationType, destinationScale, buffer);
    }
    // Without this check an unknown code would fall into the default case of the switch below and
    // be read as a 64-bit integer.
    if (ValueWidth(sourceType) == 0) return false;  // a code that names no type
    if (IsBytesType(destinationType)) return true;
    if (destinationType == kFieldTypeString) {
        // ValueText returns its own string, so the value has been read completely before PutText
        // overwrites it.
        const auto text = ValueText(sourceType, buffer);
        if (!text) return false;
        PutText(buffer, *text);
        return true;
    }

    switch (sourceType) {
        case kFieldTypeDate:
            if (destinationType != kFieldTypeTimestamp) return false;
            PutF64(p, MakeTimestamp(GetI32(p), 0));
            return true;
        case kFieldTypeTime: {
            const int32_t time = GetI32(p);
            // A number that DecodeTime does not accept as a time of day is refused here, before it
            // is combined with the current date.
            if (destinationType != kFieldTypeTimestamp || !DecodeTime(time)) return false;
            PutF64(p, MakeTimestamp(CurrentDate(), time));
            return true;
        }
        case kFieldTypeTimestamp: {
            if (destinationType != kFieldTypeDate && destinationType != kFieldTypeTime) return false;
            // Both halves are split off before anything is written, because the 32-bit result
            // covers part of the timestamp's own bytes.
            const auto parts = SplitTimestamp(GetF64(p));
            if (!parts) return false;
            PutI32(p, destinationType == kFieldTypeDate ? parts->date : parts->time);
            return true;
        }
        case kFieldTypeBoolean: {
            // Reducing the flag to 0 or 1 matters because the number conversions below store true
            // as 0xFFFF; copied as it stands, it would turn into 65535 instead of 1.
            const int64_t flag = GetU16(p) != 0 ? 1 : 0;
            if (IsIntegerType(destinationType))
                PutInteger(destinationType, p, flag);
            else if (destinationType == kFieldTypeFloat)
                PutF64(p, static_cast<double>(flag));
            else if (destinationType == kFieldTypeBcd)
                PutBcd(buffer, destinationScale, flag * kCurrencyUnit);
            else
                return false;
            return true;
        }
        case kFieldTypeFloat: {
            const double value = GetF64(p);
            if (destinationType == kFieldTypeBoolean) {
                // The NaN test is needed because NaN != 0 is true, so a NaN would otherwise be
                // stored as true.
                PutU16(p, value != 0 && !std::isnan(value) ? 0xFFFF : 0);
            } else if (IsIntegerType(destinationType)) {
                const auto truncated = TruncatedFloat(value);
                if (!truncated) return false;
                PutInteger(destinationType, p, *truncated);
            } else if (destinationType == kFieldTypeBcd) {
                const auto currency = FloatToCurrency(value);
                if (!currency) return false;
                PutBcd(buffer, destinationScale, *currency);
            } else {
                return false;
            }
            return true;
        }
        case kFieldTypeBcd: {
            // Integer division by kCurrencyUnit drops the fraction toward zero: -2.5 is held as
            // -25000 and gives -2. The float case divides in long double, so the fraction is kept.
            const TCurrency value = ReadBcdCurrency(buffer);
            if (destinationType == kFieldTypeBoolean)
                PutU16(p, value != 0 ? 0xFFFF : 0);
            else if (IsIntegerType(destinationType))
                PutInteger(destinationType, p, value / kCurrencyUnit);
            else if (destinationType == kFieldTypeFloat)
                PutF64(p, static_cast<double>(static_cast<long double>(value) / kCurrencyUnit));
            else
                return false;
            return true;
        }
        default: {  // the integer types
            const int64_t value = ReadInteger(sourceType, p);
            if (destinationType == kFieldTypeBoolean) {
                PutU16(p, value != 0 ? 0xFFFF : 0);
            } else if (IsIntegerType(destinationType)) {
                PutInteger(destinationType, p, value);
            } else if (destinationType == kFieldTypeFloat) {
                // A largeint beyond 2^53 may lose its last digits here, since a double has 53 bits
                // of precision: 9007199254740993 becomes 9007199254740992. This still counts as a
                // successful conversion.
                PutF64(p, static_cast<double>(value));
            } else if (destinationType == kFieldTypeBcd) {
                TCurrency currency = 0;
                // Only a largeint can overflow here. 922337203685477 still fits once multiplied by
                // 10,000, while 922337203685478 exceeds the 64-bit range and fails before anything
                // is written.
                if (__builtin_mul_overflow(value, kCurrencyUnit, &currency)) return false;
                PutBcd(buffer, destinationScale, currency);
            } else {
                return false;
            }
            return true;
        }
    }
}

// Types other than these three are left alone, so the caller may pass any destination type after
// it has zeroed the buffer.
void PutEmptyDateTime(uint8_t type, uint8_t* p) {
    if (type == kFieldTypeDate)
        PutI32(p, kEmptyDateValue);
    else if (type == kFieldTypeTime)
        PutI32(p, kEmptyTimeValue);
    else if (type == kFieldTypeTimestamp)
        PutF64(p, kEmptyTimeStampValue);
}

bool IsDateTimeType(uint8_t type) {
    return type == kFieldTypeDate || type == kFieldTypeTime || type == kFieldTypeTimestamp;
}

}  // namespace

bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceScale, uint8_t destinationType,
                       uint16_t destinationSize, uint8_t destinationScale, std::span<uint8_t> buffer) {
    // This width is both part of the size check and the number of bytes cleared on failure, so the
    // clearing cannot run past the buffer.
    const size_t destinationWidth = std::max<size_t>(destinationSize, ValueWidth(destinationType));
    RequireBuffer(buffer, std::max({size_t{sourceSize}, ValueWidth(sourceType), destinationWidth}),
                  "ConvertFieldValue");

    // Equal types must end here: ConvertBetween has no case for them and would, for example,
    // refuse a date to a date. A BCD is therefore not brought to the destination scale.
    if (sourceType == destinationType) {
        if (sourceType == kFieldTypeString && destinationSize < sourceSize && destinationSize > 0) {
            // Source size 10 and destination size 5 put the zero at index 4, so at most four
            // characters remain.
            buffer[destinationSize - 1] = 0;
        }
        return true;
    }
    if (ConvertBetween(sourceType, sourceSize, destinationType, destinationSize, destinationScale, buffer)) {
        return true;
    }
    // The source bytes may still be in the buffer after a failure, so they are cleared before the
    // empty date or time is written over them. In the other order the clearing would wipe that
    // value.
    std::fill_n(buffer.begin(), destinationWidth, uint8_t{0});
    if (sourceType == kFieldTypeString) PutEmptyDateTime(destinationType, buffer.data());
    return false;
}

bool FitsIntegerType(uint8_t sourceType, uint16_t sourceSize, uint8_t destinationType,
                     std::span<const uint8_t> buffer) {
    // The low bound stays 0 for a word, so a smallint of -1 is reported as not fitting.
    int64_t low = 0;
    int64_t high = 0;
    switch (destinationType) {
        case kFieldTypeSmallInt:
            low = INT16_MIN;
            high = INT16_MAX;
            break;
        case kFieldTypeWord:
            high = UINT16_MAX;
            break;
        case kFieldTypeInteger:
            low = INT32_MIN;
            high = INT32_MAX;
            break;
        default:
            return true;
    }
    // The same type fits by definition, and returning before RequireBuffer means the buffer is not
    // even looked at.
    if (sourceType == destinationType) return true;
    RequireBuffer(buffer, std::max<size_t>(sourceSize, ValueWidth(sourceType)), "FitsIntegerType");
    // Stays empty for sources without an integer reading, such as a date, a boolean or bytes, and
    // for a text or float that cannot be read as one; an empty value counts as fitting.
    std::optional<int64_t> value;
    if (IsIntegerType(sourceType)) {
        value = ReadInteger(sourceType, buffer.data());
    } else if (sourceType == kFieldTypeFloat) {
        // The fraction is dropped before the comparison, so 32767.9 fits a smallint and 32768.0
        // does not.
        value = TruncatedFloat(GetF64(buffer.data()));
    } else if (sourceType == kFieldTypeBcd) {
        value = ReadBcdCurrency(buffer) / kCurrencyUnit;
    } else if (sourceType == kFieldTypeString) {
        value = TryTextToLargeInt(BufferText(buffer, sourceSize));
    }
    return !value || (*value >= low && *value <= high);
}

bool CanonicalTextToValue(std::span<uint8_t> buffer, uint8_t type) {
    if (!IsDateTimeType(type)) return true;
    RequireBuffer(buffer, ValueWidth(type), "CanonicalTextToValue");
    // The text may be longer than the value that replaces it, so it is searched for over the whole
    // buffer, not just the value's width, and copied before the write.
    const std::string text(BufferText(buffer, buffer.size()));
    uint8_t* p = buffer.data();
    bool valid = true;
    if (type == kFieldTypeDate) {
        const auto date = TryTextToDate(text);
        valid = date.has_value();
        // The value is written in either case, so after a false result the buffer holds the empty
        // date and no longer the text.
        PutI32(p, date.value_or(kEmptyDateValue));
    } else if (type == kFieldTypeTime) {
        const auto time = TryTextToTime(text);
        valid = time.has_value();
        PutI32(p, time.value_or(kEmptyTimeValue));
    } else {
        const auto timestamp = TryTextToTimeStamp(text);
        valid = timestamp.has_value();
        PutF64(p, timestamp.value_or(kEmptyTimeStampValue));
    }
    return valid;
}

bool IsValidValueText(std::string_view text, uint8_t type) {
    // Comes before the switch so that an empty text also passes for a BLOB and for the number
    // types, whose readers are then not asked.
    if (text.empty()) return true;
    switch (type) {
        case kFieldTypeString:
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            return true;
        case kFieldTypeDate:
            return platform::EqualsIgnoringAsciiCase(text, "CURRENT_DATE") || IsDateText(text);
        case kFieldTypeTime:
            return platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIME") || IsTimeText(text);
        case kFieldTypeTimestamp:
            // A timestamp takes the keywords and texts of all three types, while a date refuses
            // CURRENT_TIME and a time refuses CURRENT_DATE.
            return platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIMESTAMP") ||
                   platform::EqualsIgnoringAsciiCase(text, "CURRENT_DATE") ||
                   platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIME") || IsDateText(text) ||
                   IsTimeStampText(text) || IsTimeText(text);
        case kFieldTypeBlob:
            return false;
        case kFieldTypeBoolean:
            return IsBooleanText(text);
        case kFieldTypeSmallInt:
            return IsSmallIntText(text);
        case kFieldTypeInteger:
            return IsIntegerText(text);
        case kFieldTypeFloat:
            return IsFloatText(text);
        case kFieldTypeBcd:
            return IsCurrencyText(text);
        case kFieldTypeWord:
            return IsWordText(text);
        case kFieldTypeLargeInt:
            return IsLargeIntText(text);
        default:
            return true;
    }
}

// Unlike ConvertFieldValue, which takes the BCD separator from the regional settings, this uses
// the caller's separator for both types, so the result does not depend on the user's settings.
bool ParseNumberText(std::span<uint8_t> buffer, uint8_t type, uint8_t scale, char separator) {
    if (type != kFieldTypeFloat && type != kFieldTypeBcd) return true;
    RequireBuffer(buffer, ValueWidth(type), "ParseNumberText");
    const std::string text(BufferText(buffer, buffer.size()));
    if (type == kFieldTypeFloat) {
        const auto value = TryParseFloatWithSeparator(text, separator);
        PutF64(buffer.data(), value.value_or(0.0));
        return value.has_value();
    }
    const auto value = TryParseCurrencyWithSeparator(text, separator);
    // The zero goes through PutBcd as well, so that a failed text still leaves a BCD made at the
    // requested scale.
    PutBcd(buffer, scale, value.value_or(0));
    return value.has_value();
}

bool FormatNumberText(std::span<uint8_t> buffer, uint8_t type, char separator) {
    if (type != kFieldTypeFloat && type != kFieldTypeBcd) return true;
    // The check covers the text, not only the value: a float that fits its own bytes exactly is
    // still refused, because its text may need more room.
    RequireBuffer(buffer, std::max(kNumberTextBufferSize, ValueWidth(type)), "FormatNumberText");
    if (type == kFieldTypeBcd) {
        // The value is read and formatted into a separate string before PutText starts, so the
        // text can take the place of the BCD it came from.
        PutText(buffer, FormatCurrencyWithSeparator(separator, ReadBcdCurrency(buffer)));
        return true;
    }
    const double value = GetF64(buffer.data());
    if (!std::isfinite(value)) {
        // Writes just a zero byte at the start, so that a caller who ignores the result reads an
        // empty text and not the bytes of the float.
        PutText(buffer, "");
        return false;
    }
    PutText(buffer, FormatFloatWithSeparator(separator, value));
    return true;
}

}  // namespace korvel
