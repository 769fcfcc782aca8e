#include "engine/storage/values/key_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/storage/core/locale_routines.h"
#include "platform/text/cp1252.h"

namespace korvel {

namespace {

constexpr uint64_t kSignBit64 = uint64_t{1} << 63;

// The first N bytes of a record value as an unsigned little-endian number; zero for no value (a null).
template <size_t N>
uint64_t LoadLittleEndian(const uint8_t* value) {
    if (value == nullptr) return 0;
    uint64_t result = 0;
    for (size_t i = N; i-- > 0;) result = (result << 8) | value[i];
    return result;
}

// Writes the low N bytes of `bits`, most significant first.
template <size_t N>
void StoreBigEndian(uint64_t bits, uint8_t* destination) {
    for (size_t i = N; i-- > 0;) {
        destination[i] = static_cast<uint8_t>(bits);
        bits >>= 8;
    }
}

// The bits of a float's key: see EncodeFloatKey.
uint64_t FloatKeyBits(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    // A NaN fails `value >= 0` and has its bits inverted like a negative number. With the sign
    // bit clear, the inverted bits would land among the keys of positive numbers (the quiet NaN
    // 7FF8... would share its key with the subnormal 0007FF...); with the sign bit set first, the
    // all-ones exponent inverts to zero and every NaN key sorts below that of minus infinity.
    if (std::isnan(value)) bits |= kSignBit64;
    // -0.0 compares equal to 0, so it takes this branch and, its sign bit being set anyway,
    // yields the key of 0.
    bits = value >= 0 ? bits | kSignBit64 : ~bits;
    return bits;
}

// Byte i of a value in record form; a value reads as zeros past its end.
uint8_t ByteAt(std::span<const uint8_t> value, size_t i) { return i < value.size() ? value[i] : 0; }

// The first `width` bytes of a record value as an unsigned little-endian number.
uint64_t ReadLittleEndian(std::span<const uint8_t> value, size_t width) {
    uint64_t result = 0;
    for (size_t i = width; i-- > 0;) result = (result << 8) | ByteAt(value, i);
    return result;
}

// Writes the low N bytes of `bits`, most significant first.
template <size_t N>
void WriteBigEndian(uint64_t bits, std::span<uint8_t, N> destination) {
    for (size_t i = N; i-- > 0;) {
        destination[i] = static_cast<uint8_t>(bits);
        bits >>= 8;
    }
}

// Bytes the encoding of a value of the field takes: the fixed width of the numeric types (which
// is also their key size), the key size for strings, bytes and every other code.
size_t EncodedLength(const TFieldDescriptor& field) {
    if (const uint32_t width = FixedNumberWidth(field.type); width > 0) return width;
    return field.type == kFieldTypeBcd ? 8 : GetFieldKeySize(field);
}

// UpperCaseOnLocale maps one byte to one byte, so a text can be mapped piece by piece. Pieces no
// longer than a std::string's inline buffer (15 bytes in libstdc++, 22 in libc++) keep the mapping,
// and with it every key build, free of heap allocation.
constexpr size_t kCaseMappingPiece = 15;

void UpperCaseInPlace(uint32_t localeId, std::span<uint8_t> text) {
    std::string piece;
    for (size_t at = 0; at < text.size(); at += kCaseMappingPiece) {
        const size_t count = std::min(kCaseMappingPiece, text.size() - at);
        piece.assign(reinterpret_cast<const char*>(text.data() + at), count);
        UpperCaseOnLocale(localeId, piece);
        std::copy_n(reinterpret_cast<const uint8_t*>(piece.data()), count, text.data() + at);
    }
}

// The text up to its first zero byte, cut so that it and its terminator fit the key size; the
// bytes after the terminator are left as the key buffer holds them.
void EncodeStringKey(std::span<const uint8_t> value, std::span<uint8_t> destination, uint32_t localeId,
                     bool caseInsensitive) {
    if (destination.empty()) return;  // a damaged descriptor of key size 0 leaves no room at all
    const auto available = value.first(std::min(value.size(), destination.size() - 1));
    const size_t length = std::find(available.begin(), available.end(), uint8_t{0}) - available.begin();
    std::copy_n(value.begin(), length, destination.begin());
    if (caseInsensitive) UpperCaseInPlace(localeId, destination.first(length));
    destination[length] = 0;
}

// A wide-character text holds UTF-16 code units in record (little-endian) form, so a character may
// have a zero byte and only a zero unit ends the text.
constexpr size_t kWideUnitSize = 2;

uint16_t WideUnitAt(std::span<const uint8_t> text, size_t unit) {
    return static_cast<uint16_t>(ByteAt(text, kWideUnitSize * unit) | ByteAt(text, kWideUnitSize * unit + 1)
                                                                          << 8);
}

// The code page's byte of a unit, or nothing for a character the code page does not hold.
std::optional<uint8_t> CodePageByte(uint16_t unit) {
    const uint8_t byte = platform::UnicodeToCp1252(unit);
    if (platform::Cp1252ToUnicode(byte) != unit) return std::nullopt;
    return byte;
}

// Upper-cases whole characters with the same one-to-one mapping as narrow text: a character of the
// code page takes its capital, every other character stays as it is. Mapping the bytes of the units
// instead would change characters whose bytes look like letters (U+0161 'š', 61 01, into 41 01).
void UpperCaseWideInPlace(uint32_t localeId, std::span<uint8_t> units) {
    const size_t count = units.size() / kWideUnitSize;
    std::string piece;
    for (size_t at = 0; at < count; at += kCaseMappingPiece) {
        const size_t pieceCount = std::min(kCaseMappingPiece, count - at);
        // '?' stands in for a character outside the code page; it has no case and is not written back.
        piece.assign(pieceCount, '?');
        for (size_t i = 0; i < pieceCount; ++i) {
            if (const auto byte = CodePageByte(WideUnitAt(units, at + i)))
                piece[i] = static_cast<char>(*byte);
        }
        UpperCaseOnLocale(localeId, piece);
        for (size_t i = 0; i < pieceCount; ++i) {
            if (!CodePageByte(WideUnitAt(units, at + i))) continue;
            const auto upper =
                static_cast<uint16_t>(platform::Cp1252ToUnicode(static_cast<uint8_t>(piece[i])));
            units[kWideUnitSize * (at + i)] = static_cast<uint8_t>(upper);
            units[kWideUnitSize * (at + i) + 1] = static_cast<uint8_t>(upper >> 8);
        }
    }
}

// The wide text up to its first zero unit, cut to the whole characters that fit the key size before a
// terminator, then the zero unit. A field of n characters has a key of 2n + 1 bytes, so a text that
// fills it keeps one zero byte as its terminator. Bytes after the terminator are left as they are.
void EncodeWideStringKey(std::span<const uint8_t> value, std::span<uint8_t> destination, uint32_t localeId,
                         bool caseInsensitive) {
    if (destination.empty()) return;  // a damaged descriptor of key size 0 leaves no room at all
    const size_t room = (destination.size() - 1) / kWideUnitSize;
    size_t units = 0;
    while (units < room && WideUnitAt(value, units) != 0) ++units;
    const size_t length = kWideUnitSize * units;
    for (size_t i = 0; i < length; ++i) destination[i] = ByteAt(value, i);
    if (caseInsensitive) UpperCaseWideInPlace(localeId, destination.first(length));
    std::fill_n(destination.begin() + length, std::min(kWideUnitSize, destination.size() - length),
                uint8_t{0});
}

}  // namespace

void EncodeIntegerKey(int32_t value, std::span<uint8_t, 4> destination) {
    WriteBigEndian(static_cast<uint32_t>(value) ^ 0x8000'0000u, destination);
}

void EncodeSmallIntKey(int16_t value, std::span<uint8_t, 2> destination) {
    WriteBigEndian(static_cast<uint16_t>(value) ^ 0x8000u, destination);
}

void EncodeWordKey(uint16_t value, std::span<uint8_t, 2> destination) { WriteBigEndian(value, destination); }

void EncodeLargeIntKey(int64_t value, std::span<uint8_t, 8> destination) {
    WriteBigEndian(static_cast<uint64_t>(value) ^ kSignBit64, destination);
}

void EncodeCurrencyKey(TCurrency value, std::span<uint8_t, 8> destination) {
    EncodeLargeIntKey(value, destination);
}

void EncodeFloatKey(double value, std::span<uint8_t, 8> destination) {
    WriteBigEndian(FloatKeyBits(value), destination);
}

void EncodeFixedKeyValue(uint8_t type, const uint8_t* value, uint8_t* destination) {
    switch (type) {
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            StoreBigEndian<4>(LoadLittleEndian<4>(value) ^ 0x8000'0000u, destination);
            break;
        case kFieldTypeSmallInt:
            StoreBigEndian<2>(LoadLittleEndian<2>(value) ^ 0x8000u, destination);
            break;
        case kFieldTypeBoolean:
            // Stored booleans are 0 or 1, but a computed true may be -1 (FFFF); true has one key.
            StoreBigEndian<2>(LoadLittleEndian<2>(value) != 0 ? 1 : 0, destination);
            break;
        case kFieldTypeWord:
            StoreBigEndian<2>(LoadLittleEndian<2>(value), destination);
            break;
        case kFieldTypeLargeInt:
            StoreBigEndian<8>(LoadLittleEndian<8>(value) ^ kSignBit64, destination);
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            StoreBigEndian<8>(FloatKeyBits(std::bit_cast<double>(LoadLittleEndian<8>(value))), destination);
            break;
        default:
            break;
    }
}

void EncodeKeyValue(const TFieldDescriptor& field, std::span<const uint8_t> value, std::span<uint8_t> segment,
                    uint32_t localeId, bool caseInsensitive) {
    const size_t length = EncodedLength(field);
    if (segment.size() < 1 + length) throw std::length_error("EncodeKeyValue: key segment too short");
    const std::span<uint8_t> destination = segment.subspan(1, length);

    switch (field.type) {
        case kFieldTypeString:
            if (field.subtype == kSubtypeWideChar) {
                EncodeWideStringKey(value, destination, localeId, caseInsensitive);
            } else {
                EncodeStringKey(value, destination, localeId, caseInsensitive);
            }
            break;
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            EncodeIntegerKey(static_cast<int32_t>(ReadLittleEndian(value, 4)), destination.first<4>());
            break;
        case kFieldTypeSmallInt:
            EncodeSmallIntKey(static_cast<int16_t>(ReadLittleEndian(value, 2)), destination.first<2>());
            break;
        case kFieldTypeBoolean:
            // Stored booleans are 0 or 1, but a computed true may be -1 (FFFF); true has one key.
            EncodeWordKey(ReadLittleEndian(value, 2) != 0 ? 1 : 0, destination.first<2>());
            break;
        case kFieldTypeWord:
            EncodeWordKey(static_cast<uint16_t>(ReadLittleEndian(value, 2)), destination.first<2>());
            break;
        case kFieldTypeLargeInt:
            EncodeLargeIntKey(static_cast<int64_t>(ReadLittleEndian(value, 8)), destination.first<8>());
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            for (size_t i = 0; i < kBcdSize; ++i) bcd.bytes[i] = ByteAt(value, i);
            EncodeCurrencyKey(BcdToCurrency(bcd), destination.first<8>());
            break;
        }
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            EncodeFloatKey(std::bit_cast<double>(ReadLittleEndian(value, 8)), destination.first<8>());
            break;
        default: {  // bytes, varbytes and every other code: the bytes as they stand
            const size_t copied = std::min(value.size(), destination.size());
            std::copy_n(value.begin(), copied, destination.begin());
            std::fill(destination.begin() + copied, destination.end(), uint8_t{0});
            break;
        }
    }
}

void EncodeKeySegment(const TFieldDescriptor& field, std::span<const uint8_t> value, bool isNull,
                      std::span<uint8_t> segment, uint32_t localeId, bool caseInsensitive) {
    // The value is encoded first: it checks the segment's size before anything is written.
    EncodeKeyValue(field, isNull ? std::span<const uint8_t>() : value, segment, localeId, caseInsensitive);
    segment[0] = isNull ? 0 : 1;
}

size_t CommonPrefixLength(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t length) {
    const size_t limit = std::min({length, a.size(), b.size(), kMaxKeyByteCount});
    // Sixteen bytes, then eight at a time: the keys of neighbouring entries often share most of their
    // bytes, and an index page counts them for every entry it adds and again for every entry it writes.
    size_t count = 0;
#if defined(__SSE2__)
    for (; count + 16 <= limit; count += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + count));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + count));
        // A bit per equal byte; the first clear bit is the first byte that differs.
        const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFF) return count + static_cast<size_t>(std::countr_one(equal));
    }
#endif
    for (; count + 8 <= limit; count += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a.data() + count, 8);
        std::memcpy(&y, b.data() + count, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                return count + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            }
            break;
        }
    }
    while (count < limit && a[count] == b[count]) ++count;
    return count;
}

size_t TrailingZeroCount(std::span<const uint8_t> key, size_t length) {
    const size_t limit = std::min({length, key.size(), kMaxKeyByteCount});
    const uint8_t* end = key.data() + key.size();
    size_t count = 0;
    for (; count + 8 <= limit; count += 8) {
        uint64_t word;
        std::memcpy(&word, end - count - 8, 8);
        if (word != 0) break;
    }
    while (count < limit && end[-1 - static_cast<ptrdiff_t>(count)] == 0) ++count;
    return count;
}

void ZeroSmallBlock(std::span<uint8_t> destination, uint8_t count) {
    if (count > destination.size()) throw std::out_of_range("ZeroSmallBlock: count beyond the destination");
    std::fill_n(destination.begin(), count, uint8_t{0});
}

}  // namespace korvel
