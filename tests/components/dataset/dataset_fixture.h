// The engine components with the database "Pantry" on a fresh folder, for
// the tests of the engine datasets; tables are made through the database's
// core directory and opened through table components.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/components/table/korvel_table.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "tests/tools/items_table.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {

class DataSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeComponents();
        pantry_ = std::make_unique<TKORVELDatabase>();
        pantry_->SetDatabaseName("Pantry");
        pantry_->SetDirectory(folder_.Path());
        pantry_->Open();
    }
    void TearDown() override {
        pantry_.reset();
        FinalizeComponents();
    }

    TKORVELSession& Default() { return *EngineComponent()->DefaultSession(); }
    TKORVELDatabase& Pantry() { return *pantry_; }
    TDataDirectory& Directory() { return *pantry_->CoreDirectory(); }
    const testing_support::TTempFolder& Folder() const { return folder_; }

    // A closed table component on the table of Pantry.
    static void Bind(TKORVELTable& table, const std::string& tableName, const std::string& indexName = "") {
        table.SetDatabaseName("Pantry");
        table.SetTableName(tableName);
        table.SetIndexName(indexName);
    }

    // The message of the database error an action raises; "no error" when it returns.
    static std::string ErrorText(const std::function<void()>& action) {
        try {
            action();
        } catch (const platform::EDatabaseError& error) {
            return error.what();
        }
        return "no error";
    }

private:
    testing_support::TTempFolder folder_;
    std::unique_ptr<TKORVELDatabase> pantry_;
};

}  // namespace korvel::components
