/*
 * Checks that field values encode into index keys whose memcmp order is the order of the values,
 * and that the byte-count helpers for page compression stop where they should. Small builders turn
 * C++ values into little-endian record bytes; EncodedSegment and KeyOf run the encoder on them,
 * the first to see which bytes it touches, the second to get comparable keys. Worked examples fix
 * the exact bytes, and sorted random samples then check the order for whole value ranges. The
 * random tests take their seed from TestSeed and print it with a failure. Both encoder entry
 * points are given the whole segment, in which byte 0 is the null indicator and the value starts
 * at byte 1.
 */
#include "engine/storage/values/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

using TBytes = std::vector<uint8_t>;

// Filler for output buffers: a byte that still holds it after a call counts as not written. It is
// nonzero so that zeros written by the encoder show up.
constexpr uint8_t kSentinel = 0xAA;
constexpr uint32_t kLocaleEnglishUs = 0x0409;

// Builds a descriptor the way the encoder expects it. Type, subtype and size must be set before
// the two calls, which complete the descriptor from them. Types of fixed width leave `size` at 0;
// strings and byte fields have to pass it.
TFieldDescriptor Field(uint8_t type, uint16_t size = 0, uint8_t subtype = kSubtypeNone) {
    TFieldDescriptor field;
    field.type = type;
    field.subtype = subtype;
    field.size = size;
    ComputeFieldPhysicalSize(field);
    InitFieldScale(field);
    return field;
}

// A value in record form: little-endian, `width` bytes.
TBytes Le(uint64_t bits, size_t width) {
    // Byte i takes bits 8*i to 8*i+7, so 258 (0x0102) at width 2 becomes 02 01. Bits above `width`
    // bytes are dropped. Shifting makes the result independent of the host's byte order.
    TBytes bytes(width);
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}
// Takes an int32_t so that one helper serves both signed and unsigned 16-bit fields: -1 and 65535
// both give FF FF, and the field type decides how the encoder reads them.
TBytes Le16(int32_t value) { return Le(static_cast<uint16_t>(value), 2); }
TBytes Le32(int32_t value) { return Le(static_cast<uint32_t>(value), 4); }
TBytes Le64(int64_t value) { return Le(static_cast<uint64_t>(value), 8); }
// The bits are copied, not converted, so the sign of -0.0 reaches the encoder.
TBytes LeDouble(double value) { return Le(std::bit_cast<uint64_t>(value), 8); }

// A currency is an integer count of ten-thousandths, so 12.5 is passed as 125'000. `scale` is the
// number of decimal places the BCD keeps, and a low one loses digits: 25'000 at scale 0 reads back
// as 20'000.
TBytes Bcd(uint8_t scale, TCurrency value) {
    TBcd bcd;
    CurrencyToBcd(scale, bcd, value);
    return TBytes(bcd.bytes.begin(), bcd.bytes.end());
}

// A string value: the text and its terminator.
TBytes Text(const std::string& text) {
    TBytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// A wide-character value: UTF-16 code units, little-endian, and a zero unit.
TBytes Wide(std::u16string_view text) {
    TBytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Reads two hex digits and skips one separator, hence the step of 3: "61 62 00" gives three bytes
// and "" gives none. Text that does not start with a hex digit at such a place makes std::stoi
// throw.
TBytes Hex(const std::string& text) {
    TBytes bytes;
    for (size_t i = 0; i < text.size(); i += 3)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Inverse of Hex: capital digits, one space between bytes, none at the ends. Expected strings are
// compared with this output as text, so they must be written in exactly this form.
std::string ToHex(const TBytes& bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += "0123456789ABCDEF"[byte >> 4];
        text += "0123456789ABCDEF"[byte & 0x0F];
    }
    return text;
}

// The segment EncodeKeyValue leaves in a buffer that held only sentinel bytes, with `slack`
// sentinel bytes beyond the key size.
TBytes EncodedSegment(const TFieldDescriptor& field, const TBytes& value, bool caseInsensitive = false,
                      uint32_t localeId = 0, size_t slack = 4) {
    // The room is one indicator byte, at least 8 value bytes and the slack. An integer, whose key
    // size is 4, gets 1 + 8 + 4 = 13 bytes, so 8 sentinels must survive after its encoding. The
    // minimum gives narrow types more space in which a stray write can be seen.
    TBytes segment(1 + std::max<size_t>(GetFieldKeySize(field), 8) + slack, kSentinel);
    EncodeKeyValue(field, value, segment, localeId, caseInsensitive);
    return segment;
}

// The key bytes of a value, the null indicator set to 1 as the key builder does.
TBytes KeyOf(const TFieldDescriptor& field, const TBytes& value, size_t length) {
    // The buffer starts zeroed, so what follows the terminator of a short string is the same in
    // all keys and memcmp can run over the full length. `length` must be at least the field's key
    // size, or the encoder throws std::length_error.
    TBytes segment(1 + length);
    EncodeKeySegment(field, value, false, segment, 0, false);
    return segment;
}

// memcmp promises only the sign of its result, not its size; reducing it to -1, 0 or 1 lets it be
// compared with an expected value.
int Sign(int value) { return (value > 0) - (value < 0); }

struct TWorkedCase {
    const char* name;
    TFieldDescriptor field;
    TBytes value;
    const char* expected;  // the bytes written after the indicator; the rest must stay untouched
};

// Signed numbers are stored big-endian with the sign bit flipped: -1 is FF FF FF FF and becomes 7F
// FF FF FF, just below 80 00 00 00 for 0. Words are only byte-swapped. Nonnegative doubles get the
// sign bit set; negative ones have all bits inverted, so -2.5 (C0 04 00 ...) becomes 3F FB FF ...
// and a larger magnitude sorts lower. Minus zero shares the key of zero, and a positive NaN that
// of a negative one.
TEST(KeyEncodingTest, WorkedExamplesEncodeToExactBytes) {
    TBcd undefinedPrecision;  // precision 0 reads as 0 whatever the other bytes hold
    // Nonzero digits everywhere but in the first byte, so an encoder that read them despite
    // precision 0 would not produce the key of zero.
    undefinedPrecision.bytes.fill(0x99);
    undefinedPrecision.bytes[0] = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    // Strings keep their bytes and end in a zero, cut to the field size first: "abcdefgh" in a
    // field of 4 gives 61 62 63 64 00. Wide texts keep little-endian units and end in two zero
    // bytes, except when they fill the field: "abc" in a field of 3 takes 2 * 3 + 1 = 7 bytes,
    // with a single zero at the end. Byte fields are padded with zeros to their size, and a
    // boolean of -1 is reduced to 1.
    const std::vector<TWorkedCase> cases = {
        {"string 'ab'", Field(kFieldTypeString, 5), Text("ab"), "61 62 00"},
        {"empty string", Field(kFieldTypeString, 5), Text(""), "00"},
        {"string cut to the field", Field(kFieldTypeString, 4), Text("abcdefgh"), "61 62 63 64 00"},
        {"string without terminator", Field(kFieldTypeString, 3), Hex("78 79 7A 41"), "78 79 7A 00"},
        {"string bytes above 7F", Field(kFieldTypeString, 3), Text("\xE9\x80"), "E9 80 00"},
        {"wide 'ab'", Field(kFieldTypeString, 5, kSubtypeWideChar), Wide(u"ab"), "61 00 62 00 00 00"},
        {"wide empty", Field(kFieldTypeString, 5, kSubtypeWideChar), Wide(u""), "00 00"},
        {"wide character with a zero low byte", Field(kFieldTypeString, 5, kSubtypeWideChar),
         Wide(u"a\u0100b"), "61 00 00 01 62 00 00 00"},
        {"wide character above FF", Field(kFieldTypeString, 5, kSubtypeWideChar), Wide(u"\u20AC"),
         "AC 20 00 00"},
        {"wide text filling the field", Field(kFieldTypeString, 3, kSubtypeWideChar), Wide(u"abc"),
         "61 00 62 00 63 00 00"},
        {"wide text cut to the field", Field(kFieldTypeString, 2, kSubtypeWideChar), Wide(u"abcd"),
         "61 00 62 00 00"},
        {"wide text ending inside a unit", Field(kFieldTypeString, 5, kSubtypeWideChar), Hex("61 00 62"),
         "61 00 62 00 00 00"},
        {"integer 1", Field(kFieldTypeInteger), Le32(1), "80 00 00 01"},
        {"integer -1", Field(kFieldTypeInteger), Le32(-1), "7F FF FF FF"},
        {"integer 0", Field(kFieldTypeInteger), Le32(0), "80 00 00 00"},
        {"integer min", Field(kFieldTypeInteger), Le32(std::numeric_limits<int32_t>::min()), "00 00 00 00"},
        {"integer max", Field(kFieldTypeInteger), Le32(std::numeric_limits<int32_t>::max()), "FF FF FF FF"},
        {"autoinc 1", Field(kFieldTypeInteger, 0, kSubtypeAutoInc), Le32(1), "80 00 00 01"},
        {"date 2000-01-01", Field(kFieldTypeDate), Le32(kDayNumber20000101), "80 0B 24 08"},
        {"time 23:59:59.999", Field(kFieldTypeTime), Le32(86'399'999), "85 26 5B FF"},
        {"smallint 5", Field(kFieldTypeSmallInt), Le16(5), "80 05"},
        {"smallint -2", Field(kFieldTypeSmallInt), Le16(-2), "7F FE"},
        {"smallint min", Field(kFieldTypeSmallInt), Le16(-32768), "00 00"},
        {"boolean true", Field(kFieldTypeBoolean), Le16(1), "00 01"},
        {"boolean false", Field(kFieldTypeBoolean), Le16(0), "00 00"},
        {"boolean true computed as -1", Field(kFieldTypeBoolean), Le16(-1), "00 01"},
        {"word 258", Field(kFieldTypeWord), Le16(258), "01 02"},
        {"word 65535", Field(kFieldTypeWord), Le16(65535), "FF FF"},
        {"largeint -1", Field(kFieldTypeLargeInt), Le64(-1), "7F FF FF FF FF FF FF FF"},
        {"largeint min", Field(kFieldTypeLargeInt), Le64(std::numeric_limits<int64_t>::min()),
         "00 00 00 00 00 00 00 00"},
        {"largeint max", Field(kFieldTypeLargeInt), Le64(std::numeric_limits<int64_t>::max()),
         "FF FF FF FF FF FF FF FF"},
        {"BCD 12.5", Field(kFieldTypeBcd), Bcd(2, 125'000), "80 00 00 00 00 01 E8 48"},
        {"BCD -12.5", Field(kFieldTypeBcd), Bcd(2, -125'000), "7F FF FF FF FF FE 17 B8"},
        {"BCD 2.5 at scale 0 reads 2", Field(kFieldTypeBcd), Bcd(0, 25'000), "80 00 00 00 00 00 4E 20"},
        {"BCD of precision 0", Field(kFieldTypeBcd),
         TBytes(undefinedPrecision.bytes.begin(), undefinedPrecision.bytes.end()), "80 00 00 00 00 00 00 00"},
        {"float 1.0", Field(kFieldTypeFloat), LeDouble(1.0), "BF F0 00 00 00 00 00 00"},
        {"float -1.0", Field(kFieldTypeFloat), LeDouble(-1.0), "40 0F FF FF FF FF FF FF"},
        {"float 0", Field(kFieldTypeFloat), LeDouble(0.0), "80 00 00 00 00 00 00 00"},
        {"float -0", Field(kFieldTypeFloat), LeDouble(-0.0), "80 00 00 00 00 00 00 00"},
        {"float -2.5", Field(kFieldTypeFloat), LeDouble(-2.5), "3F FB FF FF FF FF FF FF"},
        {"float 2.5", Field(kFieldTypeFloat), LeDouble(2.5), "C0 04 00 00 00 00 00 00"},
        {"float +inf", Field(kFieldTypeFloat), LeDouble(infinity), "FF F0 00 00 00 00 00 00"},
        {"float -inf", Field(kFieldTypeFloat), LeDouble(-infinity), "00 0F FF FF FF FF FF FF"},
        {"float -NaN", Field(kFieldTypeFloat), LeDouble(-nan), "00 07 FF FF FF FF FF FF"},
        {"float +NaN keys as -NaN", Field(kFieldTypeFloat), LeDouble(nan), "00 07 FF FF FF FF FF FF"},
        {"money 1.0", Field(kFieldTypeFloat, 0, kSubtypeMoney), LeDouble(1.0), "BF F0 00 00 00 00 00 00"},
        {"timestamp 2000-01-01", Field(kFieldTypeTimestamp), LeDouble(MakeTimestamp(kDayNumber20000101, 0)),
         "C2 CC AF C1 11 70 00 00"},
        {"bytes", Field(kFieldTypeBytes, 3), Hex("00 FF 7F"), "00 FF 7F"},
        {"bytes shorter than the field", Field(kFieldTypeBytes, 3), Hex("01"), "01 00 00"},
        {"RecordHash", RecordHashFieldDescriptor(), Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
        {"varbytes", Field(kFieldTypeVarBytes, 2), Hex("81 7F"), "81 7F"},
        {"code 13", Field(13, 2), Hex("AB CD"), "AB CD"},
    };
    for (const TWorkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The length of the expected bytes also sets where the encoding must stop, so a row states
        // both content and extent.
        const TBytes expected = Hex(c.expected);
        const TBytes segment = EncodedSegment(c.field, c.value);
        EXPECT_EQ(segment[0], kSentinel) << "the null indicator is the key builder's";
        EXPECT_EQ(ToHex(TBytes(segment.begin() + 1, segment.begin() + 1 + expected.size())), c.expected);
        // For strings the untouched part starts inside the key itself: "ab" in a field of 5 writes
        // 3 of the 6 key bytes. EncodeKeyValue does not pad them, so a caller that compares whole
        // keys has to clear the buffer beforehand.
        EXPECT_TRUE(std::all_of(segment.begin() + 1 + expected.size(), segment.end(),
                                [](uint8_t byte) { return byte == kSentinel; }))
            << "written past the encoding: " << ToHex(segment);
    }
}

// These encoders take a span of exactly the value's width and know no indicator, so the output
// starts at byte 0. The array is reused from call to call; the narrower checks therefore look only
// at the bytes their own encoder wrote.
TEST(KeyEncodingTest, StandaloneEncodersMatchTheFieldEncoding) {
    std::array<uint8_t, 8> bytes{};
    EncodeIntegerKey(-1, std::span<uint8_t, 4>(bytes.data(), 4));
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.begin() + 4)), "7F FF FF FF");
    EncodeSmallIntKey(5, std::span<uint8_t, 2>(bytes.data(), 2));
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.begin() + 2)), "80 05");
    // 0x8001 has its top bit set, which tells the unsigned encoding from the signed one: flipping
    // that bit would give 00 01.
    EncodeWordKey(0x8001, std::span<uint8_t, 2>(bytes.data(), 2));
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.begin() + 2)), "80 01");
    EncodeLargeIntKey(-1, bytes);
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.end())), "7F FF FF FF FF FF FF FF");
    EncodeCurrencyKey(125'000, bytes);
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.end())), "80 00 00 00 00 01 E8 48");
    EncodeFloatKey(-2.5, bytes);
    EXPECT_EQ(ToHex(TBytes(bytes.begin(), bytes.end())), "3F FB FF FF FF FF FF FF");
}

TEST(KeyEncodingTest, NullSegmentIsZeroIndicatorAndZeroValue) {
    const TFieldDescriptor integer = Field(kFieldTypeInteger);
    TBytes segment(5, kSentinel);
    // The value part of a null is the encoded zero, 80 00 00 00, not raw zero bytes. Null and 0
    // thus differ in the indicator alone, 00 against 01. The same buffer serves all three calls,
    // as an integer segment is rewritten in full.
    EncodeKeySegment(integer, Le32(0), true, segment, 0, false);
    EXPECT_EQ(ToHex(segment), "00 80 00 00 00");
    EncodeKeySegment(integer, Le32(0), false, segment, 0, false);
    EXPECT_EQ(ToHex(segment), "01 80 00 00 00");
    // Whatever a null field's buffer still holds, its segment is that of the zero value.
    EncodeKeySegment(integer, Le32(12345), true, segment, 0, false);
    EXPECT_EQ(ToHex(segment), "00 80 00 00 00");
}

// For each type, the null segment sorts before the segment of the smallest value.
TEST(KeyEncodingTest, NullSortsBeforeEveryValue) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Holds the value with the lowest key, which need not be the lowest number: for a float that
    // is NaN, which sorts below minus infinity. The BCD uses 4 places, all the decimals a currency
    // has, so its minimum is not rounded.
    const std::vector<std::pair<TFieldDescriptor, TBytes>> smallest = {
        {Field(kFieldTypeString, 10), Text("")},
        {Field(kFieldTypeString, 10, kSubtypeWideChar), Wide(u"")},
        {Field(kFieldTypeDate), Le32(std::numeric_limits<int32_t>::min())},
        {Field(kFieldTypeInteger), Le32(std::numeric_limits<int32_t>::min())},
        {Field(kFieldTypeTime), Le32(0)},
        {Field(kFieldTypeSmallInt), Le16(-32768)},
        {Field(kFieldTypeBoolean), Le16(0)},
        {Field(kFieldTypeWord), Le16(0)},
        {Field(kFieldTypeLargeInt), Le64(std::numeric_limits<int64_t>::min())},
        {Field(kFieldTypeBcd), Bcd(4, std::numeric_limits<TCurrency>::min())},
        {Field(kFieldTypeFloat), LeDouble(-std::numeric_limits<double>::quiet_NaN())},
        {Field(kFieldTypeTimestamp), LeDouble(-infinity)},
        {Field(kFieldTypeBytes, 4), Hex("00 00 00 00")},
    };
    // The filler is nonzero, so a null segment that took anything from it would differ from the
    // one encoded from no value at all.
    const TBytes stale(kBcdSize, 0x31);  // what a null field's buffer might still hold
    for (const auto& [field, value] : smallest) {
        SCOPED_TRACE("type " + std::to_string(field.type));
        const size_t length = 1 + GetFieldKeySize(field);
        TBytes fromStale(length, 0);  // the key builder zero-fills the key buffer first
        EncodeKeySegment(field, stale, true, fromStale, 0, false);
        TBytes fromZero(length, 0);
        // A null may come with an empty value, since its segment is built without reading one.
        EncodeKeySegment(field, {}, true, fromZero, 0, false);
        EXPECT_EQ(fromStale, fromZero) << "every null of a field has one key";
        EXPECT_EQ(fromZero[0], 0);
        // Built with the same length as the null segments, so that the memcmp below stays inside
        // both buffers.
        const TBytes smallestKey = KeyOf(field, value, GetFieldKeySize(field));
        // The indicator has to decide, because the value bytes alone would give the wrong order: a
        // null smallint is 00 80 00, while -32768 is 01 00 00.
        EXPECT_LT(std::memcmp(fromZero.data(), smallestKey.data(), length), 0)
            << ToHex(fromZero) << " vs " << ToHex(smallestKey);
    }
}

struct TCaseCase {
    uint32_t localeId;
    std::string value;
    std::string upper;
};

TEST(KeyEncodingTest, CaseInsensitiveStringsUpperCaseIntoTheKeyOnly) {
    // Upper-casing replaces one byte by one byte, so a key is as long as its text, and a letter
    // without a one-byte capital stays. The literals with \xDF are split because a hex escape
    // takes in all hex digits that follow, and the "e" would become part of it.
    const std::vector<TCaseCase> cases = {
        {0, "apple", "APPLE"},
        {kLocaleEnglishUs, "apple", "APPLE"},
        {0, "APPLE", "APPLE"},
        {kLocaleEnglishUs, "ApPlE", "APPLE"},
        {kLocaleEnglishUs, "\xE9t\xE9", "\xC9T\xC9"},  // été: accented letters of the code page
        {kLocaleEnglishUs,
         "stra\xDF"
         "e",
         "STRA\xDF"
         "E"},  // ß has no one-character capital
        {0, "the quick brown fox jumps over the lazy dog 12",
         "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 12"},
    };
    // Wide enough for the longest sample, so cutting to the field size plays no part here.
    const TFieldDescriptor field = Field(kFieldTypeString, 60);
    for (const TCaseCase& c : cases) {
        SCOPED_TRACE("locale " + std::to_string(c.localeId) + " '" + c.value + "'");
        const TBytes value = Text(c.value);
        // Taken before the call, so that upper-casing done in the caller's buffer instead of the
        // key would be noticed.
        const TBytes copy = value;
        const TBytes key = EncodedSegment(field, value, true, c.localeId);
        EXPECT_EQ(value, copy) << "the caller's value must stay as it was";
        const TBytes upper = Text(c.upper);
        // `upper` includes the terminator, so this checks the closing zero as well as the letters.
        EXPECT_EQ(ToHex(TBytes(key.begin() + 1, key.begin() + 1 + upper.size())), ToHex(upper));
        EXPECT_EQ(key[1 + upper.size()], kSentinel);
    }
    // Without the flag the letter case stays, so 'apple' and 'APPLE' are different keys.
    EXPECT_NE(EncodedSegment(field, Text("apple")), EncodedSegment(field, Text("APPLE")));
}

// A wide text's key holds its whole characters, so texts that differ after the first character get
// different keys, ordered as the texts are (characters up to FF, whose key order is their own).
TEST(KeyEncodingTest, WideStringKeysKeepEveryCharacterAndSortAsTheText) {
    // Units go into the key low byte first, so only characters up to FF sort by their number.
    // U+0100 is stored as 00 01 and would come before "a", stored as 61 00, which is why the
    // samples stop at U+00E9.
    const TFieldDescriptor field = Field(kFieldTypeString, 6, kSubtypeWideChar);
    // Order matters: neighbours are compared by index below. "ab" comes before "ab c" because its
    // terminator is lower than the space, and "ab c" before "abc" because the space (20) is lower
    // than "c" (63).
    const std::vector<std::u16string> ascending = {u"",    u"A",  u"a", u"ab",    u"ab c",
                                                   u"abc", u"ac", u"b", u"\u00E9"};
    for (bool caseInsensitive : {false, true}) {
        SCOPED_TRACE(caseInsensitive ? "case-insensitive" : "case-sensitive");
        std::vector<TBytes> keys;
        for (const std::u16string& text : ascending) {
            // Zero-filled because the encoder leaves the bytes after the terminator alone; other
            // filler there would take part in the comparison.
            TBytes key(1 + GetFieldKeySize(field), 0);
            EncodeKeySegment(field, Wide(text), false, key, 0, caseInsensitive);
            keys.push_back(key);
        }
        // Pair i compares text i - 1 with text i, so i == 2 is "A" against "a", the one pair that
        // upper-casing makes equal.
        for (size_t i = 1; i < keys.size(); ++i) {
            // Upper-casing makes "A" and "a" one key; every other neighbour stays strictly ordered.
            const int expected = caseInsensitive && i == 2 ? 0 : -1;
            EXPECT_EQ(Sign(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size())), expected)
                << ToHex(keys[i - 1]) << " / " << ToHex(keys[i]);
        }
    }
}

struct TWideCaseCase {
    uint32_t localeId;
    std::u16string value;
    std::u16string upper;
};

// A case-insensitive wide key upper-cases character by character: letters of the code page take their
// capitals, and every other character, whatever its bytes look like, stays as it is.
TEST(KeyEncodingTest, CaseInsensitiveWideStringsUpperCaseWholeCharacters) {
    // Characters above FF show whether the conversion works on whole units. Treated as single
    // bytes, U+6162 (62 61) would turn into 42 41, a different character.
    const std::vector<TWideCaseCase> cases = {
        {0, u"apple", u"APPLE"},
        {kLocaleEnglishUs, u"ApPlE", u"APPLE"},
        {kLocaleEnglishUs, u"\u00E9t\u00E9", u"\u00C9T\u00C9"},  // été
        {0, u"\u0161", u"\u0160"},                               // š: 61 01 must not become 41 01
        {kLocaleEnglishUs, u"\u0161\u0153", u"\u0160\u0152"},    // šœ, letters of the code page above FF
        {kLocaleEnglishUs, u"\u6162\u0430", u"\u6162\u0430"},    // bytes 62 61 are no letters; Cyrillic а
        {kLocaleEnglishUs, u"stra\u00DFe", u"STRA\u00DFE"},      // ß has no one-character capital
        {0, u"the quick brown fox jumps", u"THE QUICK BROWN FOX JUMPS"},
    };
    const TFieldDescriptor field = Field(kFieldTypeString, 30, kSubtypeWideChar);
    for (const TWideCaseCase& c : cases) {
        // The text is traced as hex of its units, since a UTF-16 string cannot be appended to the
        // narrow message.
        SCOPED_TRACE("locale " + std::to_string(c.localeId) + " " + ToHex(Wide(c.value)));
        const TBytes value = Wide(c.value);
        const TBytes copy = value;
        const TBytes key = EncodedSegment(field, value, true, c.localeId);
        EXPECT_EQ(value, copy) << "the caller's value must stay as it was";
        const TBytes upper = Wide(c.upper);
        // The compared range includes the two-byte zero unit, and the next line checks that
        // nothing follows it.
        EXPECT_EQ(ToHex(TBytes(key.begin() + 1, key.begin() + 1 + upper.size())), ToHex(upper));
        EXPECT_EQ(key[1 + upper.size()], kSentinel);
    }
}

// Both entry points compare the segment size with 1 + the field's key size before they store
// anything, so a refused call leaves the buffer as it was, indicator included.
TEST(KeyEncodingTest, SegmentTooShortIsRefusedBeforeAnyWrite) {
    TBytes segment(4, kSentinel);  // an integer needs 1 + 4
    EXPECT_THROW(EncodeKeySegment(Field(kFieldTypeInteger), Le32(1), false, segment, 0, false),
                 std::length_error);
    EXPECT_EQ(segment, TBytes(4, kSentinel));
    // The check goes by the field, not by the value: "ab" would need only 1 + 3 bytes, yet 6 are
    // refused because the key of this field can take 1 + 6.
    TBytes stringSegment(6, kSentinel);  // a string of size 5 needs 1 + 6
    EXPECT_THROW(EncodeKeyValue(Field(kFieldTypeString, 5), Text("ab"), stringSegment, 0, false),
                 std::length_error);
}

// ---- Order: keys sorted by memcmp are the values sorted ------------------------------------------

// One value of a field: what it sorts by, and its record bytes.
template <typename T>
struct TSample {
    // Kept apart from the bytes because the two can differ: a BCD sample is ordered by its rounded
    // value. T needs `<` for sorting and `<<` for the failure message.
    T order;
    TBytes value;
};

// Sorts the samples by value and checks every neighbouring pair: a smaller value must give a
// smaller key and equal values the same key.
template <typename T>
void ExpectKeysInValueOrder(const TFieldDescriptor& field, std::vector<TSample<T>> samples) {
    // Neighbours are enough once the samples are sorted: memcmp order is transitive, so if no
    // adjacent pair is wrong, no distant pair is. The sort needs a consistent `<`, so samples must
    // not contain NaN.
    std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    const size_t length = GetFieldKeySize(field);
    std::vector<TBytes> keys;
    keys.reserve(samples.size());
    for (const auto& sample : samples) keys.push_back(KeyOf(field, sample.value, length));
    for (size_t i = 1; i < samples.size(); ++i) {
        const T& a = samples[i - 1].order;
        const T& b = samples[i].order;
        // After sorting, "not less" means equal, and then the keys must be identical. That covers
        // -0.0 and 0.0, which compare equal although their bits differ.
        const int expected = a < b ? -1 : 0;
        // A failed ASSERT leaves this helper at the first bad pair instead of reporting thousands,
        // but the calling test goes on with its next field type.
        ASSERT_EQ(Sign(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size())), expected)
            << "type " << int(field.type) << ": " << a << " / " << b << ": " << ToHex(keys[i - 1]) << " / "
            << ToHex(keys[i]);
    }
}

// Rounds per random test, not samples: a round may add several samples to a list, as the float and
// BCD tests do.
constexpr int kRandomValues = 20'000;

TEST(KeyEncodingTest, IntegerKeysSortAsValues) {
    const uint32_t seed = TestSeed();
    // Attached to each failure in this scope, so that the run can be repeated with the same
    // values.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);

    // All widths are ordered as int64_t, which holds every signed and unsigned value used here
    // without change, 65535 included.
    std::vector<TSample<int64_t>> small, integer, large, word;
    for (int64_t edge : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{1},
                         std::numeric_limits<int64_t>::max()}) {
        large.push_back({edge, Le64(edge)});
    }
    for (int32_t edge :
         {std::numeric_limits<int32_t>::min(), -1, 0, 1, std::numeric_limits<int32_t>::max()}) {
        integer.push_back({edge, Le32(edge)});
    }
    // 255 and 256 lie on either side of a byte carry. Their keys are 80 FF and 81 00; in
    // little-endian order, FF 00 and 00 01, they would sort the wrong way round.
    for (int32_t edge : {-32768, -256, -1, 0, 1, 255, 256, 32767}) small.push_back({edge, Le16(edge)});
    for (int32_t edge : {0, 1, 255, 256, 32767, 32768, 65535}) word.push_back({edge, Le16(edge)});
    for (int i = 0; i < kRandomValues; ++i) {
        // One 64-bit draw feeds all four lists; the casts keep its low 32 or 16 bits, read as
        // signed or unsigned to match the field.
        const uint64_t bits = random();
        large.push_back({static_cast<int64_t>(bits), Le64(static_cast<int64_t>(bits))});
        integer.push_back({static_cast<int32_t>(bits), Le32(static_cast<int32_t>(bits))});
        small.push_back({static_cast<int16_t>(bits), Le16(static_cast<int16_t>(bits))});
        word.push_back({static_cast<uint16_t>(bits), Le16(static_cast<uint16_t>(bits))});
    }
    ExpectKeysInValueOrder(Field(kFieldTypeLargeInt), large);
    // Dates and times are stored as 32-bit integers and share that encoding, so the integer
    // samples, negative ones included, serve them too.
    for (uint8_t type : {kFieldTypeInteger, kFieldTypeDate, kFieldTypeTime})
        ExpectKeysInValueOrder(Field(type), integer);
    ExpectKeysInValueOrder(Field(kFieldTypeSmallInt), small);
    ExpectKeysInValueOrder(Field(kFieldTypeWord), word);
    // Given by hand, because the encoder reduces values such as -1 to 1 and random samples would
    // then have equal keys for different order values.
    ExpectKeysInValueOrder(Field(kFieldTypeBoolean),
                           std::vector<TSample<int64_t>>{{0, Le16(0)}, {1, Le16(1)}});
}

TEST(KeyEncodingTest, FloatKeysSortAsValues) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> moderate(-1e6, 1e6);

    using Limits = std::numeric_limits<double>;
    std::vector<TSample<double>> samples;
    // The edges sit where the bit pattern changes kind: infinities, the largest finite values, the
    // smallest normal and subnormal ones, and both zeros.
    for (double edge :
         {-Limits::infinity(), Limits::lowest(), -1.0, -Limits::min(), -Limits::denorm_min(), -0.0, 0.0,
          Limits::denorm_min(), Limits::min(), 1.0, Limits::max(), Limits::infinity()}) {
        samples.push_back({edge, LeDouble(edge)});
    }
    for (int i = 0; i < kRandomValues; ++i) {
        const double anyBits = std::bit_cast<double>(random());  // every magnitude, subnormals included
        // NaN compares false with everything, which would break the ordering std::sort relies on.
        // Its keys have a test of their own.
        if (!std::isnan(anyBits)) samples.push_back({anyBits, LeDouble(anyBits)});
        const double near = moderate(random);
        samples.push_back({near, LeDouble(near)});
        // Rounding leaves about two million possible integers, so 20,000 draws can be expected to
        // give some hundred equal pairs, for which the keys must match.
        samples.push_back({std::round(near), LeDouble(std::round(near))});  // equal values occur
    }
    ExpectKeysInValueOrder(Field(kFieldTypeFloat), samples);
    // A timestamp is stored as a double, so the same samples apply.
    ExpectKeysInValueOrder(Field(kFieldTypeTimestamp), samples);
}

// Every NaN, whatever its sign and payload, sorts below minus infinity.
TEST(KeyEncodingTest, NaNKeysSortBeforeEveryNumber) {
    const TFieldDescriptor field = Field(kFieldTypeFloat);
    const TBytes lowest = KeyOf(field, LeDouble(-std::numeric_limits<double>::infinity()), 8);
    // The patterns cover both signs, quiet and signalling NaNs, and the smallest and largest
    // payloads. The closest case is FFF0000000000001: inverted it ends in FE, one below the FF
    // that ends the key of minus infinity. A positive NaN encoded like a positive number would
    // land above plus infinity instead.
    for (uint64_t bits : {0x7FF8'0000'0000'0000ull, 0xFFF8'0000'0000'0000ull, 0x7FF0'0000'0000'0001ull,
                          0x7FFF'FFFF'FFFF'FFFFull, 0xFFF0'0000'0000'0001ull, 0xFFFF'FFFF'FFFF'FFFFull}) {
        SCOPED_TRACE(ToHex(Le(bits, 8)));
        // The pattern goes straight into record bytes without passing through a double, so a
        // signalling NaN cannot be changed on the way.
        const TBytes key = KeyOf(field, Le(bits, 8), 8);
        EXPECT_LT(std::memcmp(key.data(), lowest.data(), key.size()), 0) << ToHex(key);
    }
}

TEST(KeyEncodingTest, BcdKeysSortAsTheirCurrencyValues) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> scale(0, kBcdMaxPlaces);
    // This range is -10,000 to 10,000 in currency units. Draws over all 64 bits are almost all
    // huge, so smaller amounts need a distribution of their own.
    std::uniform_int_distribution<int64_t> moderate(-100'000'000, 100'000'000);

    // Each value is ordered by what the BCD reads back as, since its scale may have rounded it.
    std::vector<TSample<TCurrency>> samples;
    auto add = [&samples](uint8_t places, TCurrency currency) {
        TBcd bcd;
        CurrencyToBcd(places, bcd, currency);
        // With 25'000 at 0 places the sample is ordered as 20'000. Amounts that round to the same
        // value at different scales thus count as equal and must share a key.
        samples.push_back({BcdToCurrency(bcd), TBytes(bcd.bytes.begin(), bcd.bytes.end())});
    };
    for (TCurrency edge :
         {std::numeric_limits<TCurrency>::min(), TCurrency{-5000}, TCurrency{-1}, TCurrency{0}, TCurrency{1},
          TCurrency{5000}, std::numeric_limits<TCurrency>::max()}) {
        // Each edge is tried at every scale, so rounding is exercised at both ends of the currency
        // range and around zero.
        for (uint8_t places = 0; places <= kBcdMaxPlaces; ++places) add(places, edge);
    }
    samples.push_back({0, TBytes(kBcdSize, 0)});  // precision 0
    for (int i = 0; i < kRandomValues; ++i) {
        add(static_cast<uint8_t>(scale(random)), static_cast<TCurrency>(random()));
        add(static_cast<uint8_t>(scale(random)), moderate(random));
    }
    ExpectKeysInValueOrder(Field(kFieldTypeBcd), samples);
}

// ---- Page compression helpers ----------------------------------------------------------------

struct TCountCase {
    const char* name;
    TBytes key;
    TBytes other;  // CommonPrefixLength only
    size_t length;
    size_t expected;
};

TEST(KeyEncodingTest, CommonPrefixLengthStopsAtDifferenceLengthOr254) {
    TBytes equal300(300, 0x41);
    TBytes differAt7 = equal300;
    // Index 7 is the eighth byte, so seven equal bytes precede it and the expected count is 7.
    differAt7[7] = 0x42;
    // The result is bounded by the first difference, both key sizes, `length` and 254, whichever
    // comes first. The 5-byte key gives 5 although 300 are asked for. In the last row the bytes 00
    // and 80 differ only in their top bit.
    const std::vector<TCountCase> cases = {
        {"equal 300 bytes", equal300, equal300, 300, 254},
        {"equal, length 10", equal300, equal300, 10, 10},
        {"differ at 7", equal300, differAt7, 300, 7},
        {"differ at 7, length 7", equal300, differAt7, 7, 7},
        {"shorter key", TBytes(5, 0x41), equal300, 300, 5},
        {"length 0", equal300, equal300, 0, 0},
        {"first byte differs", Hex("00"), Hex("80"), 1, 0},
    };
    for (const TCountCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommonPrefixLength(c.key, c.other, c.length), c.expected);
    }
}

TEST(KeyEncodingTest, TrailingZeroCountStopsAtNonzeroLengthOr254) {
    TBytes zeros300(300, 0);
    TBytes endsIn300Zeros = zeros300;
    // Makes 301 bytes with the only nonzero one in front, so the limit of 254 is reached before
    // it.
    endsIn300Zeros.insert(endsIn300Zeros.begin(), 0x41);
    // Counting starts at the key's last byte, and `length` only limits the count. "61 62 00 00 00"
    // with length 2 therefore gives 2 from the end; reading the first two bytes instead would give
    // 0.
    const std::vector<TCountCase> cases = {
        {"ends in 300 zeros", endsIn300Zeros, {}, 301, 254},
        {"'ab' and 3 zeros", Hex("61 62 00 00 00"), {}, 5, 3},
        {"length 2", Hex("61 62 00 00 00"), {}, 2, 2},
        {"last byte nonzero", Hex("00 00 61"), {}, 3, 0},
        {"all zero, shorter than length", Hex("00 00"), {}, 10, 2},
        {"empty", {}, {}, 10, 0},
    };
    for (const TCountCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrailingZeroCount(c.key, c.length), c.expected);
    }
}

// The counts are taken several bytes at a time: a difference or a nonzero byte at any place in a word,
// and a limit at any place, must give the count the byte-by-byte reading gives.
TEST(KeyEncodingTest, CountsMatchByteByByteAtEveryPositionAndLimit) {
    // Plain reference versions of the two counts, slow but easy to verify by eye. The limit is
    // worked out first, so no index runs past a key, and an empty range gives 0.
    const auto prefixByBytes = [](const TBytes& a, const TBytes& b, size_t length) {
        const size_t limit = std::min({length, a.size(), b.size(), kMaxKeyByteCount});
        size_t count = 0;
        while (count < limit && a[count] == b[count]) ++count;
        return count;
    };
    const auto trailByBytes = [](const TBytes& key, size_t length) {
        const size_t limit = std::min({length, key.size(), kMaxKeyByteCount});
        size_t count = 0;
        while (count < limit && key[key.size() - 1 - count] == 0) ++count;
        return count;
    };
    // Sizes around 8 bytes cover keys shorter than a 64-bit word, exactly one, and one with a
    // remainder; 23 is two words and seven bytes, and 260 goes beyond the limit of 254.
    for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{23}, size_t{260}}) {
        const TBytes base(size, 0x5A);
        for (size_t at = 0; at < size; ++at) {
            TBytes other = base;
            // Flips a single bit, a different one as `at` advances, so the difference is found
            // wherever it lies within the byte.
            other[at] ^= static_cast<uint8_t>(1u << (at % 8));
            TBytes tail(size, 0);
            // The one nonzero byte leaves size - 1 - at zeros behind it: size 9 with at 2 gives 6,
            // unless a limit is lower.
            tail[at] = 0x01;
            // `at` ends the prefix just before the difference and `at + 1` just includes it; both
            // must give `at`, up to the limit of 254. 0 asks for nothing, and 300 exceeds all the
            // sizes.
            for (const size_t length : {size_t{0}, at, at + 1, size / 2, size, size_t{300}}) {
                SCOPED_TRACE(::testing::Message() << "size " << size << " at " << at << " length " << length);
                EXPECT_EQ(CommonPrefixLength(base, other, length), prefixByBytes(base, other, length));
                // Swapping the keys must not change the count, as the common prefix has no
                // direction.
                EXPECT_EQ(CommonPrefixLength(other, base, length), prefixByBytes(other, base, length));
                EXPECT_EQ(TrailingZeroCount(tail, length), trailByBytes(tail, length));
            }
        }
    }
}

TEST(KeyEncodingTest, ZeroSmallBlockZeroesExactlyCountBytes) {
    TBytes block(256, 0xFF);
    // 255 of 256 bytes: the count of zeros together with the untouched last byte proves that the
    // first 255, and no others, were cleared.
    ZeroSmallBlock(block, 255);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0), 255);
    EXPECT_EQ(block[255], 0xFF);
    TBytes untouched(3, 0xFF);
    ZeroSmallBlock(untouched, 0);
    EXPECT_EQ(untouched, TBytes(3, 0xFF));
    // A count beyond the block is refused before anything is written, so the three bytes keep
    // their value; a count of 0 is accepted and does nothing.
    EXPECT_THROW(ZeroSmallBlock(untouched, 4), std::out_of_range);
    EXPECT_EQ(untouched, TBytes(3, 0xFF));
}

}  // namespace
}  // namespace korvel
