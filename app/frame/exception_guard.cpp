/*
 * Turns exceptions that escape a handler into an error box: notify runs each event delivery
 * through RunGuarded, and the process's exception handler, set by TExceptionBoxes, shows the
 * message.
 */
#include "app/frame/exception_guard.h"

#include <QString>

#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"

namespace marketly {

void ShowExceptionBox(std::exception_ptr exception) noexcept {
    // Covers the box as well: an exception leaving a noexcept function would end the program.
    try {
        std::string message;
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "Unknown exception";
        }
        Prompter().Error(QApplication::activeWindow(), ToQt(message));
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

TExceptionBoxes::TExceptionBoxes() : previous_(platform::SetExceptionHandler(ShowExceptionBox)) {}

TExceptionBoxes::~TExceptionBoxes() { platform::SetExceptionHandler(previous_); }

TMarketlyApplication::TMarketlyApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Marketly"));
}

bool TMarketlyApplication::notify(QObject* receiver, QEvent* event) {
    // Stays false when the delivery throws, so Qt sees the event as not handled.
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace marketly
