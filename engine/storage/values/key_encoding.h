// Index key encoding: the byte form of one field value inside an index key, built so that two keys
// compare segment by segment as unsigned bytes (memcmp) without being decoded.
//
// A key segment is one null-indicator byte (1 value, 0 null) followed by the encoded value, which
// takes exactly the field's key size (GetFieldKeySize): 8 bytes for BCD, the physical size otherwise.
// All multi-byte encodings are big-endian, so the most significant byte is compared first:
//   date, integer, time     i32 with the top bit inverted        1 -> 80 00 00 01, -1 -> 7F FF FF FF
//   smallint                i16 with the top bit inverted        5 -> 80 05
//   boolean, word           u16 unchanged                         258 -> 01 02
//   largeint                i64 with the top bit inverted
//   BCD                     its currency count (ten-thousandths) as a largeint
//   float, timestamp        the IEEE bits; top bit set for x >= 0, every bit inverted otherwise
//   string                  the text and its zero terminator, upper-cased first for a
//                           case-insensitive index; bytes after the terminator are not written
//   wide string             the same in UTF-16 units (little-endian, as stored): the characters
//                           up to the first zero unit and a zero unit; upper-casing maps whole
//                           characters of the code page and leaves every other character alone
//   bytes, varbytes, other  the physical-size bytes as they stand
// Inverting the top bit of a two's-complement integer maps the smallest value to all zero bits and
// the largest to all one bits, which is why signed values compare correctly as unsigned bytes.
//
// The encoders write only into the caller's buffer and allocate nothing. Values are read in their
// record form (little-endian, bcd.h for BCD); bytes past the end of a given value read as zero, so
// an empty value is the zero value of the type (the stored form of a null field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

// Writes the encoding of `value` at segment[1 .. key size], by the field's type code; writes
// neither the null indicator at segment[0] nor anything after the encoding (for a string: nothing
// after its terminator, so the key builder zero-fills the key buffer first). The value is never
// changed: a case-insensitive string is upper-cased with the locale's linguistic casing (locale 0:
// the neutral mapping) as it is copied. A string's text ends at its first zero byte or at the end
// of `value`; a text longer than the field holds is cut at key size - 1 bytes so that the
// terminator stays inside the segment. A wide string's text ends at its first zero unit and is cut
// at whole characters. A boolean encodes any nonzero value as true (00 01).
// Raises std::length_error when the segment is shorter than 1 + key size.
void EncodeKeyValue(const TFieldDescriptor& field, std::span<const uint8_t> value, std::span<uint8_t> segment,
                    uint32_t localeId, bool caseInsensitive);

// Writes a whole segment: the null indicator and the encoded value. A null field is encoded from
// the zero value of its type whatever `value` holds, so every null of a field has the same key and
// sorts before every value of that field. Same contract as EncodeKeyValue otherwise.
void EncodeKeySegment(const TFieldDescriptor& field, std::span<const uint8_t> value, bool isNull,
                      std::span<uint8_t> segment, uint32_t localeId, bool caseInsensitive);

// Writes the encoding of a value of a fixed-width number type (FixedNumberWidth(type) > 0) from
// its record bytes, that many of them, to destination: the bytes EncodeKeyValue writes for the
// value. A null value (nullptr) is encoded as the zero value of the type. The key builder's path
// for the number fields of a key, without spans or a descriptor.
void EncodeFixedKeyValue(uint8_t type, const uint8_t* value, uint8_t* destination);

// The per-type encoders, also used on their own: EncodeIntegerKey for the RecordID that ends a
// non-unique key and a full-text key, EncodeWordKey for the number that leads a full-text key.
void EncodeIntegerKey(int32_t value, std::span<uint8_t, 4> destination);
void EncodeSmallIntKey(int16_t value, std::span<uint8_t, 2> destination);
// No bit is inverted: the value is unsigned.
void EncodeWordKey(uint16_t value, std::span<uint8_t, 2> destination);
void EncodeLargeIntKey(int64_t value, std::span<uint8_t, 8> destination);
// The same bytes as EncodeLargeIntKey of the currency count.
void EncodeCurrencyKey(TCurrency value, std::span<uint8_t, 8> destination);
// 0 and -0 give the same key. A NaN of either sign is encoded as a negative NaN, so every NaN
// sorts before minus infinity and no NaN shares a key with a number.
void EncodeFloatKey(double value, std::span<uint8_t, 8> destination);

// Helpers of index page compression, whose per-entry counts fit a byte below 255.
constexpr size_t kMaxKeyByteCount = 254;

// Number of equal leading bytes of a and b, at most `length`, the shorter span and 254.
size_t CommonPrefixLength(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t length);

// Number of zero bytes that end `key`, counted backwards from its last byte: at most `length`, the
// span's size and 254.
size_t TrailingZeroCount(std::span<const uint8_t> key, size_t length);

// Zero-fills the first `count` bytes of `destination` (restores dropped trailing zeros when keys are
// unpacked). Raises std::out_of_range when count exceeds the destination.
void ZeroSmallBlock(std::span<uint8_t> destination, uint8_t count);

}  // namespace korvel
