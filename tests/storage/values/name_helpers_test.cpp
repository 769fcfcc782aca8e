/*
 * Checks helper routines for names, paths, quotes, character sets and wildcard masks. The tests
 * are mostly tables: a row holds the input and the expected answer, and one loop runs them all.
 * The fixture swaps ICU's process-wide default locale around each test. Some tests pin the limit
 * of 255 characters, beyond which names and masks are cut before they are examined. Wildcard
 * matching is covered three ways: a rule table, a time limit on a costly mask, and random
 * comparison with PlainMatch, a direct recursion that remembers nothing.
 */
#include "engine/storage/values/name_helpers.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

// Pins the user's locale to English (United States), so that the comparisons that ignore case give the
// same answers on every machine.
class NameHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = uloc_getDefault();
        SetDefault("en_US");
    }
    // The ICU default belongs to the whole process, so leaving en_US in place would change the
    // ground for tests that run later in the same program.
    void TearDown() override { SetDefault(saved_.c_str()); }

private:
    static void SetDefault(const char* name) {
        // ICU calls do nothing when the status passed in already holds an error, so it must start
        // as U_ZERO_ERROR. ASSERT_TRUE needs a function returning void and on failure leaves only
        // this function, not its caller.
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(name, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << name;
    }
    std::string saved_;
};

TEST_F(NameHelpersTest, PiecesStopAtTheEndsOfTheText) {
    struct Case {
        const char* routine;
        std::string actual;
        const char* expected;
    };
    // Counts past the end are cut to the text, and negative counts give an empty string. CopyMid
    // counts from 1, so 'abcdef' from 2 for 3 gives 'bcd'; a start of -4 acts as 1 and the full
    // count of 3 still applies, giving 'abc'. PadLeft does not shorten: '12345' stays whole at
    // width 4.
    const Case cases[] = {
        {"CopyLeft abc 2", CopyLeft("abc", 2), "ab"},
        {"CopyLeft abc 9", CopyLeft("abc", 9), "abc"},
        {"CopyLeft abc 0", CopyLeft("abc", 0), ""},
        {"CopyLeft abc -1", CopyLeft("abc", -1), ""},
        {"RightChars abc 2", RightChars("abc", 2), "bc"},
        {"RightChars abc 5", RightChars("abc", 5), "abc"},
        {"RightChars abc 0", RightChars("abc", 0), ""},
        {"RightChars abc -2", RightChars("abc", -2), ""},
        {"CopyMid abcdef 0 3", CopyMid("abcdef", 0, 3), "abc"},
        {"CopyMid abcdef -4 3", CopyMid("abcdef", -4, 3), "abc"},
        {"CopyMid abcdef 2 3", CopyMid("abcdef", 2, 3), "bcd"},
        {"CopyMid abcdef 5 9", CopyMid("abcdef", 5, 9), "ef"},
        {"CopyMid abcdef 6 1", CopyMid("abcdef", 6, 1), "f"},
        {"CopyMid abcdef 7 3", CopyMid("abcdef", 7, 3), ""},
        {"CopyMid abcdef 2 -1", CopyMid("abcdef", 2, -1), ""},
        {"PadLeft 7 4 0", PadLeft("7", 4, '0'), "0007"},
        {"PadLeft 12345 4 0", PadLeft("12345", 4, '0'), "12345"},
        {"PadLeft 1234 4 0", PadLeft("1234", 4, '0'), "1234"},
        {"PadLeft empty 2 *", PadLeft("", 2, '*'), "**"},
        {"RepeatString ab 3", RepeatString("ab", 3), "ababab"},
        {"RepeatString ab 0", RepeatString("ab", 0), ""},
        {"RepeatString ab -2", RepeatString("ab", -2), ""},
        {"StripLineBreaks", StripLineBreaks("a\r\nb\nc\rd\r\n"), "abcd"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.routine;
}

TEST_F(NameHelpersTest, PositionsAreOneBasedAndZeroWhenAbsent) {
    struct Case {
        const char* substring;
        const char* text;
        int first;
        int last;
    };
    // Occurrences may overlap, so 'aa' in 'aaa' starts first at 1 and last at 2. An empty
    // substring counts as absent and gives 0, not 1.
    const Case cases[] = {
        {".", "a.b.c", 2, 4},  {"ab", "abcab", 1, 4}, {"c", "abc", 3, 3}, {"x", "abc", 0, 0},
        {"abcd", "abc", 0, 0}, {"x", "", 0, 0},       {"", "abc", 0, 0},  {"aa", "aaa", 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextPos(c.substring, c.text), c.first) << c.substring << " in " << c.text;
        EXPECT_EQ(LastPos(c.substring, c.text), c.last) << c.substring << " in " << c.text;
    }
}

TEST_F(NameHelpersTest, SplitStringTakesPiecesUntilTheRestIsEmpty) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    // Splitting goes on while text remains after a separator. Thus 'a,b,' gives no empty third
    // piece, while ',a' gives an empty first one and ',' alone gives exactly one empty piece. An
    // empty separator leaves the text whole.
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {",a", ",", {"", "a"}},
        {",", ",", {""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"x::y:z::", "::", {"x", "y:z"}},
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.separator), c.pieces) << c.text;
}

TEST_F(NameHelpersTest, SplitFirstPieceMovesTheRestIntoText) {
    std::string text = "key=value=more";
    std::string piece = "stale";
    SplitFirstPiece(text, "=", piece);
    EXPECT_EQ(piece, "key");
    EXPECT_EQ(text, "value=more");

    // With no separator found, the whole text becomes the piece and text is left empty.
    SplitFirstPiece(text, ";", piece);
    EXPECT_EQ(piece, "value=more");
    EXPECT_EQ(text, "");

    // A separator that views into the text itself.
    text = "a|b";
    // The separator points into the buffer that the call changes, so the routine must be done
    // reading it before it writes to text. Here it is the '|' at offset 1.
    SplitFirstPiece(text, std::string_view(text).substr(1, 1), piece);
    EXPECT_EQ(piece, "a");
    EXPECT_EQ(text, "b");
}

TEST_F(NameHelpersTest, UndoubleQuotesReducesPairsOfTheChosenQuote) {
    struct Case {
        char quote;
        const char* text;
        const char* expected;
    };
    // Pairs are taken from the left: three quotes give one for the first pair and keep the odd
    // one, making two. Quote '\0' stands for both kinds, but a pair must be two of the same kind,
    // so alternating single and double quotes stay as they are.
    const Case cases[] = {
        {'\'', "it''s", "it's"},
        {'\'', "''''", "''"},
        {'\'', "'''", "''"},
        {'\'', "a'b", "a'b"},
        {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
        {'"', "say \"\"hi\"\"", "say \"hi\""},
        {'"', "it''s", "it''s"},
        {'\0', "it''s \"\"x\"\"", "it's \"x\""},
        {'\0', "'\"'\"", "'\"'\""},
        {'\'', "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.text;
}

TEST_F(NameHelpersTest, CharacterSetsUseTheStoredBitLayout) {
    EXPECT_EQ(CharSetToString(StringToCharSet("cab")), "abc");
    EXPECT_EQ(CharSetToString(StringToCharSet("")), "");

    // 'A' (65) is bit 1 of byte 8; 0xFF is bit 7 of byte 31.
    TCharSet expected{};
    expected[8] = 0x02;
    expected[31] = 0x80;
    // The literal is split because \xFFA would be read as one hex escape. The second 'A' sets a
    // bit that is already set.
    EXPECT_EQ(StringToCharSet("A\xFF"
                              "A"),
              expected);

    // Character 0 can be a member but is never written; 255 is written last.
    const TCharSet withZero = StringToCharSet(std::string("\xFF\0z", 3));
    EXPECT_TRUE(CharSetContains(withZero, 0));
    EXPECT_EQ(CharSetToString(withZero), "z\xFF");

    // A short string: characters after the 255th do not count.
    const TCharSet cut = StringToCharSet(std::string(255, 'a') + "b");
    EXPECT_FALSE(CharSetContains(cut, 'b'));

    TCharSet all;
    // All 256 members are set, but character 0 is not written, so 255 characters come out and the
    // one at index i has code i + 1.
    all.fill(0xFF);
    const std::string members = CharSetToString(all);
    ASSERT_EQ(members.size(), 255u);
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(members[i]), i + 1);
}

TEST_F(NameHelpersTest, QueryPlanWords) {
    struct Case {
        std::string (*routine)(int);
        int value;
        const char* expected;
    };
    // Numbers outside a routine's range give an empty text. For the set operation 0 does so too,
    // so there it cannot be told from an unknown number.
    const Case cases[] = {
        {OptimizationText, 0, "UN-OPTIMIZED"},
        {OptimizationText, 1, "PARTIALLY-OPTIMIZED"},
        {OptimizationText, 2, "OPTIMIZED"},
        {OptimizationText, 3, ""},
        {OptimizationText, -1, ""},
        {JoinTypeText, 0, "CARTESIAN JOIN"},
        {JoinTypeText, 1, "INNER JOIN"},
        {JoinTypeText, 2, "LEFT OUTER JOIN"},
        {JoinTypeText, 3, ""},
        {SetOperationText, 0, ""},
        {SetOperationText, 1, "UNION"},
        {SetOperationText, 2, "UNION ALL"},
        {SetOperationText, 3, "INTERSECT"},
        {SetOperationText, 4, "INTERSECT ALL"},
        {SetOperationText, 5, "EXCEPT"},
        {SetOperationText, 6, "EXCEPT ALL"},
        {SetOperationText, 7, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.routine(c.value), c.expected) << c.value;
}

TEST_F(NameHelpersTest, DelimiterRoutinesTrimAndAcceptBothSlashes) {
    using Routine = std::string (*)(std::string_view);
    struct Case {
        const char* label;
        Routine routine;
        const char* input;
        const char* expected;
    };
    // ForcePathDelimiters keeps outer blanks; the others trim them. AddTrailingBackslash appends
    // '/', leaves an existing delimiter of either kind as it is, and adds nothing to a blank text.
    // The singular Strip routines take off one delimiter, so 'data//' becomes 'data/', and the
    // plural ones take off the whole run.
    const Case cases[] = {
        {"Force", ForcePathDelimiters, "c:\\data\\x/y", "c:/data/x/y"},
        {"Force", ForcePathDelimiters, " a\\ ", " a/ "},
        {"AddTrailing", AddTrailingBackslash, " /data\t", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "/data/ ", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "c:\\data\\", "c:\\data\\"},
        {"AddTrailing", AddTrailingBackslash, " \r\n", ""},
        {"StripTrailing", StripTrailingDelimiter, " data// ", "data/"},
        {"StripTrailing", StripTrailingDelimiter, "data\\", "data"},
        {"StripTrailing", StripTrailingDelimiter, "/", ""},
        {"StripLeading", StripLeadingDelimiter, " //data ", "/data"},
        {"StripLeading", StripLeadingDelimiter, "\\data", "data"},
        {"StripTrailings", StripTrailingDelimiters, "data/\\/ ", "data"},
        {"StripTrailings", StripTrailingDelimiters, "/a/b/", "/a/b"},
        {"StripLeadings", StripLeadingDelimiters, " /\\/a/b/", "a/b/"},
        {"Normalize", NormalizeDirectory, " //data// ", "data"},
        {"Normalize", NormalizeDirectory, " \\data\\ ", "data"},
        {"Normalize", NormalizeDirectory, "/a/b/", "a/b"},
        {"Normalize", NormalizeDirectory, "///", ""},
        // Each step trims its own input only: the blank before the last '/' is inside the text when the
        // second step trims, and stays once that '/' is gone.
        {"Normalize", NormalizeDirectory, "/ data /", "data "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.routine(c.input), c.expected) << c.label << " '" << c.input << "'";
}

TEST_F(NameHelpersTest, PathsAndTheMemoryDatabaseAreRecognised) {
    struct Case {
        const char* name;
        bool qualified;
        bool memory;
    };
    // Either slash or a drive colon makes a name qualified. The memory name is recognised ignoring
    // case, outer blanks and surrounding delimiters, but only as the whole name. The two answers
    // are independent: '/memory/' gives true for both.
    const Case cases[] = {
        {"orders", false, false},
        {"/data/orders", true, false},
        {"data\\orders", true, false},
        {"c:orders", true, false},
        {"Memory", false, true},
        {"/memory/", true, true},
        {"\\MEMORY\\", true, true},
        {" memory ", false, true},
        {"/Memory/x", true, false},
        {"Memories", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsQualifiedPath(c.name), c.qualified) << c.name;
        EXPECT_EQ(IsMemoryDirectory(c.name), c.memory) << c.name;
    }
}

TEST_F(NameHelpersTest, ExtensionsAreStrippedOnlyAfterTheLastDelimiter) {
    struct Case {
        const char* name;
        const char* extension;
        const char* expected;
    };
    // An empty extension strips whatever follows the last dot of the file name; a given one is
    // stripped only when it equals that last extension, ignoring case. '.tar.gz' therefore takes
    // nothing off 'table.tar.gz', whose last extension is '.gz'. The name is not trimmed.
    const Case cases[] = {
        {"/x.y/table", "", "/x.y/table"},
        {"c:\\x.y\\table", "", "c:\\x.y\\table"},
        {"table.DAT", ".dat", "table"},
        {"table.dat", ".idx", "table.dat"},
        {"table.tar.gz", "", "table.tar"},
        {"table.tar.gz", ".tar.gz", "table.tar.gz"},
        {"/data/table.dat", "", "/data/table"},
        {"table", ".dat", "table"},
        {"table.", "", "table"},
        {" table.dat ", ".dat", " table.dat "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripFileExtension(c.name, c.extension), c.expected) << c.name << " " << c.extension;
    }
}

TEST_F(NameHelpersTest, ChangeOrAppendExtension) {
    struct Case {
        const char* name;
        const char* expected;
        const char* replacement;
        const char* result;
    };
    // The replacement takes the place of the expected extension when the name ends in it, ignoring
    // case, and is appended otherwise: 'orders.x' becomes 'orders.x.dat'. Unlike in
    // StripFileExtension, outer blanks are trimmed.
    const Case cases[] = {
        {"orders.dat", ".dat", ".idx", "orders.idx"},
        {"orders", ".dat", ".dat", "orders.dat"},
        {"orders.x", ".dat", ".dat", "orders.x.dat"},
        {" Orders.DAT\t", ".dat", ".blb", "Orders.blb"},
        {"/data.dat/orders", ".dat", ".idx", "/data.dat/orders.idx"},
        {"data.dat\\orders", ".dat", ".idx", "data.dat\\orders.idx"},
        {"c.dat:orders", ".dat", ".idx", "c.dat:orders.idx"},
        {"orders", "", ".dat", "orders.dat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeOrAppendExtension(c.name, c.expected, c.replacement), c.result) << c.name;
    }
}

TEST_F(NameHelpersTest, TableNameFromFileTakesTheFileNamePart) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // The part after the last slash, backslash or colon is taken and its extension stripped. A
    // different extension stays, as in 'orders.idx' with '.dat', and a path ending in a delimiter
    // gives an empty name.
    const Case cases[] = {
        {"/data/orders.dat", ".dat", "orders"},     {"/data/orders.DAT", ".dat", "orders"},
        {"c:\\data\\orders.dat", ".dat", "orders"}, {"c:orders.dat", ".dat", "orders"},
        {"/data/orders.idx", ".dat", "orders.idx"}, {"orders.idx", "", "orders"},
        {"/data.x/orders", "", "orders"},           {"/data/", ".dat", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TableNameFromFile(c.path, c.extension), c.expected) << c.path;
}

TEST_F(NameHelpersTest, NamesAreShortStrings) {
    const std::string full(255, 'd');
    EXPECT_EQ(AddTrailingBackslash(full), full) << "the delimiter does not fit";
    EXPECT_EQ(AddTrailingBackslash(full.substr(1)), full.substr(1) + "/");
    // Characters after the 255th are gone before the delimiters are looked at.
    EXPECT_EQ(StripTrailingDelimiters(full + "/"), full);
    // The input has 256 characters, so the cut takes away the second '/' and stripping takes away
    // the first.
    EXPECT_EQ(StripTrailingDelimiters(std::string(254, 'd') + "//"), std::string(254, 'd'));
    // 251 characters plus '.dat' fill all 255. With '.blob' the result would have 256, so its last
    // character is lost and '.blo' remains.
    EXPECT_EQ(ChangeOrAppendExtension(std::string(251, 'n') + ".dat", ".dat", ".blob"),
              std::string(251, 'n') + ".blo");
    EXPECT_FALSE(IsQualifiedPath(full + "/x"));
}

// One row for MatchWildcard. In mode 0 '*' stands for a run of characters; in mode 1 '%' does, and
// '_' stands for exactly one. An empty escape text means there is no escape character.
struct WildcardCase {
    const char* name;
    const char* mask;
    int mode;
    bool caseSensitive;
    const char* escape;
    bool expected;
};

TEST_F(NameHelpersTest, MatchWildcardRules) {
    const WildcardCase cases[] = {
        // The listing of in-memory files: mode 0, ignoring case, no escape.
        {"orders.dat", "*.DAT", 0, false, "", true},
        {"orders.dat", "o*s.dat", 0, false, "", true},
        {"orders.dat", "*.idx", 0, false, "", false},
        {"orders.dat", "*", 0, false, "", true},
        {"", "*", 0, false, "", true},
        {"", "", 0, false, "", true},
        {"a", "", 0, false, "", false},
        {"", "a", 0, false, "", false},
        {"orders.dat", "orders.dat*", 0, false, "", true},
        {"orders.dat", "*orders.dat", 0, false, "", true},
        {"ORDERS.\xC9", "orders.\xE9", 0, false, "", true},
        // The case flag.
        {"orders.dat", "*.DAT", 0, true, "", false},
        {"Orders.dat", "Orders.*", 0, true, "", true},
        {"Orders.dat", "orders.*", 0, true, "", false},
        // Mode 0 knows no '%' or '_'; mode 1 knows no '*'.
        {"a_b", "a_b", 0, false, "", true},
        {"axb", "a_b", 0, false, "", false},
        {"axb", "a%", 0, false, "", false},
        {"axb", "a_b", 1, false, "", true},
        {"ab", "a_b", 1, false, "", false},
        {"axyb", "a%b", 1, false, "", true},
        {"ab", "a%b", 1, false, "", true},
        {"axb", "a*", 1, false, "", false},
        {"a*", "a*", 1, false, "", true},
        {"abc", "%", 1, false, "", true},
        {"abc", "___", 1, false, "", true},
        {"abcd", "___", 1, false, "", false},
        // A mask ending in two or more run wildcards needs one more character of the name.
        {"ab", "ab**", 0, false, "", false},
        {"abc", "ab**", 0, false, "", true},
        {"abc", "ab***", 0, false, "", true},
        {"ab", "ab%%", 1, false, "", false},
        {"abx", "ab%%", 1, false, "", true},
        {"", "**", 0, false, "", false},
        {"x", "**", 0, false, "", true},
        {"ab", "ab*", 0, false, "", true},
        // Escapes make the next mask character literal.
        {"a*b", "a\\*b", 0, false, "\\", true},
        {"axb", "a\\*b", 0, false, "\\", false},
        {"50%", "50!%", 1, false, "!", true},
        {"500", "50!%", 1, false, "!", false},
        {"a_c", "a!_c", 1, false, "!", true},
        {"abc", "a!_c", 1, false, "!", false},
        {"a!b", "a!!b", 1, false, "!", true},
        {"A%", "a!%", 1, false, "!", true},
        {"A%", "a!%", 1, true, "!", false},
        // An escape as the last mask character stands for itself.
        {"a!", "a!", 1, false, "!", true},
        // Without an escape text the same characters are ordinary.
        {"a\\xb", "a\\*b", 0, false, "", true},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(MatchWildcard(c.name, c.mask, c.mode, c.caseSensitive, c.escape), c.expected)
            << "'" << c.name << "' ~ '" << c.mask << "' mode " << c.mode << " case " << c.caseSensitive
            << " escape '" << c.escape << "'";
    }
}

TEST_F(NameHelpersTest, MatchWildcardCutsNameAndMaskToShortStrings) {
    const std::string name = std::string(255, 'a') + "b";
    // The 'b' is the 256th character, so it is not part of the name.
    EXPECT_FALSE(MatchWildcard(name, "*b", 0, true, ""));
    // Here the cut name equals the mask; in the next check the mask loses its 'b' instead and
    // equals the name.
    EXPECT_TRUE(MatchWildcard(name, std::string(255, 'a'), 0, true, ""));
    EXPECT_TRUE(MatchWildcard(std::string(255, 'a'), std::string(255, 'a') + "b", 0, true, ""));
}

// Without remembering what each pair of tails gives, this mask makes the recursion try every way of
// spreading the name over its runs before failing on the missing 'b'.
TEST_F(NameHelpersTest, PathologicalMaskFinishesQuickly) {
    const std::string name(255, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchWildcard(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b", 0, false, ""));
    EXPECT_FALSE(MatchWildcard(name, "%a%a%a%a%a%a%a%a%a%a%a%a%b", 1, true, ""));
    // One 'a' is dropped before the 'b' is added so that the name keeps to 255 characters;
    // otherwise the 'b' would be cut off and the mask could not match.
    EXPECT_TRUE(MatchWildcard(name.substr(1) + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b", 0, false, ""));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The rules of MatchWildcardAt tried the plain, exponential way, for small texts only.
bool PlainMatch(std::string_view name, std::string_view mask, int mode, char escape) {
    const char run = mode == 1 ? '%' : '*';
    // This test must come before the one for an empty name, so that a single run wildcard matches
    // an empty name. It also ends the recursion as soon as only that wildcard is left.
    if (mask.size() == 1 && mask[0] == run) return true;
    // Two run wildcards are neither an empty mask nor a lone one, so they fail here once the name
    // is used up. 'ab' against 'ab**' reaches this line with '**' left; 'abc' still has 'c', skips
    // the first star and matches on the second.
    if (name.empty()) return mask.empty();
    // Looked at before the wildcards, so that the escaped character is compared literally. An
    // escape that ends the mask has nothing to escape, falls through and is compared as itself by
    // the last line.
    if (escape != '\0' && mask.size() >= 2 && mask[0] == escape) {
        return name[0] == mask[1] && PlainMatch(name.substr(1), mask.substr(2), mode, escape);
    }
    // The run either covers nothing more, and the mask moves on, or takes one more character and
    // stays. For 'axb' against 'a%b', 'xb' fails against 'b', then the '%' takes the 'x' and 'b'
    // matches 'b'. These two branches make the recursion exponential.
    if (!mask.empty() && mask[0] == run) {
        return PlainMatch(name, mask.substr(1), mode, escape) ||
               PlainMatch(name.substr(1), mask, mode, escape);
    }
    if (mode == 1 && !mask.empty() && mask[0] == '_')
        return PlainMatch(name.substr(1), mask.substr(1), mode, escape);
    // An empty mask with name left over fails here. The comparison is exact, so the random test
    // has to ask MatchWildcard for case-sensitive matching.
    return !mask.empty() && name[0] == mask[0] && PlainMatch(name.substr(1), mask.substr(1), mode, escape);
}

// Remembering results must not change any of them. Set KORVEL_TEST_SEED to replay a failure.
TEST_F(NameHelpersTest, RememberedResultsAgreeWithThePlainRules) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Wildcards and the escape appear in names as well, so literal matches of them are tried too.
    // The mask alphabet repeats '*' and '%', which raises the chance of wildcards and of several
    // in a row.
    const std::string nameAlphabet = "ab*%_!";
    const std::string maskAlphabet = "ab*%_!*%";
    auto draw = [&](const std::string& alphabet, size_t maxLength) {
        std::string text(random() % (maxLength + 1), ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        // Name and mask are drawn in separate statements, which fixes their order; inside one call
        // the order of evaluating arguments is unspecified, and the same seed could give other
        // cases. At most seven characters keep PlainMatch cheap.
        const std::string name = draw(nameAlphabet, 7);
        const std::string mask = draw(maskAlphabet, 7);
        const int mode = static_cast<int>(random() % 2);
        const bool withEscape = random() % 2 == 0;
        ASSERT_EQ(MatchWildcard(name, mask, mode, true, withEscape ? "!" : ""),
                  PlainMatch(name, mask, mode, withEscape ? '!' : '\0'))
            << "'" << name << "' ~ '" << mask << "' mode " << mode << " escape " << withEscape;
    }
}

}  // namespace
}  // namespace korvel
