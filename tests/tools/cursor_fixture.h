// A started engine, a session and a database in a fresh temporary folder,
// for the tests of table cursors, and small builders of field and index
// descriptors. Cursors made here are freed before the database goes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/temp_folder.h"

namespace testing_support {

// A field descriptor as a definition gives it: number, name, type, declared
// size and subtype; everything else is left for the definition rules.
inline korvel::TFieldDescriptorBlock FieldDef(int16_t number, std::string_view name, uint8_t type,
                                              uint16_t size = 0, uint8_t subtype = korvel::kSubtypeNone) {
    korvel::TFieldDescriptorBlock field;
    field.SetNumber(number);
    field.SetName(name);
    field.SetType(type);
    field.SetSubtype(subtype);
    field.SetSize(size);
    return field;
}

// An index definition over the key fields (field numbers) in order.
inline korvel::TIndexDescriptor IndexDef(std::string_view name, std::initializer_list<int16_t> keyFields,
                                         bool unique = true) {
    korvel::TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(unique);
    uint32_t position = 1;
    for (int16_t number : keyFields) index.SetFieldNumber(position++, number);
    return index;
}

// The engine error code a call raises; 0 when it returns.
inline uint16_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const korvel::EKORVELEngineError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// The message of the engine error a call raises; empty when it returns.
inline std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const korvel::EKORVELEngineError& error) {
        return error.what();
    }
    return {};
}

class TCursorFixture : public ::testing::Test {
protected:
    TCursorFixture() {
        engine_.Start("korvel.lck");
        database_ = &session_.OpenDatabase("Shop", folder_.Path(), false);
    }

    // A closed cursor named for the table.
    korvel::TDataCursor& MakeCursor(std::string_view tableName) {
        cursors_.push_back(std::make_unique<korvel::TDataCursor>(*database_));
        cursors_.back()->SetTableName(tableName);
        return *cursors_.back();
    }

    // Creates the table through an exclusive cursor, which it leaves closed.
    korvel::TDataCursor& CreateTable(std::string_view tableName, korvel::TCreateTableParams& params) {
        korvel::TDataCursor& cursor = MakeCursor(tableName);
        cursor.Options().Exclusive = true;
        cursor.CreateTable(params);
        return cursor;
    }

    korvel::TDataDirectory& Database() { return *database_; }

    TTempFolder folder_;
    korvel::TDataEngine engine_;
    korvel::TDataSession session_{engine_};
    korvel::TDataDirectory* database_ = nullptr;
    // Declared last: freed first, while their database is still there.
    std::vector<std::unique_ptr<korvel::TDataCursor>> cursors_;
};

}  // namespace testing_support
