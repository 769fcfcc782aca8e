// The upgrade of the data folder's tables at the program's start. Whatever
// installs a version with changed tables puts their new, empty files into
// the data folder's sub-folder "new"; the program never writes them there.
// At start, before the database connects:
//   1. when "new" holds no "*.dat", it is removed if empty and nothing else
//      happens;
//   2. the data folder's own table files are backed up into AppDir
//      ("yyyymmdd_N.zip");
//   3. every old table with a namesake in "new" is copied, record by record,
//      into the emptied new table: fields matched by name; a string of
//      another width cut to the new width; a field of the same type and size
//      copied (BLOBs too); an auto-increment field that became an integer
//      keeps its numbers; any other change leaves the new record's value;
//   4. the commit mark ".copied" is written into "new" and flushed;
//   5. the old files with a namesake in "new" are deleted (with the old
//      table's rollback journal), and every file of "new" is moved into the
//      data folder without replacing anything; then "new" goes.
// Nothing of the data folder changes before the mark, so a kill before it
// leaves the old tables whole and the next start copies again from the
// beginning (the new tables are emptied first). A kill after it leaves the
// copies complete in "new", and the next start finishes step 5 from where
// it stopped. Every table is therefore either wholly old or wholly new.
#pragma once

#include <functional>
#include <string>

#include "platform/base/exceptions.h"

namespace korvel::components {
class TKORVELEngine;
}

namespace marketly {

// "Cannot delete <name>", "Cannot move <name>".
class EUpgradeError : public platform::Exception {
public:
    using Exception::Exception;
};

struct TUpgradeEvents {
    // "Working with Table: shop.dat", "Moving Tables".
    std::function<void(const std::string& text)> Status;
    // Percent of the current phase, 0 to 100.
    std::function<void(int percent)> Progress;
    // Called between the upgrade's steps (a file moved, a few hundred
    // records copied); lets the window run its events.
    std::function<void()> Step;
};

// The folders end in "/"; the backup is named after today's date. True when
// tables were replaced.
// The engine component must be active.
// Raises the engine's error, EArchiveError (no backup, nothing changed) or
// EUpgradeError; the upgrade then ends where it was and the next start
// repeats or finishes it.
bool RunStartupUpgrade(korvel::components::TKORVELEngine& engine, const std::string& appDir,
                       const std::string& dataDir, const std::string& newDataDir,
                       const TUpgradeEvents& events = {});

// The name of the commit mark in the "new" folder.
extern const char* const kUpgradeCopiedMark;

}  // namespace marketly
