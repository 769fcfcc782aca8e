// Small pieces every window of this folder uses: text between the engine's
// Windows-1252 and Qt, handlers that keep exceptions out of Qt's event loop,
// and the fixed, centred dialog frame without caption buttons.
#pragma once

#include <QDialog>
#include <QString>
#include <exception>
#include <string>
#include <string_view>

#include "platform/base/exception_handler.h"
#include "platform/text/cp1252.h"

namespace marketly::dialogs {

inline QString FromCp1252(std::string_view text) {
    return QString::fromStdU16String(platform::Cp1252ToUtf16(text));
}

inline std::string ToCp1252(const QString& text) { return platform::Utf16ToCp1252(text.toStdU16String()); }

// Runs a handler; what it lets out goes to the program's exception handler
// (one error box) after the handler's own clean-up has run.
template <typename F>
void RunHandler(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        platform::HandleException(std::current_exception());
    }
}

// A dialog of fixed size with a caption but no caption buttons.
void MakeFixedDialog(QDialog& dialog);
// Places the window in the middle of the screen it is on.
void CentreOnScreen(QWidget& window);

}  // namespace marketly::dialogs
