// A data folder of the program for one test: the components started, the
// program's folders in a fresh temporary folder, and the database "Pantry"
// connected there (which makes the program's tables). Tests that show money
// or dates pin the regional settings to the en_US form.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/query/korvel_query.h"
#include "engine/sql/statement/query_statement.h"
#include "platform/locale/format_settings.h"
#include "tests/tools/result_text.h"
#include "tests/tools/temp_folder.h"

namespace marketly {

// The regional settings of en_US: "$" before the amount with two decimals,
// "." and "," as separators, dates as M/d/yyyy.
inline platform::TFormatSettings UsFormatSettings() {
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.CurrencyString = "$";
    settings.CurrencyFormat = 0;
    settings.CurrencyDecimals = 2;
    settings.DecimalSeparator = '.';
    settings.ThousandSeparator = ',';
    settings.DateSeparator = '/';
    settings.ShortDateFormat = "M/d/yyyy";
    return settings;
}

class PantryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        korvel::components::InitializeComponents();
        paths_ = InitPaths(folder_.Path());
    }
    void TearDown() override {
        pantry_.reset();
        korvel::components::FinalizeComponents();
        pinned_.reset();
    }

    // Pins the regional settings to UsFormatSettings() until the test ends.
    void PinUsFormatSettings() {
        pinned_ = std::make_unique<platform::TScopedFormatSettings>(UsFormatSettings());
    }

    TPantryDatabase& Connect() {
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        pantry_->Connect(paths_);
        return *pantry_;
    }
    // The connected database's core directory, for checks below the components.
    korvel::TDataDirectory& Directory() { return *pantry_->Database().CoreDirectory(); }
    korvel::components::TKORVELDatabase& Database() { return pantry_->Database(); }
    // Runs statements that change the tables.
    void Exec(const std::vector<std::string>& statements) {
        for (const std::string& text : statements) Database().RunSQL(text);
    }
    // Visits the rows of a SELECT on the database "Pantry", first to last.
    static void ForEachRow(const std::string& sql,
                           const std::function<void(platform::TDataSet& row)>& visit) {
        korvel::components::TKORVELQuery query;
        query.SetDatabaseName("Pantry");
        query.SetSQL(sql);
        query.Open();
        for (query.First(); !query.Eof(); query.Next()) visit(query);
    }

    // Runs one statement on a core directory: the rows of a SELECT as text
    // lines (fields joined by tabs, null \N), nothing for other statements.
    static std::vector<std::string> RunStatement(korvel::TDataDirectory& database, const std::string& sql) {
        korvel::TQueryStatement statement(database);
        statement.SetMaxRowCount(-1);
        statement.Prepare(sql);
        korvel::TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        return result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
    }

    testing_support::TTempFolder folder_;
    TAppPaths paths_;
    std::unique_ptr<TPantryDatabase> pantry_;
    std::unique_ptr<platform::TScopedFormatSettings> pinned_;
};

}  // namespace marketly
