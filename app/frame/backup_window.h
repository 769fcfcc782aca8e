// The window shown while a backup or a restore of the data folder runs: a
// status line naming the archive and a progress bar from 0 to 100. It is
// modal for the whole program while it shows, so that no command of the main
// window runs while the database is disconnected, and it cannot be closed by
// the user: the operation ends on its own, whole or not at all. F1 opens the
// help topic of backup and restore.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace marketly {

class TBackupWindow : public QDialog {
public:
    explicit TBackupWindow(QWidget* parent = nullptr);

    // Shows the window with this caption and status text, the bar at 0.
    void Start(const QString& caption, const QString& status);
    // Moves the bar (clamped to 0..100) and lets pending events run, so the
    // window paints and F1 works while the operation goes on.
    void SetProgress(int percent);
    // Hides the window; its texts and the bar stay as they were last set.
    void Finish();

    QString StatusText() const;
    int Progress() const;

protected:
    // Escape and the window manager's close do nothing while it runs.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* status_;
    QProgressBar* gauge_;
};

}  // namespace marketly
