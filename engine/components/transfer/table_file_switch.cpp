/*
 * Puts replacement files in a table's place by driving the storage layer's TTableSwitch while a
 * TTableUseLock is held. TSwitchFolder supplies the open database, and TTableFileSwitch borrows it
 * by reference, so the folder must stay open and outlive its switches. Constructing a switch takes
 * the lock; Stage then creates the objects and the name that StagedFileName, Commit and Finish
 * rely on.
 */
#include "engine/components/transfer/table_file_switch.h"

#include <filesystem>
#include <utility>

#include "engine/components/engine/korvel_engine.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"

namespace korvel::components {

// The components' file kinds are the storage layer's, number for number.
static_assert(int{TTableFileSwitch::kDataFile} == int{TTableSwitch::kDataFile} &&
              int{TTableFileSwitch::kIndexFile} == int{TTableSwitch::kIndexFile} &&
              int{TTableFileSwitch::kBlobFile} == int{TTableSwitch::kBlobFile});

TSwitchFolder::TSwitchFolder(TKORVELEngine& engine, const std::string& folder,
                             const std::string& databaseName)
    : session_(std::make_unique<TDataSession>(engine.Engine())) {
    database_ = &session_->OpenDatabase(databaseName, folder, false);
}

TSwitchFolder::~TSwitchFolder() = default;

void TSwitchFolder::Close() {
    // The pointer is cleared before the close runs, so a second Close does nothing, even when the
    // first one threw.
    if (database_ != nullptr) session_->CloseDatabase(*std::exchange(database_, nullptr));
}

TTableFileSwitch::TTableFileSwitch(TSwitchFolder& folder, std::string_view tableName)
    : database_(*folder.database_),
      hold_(std::make_unique<TTableUseLock>(database_, tableName)),
      tableName_(tableName) {}

TTableFileSwitch::~TTableFileSwitch() {
    // The switch goes before the lock: undoing an uncommitted one needs it.
    switch_.reset();
    hold_.reset();
}

void TTableFileSwitch::Stage() {
    // A name of digits, the same in every encoding of the folder's names.
    staged_ = std::filesystem::path(database_.MakeTempTableName()).stem().string();
    // Stored in the member before its Stage runs, so that if that call throws, the destructor
    // still resets the switch ahead of the lock.
    switch_ = std::make_unique<TTableSwitch>(database_, tableName_);
    switch_->Stage(staged_);
}

std::string TTableFileSwitch::StagedFileName(uint8_t kind) const {
    const TEngineSettings& settings = database_.Engine().Settings();
    // Anything but the data or index bit alone gets the blob extension, so ask for one kind at a
    // time: 3 would name neither of its two files.
    const std::string& extension = kind == kDataFile    ? settings.TableDataExtension
                                   : kind == kIndexFile ? settings.TableIndexExtension
                                                        : settings.TableBlobExtension;
    return staged_ + extension;
}

void TTableFileSwitch::Commit(uint8_t files) { switch_->Commit(files, false); }

void TTableFileSwitch::Finish() { switch_->Finish(); }

}  // namespace korvel::components
