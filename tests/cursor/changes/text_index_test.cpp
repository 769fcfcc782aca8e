// The full-text index: the words and 68-byte keys of a text, TEXTSEARCH and
// TEXTOCCURS over one value, and the index kept in step by insert, modify
// and delete, all or nothing.
#include "engine/cursor/changes/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/index_rebuild.h"
#include "engine/cursor/restructure/alter_table.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_locales.h"

namespace {

using namespace korvel;
using namespace testing_support;

using testing_support::kEnglishUs;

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

// One key of the text index and the record number its leaf entry links to.
struct TTextEntry {
    std::vector<uint8_t> Key;
    int32_t Record = 0;
    bool operator==(const TTextEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TTextEntry& entry) {
    out << "record " << entry.Record << " key ";
    for (uint8_t byte : entry.Key) out << (byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte) : '.');
    return out;
}

class TextIndexTest : public TCursorFixture {
protected:
    void SetUp() override { CreateTable("Notes", NotesTable()); }
    void TearDown() override {
        Database().Engine().SetTextIndexFilterHook(nullptr);
        Database().Engine().SetTextIndexTokenFilterHook(nullptr);
        Database().Engine().SetTriggerHook(nullptr);
    }

    std::vector<uint8_t> Row(TDataCursor& cursor, int32_t code, const std::string& name) {
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(row.data());
        cursor.Fields().PutTableField(1, row.data(), false, &code);
        cursor.Fields().PutTableField(2, row.data(), false, name.empty() ? nullptr : name.c_str());
        return row;
    }
    // Replaces the memo of a record buffer through a BLOB opened for writing.
    static void WriteMemo(TDataCursor& cursor, std::vector<uint8_t>& row, const std::string& memo) {
        cursor.Blobs().OpenBlob(3, row.data(), true, true, 2);
        cursor.Blobs().TruncateBlob(3, row.data(), true, 0);
        cursor.Blobs().WriteBlob(3, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
    }
    void Insert(TDataCursor& cursor, int32_t code, const std::string& name, const std::string& memo = {}) {
        auto row = Row(cursor, code, name);
        if (!memo.empty()) WriteMemo(cursor, row, memo);
        cursor.InsertRecord(row.data());
    }
    // Starts an edit of the record of the code; the buffer holds it.
    std::vector<uint8_t> Edit(TDataCursor& cursor, int32_t code) {
        cursor.SelectIndexNumber(0);
        auto probe = Row(cursor, code, "");
        auto row = cursor.CreateRecordBuffer();
        EXPECT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), row.data())) << code;
        EXPECT_EQ(cursor.Navigation().GetCurrentRecord(row.data(), true), 0u);
        return row;
    }
    void Delete(TDataCursor& cursor, int32_t code) {
        auto row = Edit(cursor, code);
        cursor.CancelRecord();
        cursor.DeleteRecord(row.data(), false);
    }
    // Every key of the text index in order, walked along its leaves.
    static std::vector<TTextEntry> TextEntries(TDataCursor& cursor) {
        std::vector<TTextEntry> entries;
        const int32_t previous = cursor.ActiveIndex();
        cursor.SelectIndexNumber(kTextIndexNumber);
        TPage* page = nullptr;
        bool retry = false;
        if (cursor.Pages().ReadRootPage(page, retry)) {
            while (page->IsInner()) {
                const int32_t child = page->GetEntryPointer(1);
                cursor.Pages().ReleasePage(page);
                EXPECT_TRUE(cursor.Pages().ReadIndexPage(child, page));
            }
            for (;;) {
                for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) {
                    const uint8_t* key = page->GetEntryKey(n);
                    entries.push_back(
                        {std::vector<uint8_t>(key, key + kTextIndexKeyLength), page->GetEntryPointer(n)});
                }
                const int32_t next = page->GetNextPage();
                cursor.Pages().ReleasePage(page);
                if (next == 0) break;
                EXPECT_TRUE(cursor.Pages().ReadIndexPage(next, page));
            }
            EXPECT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, 0))
                << "the text index's tree";
        }
        cursor.SelectIndexNumber(previous);
        return entries;
    }
};

TEST_F(TextIndexTest, SearchKeysOfASampleTextAreThePartsWordsAndBytes) {
    TDataCursor& cursor = OpenCursor("Notes");
    // THE is a stop word; the apostrophe is dropped without ending the word.
    std::vector<std::vector<uint8_t>> keys;
    for (const auto& key : cursor.Filters().TextIndex().GetTextSearchKeys(2, "The cat's hat")) {
        EXPECT_EQ(key.Length, 64u);
        keys.emplace_back(key.Key.begin(), key.Key.end());
    }
    EXPECT_EQ(keys, (std::vector<std::vector<uint8_t>>{ExpectedKey(2, "CATS", 0), ExpectedKey(2, "HAT", 0)}));

    // A 70-letter word keeps its first 61 letters.
    const std::string longWord(70, 'q');
    TLocaleStringList words;
    cursor.Filters().TextIndex().SplitWords("Name", "x " + longWord, false, false, words);
    ASSERT_EQ(words.Count(), 2);
    EXPECT_EQ(words.Strings(0), std::string(61, 'q'));

    // A prefix word keeps its stem and how many key bytes it fixes; a search
    // of stop words alone looks for nothing.
    const auto prefix = cursor.Filters().TextIndex().GetTextSearchKeys(3, "Cat*");
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(prefix[0].Key.begin(), prefix[0].Key.end()), ExpectedKey(3, "CAT", 0));
    EXPECT_EQ(prefix[0].Length, 6u);
    EXPECT_TRUE(cursor.Filters().TextIndex().GetTextSearchKeys(2, "the OF and").empty());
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
        EXPECT_EQ(cursor.Filters().TextIndex().TextSearch("Name", c.Value, c.Search), c.Found);
        EXPECT_EQ(cursor.Filters().TextIndex().TextOccurs("Name", c.Value, c.Search), c.Occurs);
        // The expression layer reaches the same answers through the cursor.
        EXPECT_EQ(cursor.ExpressionSource().TextSearch(2, "Name", c.Value, c.Search), c.Found);
    }
    // The text filter sees the value; the token filter may drop a word.
    Database().Engine().SetTextIndexFilterHook(
        [](std::string_view, std::string_view field, std::string& text) {
            if (field == "Name") text += " bonus";
        });
    EXPECT_TRUE(cursor.Filters().TextIndex().TextSearch("Name", "plain", "bonus plain"));
    EXPECT_EQ(cursor.Filters().TextIndex().TextOccurs("Name", "plain", "bonus"), 1);
    Database().Engine().SetTextIndexTokenFilterHook([](std::string_view, std::string_view, bool& include,
                                                       std::string_view word) { include = word != "bonus"; });
    EXPECT_EQ(cursor.Filters().TextIndex().TextOccurs("Name", "plain", "bonus"), 0);
}

TEST_F(TextIndexTest, InsertModifyAndDeleteKeepTheTextIndexInStep) {
    TDataCursor& cursor = OpenCursor("Notes");
    Insert(cursor, 10, "The cat's hat", "Fresh bread");
    Insert(cursor, 20, "Catalogue of hats");
    Insert(cursor, 30, "");
    // Field 2's words before field 3's; within a field by word, then RecordID.
    std::vector<TTextEntry> expected = {{ExpectedKey(2, "CATALOGUE", 2), 2}, {ExpectedKey(2, "CATS", 1), 1},
                                        {ExpectedKey(2, "HAT", 1), 1},       {ExpectedKey(2, "HATS", 2), 2},
                                        {ExpectedKey(3, "BREAD", 1), 1},     {ExpectedKey(3, "FRESH", 1), 1}};
    EXPECT_EQ(TextEntries(cursor), expected);

    // A change of a field in no index leaves the index file as it was.
    const std::string indexFile = Folder().Path() + "/Notes.idx";
    const TBytes before = ReadFileBytes(indexFile);
    auto edit = Edit(cursor, 10);
    const int32_t qty = 5;
    cursor.Fields().PutTableField(4, edit.data(), false, &qty);
    cursor.ModifyRecord(edit.data(), true);
    EXPECT_TRUE(ReadFileBytes(indexFile) == before) << "the index file changed";

    // One word of the name changes: one key goes, one comes; the memo,
    // untouched, keeps its keys.
    edit = Edit(cursor, 10);
    cursor.Fields().PutTableField(2, edit.data(), false, "The cat's cap");
    cursor.ModifyRecord(edit.data(), true);
    expected = {{ExpectedKey(2, "CAP", 1), 1},   {ExpectedKey(2, "CATALOGUE", 2), 2},
                {ExpectedKey(2, "CATS", 1), 1},  {ExpectedKey(2, "HATS", 2), 2},
                {ExpectedKey(3, "BREAD", 1), 1}, {ExpectedKey(3, "FRESH", 1), 1}};
    EXPECT_EQ(TextEntries(cursor), expected);

    // A new memo: FRESH goes, STALE comes, BREAD stays.
    edit = Edit(cursor, 10);
    WriteMemo(cursor, edit, "stale BREAD, stale bread");
    cursor.ModifyRecord(edit.data(), true);
    expected[5] = {ExpectedKey(3, "STALE", 1), 1};
    EXPECT_EQ(TextEntries(cursor), expected);

    // A null name takes its words away; a record gaining a name gets them.
    edit = Edit(cursor, 20);
    cursor.Fields().PutTableField(2, edit.data(), false, nullptr);
    cursor.ModifyRecord(edit.data(), true);
    edit = Edit(cursor, 30);
    cursor.Fields().PutTableField(2, edit.data(), false, "Hats");
    cursor.ModifyRecord(edit.data(), true);
    expected = {{ExpectedKey(2, "CAP", 1), 1},
                {ExpectedKey(2, "CATS", 1), 1},
                {ExpectedKey(2, "HATS", 3), 3},
                {ExpectedKey(3, "BREAD", 1), 1},
                {ExpectedKey(3, "STALE", 1), 1}};
    EXPECT_EQ(TextEntries(cursor), expected);

    // Deleting a record removes every word of it, the memo's too.
    Delete(cursor, 10);
    EXPECT_EQ(TextEntries(cursor), (std::vector<TTextEntry>{{ExpectedKey(2, "HATS", 3), 3}}));
    Delete(cursor, 30);
    EXPECT_TRUE(TextEntries(cursor).empty());
}

TEST_F(TextIndexTest, AFailedChangeLeavesTheTableFilesByteIdentical) {
    TDataCursor& cursor = OpenCursor("Notes");
    for (int32_t code = 1; code <= 60; ++code) {
        const std::string word = "word" + std::to_string(code);
        Insert(cursor, code, word + " common shared", code % 3 == 0 ? "memo of " + word : "");
    }
    // Record 7 lost the key of WORD7: a modify that removes its words meets
    // the damage only after COMMON and SHARED have left their pages.
    cursor.SelectIndexNumber(kTextIndexNumber);
    std::array<uint8_t, kTextIndexKeyLength> lost{};
    TTextIndex::BuildTextIndexKey(cursor.LocaleId(), 2, "word7", 7, lost.data());
    cursor.Tree().DeleteKey(lost.data());
    cursor.RecordChange().FlushTable({.Force = true, .IndexChanged = true});
    cursor.SelectIndexNumber(0);

    bool throwInTrigger = false;
    Database().Engine().SetTriggerHook([&](TTriggerKind kind, const TRecordEvent&) {
        if (throwInTrigger && kind != TTriggerKind::kAfterInsert) throw std::runtime_error("trigger refuses");
    });
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        uint16_t Code;  // 0: the trigger's own error
    };
    const std::vector<TCase> cases = {
        {"insert of a duplicate key", [&] { Insert(cursor, 5, "fresh words"); }, kErrDuplicateKey},
        {"duplicate the skipped check lets through, with a memo written",
         [&] {
             auto row = Row(cursor, 6, "fresh words");
             WriteMemo(cursor, row, "a fresh memo");
             cursor.InsertRecord(row.data(), {.SkipUniqueCheck = true});
         },
         kErrDuplicateKey},
        {"modify of the words to a duplicate key",
         [&] {
             auto edit = Edit(cursor, 8);
             const int32_t taken = 9;
             cursor.Fields().PutTableField(1, edit.data(), false, &taken);
             cursor.Fields().PutTableField(2, edit.data(), false, "other words");
             cursor.ModifyRecord(edit.data(), true);
         },
         kErrDuplicateKey},
        {"modify over the damaged text index, after keys were removed",
         [&] {
             auto edit = Edit(cursor, 7);
             const int32_t code = 700;
             cursor.Fields().PutTableField(1, edit.data(), false, &code);
             cursor.Fields().PutTableField(2, edit.data(), false, "other words");
             cursor.ModifyRecord(edit.data(), true);
         },
         kErrIndexBuffersCorrupt},
        {"trigger throwing before a modify of a memo",
         [&] {
             auto edit = Edit(cursor, 9);
             WriteMemo(cursor, edit, "replaced");
             throwInTrigger = true;
             cursor.ModifyRecord(edit.data(), true);
         },
         0},
        {"trigger throwing before a delete",
         [&] {
             throwInTrigger = true;
             Delete(cursor, 12);
         },
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        throwInTrigger = false;
        const auto before = ReadTableFiles(Folder().Path(), "Notes");
        uint16_t code = 0;
        bool triggerError = false;
        try {
            code = CodeOf(c.Change);
        } catch (const std::runtime_error&) {
            triggerError = true;
        }
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(triggerError, c.Code == 0);
        cursor.CancelRecord();
        cursor.Blobs().FreeAllBlobs(true);
        EXPECT_TRUE(ReadTableFiles(Folder().Path(), "Notes") == before) << "the table's files changed";
    }
    // Nothing of the failed changes waits in the cache: the next change
    // writes only itself, and every record's words are there but WORD7.
    throwInTrigger = false;
    Insert(cursor, 61, "last words");
    for (int32_t number = 1; number <= 61; ++number) {
        auto row = Edit(cursor, number);
        cursor.CancelRecord();
        EXPECT_EQ(cursor.Filters().TextIndex().CheckTextIndexEntries(row.data(), number), number != 7)
            << number;
    }
    // Three words a name, two a memo (OF is a stop word), two the last name.
    EXPECT_EQ(TextEntries(cursor).size(), 60u * 3 - 1 + 20 * 2 + 2);
}

TEST_F(TextIndexTest, ARebuildGivesTheKeysTheChangesKept) {
    TDataCursor& cursor = OpenCursor("Notes", true);
    for (int32_t code = 1; code <= 40; ++code) {
        Insert(cursor, code, "item " + std::to_string(code) + " of the shelf",
               code % 2 ? "notes " + std::to_string(code % 7) : "");
    }
    for (int32_t code = 5; code <= 40; code += 5) Delete(cursor, code);
    for (int32_t code = 3; code <= 40; code += 6) {
        if (code % 5 == 0) continue;
        auto edit = Edit(cursor, code);
        WriteMemo(cursor, edit, "rewritten notes " + std::to_string(code));
        cursor.Fields().PutTableField(2, edit.data(), false, "renamed");
        cursor.ModifyRecord(edit.data(), true);
    }
    const std::vector<TTextEntry> kept = TextEntries(cursor);
    ASSERT_FALSE(kept.empty());
    RebuildTextIndex(cursor);
    EXPECT_EQ(TextEntries(cursor), kept);
    // The check finds a key that went missing.
    auto row = Edit(cursor, 3);
    cursor.CancelRecord();
    EXPECT_TRUE(cursor.Filters().TextIndex().CheckTextIndexEntries(row.data(), 3));
    cursor.SelectIndexNumber(kTextIndexNumber);
    std::array<uint8_t, kTextIndexKeyLength> key{};
    TTextIndex::BuildTextIndexKey(cursor.LocaleId(), 3, "rewritten", 3, key.data());
    cursor.Tree().DeleteKey(key.data());
    EXPECT_FALSE(cursor.Filters().TextIndex().CheckTextIndexEntries(row.data(), 3));
}

TEST_F(TextIndexTest, TheTablesOwnStopWordsAndSpaceCharactersCutTheWords) {
    TCreateTableParams params = NotesTable();
    TLocaleStringList stopWords;
    stopWords.Add("hat");
    params.StopWords = &stopWords;
    params.SpaceChars = DefaultTextIndexSpaceChars();
    CharSetInclude(params.SpaceChars, '\'');
    CreateTable("Shelf", params);
    TDataCursor& cursor = OpenCursor("Shelf");
    Insert(cursor, 1, "The cat's hat");
    // THE is no stop word here, HAT is; the apostrophe ends a word.
    EXPECT_EQ(TextEntries(cursor), (std::vector<TTextEntry>{{ExpectedKey(2, "CAT", 1), 1},
                                                            {ExpectedKey(2, "S", 1), 1},
                                                            {ExpectedKey(2, "THE", 1), 1}}));
    EXPECT_TRUE(cursor.Filters().TextIndex().TextSearch("Name", "The cat's hat", "the cat s"));
    EXPECT_FALSE(cursor.Filters().TextIndex().TextSearch("Name", "The cat's hat", "cats"));
}

TEST_F(TextIndexTest, AModifyThatChangesTheRecordIDMovesEveryWordWithIt) {
    TDataCursor& cursor = MakeCursor("Notes");
    cursor.Options().KeepRecordID = true;
    cursor.OpenCursor();
    Insert(cursor, 1, "Oats", "Fresh bread");
    // The memo is left alone by the change, yet its keys carry the RecordID.
    auto edit = Edit(cursor, 1);
    TDataCursor::SetRecordBufferID(edit.data(), 9);
    cursor.ModifyRecord(edit.data(), true);
    EXPECT_EQ(TextEntries(cursor), (std::vector<TTextEntry>{{ExpectedKey(2, "OATS", 9), 1},
                                                            {ExpectedKey(3, "BREAD", 9), 1},
                                                            {ExpectedKey(3, "FRESH", 9), 1}}));
}

// Two processes insert, modify and delete at once in a table whose names
// are text-indexed (the self-describing records of churn_records.h: every
// name is a word and a five-digit code, neither a stop word).
TEST_F(TextIndexTest, TwoProcessesChangingAtOnceKeepTheTextIndexWhole) {
    TCreateTableParams params;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 16),
                     FieldDef(3, "Qty", kFieldTypeInteger), FieldDef(4, "Note", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[31] = IndexDef("", {2}, false);
    CreateTable("Churn", params);
    TChildProcess first(CURSOR_HELPER);
    TChildProcess second(CURSOR_HELPER);
    constexpr int32_t kPerProcess = 300;
    int32_t live = 0;
    for (TChildProcess* helper : {&first, &second}) {
        ASSERT_EQ(helper->Ask("open " + Folder().Path()), "ok");
        const int32_t base = helper == &first ? 0 : kPerProcess;
        std::string command = "churn Churn";
        for (int32_t code = base + 1; code <= base + kPerProcess; ++code)
            command += " +" + std::to_string(code) + ":0";
        for (int32_t code = base + 1; code <= base + kPerProcess; code += 2)
            command += " ~" + std::to_string(code) + ":1";
        for (int32_t code = base + 1; code <= base + kPerProcess; code += 5)
            command += " -" + std::to_string(code);
        helper->Send(command);
        live += kPerProcess - kPerProcess / 5;
    }
    for (TChildProcess* helper : {&first, &second}) EXPECT_EQ(helper->Receive().substr(0, 2), "ok");

    TDataCursor& cursor = OpenCursor("Churn");
    // Every live record's two words are there, and nothing else: the words
    // of modified and deleted names went.
    EXPECT_EQ(TextEntries(cursor).size(), 2u * static_cast<size_t>(live));
    cursor.Navigation().SwitchIndex(kRecordOrder);
    cursor.Navigation().GotoFirst();
    auto record = cursor.CreateRecordBuffer();
    int32_t checked = 0;
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        int32_t code = 0;
        bool isNull = false;
        cursor.Fields().GetTableField(1, record.data(), isNull, &code);
        EXPECT_TRUE(cursor.Filters().TextIndex().CheckTextIndexEntries(record.data(),
                                                                       cursor.GetCurrentPhysicalRecord()))
            << code;
        ++checked;
    }
    EXPECT_EQ(checked, live);
}

// Optimize and copy rewrite a table whose text index has key fields: the
// rewritten table's text index holds the same words for the same RecordIDs.
TEST_F(TextIndexTest, OptimizeAndCopyCarryTheTextIndex) {
    {
        TDataCursor& cursor = OpenCursor("Notes");
        Insert(cursor, 3, "Green tea", "loose leaves from the hills");
        Insert(cursor, 1, "Black tea", "strong morning blend");
        Insert(cursor, 2, "Oat milk", "");
        Delete(cursor, 2);
        Insert(cursor, 4, "Rye bread", "baked with caraway");
        cursor.CloseCursor(false);
    }
    auto keysOf = [&](const std::string& table) {
        TDataCursor& cursor = OpenCursor(table);
        std::vector<std::vector<uint8_t>> keys;
        for (const TTextEntry& entry : TextEntries(cursor)) keys.push_back(entry.Key);
        cursor.CloseCursor(false);
        return keys;
    };
    const auto before = keysOf("Notes");
    ASSERT_FALSE(before.empty());

    TDataCursor& optimizer = MakeCursor("Notes");
    optimizer.Options().Exclusive = true;
    EXPECT_EQ(OptimizeTableFiles(optimizer, "", true), 3);
    EXPECT_EQ(keysOf("Notes"), before);

    TDataCursor& source = OpenCursor("Notes");
    CopyTableTo(source, "", "NotesCopy", true);
    source.CloseCursor(false);
    EXPECT_EQ(keysOf("NotesCopy"), before);
}

// Altering the text index's fields builds it again from the records.
TEST_F(TextIndexTest, AlteringTheTextIndexBuildsItFromTheRecords) {
    {
        TDataCursor& cursor = OpenCursor("Notes");
        Insert(cursor, 1, "Black tea", "strong morning blend");
        Insert(cursor, 2, "Green tea", "loose leaves");
        cursor.CloseCursor(false);
    }
    TAlterTableParams params;
    {
        TDataCursor& cursor = OpenCursor("Notes", true);
        params = DescribeTableForAlter(cursor);
        cursor.CloseCursor(false);
    }
    // Only the name is text-indexed from now on.
    params.Indexes[kTextIndexNumber].SetFieldNumber(2, 0);
    params.Indexes[kTextIndexNumber].SetKeyFieldCount(1);
    TDataCursor& alter = MakeCursor("Notes");
    alter.Options().Exclusive = true;
    AlterTableStructure(alter, params);

    TDataCursor& cursor = OpenCursor("Notes");
    std::set<std::string> words;
    for (const TTextEntry& entry : TextEntries(cursor)) {
        EXPECT_EQ(entry.Key[2], 2) << "only Name's words";
        words.insert(
            std::string(entry.Key.begin() + 3, std::find(entry.Key.begin() + 3, entry.Key.begin() + 64, 0)));
    }
    EXPECT_EQ(words, (std::set<std::string>{"BLACK", "GREEN", "TEA"}));
}

}  // namespace
