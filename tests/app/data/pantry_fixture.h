// A data folder of the program for one test: the components started, the
// program's folders in a fresh temporary folder, and the database "Pantry"
// connected there (which makes the program's tables).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "app/data/sql_statement.h"
#include "engine/components/engine/components_unit.h"
#include "tests/tools/temp_folder.h"

namespace marketly {

class PantryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        korvel::components::InitializeComponents();
        paths_ = InitPaths(folder_.Path());
    }
    void TearDown() override {
        pantry_.reset();
        korvel::components::FinalizeComponents();
    }

    TPantryDatabase& Connect() {
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        pantry_->Connect(paths_);
        return *pantry_;
    }
    korvel::TDataDirectory& Directory() { return pantry_->Directory(); }
    // Runs statements that change the tables.
    void Exec(const std::vector<std::string>& statements) {
        for (const std::string& text : statements) TSqlStatement(Directory(), text).Execute();
    }

    testing_support::TTempFolder folder_;
    TAppPaths paths_;
    std::unique_ptr<TPantryDatabase> pantry_;
};

}  // namespace marketly
