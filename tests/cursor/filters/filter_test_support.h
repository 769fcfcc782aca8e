// Filter conditions over a cursor's table for the filter tests: a column
// resolver from the table's own fields, filter text parsed, type-checked and
// prepared as a cursor filter is, and the record-by-record answer of a
// prepared condition, which every index path must give as well.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_preparation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/records_bitmap.h"

namespace testing_support {

// Resolves column names to the fields of the cursor's table.
class TTableColumns : public korvel::IColumnResolver {
public:
    explicit TTableColumns(korvel::TDataCursor& cursor) : cursor_(cursor) {}

    bool ResolveColumn(korvel::TExpToken& column) override {
        const korvel::TFieldDescriptorBlock* field = cursor_.Fields().FindTableFieldByName(column.ColumnName);
        if (field == nullptr || field->Number() <= 0) return false;
        column.FieldNumber = static_cast<uint16_t>(cursor_.Fields().GetTableFieldNumber(column.ColumnName));
        column.Type = field->Type();
        column.SubType = field->Subtype();
        column.SetValueSize(field->PhysicalSize());
        column.Scale = field->Scale();
        return true;
    }

private:
    korvel::TDataCursor& cursor_;
};

// Compiles filter text for one cursor as a cursor filter is compiled.
class TFilterCompiler {
public:
    explicit TFilterCompiler(korvel::TDataCursor& cursor)
        : cursor_(cursor),
          parser_(cursor.Directory().Engine()),
          verifier_(cursor.Directory().Engine()),
          columns_(cursor) {
        parser_.SetErrorCode(korvel::kErrFilter);
        parser_.SetTableName(cursor.TableName());
        parser_.SetContext("filter expression");
        verifier_.SetErrorCode(korvel::kErrFilter);
        verifier_.SetTableName(cursor.TableName());
        verifier_.SetContext("filter expression");
        verifier_.SetColumnResolver(&columns_);
    }

    // The prepared tree of the text; caseInsensitive as a case-insensitive filter.
    std::unique_ptr<korvel::TExpToken> Prepare(const std::string& text, bool caseInsensitive = false) {
        std::unique_ptr<korvel::TExpToken> tree = korvel::ParseFilterCondition(parser_, verifier_, text);
        return korvel::PrepareFilter(*tree, &cursor_, &korvel::TDataCursor::FetchCalcColumnValue, false,
                                     caseInsensitive, cursor_.GetTableLocale());
    }

    // The live records the prepared condition holds for, evaluated on each record.
    korvel::TRecordsBitmap Evaluate(korvel::TExpToken& condition) {
        korvel::TRecordsBitmap passed;
        const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
        passed.SetRecordCount(allocated);
        std::vector<uint8_t> buffer = cursor_.CreateRecordBuffer();
        for (int32_t number = 1; number <= allocated; ++number) {
            korvel::TRecord* record = nullptr;
            if (!cursor_.Slots().ReadRecord(number, false, false, record, 0))
                throw std::runtime_error("table changed");
            std::memcpy(buffer.data(), record->Data(), record->DataSize());
            cursor_.Slots().ReleaseRecord(record);
            if (korvel::TDataCursor::GetRecordBufferStatus(buffer.data()) == 1) continue;
            korvel::EvaluateToken(condition, buffer.data(), &cursor_,
                                  &korvel::TDataCursor::FetchCalcColumnValue, cursor_.GetTableLocale());
            if (korvel::GetU16(condition.Value()) != 0) passed.SetRecord(number);
        }
        return passed;
    }

    // Every live record.
    korvel::TRecordsBitmap LiveRecords() {
        korvel::TExpToken always;
        always.TokenClass = korvel::kTokenConstant;
        always.Type = korvel::kFieldTypeBoolean;
        korvel::PutU16(always.Value(), 1);
        return Evaluate(always);
    }

private:
    korvel::TDataCursor& cursor_;
    korvel::TExpressionParser parser_;
    korvel::TExpressionVerifier verifier_;
    TTableColumns columns_;
};

// The records of a bitmap, for messages.
inline std::vector<int32_t> RecordsOf(const korvel::TRecordsBitmap& bitmap) {
    std::vector<int32_t> records;
    int32_t record = 0;
    while (bitmap.FindNextSet(record)) records.push_back(record);
    return records;
}

}  // namespace testing_support
