// The window of the start-up upgrade ("Update"): a status line and a
// progress bar, shown while the tables of the data folder's "new" folder are
// brought in (see app/transfer/startup_upgrade.h), before the database
// connects.
#pragma once

#include <QDialog>

#include "app/core/app_paths.h"

class QLabel;
class QProgressBar;

namespace korvel::components {
class TKORVELEngine;
}

namespace marketly {

class TUpgradeWindow : public QDialog {
public:
    explicit TUpgradeWindow(QWidget* parent = nullptr);
    // Runs the upgrade; the window shows itself once there is work and the
    // events run between the steps. Errors pass (the upgrade ends there).
    bool Run(korvel::components::TKORVELEngine& engine, const TAppPaths& paths);
    QString StatusText() const;

private:
    QLabel* status_;
    QProgressBar* gauge_;
};

// The start's part: the leftovers of killed backups and restores removed, then the
// upgrade with its window. A failure of either goes to the exception box and
// the start goes on; a file of the "new" folder that is no table (engine
// error 12036) is told in words that name the folder.
void PrepareDataFolder(korvel::components::TKORVELEngine& engine, const TAppPaths& paths);

}  // namespace marketly
