/*
 * Checks the byte-string routines for stripping, copying, replacing, LIKE matching, character
 * classes, comparison and scrambling. The tests mostly loop over a local table, so one row is one
 * claim, and the text streamed behind an expectation tells which row failed. LIKE is checked
 * twice: on hand-written rows and, on random texts and patterns, against a second matcher built
 * here from a table of suffixes. The random tests draw from a generator seeded with TestSeed and
 * put the seed into the trace, so that a failing run can be repeated with the same draws.
 */
#include "engine/storage/values/string_routines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

using testing_support::kEnglishUs;

// ---- Texts ----

TEST(StringRoutinesTest, StripsRunsOfOneCharacter) {
    struct Case {
        const char* text;
        char c;
        const char* leading;
        const char* trailing;
        const char* surrounding;
    };
    const Case cases[] = {
        {"**ab**", '*', "ab**", "**ab", "ab"},
        {"****", '*', "", "", ""},  // the evaluator then reads the empty result as NULL
        {"", '*', "", "", ""},
        {"a*b", '*', "a*b", "a*b", "a*b"},
        {"  x y  ", ' ', "x y  ", "  x y", "x y"},
        {"*a", '*', "a", "*a", "a"},
    };
    for (const Case& c : cases) {
        std::string leading = c.text, trailing = c.text, surrounding = c.text;
        EXPECT_EQ(StripLeadingChar(leading, c.c), c.leading) << c.text;
        EXPECT_EQ(StripTrailingChar(trailing, c.c), c.trailing) << c.text;
        EXPECT_EQ(StripSurroundingChar(surrounding, c.c), c.surrounding) << c.text;
    }
    // The text ends at its first zero byte: what follows is not a run to strip but gone.
    std::string buffer("ab**\0**", 7);
    // The length 7 keeps the zero byte and the two stars behind it; from the literal alone the
    // string would end at the zero. Cut there, the text is 'ab**', and its trailing run then goes.
    EXPECT_EQ(StripTrailingChar(buffer, '*'), "ab");
}

// A count past the text is cut to its length, and a count of 0 or less gives an empty copy.
// StrRepeatCopy differs: a count below 1 acts as 1, so ('ab', -5) gives 'ab'.
TEST(StringRoutinesTest, CopiesPiecesAndRepeats) {
    struct Case {
        const char* routine;
        void (*call)(std::string_view, int, std::string&);
        const char* source;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"StrCopyLeft", StrCopyLeft, "abc", 2, "ab"},
        {"StrCopyLeft", StrCopyLeft, "abc", 5, "abc"},
        {"StrCopyLeft", StrCopyLeft, "abc", 0, ""},
        {"StrCopyLeft", StrCopyLeft, "abc", -3, ""},
        {"StrRightChars", StrRightChars, "abc", 5, "abc"},
        {"StrRightChars", StrRightChars, "abc", 3, "abc"},
        {"StrRightChars", StrRightChars, "abc", 2, "bc"},
        {"StrRightChars", StrRightChars, "abc", 0, ""},
        {"StrRightChars", StrRightChars, "abc", -1, ""},
        {"StrRepeatCopy", StrRepeatCopy, "ab", 3, "ababab"},
        {"StrRepeatCopy", StrRepeatCopy, "ab", 1, "ab"},
        {"StrRepeatCopy", StrRepeatCopy, "ab", 0, "ab"},
        {"StrRepeatCopy", StrRepeatCopy, "ab", -5, "ab"},
        {"StrRepeatCopy", StrRepeatCopy, "", 4, ""},
    };
    for (const Case& c : cases) {
        // The old contents must vanish even when the result is empty; a routine that appended or
        // returned early would leave them there.
        std::string destination = "old contents";
        c.call(c.source, c.n, destination);
        EXPECT_EQ(destination, c.expected) << c.routine << "('" << c.source << "', " << c.n << ")";
    }
}

// The source views point into the destination here. Growing 'abc' to nine bytes can reallocate the
// string, and a routine that wrote before it had finished reading would then read freed or
// overwritten bytes.
TEST(StringRoutinesTest, DestinationMayBeAnInput) {
    std::string text = "abc";
    StrRepeatCopy(text, 3, text);
    EXPECT_EQ(text, "abcabcabc");
    StrRightChars(text, 4, text);
    EXPECT_EQ(text, "cabc");
    StrCopyLeft(text, 2, text);
    EXPECT_EQ(text, "ca");

    std::string banana = "banana";
    banana.reserve(64);  // the result fits without reallocation, so an unguarded write would eat the input
    StrReplaceAll("a", "bb", banana, banana);
    EXPECT_EQ(banana, "bbbnbbnbb");
    std::string shared = "banana";
    // Here the search text is itself a view into the string being rewritten: substr(1, 2) of
    // 'banana' is 'an'. The first replacement turns those bytes into 'AN', so a routine writing in
    // place would look for 'AN' from then on and miss the second match at offset 3.
    StrReplaceAll(std::string_view(shared).substr(1, 2), "AN", shared, shared);
    EXPECT_EQ(shared, "bANANa");
}

TEST(StringRoutinesTest, SearchesCountsAndReplaces) {
    struct Case {
        const char* search;
        const char* replacement;
        const char* text;
        // Counted from 1, with 0 for not found: the first 'na' in 'banana' is at 3.
        int position;
        size_t count;
        const char* replaced;
    };
    const Case cases[] = {
        {"a", "bb", "banana", 2, 3, "bbbnbbnbb"},
        {"aa", "x", "aaaa", 1, 2, "xx"},  // no overlap: the search goes on behind a match
        {"aa", "x", "aaa", 1, 1, "xa"},
        {"", "x", "abc", 0, 0, "abc"},  // an empty search finds nothing and changes nothing
        {"a", "x", "", 0, 0, ""},
        {"na", "", "banana", 3, 2, "ba"},
        {"abcd", "x", "abc", 0, 0, "abc"},
        {"b", "b", "abba", 2, 2, "abba"},
        {"\xE9", "e", "caf\xE9", 4, 1, "cafe"},  // bytes decide: an accented letter is not its base letter
        {"e", "\xE9", "cafe", 4, 1, "caf\xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrPosition(c.search, c.text), c.position) << c.search << " in " << c.text;
        EXPECT_EQ(StrCountOccurrences(c.search, c.text), c.count) << c.search << " in " << c.text;
        std::string destination;
        StrReplaceAll(c.search, c.replacement, c.text, destination);
        EXPECT_EQ(destination, c.replaced) << c.search << " -> " << c.replacement << " in " << c.text;
        // The predicted length must match what was written: 'a' to 'bb' in 'banana' is 6 + 3 * 1 =
        // 9, and 'na' to nothing is 6 - 2 * 2 = 2, where the change per match is negative.
        EXPECT_EQ(StrReplacedLength(c.search, c.replacement, c.text), destination.size()) << c.text;
    }
}

// ---- LIKE ----

TEST(StringRoutinesTest, LikeMatchesPercentUnderscoreAndEscapes) {
    struct Case {
        const char* text;
        const char* pattern;
        char escape;
        bool matches;
    };
    // Several rows need a matcher that retries. In 'aab' LIKE '%ab' the first 'a' fits but the
    // next byte does not, so '%' must take one more character; in 'aXbXc' LIKE '%X_' the first X
    // leaves too much text and only the second ends the match.
    const Case cases[] = {
        {"abc", "a%", 0, true},
        {"abc", "%c", 0, true},
        {"abc", "_b_", 0, true},
        {"abc", "%", 0, true},
        {"abc", "a%%", 0, true},
        {"abc", "%b%", 0, true},
        {"abc", "abc", 0, true},
        {"abc", "a_", 0, false},
        {"abc", "%d", 0, false},
        {"abc", "", 0, false},
        {"abc", "ab", 0, false},
        {"abc", "abcd", 0, false},
        {"abc", "ABC", 0, false},
        {"", "%", 0, true},
        {"", "%%", 0, true},
        {"", "", 0, true},
        {"", "_", 0, false},
        {"", "a%", 0, false},
        {"aXbXc", "%X_", 0, true},
        {"aab", "%ab", 0, true},
        {"abab", "%ab%ab", 0, true},
        {"ababa", "%ab%ab", 0, false},
        {"mississippi", "m%iss%pi", 0, true},
        {"mississippi", "m%iss%pix", 0, false},
        {"10%", "10\\%", '\\', true},
        {"105", "10\\%", '\\', false},
        {"10%x", "10\\%", '\\', false},
        {"a_c", "a\\_c", '\\', true},
        {"abc", "a\\_c", '\\', false},
        {"a\\c", "a\\\\c", '\\', true},
        {"abc", "ab\\", '\\', false},
        {"ab", "ab\\", '\\', false},  // a trailing escape matches nothing
        {"x%y", "%!%%", '!', true},
        {"xy", "%!%%", '!', false},
        {"10%", "10\\%", 0, false},  // without an escape character the backslash is a plain character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, c.escape), c.matches)
            << "'" << c.text << "' LIKE '" << c.pattern << "' escape " << int{c.escape};
    }
}

// The same accented bytes run on both kinds of locale: 0 compares bytes, while kEnglishUs takes
// 0xE9 for 'e' yet keeps 'C' and 'c' apart.
TEST(StringRoutinesTest, LikeComparesOnTheLocale) {
    struct Case {
        uint32_t locale;
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {kEnglishUs, "\xE9", "e", true},  // accents are ignored on a locale
        {0, "\xE9", "e", false},
        {kEnglishUs, "caf\xE9s", "cafe_", true},
        {kEnglishUs, "Caf\xE9", "c%", false},  // case still counts
        {kEnglishUs, "r\xE9sum\xE9", "%sume", true},
        {0, "r\xE9sum\xE9", "%sume", false},
        {kEnglishUs, "ab\x01", "ab", false},  // the end of the pattern matches no character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchLikePattern(c.locale, c.text, c.pattern, 0), c.matches)
            << "locale " << c.locale << ": '" << c.text << "' LIKE '" << c.pattern << "'";
    }
}

// An independent matcher: the pattern cut into tokens, then the classic table of which text suffix
// matches which pattern suffix.
bool ReferenceLike(const std::string& text, const std::string& pattern, char escape) {
    // kNothing marks an escape at the end of the pattern. It fits no text, not even the empty one,
    // so a pattern with it fails as a whole.
    enum Kind { kAny, kOne, kLiteral, kNothing };
    struct Token {
        Kind kind;
        char c;
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The escape is tested before the wildcards, and ++i consumes the character behind it, so
        // '10\%' becomes three literals and the '%' is not read again as a wildcard.
        if (escape != 0 && pattern[i] == escape) {
            tokens.push_back(i + 1 < pattern.size() ? Token{kLiteral, pattern[++i]} : Token{kNothing, 0});
        } else if (pattern[i] == '%') {
            tokens.push_back({kAny, 0});
        } else if (pattern[i] == '_') {
            tokens.push_back({kOne, 0});
        } else {
            tokens.push_back({kLiteral, pattern[i]});
        }
    }
    const size_t n = text.size(), m = tokens.size();
    // match[i][j]: text from i matches tokens from j.
    std::vector<std::vector<bool>> match(n + 1, std::vector<bool>(m + 1, false));
    match[n][m] = true;
    // Once the text is used up, only a tail made of '%' matches. The form j-- > 0 also visits
    // index 0 with an unsigned counter, where j >= 0 would never end.
    for (size_t j = m; j-- > 0;) match[n][j] = tokens[j].kind == kAny && match[n][j + 1];
    // Filled from the end backwards, because a cell reads cells with a higher i or j; the result
    // for the whole text and pattern is ready last, at [0][0].
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            switch (tokens[j].kind) {
                case kAny:
                    match[i][j] = match[i][j + 1] || match[i + 1][j];
                    break;
                case kOne:
                    match[i][j] = match[i + 1][j + 1];
                    break;
                case kLiteral:
                    match[i][j] = text[i] == tokens[j].c && match[i + 1][j + 1];
                    break;
                case kNothing:
                    match[i][j] = false;
                    break;
            }
        }
    }
    return match[0][0];
}

TEST(StringRoutinesTest, LikeAgreesWithAnIndependentMatcherOnRandomPatterns) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string textAlphabet = "ab\\%_";
    const std::string patternAlphabet = "ab%_\\";
    auto draw = [&](const std::string& alphabet, size_t maxLength) {
        std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
        for (char& c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        return s;
    };
    // Texts alternate between letters and all five characters, and one round in three has no
    // escape; 2 and 3 share no factor, so the four combinations all occur. Lengths start at 0,
    // which brings in empty texts and patterns.
    for (int i = 0; i < 50000; ++i) {
        const std::string text = draw(textAlphabet.substr(0, i % 2 == 0 ? 2 : 5), 8);
        const std::string pattern = draw(patternAlphabet, 7);
        const char escape = i % 3 == 0 ? 0 : '\\';
        ASSERT_EQ(MatchLikePattern(0, text, pattern, escape), ReferenceLike(text, pattern, escape))
            << "'" << text << "' LIKE '" << pattern << "' escape " << int{escape};
    }
}

// ---- Character classes ----

TEST(StringRoutinesTest, CharacterClassesAtTheirBoundaries) {
    // The rows sit on both sides of the range edges: '@' and '[' around the capitals, '`' and '{'
    // around the small letters, '/' and ':' around the digits, 127 and 255 around 128 to 254.
    struct Case {
        uint8_t c;
        bool identStart, digit, identExtra, symbol;
    };
    const Case cases[] = {
        {'A', true, false, false, false},   {'Z', true, false, false, false},
        {'a', true, false, false, false},   {'z', true, false, false, false},
        {'_', true, false, false, false},   {'@', false, false, true, false},
        {'[', false, false, false, false},  {'{', false, false, false, false},
        {'0', false, true, false, false},   {'9', false, true, false, false},
        {'/', false, false, false, true},   {':', false, false, false, true},
        {'!', false, false, true, false},   {'$', false, false, true, false},
        {'#', false, false, false, false},  {'*', false, false, false, true},
        {'+', false, false, false, true},   {',', false, false, false, true},
        {'-', false, false, false, true},   {'.', false, false, false, true},
        {';', false, false, false, true},   {'<', false, false, false, true},
        {'=', false, false, false, true},   {'>', false, false, false, true},
        {'\\', false, false, false, true},  {'`', false, false, false, true},
        {'?', false, false, false, false},  {'(', false, false, false, false},
        {'\'', false, false, false, false}, {' ', false, false, false, false},
        {0, false, false, false, false},    {127, false, false, false, false},
        {128, true, false, false, false},   {0xE9, true, false, false, false},
        {254, true, false, false, false},   {255, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIdentStart(c.c), c.identStart) << int{c.c};
        EXPECT_EQ(IsDigitChar(c.c), c.digit) << int{c.c};
        EXPECT_EQ(IsIdentChar(c.c), c.identStart || c.digit) << int{c.c};
        EXPECT_EQ(IsIdentExtraChar(c.c), c.identExtra) << int{c.c};
        EXPECT_EQ(IsSymbolChar(c.c), c.symbol) << int{c.c};
    }
}

// ---- Byte and character comparisons ----

TEST(StringRoutinesTest, CompareBytesIsUnsignedAndHonoursTheOrder) {
    const uint8_t a[] = {0x01, 0x02, 0xFF};
    const uint8_t b[] = {0x01, 0x03, 0x00};
    const uint8_t c[] = {0x01, 0x02, 0x7F};
    struct Case {
        const void* first;
        const void* second;
        size_t count;
        bool descending;
        int expected;
    };
    // A null first argument gives 1 in both directions, even against another null with count 0, so
    // the order flag does not turn it round. A null second argument gives -1 here.
    const Case cases[] = {
        {a, b, 2, false, -1},       {a, b, 2, true, 1},
        {b, a, 2, false, 1},        {a, a, 3, false, 0},
        {a, a, 3, true, 0},         {a, b, 1, false, 0},
        {a, b, 0, false, 0},        {a, c, 3, false, 1},  // 0xFF is above 0x7F, not below it
        {a, c, 3, true, -1},        {nullptr, a, 3, false, 1},
        {nullptr, a, 3, true, 1},   {nullptr, nullptr, 0, false, 1},
        {a, nullptr, 3, false, -1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CompareBytes(k.first, k.second, k.count, k.descending), k.expected)
            << "count " << k.count << " descending " << k.descending;
    }
}

TEST(StringRoutinesTest, NextCharPtrStopsAtTheEnd) {
    // Plain ASCII must step alike in both modes. The third and fourth calls start at the end and
    // must leave the position at 2.
    for (const bool multibyte : {false, true}) {
        size_t position = 0;
        NextCharPtr(multibyte, "ab", position);
        EXPECT_EQ(position, 1u);
        NextCharPtr(multibyte, "ab", position);
        NextCharPtr(multibyte, "ab", position);
        NextCharPtr(multibyte, "ab", position);
        EXPECT_EQ(position, 2u) << "multibyte " << multibyte;
        position = 1;
        NextCharPtr(multibyte, std::string_view("a\0b", 3), position);
        EXPECT_EQ(position, 1u) << "the zero byte ends the text";
    }
}

// Despite the name the result is an order, not a yes or no: 0 means the same character, -1 and 1
// tell which sorts first.
TEST(StringRoutinesTest, SameCharOnLocaleComparesCharactersAtPositions) {
    struct Case {
        uint32_t locale;
        const char* first;
        size_t firstPosition;
        const char* second;
        size_t secondPosition;
        int expected;
    };
    const Case cases[] = {
        {0, "xa", 1, "a", 0, 0},
        {0, "a", 0, "b", 0, -1},
        {0, "a", 0, "B", 0, 1},  // bytes: 'a' is above 'B'
        {kEnglishUs, "a", 0, "B", 0, -1},
        {kEnglishUs, "\xE9", 0, "e", 0, 0},
        {0, "\xE9", 0, "e", 0, 1},
        {0, "a", 1, "b", 0, -1},  // past the end reads the terminating zero
        {0, "a", 5, "", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameCharOnLocale(c.locale, c.first, c.firstPosition, c.second, c.secondPosition),
                  c.expected)
            << c.locale << " '" << c.first << "'@" << c.firstPosition << " '" << c.second << "'@"
            << c.secondPosition;
    }
    EXPECT_EQ(CompareLocaleChars(kEnglishUs, 'a', 'B'), -1);
    EXPECT_EQ(CompareLocaleChars(0, 'a', 'B'), 1);
    EXPECT_EQ(CompareLocaleChars(0, 0xFF, 0x01), 1);
}

// ---- Scrambling ----

TEST(StringRoutinesTest, ScrambleCountsLowUpAndHighDownWithoutCarry) {
    // Low byte 0xFF wraps to 0x00 while the high byte goes 0x01 -> 0x00 -> 0xFF: a 16-bit counter with
    // carry would give other bytes from the second on.
    uint8_t bytes[4] = {0, 0, 0, 0x5A};
    ScrambleBuffer(bytes, 4, 0xFF, 0x01);
    // Byte i is XORed with low + i and with high - i, both modulo 256. The three zero bytes of the
    // input show that sequence bare, 0xFE, 0x00, 0xFE, and the last one proves that the content
    // takes part: 0x5A ^ 0x02 ^ 0xFE = 0xA6.
    const uint8_t expected[4] = {0xFF ^ 0x01, 0x00 ^ 0x00, 0x01 ^ 0xFF,
                                 static_cast<uint8_t>(0x5A ^ 0x02 ^ 0xFE)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

// XOR with the same byte sequence undoes itself, so the second call must get the same length, low
// and high as the first. Lengths stay at 2000 or less, clear of the 64 KiB multiples tested below.
TEST(StringRoutinesTest, ScrambleTwiceRestoresAnyBuffer) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> original(std::uniform_int_distribution<size_t>(1, 2000)(random));
        for (uint8_t& b : original) b = static_cast<uint8_t>(random());
        const auto low = static_cast<uint8_t>(random()), high = static_cast<uint8_t>(random());
        std::vector<uint8_t> buffer = original;
        ScrambleBuffer(buffer.data(), buffer.size(), low, high);
        // Of two adjacent bytes at most one is XORed with zero (low = high), so every buffer of two bytes or
        // more changes.
        if (buffer.size() > 1) {
            EXPECT_NE(buffer, original);
        }
        ScrambleBuffer(buffer.data(), buffer.size(), low, high);
        ASSERT_EQ(buffer, original) << "length " << original.size();
    }
}

// The length counts modulo 65536: 65536 and 131072 leave the buffer alone as 0 does, while 65537
// changes both its first and its last byte.
TEST(StringRoutinesTest, ScrambleLeavesLengthsOfWhole64KibBlocksAlone) {
    struct Case {
        size_t length;
        bool changed;
    };
    const Case cases[] = {{0, false}, {65535, true}, {65536, false}, {65537, true}, {131072, false}};
    for (const Case& c : cases) {
        // The extra byte is a guard behind the given length, and it keeps buffer[c.length] valid
        // for length 0. With zeros as input a changed byte is simply one that is not 0; the first
        // becomes 0x12 ^ 0x34 = 0x26.
        std::vector<uint8_t> buffer(c.length + 1, 0);
        ScrambleBuffer(buffer.data(), c.length, 0x12, 0x34);
        const bool lastChanged = c.length > 0 && buffer[c.length - 1] != 0;
        const bool firstChanged = c.length > 0 && buffer[0] != 0;
        EXPECT_EQ(firstChanged, c.changed) << c.length;
        EXPECT_EQ(lastChanged, c.changed) << c.length;
        EXPECT_EQ(buffer[c.length], 0) << "wrote past " << c.length;
    }
}

}  // namespace
}  // namespace korvel
