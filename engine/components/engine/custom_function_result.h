// The value a custom function's handler answers, as the engine takes it for
// the function's declared result type. The handler answers a variant; its
// kind gives a value of the engine's own type (small integers and bytes a
// smallint, integers an integer, singles and doubles a float, currency a
// BCD with 4 places, dates a timestamp, Booleans a boolean, strings a
// string) in a 513-byte value buffer, which the engine's value conversion
// then turns into the declared type.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/data/variant.h"

namespace korvel::components {

// Room of the value buffer: a string result holds at most 512 characters
// and its terminator.
constexpr size_t kCustomFunctionValueSize = 513;

// The result's bytes for the engine, or none (NULL): for an empty or null
// variant, a kind without an engine type, a value that does not convert to
// the result type, and for a BLOB result anything but a string (whose
// characters and a terminating zero are the value). A longer string than
// the value buffer holds raises EDatabaseError "The result of function '%s'
// is longer than 512 characters" rather than lose its end.
std::optional<std::vector<uint8_t>> CustomFunctionResultValue(std::string_view functionName,
                                                              const platform::Variant& result,
                                                              uint8_t resultType);

}  // namespace korvel::components
