// Two data folders in a fresh temporary folder, the process's engine
// component started (the whole-table work runs on it as in the program),
// and SQL run on a folder in a session of its own on its engine (its tables
// closed again after each call), for the whole-table work of the components.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/active_components.h"
#include "tests/tools/result_text.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {

class TFolderTest : public ::testing::Test {
protected:
    TFolderTest() {
        data_ = temp_.Path() + "/data/";
        other_ = temp_.Path() + "/other/";
        std::filesystem::create_directory(data_);
        std::filesystem::create_directory(other_);
    }

    // The lines of the last statement's result (none for a statement
    // without one).
    std::vector<std::string> Sql(const std::string& folder, const std::vector<std::string>& statements) {
        TDataSession session(engine_);
        TDataDirectory& database = session.OpenDatabase("Test", folder, false);
        std::vector<std::string> lines;
        for (const std::string& text : statements) {
            TQueryStatement statement(database);
            statement.SetMaxRowCount(-1);
            statement.Prepare(text);
            TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
            lines = result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
        }
        return lines;
    }

    // The names of the folder's files, sorted.
    static std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing_support::TTempFolder temp_;
    testing_support::TActiveComponents components_;
    TKORVELEngine& component_ = components_.Engine();
    TDataEngine& engine_ = component_.Engine();  // the component's own
    std::string data_;                           // with its trailing "/"
    std::string other_;                          // with its trailing "/"
};

}  // namespace korvel::components
