// The fixed, centred dialog frame without caption buttons that every window of
// this folder uses. Text between the engine's Windows-1252 and Qt (ToQt, FromQt)
// and the guard that keeps exceptions out of Qt's event loop (RunGuarded) are
// the widgets' own, in app/widgets/qt_text.h and app/widgets/guarded_call.h.
#pragma once

#include <QDialog>

namespace marketly::dialogs {

// A dialog of fixed size with a caption but no caption buttons.
void MakeFixedDialog(QDialog& dialog);
// Places the window in the middle of the screen it is on.
void CentreOnScreen(QWidget& window);

}  // namespace marketly::dialogs
