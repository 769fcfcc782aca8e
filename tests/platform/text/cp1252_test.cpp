#include "platform/text/cp1252.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>

namespace platform {
namespace {

struct TByteCase {
    uint8_t byte;
    char32_t codePoint;
};

// The edges of each range, the punctuation block that differs from Latin-1,
// and the five undefined bytes.
constexpr TByteCase kByteCases[] = {
    {0x00, 0x0000}, {0x41, U'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x83, 0x0192},
    {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F}, {0x90, 0x0090},
    {0x91, 0x2018}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9F, 0x0178},
    {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
};

TEST(Cp1252Test, MapsBytesToCodePointsAndBack) {
    for (const TByteCase& c : kByteCases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
        EXPECT_EQ(Cp1252ToUnicode(c.byte), c.codePoint);
        EXPECT_EQ(UnicodeToCp1252(c.codePoint), c.byte);
    }
}

// ICU's own Windows-1252 converter is an independent reference for every
// byte, the undefined ones included.
TEST(Cp1252Test, AgreesWithIcuConverterOnEveryByte) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-1252", &status),
                                                                 &ucnv_close);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int byte = 0; byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        UChar out[4] = {};
        status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(length, 1);
        EXPECT_EQ(Cp1252ToUnicode(static_cast<uint8_t>(byte)), char32_t{out[0]}) << "byte " << byte;
    }
}

TEST(Cp1252Test, CodePointsOutsideTheCodePageBecomeQuestionMark) {
    // C1 controls other than the five undefined bytes, Latin Extended,
    // a neighbour of the euro sign, a surrogate, an emoji, beyond Unicode.
    for (char32_t codePoint : {0x0080u, 0x009Fu, 0x0100u, 0x0154u, 0x20ADu, 0xD800u, 0x1F600u, 0x110000u}) {
        EXPECT_EQ(UnicodeToCp1252(codePoint), '?') << "U+" << std::hex << uint32_t{codePoint};
    }
}

TEST(Cp1252Test, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    // Spot checks of the encoding itself: ASCII, two-byte and three-byte forms.
    EXPECT_EQ(Cp1252ToUtf8("A\xE9\x80"), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Cp1252ToUtf8(std::string_view("\0", 1)), std::string_view("\0", 1));
}

struct TUtf8Case {
    const char* name;
    std::string_view utf8;
    std::string_view expected;
};

// Each maximal ill-formed subsequence becomes one '?', and decoding resumes
// right after it, so valid text that follows is never lost.
constexpr TUtf8Case kUtf8Cases[] = {
    {"empty", "", ""},
    {"valid mix", "a\xC3\xA9\xE2\x82\xAC\xC5\xB8", "a\xE9\x80\x9F"},
    {"valid but outside code page", "x\xF0\x9F\x98\x80y\xC4\x80", "x?y?"},
    {"lone trail byte", "\x80z", "?z"},
    {"never-valid lead", "\xC0\xAF\xFF", "???"},
    {"truncated at end", "a\xC3", "a?"},
    {"truncated before ASCII",
     "\xE2\x82"
     "A",
     "?A"},
    {"truncated before lead", "\xE2\xC3\xA9", "?\xE9"},
    {"overlong three-byte", "\xE0\x80\xAF", "???"},
    {"surrogate", "\xED\xA0\x80", "???"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
    {"five-byte form", "\xF8\x88\x80\x80\x80", "?????"},
    {"embedded NUL", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
};

TEST(Cp1252Test, EveryByteRoundTripsThroughUtf16) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::u16string utf16 = Cp1252ToUtf16(all);
    ASSERT_EQ(utf16.size(), 256u);
    EXPECT_EQ(utf16[0x80], u'\u20AC');
    EXPECT_EQ(Utf16ToCp1252(utf16), all);
}

TEST(Cp1252Test, Utf16OutsideTheCodePageBecomesOneQuestionMarkPerCharacter) {
    // A CJK character, a pair for U+1F600, a lone high and a lone low surrogate.
    const std::u16string text = {u'a', 0x4E2D, u'b', 0xD83D, 0xDE00, u'c', 0xD83D, u'd', 0xDE00};
    EXPECT_EQ(Utf16ToCp1252(text), "a?b?c?d?");
}

TEST(Cp1252Test, DecodesInvalidUtf8Robustly) {
    for (const TUtf8Case& c : kUtf8Cases) {
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace platform
