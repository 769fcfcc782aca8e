// What the benchmarks of the dataset components share: the components started and the database
// "Pantry" of the default session open on a fresh temporary folder, both gone with the world, and the
// table components bound to it by name.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"

namespace bench_support {

class TComponentWorld {
public:
    // The folder is named after the prefix.
    explicit TComponentWorld(std::string_view prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        korvel::components::InitializeComponents();
        pantry_ = std::make_unique<korvel::components::TKORVELDatabase>();
        pantry_->SetDatabaseName("Pantry");
        pantry_->SetDirectory(folder_);
        pantry_->Open();
    }
    ~TComponentWorld() {
        pantry_.reset();
        korvel::components::FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TComponentWorld(const TComponentWorld&) = delete;
    TComponentWorld& operator=(const TComponentWorld&) = delete;

    korvel::components::TKORVELDatabase& Pantry() { return *pantry_; }
    korvel::TDataDirectory& Directory() { return *pantry_->CoreDirectory(); }
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

    // A closed table component on the table of Pantry, in the order of the named index.
    static void Bind(korvel::components::TKORVELTable& table, const std::string& name,
                     const std::string& index = "") {
        table.SetDatabaseName("Pantry");
        table.SetTableName(name);
        table.SetIndexName(index);
    }

private:
    std::string folder_;
    std::unique_ptr<korvel::components::TKORVELDatabase> pantry_;
};

}  // namespace bench_support
