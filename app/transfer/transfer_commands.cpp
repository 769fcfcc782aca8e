#include "app/transfer/transfer_commands.h"

#include <filesystem>
#include <optional>

#include "app/transfer/restore_archive.h"
#include "platform/settings/ini_file.h"

namespace marketly {

const char* const kRestoreQuestion =
    "Restoring will Overwrite your entire Database with your Back Up Database.  Continue?";

namespace {

const char* const kZipFilter = "Zip Files (*.zip)|*.zip";

std::string BackupFolder(const TTransferFolders& folders) {
    platform::TIniFile settings(folders.SettingsFile);
    return settings.ReadString("General", "Backup", folders.AppDir);
}

void RememberBackupFolder(const TTransferFolders& folders, const std::string& archiveName) {
    platform::TIniFile settings(folders.SettingsFile);
    settings.WriteString("General", "Backup", std::filesystem::path(archiveName).parent_path().string());
}

// The setting as it stands; nothing when the file does not hold it.
std::optional<std::string> StoredBackupFolder(const TTransferFolders& folders) {
    platform::TIniFile settings(folders.SettingsFile);
    if (!settings.ValueExists("General", "Backup")) return std::nullopt;
    return settings.ReadString("General", "Backup", "");
}

// Puts back the setting a failed backup found.
void RestoreBackupFolder(const TTransferFolders& folders, const std::optional<std::string>& stored) {
    platform::TIniFile settings(folders.SettingsFile);
    if (stored) {
        settings.WriteString("General", "Backup", *stored);
    } else {
        settings.DeleteKey("General", "Backup");
    }
}

// Runs the operation between the connection's close and its opening again;
// the message of a failure, empty when it succeeded. The connection is
// opened again also after a failure: the data folder is then the one it was,
// so only an operation that replaces the data and succeeded reconnects on
// restored tables.
template <typename TOperation>
std::string Disconnected(TDataConnection& connection, bool replacesData, TOperation operation) {
    std::string failure;
    connection.Disconnect();
    try {
        operation();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    connection.Connect(replacesData && failure.empty());
    return failure;
}

}  // namespace

int RemoveTransferLeftovers(const TTransferFolders& folders) {
    int removed = RemoveRestoreLeftovers(folders.DataDir) + RemoveBackupLeftovers(folders.AppDir);
    const std::filesystem::path appDir = std::filesystem::path(folders.AppDir).lexically_normal();
    const std::filesystem::path backup =
        std::filesystem::path(BackupFolder(folders) + "/").lexically_normal();
    std::error_code error;
    if (!std::filesystem::equivalent(appDir, backup, error))
        removed += RemoveBackupLeftovers(backup.string());
    return removed;
}

bool BackUpDatabaseCommand(korvel::components::TKORVELEngine& engine, const TTransferFolders& folders,
                           TTransferQuestions& questions, TDataConnection& connection,
                           const TTransferProgress& progress) {
    const std::string folder = BackupFolder(folders);
    const std::string archiveName =
        questions.SaveFileName("Back Up Database To File", kZipFilter, folder, NextBackupArchiveName(folder));
    if (archiveName.empty()) return false;
    // The archive's folder is remembered before the archive is written: a
    // backup killed while it writes leaves its work folder there, and the
    // next start clears only the folders the settings name. A backup that
    // fails removes its work folder itself and leaves the setting as it was.
    const std::optional<std::string> stored = StoredBackupFolder(folders);
    const std::string failure = Disconnected(connection, false, [&] {
        RememberBackupFolder(folders, archiveName);
        BackUpDatabase(engine, folders.DataDir, archiveName, true, progress);
    });
    if (!failure.empty()) {
        RestoreBackupFolder(folders, stored);
        questions.ShowError(failure);
    }
    return failure.empty();
}

bool RestoreDatabaseCommand(korvel::components::TKORVELEngine& engine, const TTransferFolders& folders,
                            TTransferQuestions& questions, TDataConnection& connection,
                            const TTransferProgress& progress) {
    if (!questions.Confirm(kRestoreQuestion)) return false;
    const std::string archiveName =
        questions.OpenFileName("Restore Database From File", kZipFilter, BackupFolder(folders));
    if (archiveName.empty()) return false;
    const std::string failure = Disconnected(
        connection, true, [&] { RestoreDatabase(engine, folders.DataDir, archiveName, progress); });
    RememberBackupFolder(folders, archiveName);
    if (!failure.empty()) questions.ShowError(failure);
    return failure.empty();
}

}  // namespace marketly
