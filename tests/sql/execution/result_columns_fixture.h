// A database for the tests of result columns: the table Docs with a memo and a binary BLOB, a
// private folder for the canned result tables, and helpers that prepare and execute statements and
// read BLOB values back from a result cursor.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {

// One row of Docs; a missing value is NULL.
struct TDocRow {
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> data;
};

// Docs: ID (autoinc, primary key), Title string(20), Body memo, Data binary BLOB.
class TResultColumnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDocs(db_.Database());
        privateDir_ = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
    }

    // Creates an empty Docs in the database; the cursor that created it, exclusive and not opened.
    static std::unique_ptr<korvel::TDataCursor> CreateDocs(korvel::TDataDirectory& database) {
        using namespace korvel;
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "ID", kFieldTypeInteger, 0, kSubtypeAutoInc),
                         FieldDef(2, "Title", kFieldTypeString, 20),
                         FieldDef(3, "Body", kFieldTypeBlob, 0, kSubtypeMemo),
                         FieldDef(4, "Data", kFieldTypeBlob)};
        params.Indexes[0] = IndexDef("", {1});
        auto creator = std::make_unique<TDataCursor>(database);
        creator->SetTableName("Docs");
        creator->Options().Exclusive = true;
        creator->CreateTable(params);
        return creator;
    }

    // Inserts the rows through a cursor of the database (or of the given one).
    static void AddDocs(korvel::TDataCursor& cursor, const std::vector<TDocRow>& rows) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        for (const TDocRow& row : rows) {
            cursor.InitNewRecord(record.data());
            cursor.Fields().PutField(2, record.data(), false, false, row.title.c_str());
            int32_t number = 3;
            for (const std::optional<std::string>* value : {&row.body, &row.data}) {
                if (value->has_value()) {
                    cursor.Blobs().OpenBlob(number, record.data(), false, true, 2);
                    cursor.Blobs().WriteBlob(number, record.data(), false,
                                             static_cast<uint32_t>((*value)->size()), (*value)->data(), 0);
                }
                ++number;
            }
            cursor.InsertRecord(record.data());
        }
    }
    void AddDocs(const std::vector<TDocRow>& rows) { AddDocs(*db_.OpenCursor("Docs"), rows); }

    // Prepared, or the test fails.
    std::unique_ptr<korvel::TQueryStatement> Prepare(std::string_view text, bool live = false) {
        TPrepared prepared = db_.Prepare(text, false, 1, 1, live);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        return std::move(prepared.statement);
    }

    // Each row of the cursor's result, its fields as texts: a BLOB field as its content, NULL as \N.
    static std::vector<std::vector<std::string>> Rows(korvel::TDataCursor& cursor) {
        using namespace korvel;
        std::vector<std::vector<std::string>> rows;
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
            std::vector<std::string> row;
            for (int32_t number = 1; number <= cursor.GetCursorFieldCount(); ++number) {
                const TFieldDescriptorBlock& field = cursor.Fields().GetCursorFieldDef(number);
                if (field.Type() != kFieldTypeBlob) {
                    row.push_back(FieldText(cursor, number, record.data()));
                    continue;
                }
                bool isNull = false;
                cursor.Fields().GetField(number, record.data(), isNull, nullptr);
                if (isNull) {
                    row.push_back("\\N");
                    continue;
                }
                row.push_back(BlobContent(cursor, number, record.data()));
            }
            rows.push_back(row);
        }
        return rows;
    }

    TSqlDatabase db_;
    std::string privateDir_;
};

}  // namespace testing_support
