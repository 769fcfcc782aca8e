#include "app/dialogs/dialog_support.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

namespace marketly::dialogs {

void MakeFixedDialog(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    if (QLayout* layout = dialog.layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // A fixed dialog takes its size from its layout; another keeps the size it was given.
    if (QLayout* layout = window.layout()) layout->activate();
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace marketly::dialogs
