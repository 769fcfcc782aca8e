// Result rows whose plain columns are copied by the row plan: every column must hold the bytes a field
// write of the source value gives, also for source records whose stored bytes are not in the form the
// writers leave (value bytes under a NULL, bytes after a string's terminator, trailing blanks, a text
// filling its field up to a damaged terminator, a boolean other than 0 or 1), in a join whose inner row
// is missing, beside computed and BLOB columns, and in a result in memory as on disk.
#include "engine/sql/execution/result_row_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// Stored bytes of one field of a source record: the null byte, then the value bytes (the rest of the
// field keeps what the row's filler put there).
struct TRawField {
    const char* column;
    uint8_t nullByte;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

class ResultRowPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateSqlTable("Kinds",
                           {{"ID", kFieldTypeInteger},
                            {"Txt", kFieldTypeString, 8},
                            {"Fixed", kFieldTypeString, 8, kSubtypeFixedChar},
                            {"Wide", kFieldTypeString, 4, kSubtypeWideChar},
                            {"Flag", kFieldTypeBoolean},
                            {"Amount", kFieldTypeFloat},
                            {"Day", kFieldTypeDate},
                            {"Big", kFieldTypeLargeInt},
                            {"Raw", kFieldTypeBytes, 4}},
                           true);
        db_.CreateSqlTable("Notes", {{"ID", kFieldTypeInteger}, {"Note", kFieldTypeString, 12}}, true);
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
    }

    // Inserts a Kinds record whose every byte after the header is filler, then the fields given.
    void AddRaw(int32_t id, uint8_t filler, const std::vector<TRawField>& fields) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Kinds");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->InitNewRecord(record.data());
        std::fill(record.begin() + kRecordHeaderSize, record.end(), filler);
        uint8_t key[4];
        PutI32(key, id);
        cursor->Fields().PutField(1, record.data(), false, false, key);
        for (const TRawField& field : fields) {
            const TFieldDescriptorBlock& def = cursor->Fields().FindFieldByName(field.column);
            ASSERT_LE(field.value.size(), def.PhysicalSize()) << field.column;
            record[def.Offset()] = field.nullByte;
            std::copy(field.value.begin(), field.value.end(), record.begin() + def.Offset() + 1);
        }
        cursor->InsertRecord(record.data());
    }

    void AddNote(int32_t id, const char* note) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Notes");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->InitNewRecord(record.data());
        uint8_t key[4];
        PutI32(key, id);
        cursor->Fields().PutField(1, record.data(), false, false, key);
        cursor->Fields().PutField(2, record.data(), false, false, note);
        cursor->InsertRecord(record.data());
    }

    // Every record of the table by its ID.
    std::map<int32_t, std::vector<uint8_t>> Records(const char* table) {
        std::map<int32_t, std::vector<uint8_t>> records;
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->Navigation().GotoFirst();
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            bool isNull = false;
            uint8_t id[4];
            cursor->Fields().GetField(1, record.data(), isNull, id);
            records[GetI32(id)] = record;
        }
        return records;
    }

    // Executes the statement and checks each result column that names a column of Kinds or Notes against
    // the field write of that column's value from the row of the same ID (a Notes row that is missing
    // reads as NULL). Returns the result as text lines.
    std::vector<std::string> CheckAgainstFieldWrites(std::string_view sql) {
        TPrepared prepared = db_.Prepare(sql);
        EXPECT_TRUE(prepared.ok()) << sql << ": " << ErrorText(prepared);
        if (!prepared.ok()) return {};
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        EXPECT_NE(result, nullptr);
        if (result == nullptr) return {};
        std::unique_ptr<TDataCursor> kinds = db_.OpenCursor("Kinds");
        std::unique_ptr<TDataCursor> notes = db_.OpenCursor("Notes");
        const std::map<int32_t, std::vector<uint8_t>> kindRecords = Records("Kinds");
        const std::map<int32_t, std::vector<uint8_t>> noteRecords = Records("Notes");
        const std::vector<uint8_t> missing(notes->CreateRecordBuffer());

        std::vector<uint8_t> row = result->CreateRecordBuffer();
        result->Navigation().GotoFirst();
        while (result->Navigation().GetNextRecord(row.data()) == 0) {
            bool isNull = false;
            uint8_t id[4];
            result->Fields().GetField(1, row.data(), isNull, id);
            const auto kind = kindRecords.find(GetI32(id));
            EXPECT_NE(kind, kindRecords.end());
            if (kind == kindRecords.end()) continue;
            const auto note = noteRecords.find(GetI32(id));
            for (int32_t number = 1; number <= result->GetCursorFieldCount(); ++number) {
                const TFieldDescriptorBlock& to = result->Fields().GetCursorFieldDef(number);
                TDataCursor* source = kinds.get();
                const uint8_t* record = kind->second.data();
                if (kinds->Fields().FindCursorFieldByName(to.Name()) == nullptr) {
                    if (notes->Fields().FindCursorFieldByName(to.Name()) == nullptr) continue;
                    source = notes.get();
                    record = note != noteRecords.end() ? note->second.data() : missing.data();
                }
                const TFieldDescriptorBlock& from = source->Fields().FindFieldByName(to.Name());
                std::vector<uint8_t> value(from.PhysicalSize() + 2u, 0);
                source->Fields().GetField(from.Number(), record, isNull, value.data());
                std::vector<uint8_t> expected = result->CreateRecordBuffer();
                result->Fields().PutField(number, expected.data(), false, false,
                                          isNull ? nullptr : value.data());
                const auto begin = static_cast<std::ptrdiff_t>(to.Offset());
                const auto end = begin + 1 + to.PhysicalSize();
                EXPECT_EQ(std::vector<uint8_t>(row.begin() + begin, row.begin() + end),
                          std::vector<uint8_t>(expected.begin() + begin, expected.begin() + end))
                    << sql << ": ID " << GetI32(id) << ", column " << to.Name();
            }
        }
        return ResultLines(*result);
    }

    TSqlDatabase db_;
};

TEST_F(ResultRowPlanTest, PlainColumnsHoldWhatAFieldWriteOfTheSourceValueGives) {
    // Every field NULL over filler bytes.
    AddRaw(1, 0x5A,
           {{"Txt", 0, {}},
            {"Fixed", 0, {}},
            {"Wide", 0, {}},
            {"Flag", 0, {}},
            {"Amount", 0, {}},
            {"Day", 0, {}},
            {"Big", 0, {}},
            {"Raw", 0, {}}});
    // Bytes after the terminators, trailing blanks, a boolean of 7 under a null byte of 2, a negative zero.
    std::vector<uint8_t> negativeZero(8, 0);
    PutF64(negativeZero.data(), -0.0);
    std::vector<uint8_t> day(4, 0);
    PutI32(day.data(), 739000);
    AddRaw(2, 0x7F,
           {{"Txt", 1, {'a', 'b', ' ', ' ', 0}},
            {"Fixed", 1, {'a', 'b', ' ', ' ', 0}},
            {"Wide", 1, {'h', 0, 0xE9, 0, 0, 0}},
            {"Flag", 2, {7, 0}},
            {"Amount", 1, negativeZero},
            {"Day", 1, day},
            {"Big", 1, {1, 2, 3, 4, 5, 6, 7, 8}},
            {"Raw", 1, {0, 1, 0, 2}}});
    // Texts filling their fields up to a terminator byte that is not zero; a text of blanks only.
    AddRaw(3, 0, {{"Txt", 1, Text("        Z")}, {"Fixed", 1, Text("abcdefghZ")}, {"Flag", 1, {0, 0}}});
    // An empty text under a null byte of 1; a false boolean.
    AddRaw(4, 0, {{"Txt", 1, {0}}, {"Fixed", 1, Text("   ")}, {"Flag", 1, {0, 0}}});
    AddNote(2, "second");
    AddNote(4, "fourth  ");

    const std::vector<std::string> all = CheckAgainstFieldWrites("SELECT * FROM Kinds");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "1\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N");
    // The first five columns of rows 2 to 4: blanks cut unless the field keeps them, an empty text NULL.
    auto leading = [](const std::string& line) {
        size_t at = 0;
        for (int tabs = 0; tabs < 5 && at != std::string::npos; ++tabs) at = line.find('\t', at + 1);
        return line.substr(0, at);
    };
    EXPECT_EQ(leading(all[1]), "2\tab\tab  \th\tTrue");
    EXPECT_EQ(leading(all[2]), "3\t\\N\tabcdefgh\t\\N\tFalse");
    EXPECT_EQ(leading(all[3]), "4\t\\N\t   \t\\N\tFalse");

    // Columns of two tables, the inner row missing for IDs 1 and 3, beside computed columns.
    const std::vector<std::string> joined = CheckAgainstFieldWrites(
        "SELECT k.ID, Note, Txt, k.ID * 2 AS Twice, Fixed, Flag FROM Kinds k LEFT OUTER JOIN Notes n "
        "ON k.ID = n.ID ORDER BY k.ID");
    EXPECT_EQ(joined,
              (std::vector<std::string>{"1\t\\N\t\\N\t2\t\\N\t\\N", "2\tsecond\tab\t4\tab  \tTrue",
                                        "3\t\\N\t\\N\t6\tabcdefgh\tFalse", "4\tfourth\t\\N\t8\t   \tFalse"}));

    // The same rows in a result on disk.
    TResultMemoryBound onDisk(0);
    EXPECT_EQ(CheckAgainstFieldWrites("SELECT * FROM Kinds"), all);
}

}  // namespace
}  // namespace testing_support
