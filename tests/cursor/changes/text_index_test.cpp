// The full-text index: the words and 68-byte keys of a text, TEXTSEARCH and
// TEXTOCCURS over one value, and the index kept in step by insert, modify
// and delete, all or nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "tests/tools/cursor_fixture.h"

namespace {

using namespace korvel;
using namespace testing_support;

constexpr uint32_t kEnglishUs = 0x0409;

// Code (integer, primary index), Name (string of 100, text-indexed), Memo
// (memo, text-indexed), Qty (integer, in no index).
TCreateTableParams NotesTable() {
    TCreateTableParams params;
    params.LocaleId = kEnglishUs;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 100),
                     FieldDef(3, "Memo", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(4, "Qty", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[31] = IndexDef("", {2, 3}, false);
    return params;
}

// A key of the text index as written out byte by byte: the value byte 1,
// the field number big-endian, the word zero-padded to 61 bytes, the
// RecordID big-endian with its sign bit inverted.
std::vector<uint8_t> ExpectedKey(uint8_t field, const std::string& word, uint8_t recordId) {
    std::vector<uint8_t> key = {0x01, 0x00, field};
    key.insert(key.end(), word.begin(), word.end());
    key.resize(64, 0x00);
    key.insert(key.end(), {0x80, 0x00, 0x00, recordId});
    return key;
}

class TextIndexTest : public TCursorFixture {
protected:
    void SetUp() override { CreateTable("Notes", NotesTable()); }
    void TearDown() override {
        Database().Engine().SetTextIndexFilterHook(nullptr);
        Database().Engine().SetTextIndexTokenFilterHook(nullptr);
    }
};

TEST_F(TextIndexTest, SearchKeysOfASampleTextAreThePartsWordsAndBytes) {
    TDataCursor& cursor = OpenCursor("Notes");
    // THE is a stop word; the apostrophe is dropped without ending the word.
    std::vector<std::vector<uint8_t>> keys;
    for (const auto& key : cursor.GetTextSearchKeys(2, "The cat's hat")) {
        EXPECT_EQ(key.Length, 64u);
        keys.emplace_back(key.Key.begin(), key.Key.end());
    }
    EXPECT_EQ(keys, (std::vector<std::vector<uint8_t>>{ExpectedKey(2, "CATS", 0), ExpectedKey(2, "HAT", 0)}));

    // A 70-letter word keeps its first 61 letters.
    const std::string longWord(70, 'q');
    TLocaleStringList words;
    cursor.SplitWords("Name", "x " + longWord, false, false, words);
    ASSERT_EQ(words.Count(), 2);
    EXPECT_EQ(words.Strings(0), std::string(61, 'q'));

    // A prefix word keeps its stem and how many key bytes it fixes; a search
    // of stop words alone looks for nothing.
    const auto prefix = cursor.GetTextSearchKeys(3, "Cat*");
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(prefix[0].Key.begin(), prefix[0].Key.end()), ExpectedKey(3, "CAT", 0));
    EXPECT_EQ(prefix[0].Length, 6u);
    EXPECT_TRUE(cursor.GetTextSearchKeys(2, "the OF and").empty());
}

TEST_F(TextIndexTest, TextSearchAndTextOccursFollowTheWordRules) {
    TDataCursor& cursor = OpenCursor("Notes");
    struct TCase {
        const char* Value;
        const char* Search;
        bool Found;
        int32_t Occurs;
    };
    const std::vector<TCase> cases = {
        // HAT does not occur as a whole word; every search word must match.
        {"Catalogue of hats", "cat* hat", false, 1},
        {"Catalogue of hats", "cat* hat*", true, 2},
        {"Catalogue of hats", "HATS catalogue", true, 2},
        {"Catalogue of hats", "hats bread", false, 1},
        // A stop word matches every value and counts nothing.
        {"Catalogue of hats", "the", true, 0},
        {"", "the", true, 0},
        {"", "hat", false, 0},
        // Occurrences of every form of the word, and of every word of a prefix.
        {"hat, HAT and Hat", "hat", true, 3},
        {"hat HAT Hat hats chat", "hat*", true, 4},
        {"hat HAT Hat hats chat", "hat* chat", true, 5},
        // Characters of neither set are dropped inside a word.
        {"The cat's hat", "cats", true, 1},
        {"The cat's hat", "cat", false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Value) + " / " + c.Search);
        EXPECT_EQ(cursor.TextSearch(2, "Name", c.Value, c.Search), c.Found);
        EXPECT_EQ(cursor.TextOccurs(2, "Name", c.Value, c.Search), c.Occurs);
        // The expression layer reaches the same answers through the cursor.
        EXPECT_EQ(cursor.ExpressionSource().TextSearch(2, "Name", c.Value, c.Search), c.Found);
    }
    // The text filter sees the value; the token filter may drop a word.
    Database().Engine().SetTextIndexFilterHook(
        [](std::string_view, std::string_view field, std::string& text) {
            if (field == "Name") text += " bonus";
        });
    EXPECT_TRUE(cursor.TextSearch(2, "Name", "plain", "bonus plain"));
    EXPECT_EQ(cursor.TextOccurs(2, "Name", "plain", "bonus"), 1);
    Database().Engine().SetTextIndexTokenFilterHook([](std::string_view, std::string_view, bool& include,
                                                       std::string_view word) { include = word != "bonus"; });
    EXPECT_EQ(cursor.TextOccurs(2, "Name", "plain", "bonus"), 0);
}

}  // namespace
