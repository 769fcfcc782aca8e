/*
 * Start returns as soon as the window shows, and the caller reports its work through SetProgress.
 * Both run pending events themselves, since the window cannot paint while that work holds the
 * thread. Finish hides it, the user's own attempts to close being swallowed.
 */
#include "app/frame/backup_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/help/help_viewer.h"

namespace marketly {

TBackupWindow::TBackupWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmBackup"));
    setWindowTitle(QStringLiteral("Back Up Database"));
    InstallHelpKey(this, kHelpBackup);
    // A caption without buttons: the window goes when the operation ends.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Set before show: a visible window takes up a new modality only once hidden and shown again.
    setWindowModality(Qt::ApplicationModal);
    QVBoxLayout* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatusBar"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setMinimumWidth(420);
    gauge_ = new QProgressBar(this);
    gauge_->setObjectName(QStringLiteral("Gauge1"));
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    layout->addWidget(status_);
    layout->addWidget(gauge_);
}

void TBackupWindow::Start(const QString& caption, const QString& status) {
    setWindowTitle(caption);
    status_->setText(status);
    gauge_->setValue(0);
    adjustSize();
    show();
    QCoreApplication::processEvents();
}

// Slots and timers can run inside this call, between the caller's steps.
void TBackupWindow::SetProgress(int percent) {
    gauge_->setValue(std::clamp(percent, 0, 100));
    QCoreApplication::processEvents();
}

// hide rather than close: close would send a close event, which closeEvent ignores, and the window
// would stay.
void TBackupWindow::Finish() { hide(); }

QString TBackupWindow::StatusText() const { return status_->text(); }

int TBackupWindow::Progress() const { return gauge_->value(); }

void TBackupWindow::reject() {}

void TBackupWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace marketly
