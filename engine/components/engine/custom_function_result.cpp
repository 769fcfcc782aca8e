/*
 * Turns the variant a custom function's handler answered into bytes of the function's declared
 * result type. An empty result ends early as NULL, and a BLOB result takes the string's characters
 * directly. Other results of a known kind are written into one fixed buffer, converted to the
 * declared type within that same buffer, and copied out at their final length. Text too long for
 * the buffer raises an error instead of being cut.
 */
#include "engine/components/engine/custom_function_result.h"

#include <array>
#include <cstring>
#include <string>

#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/exceptions.h"
#include "platform/data/currency.h"
#include "platform/data/date_time.h"

namespace korvel::components {

namespace {

// Copies the value's bytes to the start of the buffer and answers their count, which becomes the
// source size of the conversion; an int16_t gives 2.
template <typename T>
uint16_t Put(std::array<uint8_t, kCustomFunctionValueSize>& buffer, T value) {
    std::memcpy(buffer.data(), &value, sizeof value);
    return sizeof value;
}

}  // namespace

std::optional<std::vector<uint8_t>> CustomFunctionResultValue(std::string_view functionName,
                                                              const platform::Variant& result,
                                                              uint8_t resultType) {
    if (result.IsClear()) return std::nullopt;
    // DatabaseError raises, so the code after a call of this goes on knowing that the text fits.
    const auto tooLong = [&] {
        platform::DatabaseError("The result of function '" + std::string(functionName) +
                                "' is longer than 512 characters");
    };
    // This path does not use the buffer, so the 512-character limit does not apply: "abc" gives 4
    // bytes, the zero included.
    if (resultType == kFieldTypeBlob) {
        if (result.VarType() != platform::varString) return std::nullopt;
        const std::string text = result.AsString();
        std::vector<uint8_t> value(text.begin(), text.end());
        value.push_back(0);
        return value;
    }

    // Zeroed because the string case copies only the characters and relies on the zero already
    // standing after them.
    std::array<uint8_t, kCustomFunctionValueSize> buffer{};
    uint8_t sourceType = 0;
    uint16_t sourceSize = 0;
    switch (result.VarType()) {
        case platform::varSmallint:
        case platform::varByte:
            sourceType = kFieldTypeSmallInt;
            sourceSize = Put(buffer, static_cast<int16_t>(result.AsInteger()));
            break;
        case platform::varInteger:
            sourceType = kFieldTypeInteger;
            sourceSize = Put(buffer, result.AsInteger());
            break;
        case platform::varSingle:
        case platform::varDouble:
            sourceType = kFieldTypeFloat;
            sourceSize = Put(buffer, result.AsDouble());
            break;
        case platform::varCurrency: {
            sourceType = kFieldTypeBcd;
            // The 4 places must match the scale given to ConvertFieldValue below.
            const platform::TBcd bcd = platform::CurrencyToBcd(result.AsCurrency(), 4);
            std::memcpy(buffer.data(), bcd.bytes.data(), bcd.bytes.size());
            sourceSize = static_cast<uint16_t>(bcd.bytes.size());
            break;
        }
        case platform::varDate:
            sourceType = kFieldTypeTimestamp;
            sourceSize =
                Put(buffer, platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(result.AsDateTime())));
            break;
        case platform::varBoolean:
            sourceType = kFieldTypeBoolean;
            sourceSize = Put(buffer, static_cast<int16_t>(result.AsBoolean() ? 1 : 0));
            break;
        case platform::varString: {
            const std::string text = result.AsString();
            // The text and its terminator must fit before anything is copied.
            if (text.size() + 1 > buffer.size()) tooLong();
            sourceType = kFieldTypeString;
            std::memcpy(buffer.data(), text.data(), text.size());
            // The terminator counts, so 512 characters give 513, the whole buffer.
            sourceSize = static_cast<uint16_t>(text.size() + 1);
            break;
        }
        default:
            return std::nullopt;
    }

    const bool toString = resultType == kFieldTypeString;
    // Zero here means the type gives no size of its own; the source's size is then used.
    const uint16_t typeSize = GetFieldTypeValueSize(resultType, 0);
    // Byte results keep the length of the value they were made from.
    const uint16_t destinationSize = toString        ? static_cast<uint16_t>(buffer.size())
                                     : typeSize != 0 ? typeSize
                                                     : sourceSize;
    // The converted value replaces the source value in the buffer. Only a BCD side has a scale,
    // the other side passes 0.
    if (!ConvertFieldValue(sourceType, sourceSize, sourceType == kFieldTypeBcd ? 4 : 0, resultType,
                           destinationSize, resultType == kFieldTypeBcd ? 4 : 0, buffer)) {
        return std::nullopt;
    }
    size_t length = destinationSize;
    if (toString) {
        const void* end = std::memchr(buffer.data(), 0, buffer.size());
        // A converted text that fills the buffer has lost its end.
        if (end == nullptr) tooLong();
        // The text "42" gives 3, two characters and the terminator; what lies behind them in the
        // buffer is not handed on.
        length = static_cast<size_t>(static_cast<const uint8_t*>(end) - buffer.data()) + 1;
    }
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace korvel::components
