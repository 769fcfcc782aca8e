// Conversion of values in place, in a caller's value buffer: ConvertFieldValue from any field type to
// any other (CAST, table alteration, import and export, set operations), the canonical texts of date,
// time and timestamp constants turned into values, the check of the default, minimum and maximum texts
// of field descriptors, and floats and BCD values between their bytes and texts with a caller-given
// decimal separator. Values have the record form of field_types.h; the texts are the canonical ones of
// value_text.h.
//
// Nothing here raises for a value that does not convert: the result is false and the buffer holds the
// zero value of the destination. A buffer too small for the sizes named raises std::length_error, which
// is a fault of the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/storage/values/field_types.h"

namespace korvel {

// Bytes a buffer holds at least for FormatNumberText: the longest float or BCD text and its terminator.
constexpr size_t kNumberTextBufferSize = 32;

// Converts the value at the start of the buffer from the source type and size to the destination type,
// size and scale; true when the pair converts and the value did. The source scale is not used.
//
// Equal types leave the value as it is, except that a string whose destination size is smaller than its
// source size gets a zero byte at position destination size - 1; a BCD keeps its own scale and bytes
// keep their length. Otherwise (strings are the buffer's zero-terminated text, read up to the source
// size):
//   from string       to date, time, timestamp, boolean, float: the canonical readers; to smallint and
//                     word the text read as a 32-bit integer keeping its low 16 bits (70000 gives 4464),
//                     to integer 32-bit, to largeint 64-bit; to BCD a currency text with the user's
//                     decimal separator (not '.'), at the destination scale; to bytes and varbytes the
//                     text zero-padded to the source size
//   from date         to string, to timestamp (00:00)
//   from BLOB         nothing happens and the result is true: callers convert BLOB values themselves
//   from boolean      to string; to the integers, float and BCD (scale of the destination) 1 or 0
//   from an integer   to string; to boolean -1 (65535) when not 0; to another integer sign-extended
//   (smallint,        (zero-extended from word) or cut to the low bits (-1 as a word is 65535); to float;
//   integer, word,    to BCD the value at the destination scale, false when a largeint leaves the
//   largeint)         currency range
//   from float        to string; to boolean -1 when not 0 (a NaN gives 0); to smallint, integer and word
//                     truncated toward zero to 64 bits, keeping the low bits; to largeint truncated;
//                     to BCD rounded to ten-thousandths, halves to even. A NaN, and a value beyond the
//                     64-bit or currency range, does not convert
//   from BCD          to string with the user's decimal separator; to boolean -1 when not 0; to the
//                     integers truncated toward zero keeping the low bits; to float
//   from time         to string (24-hour form); to timestamp on the current date (CurrentDate)
//   from timestamp    to string (24-hour form); to date; to time
//   from bytes,       to every type but BLOB the bytes as they stand, the destination's last byte set to
//   varbytes          0 when the destination is smaller than the source
// and from every type but BLOB to bytes and varbytes: the bytes as they stand. Every other pair fails.
// A date, time or timestamp outside its range has no text and fails to convert to string.
//
// On failure the destination is zero (zero bytes over the destination size and the width of its type);
// a date, time or timestamp read from a string is 1899-12-30 00:00 instead. A text written for a string
// destination is the whole text and its terminator from the start of the buffer, cut only when the
// buffer itself is smaller; cutting it to the destination size is the caller's task.
//
// Raises std::length_error when the buffer is smaller than either size or than the value width of either
// type. Callers pass a 513-byte work buffer or a field's value buffer.
bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceScale, uint8_t destinationType,
                       uint16_t destinationSize, uint8_t destinationScale, std::span<uint8_t> buffer);

// Whether the value at the start of the buffer, of the source type and size, lies within the range of
// the destination integer type (smallint, word, integer), read as ConvertFieldValue reads it: an integer
// as it is, a float or BCD truncated toward zero, a string as its decimal integer text. ConvertFieldValue
// keeps the low bits of a value outside that range; a caller that stores the value into a field asks
// here first, so that 70000 is refused by a smallint instead of stored as 4464. True for every other
// destination type, and for a value that ConvertFieldValue itself refuses (a text that does not read, a
// float beyond the 64-bit range): the conversion reports those.
bool FitsIntegerType(uint8_t sourceType, uint16_t sourceSize, uint8_t destinationType,
                     std::span<const uint8_t> buffer);

// For a date (2), time (10) or timestamp (11): reads the buffer's zero-terminated canonical text and
// replaces it with the value (day number, milliseconds of the day, timestamp); when the text does not
// read, writes the value of 1899-12-30 00:00 and returns false. Any other type: true, buffer unchanged.
// Raises std::length_error when the buffer cannot hold the value.
bool CanonicalTextToValue(std::span<uint8_t> buffer, uint8_t type);

// Whether a default, minimum or maximum text suits a field of the type: the empty text always; string,
// bytes and varbytes any text; date CURRENT_DATE (any case) or a date text; time CURRENT_TIME or a time
// text; timestamp CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME or a date, timestamp or time text; BLOB
// nothing else; boolean, smallint, integer, float, BCD, word and largeint the text of their readers (BCD:
// a currency text); any other type code every text.
bool IsValidValueText(std::string_view text, uint8_t type);

// For a float (7) or BCD (8): reads the buffer's zero-terminated text with ParseFloatWithSeparator or
// ParseCurrencyWithSeparator and replaces it with the value (BCD at the scale); when the text does not
// read, writes 0 (the zero BCD at the scale) and returns false. Any other type: true, buffer unchanged.
// Raises std::length_error when the buffer cannot hold the value.
bool ParseNumberText(std::span<uint8_t> buffer, uint8_t type, uint8_t scale, char separator);

// For a float (7) or BCD (8): replaces the value in the buffer with its text (FormatFloatWithSeparator,
// FormatCurrencyWithSeparator) and a zero byte; a value without a text (a NaN, an infinity) leaves the
// empty text and false. Any other type: true, buffer unchanged. Raises std::length_error for a buffer
// shorter than kNumberTextBufferSize.
bool FormatNumberText(std::span<uint8_t> buffer, uint8_t type, char separator);

}  // namespace korvel
