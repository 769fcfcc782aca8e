// A data folder in a fresh temporary folder, the process's engine component
// started (the transfers run on it as in the program), SQL run in sessions
// of their own on its engine, for checks below the components (the tables
// are closed again after each call), and the folder's files read back whole
// for byte-for-byte comparisons.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/active_components.h"
#include "tests/tools/result_text.h"
#include "tests/tools/temp_folder.h"

namespace marketly {

namespace fs = std::filesystem;

// Relative name -> content; folders as "<folder>", links as "-> target".
using TTree = std::map<std::string, std::string>;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline TTree TreeOf(const fs::path& root) {
    TTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "<folder>";
        } else {
            tree[name] = ReadFile(entry.path());
        }
    }
    return tree;
}

class TTransferTest : public ::testing::Test {
protected:
    TTransferTest() {
        data_ = temp_.Path() + "/data/";
        fs::create_directory(data_);
    }

    // Runs the statements on the folder in a session of their own; the
    // lines of the last one's result (empty for a statement without one).
    std::vector<std::string> Sql(const std::string& folder, const std::vector<std::string>& statements) {
        korvel::TDataSession session(engine_.Engine());
        korvel::TDataDirectory& database = session.OpenDatabase("Test", folder, false);
        std::vector<std::string> lines;
        for (const std::string& text : statements) {
            korvel::TQueryStatement statement(database);
            statement.SetMaxRowCount(-1);
            statement.Prepare(text);
            korvel::TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
            lines = result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
        }
        return lines;
    }

    // Whether the engine's verify finds the table sound.
    bool Verifies(const std::string& folder, const std::string& table) {
        korvel::TDataSession session(engine_.Engine());
        korvel::TDataDirectory& database = session.OpenDatabase("Verify", folder, false);
        korvel::TDataCursor verifier(database);
        verifier.SetTableName(table);
        verifier.Options().Exclusive = true;
        return VerifyAndRepairTable(verifier, {.VerifyOnly = true});
    }

    testing_support::TTempFolder temp_;
    testing_support::TActiveComponents components_;
    korvel::components::TKORVELEngine& engine_ = components_.Engine();
    std::string data_;  // with its trailing "/"
};

}  // namespace marketly
