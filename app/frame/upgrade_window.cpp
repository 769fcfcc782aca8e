/*
 * Shows the progress of the start-up upgrade and keeps its failures from stopping the start.
 * PrepareDataFolder first removes leftover transfer files, then builds a window on the stack and
 * calls Run, which hands RunStartupUpgrade three callbacks that feed the label and the bar. Run
 * does not return before the upgrade has ended, so the callbacks also pump the event queue;
 * without that the window would not repaint.
 */
#include "app/frame/upgrade_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/help/help_viewer.h"
#include "app/transfer/startup_upgrade.h"
#include "app/transfer/transfer_commands.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "engine/components/types/engine_errors.h"
#include "platform/text/cp1252.h"

namespace marketly {

TUpgradeWindow::TUpgradeWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmUpdate"));
    setWindowTitle(QStringLiteral("Update"));
    InstallHelpKey(this, kHelpUpdate);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QVBoxLayout* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatusBar"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setMinimumWidth(360);
    gauge_ = new QProgressBar(this);
    gauge_->setObjectName(QStringLiteral("Gauge1"));
    gauge_->setRange(0, 100);
    layout->addWidget(status_);
    layout->addWidget(gauge_);
    setFixedSize(sizeHint());
}

QString TUpgradeWindow::StatusText() const { return status_->text(); }

bool TUpgradeWindow::Run(korvel::components::TKORVELEngine& engine, const TAppPaths& paths) {
    TUpgradeEvents events;
    events.Status = [this](const std::string& text) {
        // The text comes as UTF-8 and ToQt is given Windows-1252 bytes, hence the conversion in
        // between. The first status brings the window up, so an upgrade that reports none stays
        // unseen.
        status_->setText(ToQt(platform::Utf8ToCp1252(text)));
        if (!isVisible()) show();
        QCoreApplication::processEvents();
    };
    // QProgressBar ignores a value outside its range, so an uncapped 103 would leave the bar at
    // its last position instead of full.
    events.Progress = [this](int percent) { gauge_->setValue(std::min(percent, 100)); };
    events.Step = [] { QCoreApplication::processEvents(); };
    const bool upgraded = RunStartupUpgrade(engine, paths.AppDir, paths.DataDir, paths.NewDataDir, events);
    // An exception skips this line; the window then stays up until PrepareDataFolder's local
    // object is destroyed, after the message about a bad table.
    hide();
    return upgraded;
}

void PrepareDataFolder(korvel::components::TKORVELEngine& engine, const TAppPaths& paths) {
    RunGuarded([&] { RemoveTransferLeftovers({paths.AppDir, paths.DataDir, paths.SettingsFile}); });
    RunGuarded([&] {
        TUpgradeWindow window;
        try {
            window.Run(engine, paths);
        } catch (const korvel::EKORVELEngineError& error) {
            // A file of the "new" folder that is no table: the upgrade ends there, and the start goes
            // on with the tables the data folder has.
            if (error.ErrorCode() != korvel::kErrInvalidFile) throw;
            const QString file = error.TableName().empty()
                                     ? QStringLiteral("a file")
                                     : QStringLiteral("'%1'").arg(ToQt(error.TableName()));
            Prompter().Error(nullptr,
                             QStringLiteral("The new tables in the folder %1 could not be brought in: %2 "
                                            "there is not a valid table. Marketly goes on with the "
                                            "tables it has.")
                                 .arg(QString::fromStdString(paths.NewDataDir), file));
        }
    });
}

}  // namespace marketly
