// The File menu's back-up and restore commands without their window: the
// questions and dialogs go to a TTransferQuestions the window supplies, and
// the window's tables are closed and opened again through a
// TDataConnection. [General] Backup of the settings file holds the folder of
// the last archive chosen (default AppDir).
//
// Whatever happens once a file was chosen, the connection is opened again
// on a data folder that opens (the old one when the operation failed) and a
// failure is shown, never swallowed.
#pragma once

#include <string>

#include "app/transfer/backup_archive.h"

namespace marketly {

class TTransferQuestions {
public:
    virtual ~TTransferQuestions() = default;
    // A question with Yes and No: true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // A save dialog asking before it overwrites: the chosen file, empty when
    // cancelled. `filter` is "description|mask" pairs joined by "|".
    virtual std::string SaveFileName(const std::string& title, const std::string& filter,
                                     const std::string& folder, const std::string& proposedName) = 0;
    // An open dialog for existing files: the chosen file, empty when cancelled.
    virtual std::string OpenFileName(const std::string& title, const std::string& filter,
                                     const std::string& folder) = 0;
    virtual void ShowError(const std::string& text) = 0;
};

// The window's hold on the data folder.
class TDataConnection {
public:
    virtual ~TDataConnection() = default;
    // Closes every table of the data folder the window has open.
    virtual void Disconnect() = 0;
    // Opens them again. `restored` is true when the folder now holds the
    // tables of a restored archive, false when its data is what it was at
    // the disconnect (after a backup, or a restore that failed and changed
    // nothing).
    virtual void Connect(bool restored) = 0;
};

struct TTransferFolders {
    std::string AppDir;        // with its trailing "/"
    std::string DataDir;       // with its trailing "/"
    std::string SettingsFile;  // the settings file holding [General] Backup
};

extern const char* const kRestoreQuestion;

// The start's clean-up of what killed backups and restores left: the
// restore's folders beside the data folder, and the backups' work folders in
// AppDir (the automatic backups) and in the folder of [General] Backup (the
// back-up command's). Returns how many went.
int RemoveTransferLeftovers(const TTransferFolders& folders);

// "&Back Up Database...": true when an archive was written.
bool BackUpDatabaseCommand(korvel::components::TKORVELEngine& engine, const TTransferFolders& folders,
                           TTransferQuestions& questions, TDataConnection& connection,
                           const TTransferProgress& progress = {});
// "&Restore Database...": true when the data folder was restored.
bool RestoreDatabaseCommand(korvel::components::TKORVELEngine& engine, const TTransferFolders& folders,
                            TTransferQuestions& questions, TDataConnection& connection,
                            const TTransferProgress& progress = {});

}  // namespace marketly
