// The main window's Back Up and Restore commands (File menu): the operations
// of app/transfer with their questions put through the prompter, the backup
// window shown while the database is disconnected, and afterwards, also after
// a failure, the database connected again. A backup, or a restore that failed
// and so left the folder as it was, brings the window back on the trip and
// the entry it showed; a restore brings it onto the first trip of the
// restored trip table. The caption always names the trip shown. A failure is
// shown once the window is back.
#include <QStringDecoder>
#include <optional>

#include "app/data/pantry_database.h"
#include "app/frame/backup_window.h"
#include "app/frame/main_window.h"
#include "app/transfer/transfer_commands.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "engine/components/engine/korvel_engine.h"
#include "platform/text/cp1252.h"

namespace marketly {

namespace {

// The messages of the archive operations carry file names in UTF-8; the
// engine's are Windows-1252 text.
QString MessageText(const std::string& text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) return decoded;
    return ToQt(text);
}

enum class TTransferKind { kBackup, kRestore };

// A failure in the user's words where its cause is known: a restore that
// meets a table another program has open (engine error 11013) replaces
// nothing, and the user can close that program and try again.
QString FailureText(TTransferKind kind, const std::string& failure) {
    const std::string inUse = "KORVEL Engine Error # 11013 ";
    if (kind != TTransferKind::kRestore || failure.rfind(inUse, 0) != 0) return MessageText(failure);
    std::string table;
    const size_t open = failure.find('\'');
    const size_t close = open == std::string::npos ? std::string::npos : failure.find('\'', open + 1);
    if (close != std::string::npos) table = failure.substr(open + 1, close - open - 1);
    const QString name = table.empty() ? QStringLiteral("one of its tables")
                                       : QStringLiteral("the table %1").arg(MessageText(table));
    return QStringLiteral(
               "The database was not restored: another program has %1 open. Close that program and "
               "restore again; the database is as it was.")
        .arg(name);
}

// One run of a command: the window's answers to the operation's questions
// and its hold on the data folder.
class TWindowTransfer : public TTransferQuestions, public TDataConnection {
public:
    TWindowTransfer(TMainWindow& window, TBackupWindow& progress, TTransferKind kind)
        : window_(window), progress_(progress), kind_(kind) {}
    // Also when an error ends the command before Connect: the modal backup
    // window never outlives the command, and the main window comes back.
    ~TWindowTransfer() override {
        progress_.Finish();
        if (windowWasVisible_) window_.show();
    }
    TWindowTransfer(const TWindowTransfer&) = delete;
    TWindowTransfer& operator=(const TWindowTransfer&) = delete;

    bool Confirm(const std::string& text) override {
        return Prompter().Question(&window_, QString::fromStdString(text)) == TPrompter::TAnswer::Yes;
    }
    std::string SaveFileName(const std::string& title, const std::string& filter, const std::string&,
                             const std::string& proposedName) override {
        // The dialog opens in the proposed name's folder with that name filled in.
        chosen_ = Prompter()
                      .SaveFileName(&window_, QString::fromStdString(title), QString::fromStdString(filter),
                                    QString::fromStdString(proposedName), QStringLiteral("zip"))
                      .toStdString();
        return chosen_;
    }
    std::string OpenFileName(const std::string& title, const std::string& filter,
                             const std::string& folder) override {
        chosen_ = Prompter()
                      .OpenFileName(&window_, QString::fromStdString(title), QString::fromStdString(filter),
                                    QString::fromStdString(folder))
                      .toStdString();
        return chosen_;
    }
    void ShowError(const std::string& text) override { Prompter().Error(&window_, FailureText(kind_, text)); }

    void Disconnect() override {
        tripId_ = window_.CurrentTripId();
        shopId_ = window_.CurrentShopId();
        const QString file = QString::fromStdString(chosen_);
        if (kind_ == TTransferKind::kBackup) {
            progress_.Start(QStringLiteral("Back Up Database"),
                            QStringLiteral("Backing up the database to ") + file);
        } else {
            progress_.Start(QStringLiteral("Restore Database"),
                            QStringLiteral("Restoring the database from ") + file);
            // The window shows no data while its folder is replaced.
            windowWasVisible_ = window_.isVisible();
            window_.hide();
        }
        window_.ShopQuery().Close();
        window_.TripTable().Close();
        window_.Pantry().Database().Close();
    }
    void Connect(bool restored) override {
        progress_.Finish();
        if (windowWasVisible_) window_.show();
        // A folder that does not open is shown as its own error; the
        // operation's failure, if any, is shown after it.
        RunGuarded([this, restored] {
            window_.Pantry().Connect(window_.Paths());
            if (restored) {
                // The trip and entry of before may be missing from the
                // restored tables or name other data there.
                window_.ShowFirstTrip();
                return;
            }
            if (tripId_) {
                window_.ShowTrip(*tripId_);
            } else {
                window_.ReloadList();
            }
            if (shopId_) window_.LocateEntry(*shopId_);
        });
    }

    TTransferProgress Progress() {
        return [this](int percent) { progress_.SetProgress(percent); };
    }

private:
    TMainWindow& window_;
    TBackupWindow& progress_;
    TTransferKind kind_;
    std::string chosen_;
    std::optional<std::string> tripId_;
    std::optional<std::string> shopId_;
    bool windowWasVisible_ = false;
};

TTransferFolders FoldersOf(const TAppPaths& paths) {
    return {paths.AppDir, paths.DataDir, paths.SettingsFile};
}

}  // namespace

TBackupWindow& TMainWindow::BackupWindow() {
    if (backupWindow_ == nullptr) backupWindow_ = new TBackupWindow(this);
    return *backupWindow_;
}

void TMainWindow::BackUpCommand() {
    TWindowTransfer transfer(*this, BackupWindow(), TTransferKind::kBackup);
    BackUpDatabaseCommand(*korvel::components::EngineComponent(), FoldersOf(paths_), transfer, transfer,
                          transfer.Progress());
}

void TMainWindow::RestoreCommand() {
    TWindowTransfer transfer(*this, BackupWindow(), TTransferKind::kRestore);
    RestoreDatabaseCommand(*korvel::components::EngineComponent(), FoldersOf(paths_), transfer, transfer,
                           transfer.Progress());
}

}  // namespace marketly
