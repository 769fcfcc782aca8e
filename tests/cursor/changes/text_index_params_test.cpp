// The text index's stop words and character sets on their chain of
// parameter pages: round trips of long and empty lists on small pages, the
// page layout read back independently, and a damaged chain.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/core/cursor_types.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"

namespace korvel {
namespace {

using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::ReadFileBytes;
using testing_support::TCursorFixture;

class TextIndexParamsTest : public TCursorFixture {
protected:
    TCreateTableParams SmallPages() const {
        TCreateTableParams params;
        params.IndexPageSize = 1024;
        params.Fields = {FieldDef(1, "Item", kFieldTypeString, 20)};
        return params;
    }

    // The stored items of the parameter chain, read from the index file's
    // bytes by the layout: a u32 count, then u32 length and bytes per item,
    // an item that does not fit in the rest of a page starting on the next.
    std::vector<std::string> StoredItems(const std::string& table, int32_t& pages) {
        const std::vector<uint8_t> file = ReadFileBytes(Folder() / (table + ".idx"));
        const uint32_t pageSize = 1024;
        const uint32_t room = pageSize - 13;
        int32_t page = GetI32(file.data() + 162 + 31 * 4);
        pages = 1;
        auto data = [&](int32_t n) { return file.data() + 25088 + static_cast<size_t>(n - 1) * pageSize; };
        EXPECT_EQ(data(page)[0], 4);
        uint32_t offset = 0;
        auto take = [&](uint32_t need) {
            if (offset + need > room) {
                page = GetI32(data(page) + 7);
                EXPECT_EQ(data(page)[0], 4);
                ++pages;
                offset = 0;
            }
            const uint8_t* at = data(page) + 13 + offset;
            offset += need;
            return at;
        };
        const int32_t count = GetI32(take(4));
        std::vector<std::string> items;
        for (int32_t i = 0; i < count + 2; ++i) {
            const auto length = static_cast<uint32_t>(GetI32(take(4)));
            const uint8_t* bytes = take(length);
            items.emplace_back(reinterpret_cast<const char*>(bytes), length);
        }
        return items;
    }
};

TEST_F(TextIndexParamsTest, ListsOfEveryLengthComeBackWhole) {
    for (int words : {0, 1, 300}) {
        const std::string table = "Words" + std::to_string(words);
        TLocaleStringList stopWords;
        for (int i = 0; i < words; ++i) stopWords.Add("word" + std::to_string(1000 + i));
        TCreateTableParams params = SmallPages();
        params.StopWords = &stopWords;
        CreateTable(table, params);

        auto cursor = db_.OpenCursor(table);
        const TLocaleStringList& stored = cursor->TextParams().GetStopWords();
        ASSERT_EQ(stored.Count(), words);
        for (int i = 0; i < words; ++i) EXPECT_EQ(stored.Strings(i), stopWords.Strings(i));
        EXPECT_EQ(cursor->TextParams().GetSpaceChars(), DefaultTextIndexSpaceChars());
        cursor->CloseCursor(false);

        int32_t pages = 0;
        const std::vector<std::string> items = StoredItems(table, pages);
        ASSERT_EQ(items.size(), static_cast<size_t>(words) + 2);
        for (int i = 0; i < words; ++i) EXPECT_EQ(items[i], stopWords.Strings(i));
        EXPECT_EQ(items[words].size(), 32u);
        EXPECT_EQ(items[words + 1].size(), 32u);
        // 300 items of 12 bytes do not fit in one 1011-byte data area.
        EXPECT_EQ(pages > 1, words == 300) << words;
    }
}

TEST_F(TextIndexParamsTest, ATableWithoutParametersHasTheDefaults) {
    CreateTable("Items", SmallPages());
    auto cursor = db_.OpenCursor("Items", true);
    // A table made before it had parameters: its index file names no page.
    cursor->Table()->IndexFile().SetParamsPage(kTextIndexNumber, 0);
    cursor->TextParams().ReadTextIndexParams();
    TLocaleStringList defaults;
    TCharSet space{}, include{};
    TDataEngine::GetDefaultTextIndexParams(defaults, space, include);
    EXPECT_EQ(cursor->TextParams().GetStopWords().Count(), defaults.Count());
    EXPECT_EQ(cursor->TextParams().GetSpaceChars(), space);
    EXPECT_EQ(cursor->TextParams().GetIncludeChars(), include);
}

TEST_F(TextIndexParamsTest, ADamagedChainIsReportedAndNothingIsRead) {
    CreateTable("Items", SmallPages());
    std::vector<uint8_t> file = ReadFileBytes(Folder() / "Items.idx");
    const int32_t page = GetI32(file.data() + 162 + 31 * 4);
    const size_t countAt = 25088 + static_cast<size_t>(page - 1) * 1024 + 13;
    PutI32(file.data() + countAt, -1);
    testing_support::WriteFileBytes(Folder() / "Items.idx", file);
    auto cursor = db_.OpenCursor("Items");
    EXPECT_EQ(CodeOf([&] { cursor->TextParams().GetStopWords(); }), kErrIndexBuffersCorrupt);

    // A length that runs past the data area.
    PutI32(file.data() + countAt, 1);
    PutI32(file.data() + countAt + 4, 5000);
    cursor->CloseCursor(false);
    testing_support::WriteFileBytes(Folder() / "Items.idx", file);
    cursor = db_.OpenCursor("Items");
    EXPECT_EQ(CodeOf([&] { cursor->TextParams().GetStopWords(); }), kErrIndexBuffersCorrupt);
}

}  // namespace
}  // namespace korvel
