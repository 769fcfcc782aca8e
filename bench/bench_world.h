// What the benchmarks of tables share: an engine, a session and the database "Bench" in a fresh
// temporary folder that goes with the world, and field descriptors as a table definition gives them.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/formats/data_file.h"

namespace bench_support {

class TBenchWorld {
public:
    // The folder is named after the prefix; configure sets the engine up before it starts.
    explicit TBenchWorld(std::string_view prefix,
                         const std::function<void(korvel::TDataEngine&)>& configure = {}) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        engine_ = std::make_unique<korvel::TDataEngine>();
        if (configure) configure(*engine_);
        engine_->Start("korvel.lck");
        session_ = std::make_unique<korvel::TDataSession>(*engine_);
        database_ = &session_->OpenDatabase("Bench", folder_, false);
    }
    ~TBenchWorld() {
        session_.reset();
        engine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TBenchWorld(const TBenchWorld&) = delete;
    TBenchWorld& operator=(const TBenchWorld&) = delete;

    korvel::TDataDirectory& Database() { return *database_; }
    korvel::TDataSession& Session() { return *session_; }
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

private:
    std::string folder_;
    std::unique_ptr<korvel::TDataEngine> engine_;
    std::unique_ptr<korvel::TDataSession> session_;
    korvel::TDataDirectory* database_ = nullptr;
};

// A count from the environment variable name, or the fallback where it is unset or empty.
inline size_t EnvCount(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<size_t>(std::strtoull(text, nullptr, 10))
                                            : fallback;
}

// A field definition: number, name, type and declared size.
inline korvel::TFieldDescriptorBlock Field(int16_t number, const char* name, uint8_t type, uint16_t size) {
    korvel::TFieldDescriptorBlock field;
    field.SetNumber(number);
    field.SetName(name);
    field.SetType(type);
    field.SetSize(size);
    return field;
}

}  // namespace bench_support
